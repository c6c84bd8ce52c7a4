#include "TApplication.h"
#include "TDataLink.h"
#include "main.h"
#include "testdatabase.h"
#include "windowinput.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTestEventList>
#include <QWheelEvent>
#include <memory>

using namespace Vesk;

namespace {

const QString DatabaseFile = QStringLiteral("database.mdb");

// The colours the window is laid out with, as a person sees them on the screen.
const QColor FormBackground(120, 171, 248);
const QColor TitleBackground(208, 226, 253);
const QColor CurrentRowBackground(0, 64, 0);

// The control of the window that a widget belongs to: itself, or the window's direct child it
// is part of (the line edit inside the spin box, the viewport inside the grid).
QString controlName(const QWidget* widget, const QWidget* window)
{
    while (widget && widget->parentWidget() && widget->parentWidget() != window)
        widget = widget->parentWidget();
    return widget && widget->parentWidget() == window ? widget->objectName() : QString();
}

QString focusedControl()
{
    return controlName(QApplication::focusWidget(), fmMain);
}

// The controls Tab visits, in the order the window's focus chain holds them.
QStringList tabOrder(const QWidget* window)
{
    QStringList order;
    for (const QWidget* widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(window))
            continue;
        const QString name = controlName(widget, window);
        if (!name.isEmpty() && (order.isEmpty() || order.back() != name))
            order.append(name);
    }
    return order;
}

// Turns the mouse wheel over the middle of a widget, one notch at a time, delivered as the
// window system's input is (to the widget under the pointer, then to its parents while it is
// not accepted): positive notches towards the user (the records move on), negative ones away
// from the user.
void turnWheel(QWidget* target, int notches)
{
    const QPoint notch(0, notches > 0 ? -QWheelEvent::DefaultDeltasPerStep
                                      : QWheelEvent::DefaultDeltasPerStep);
    for (int i = 0; i < std::abs(notches); ++i)
        ::turnWheel(target, target->rect().center(), notch);
}

QWidget* gridViewport()
{
    return fmMain->VeskDBGrid->viewport();
}

// Where a person clicks to pick a visible row: the middle of its first cell.
QPoint rowPoint(int visibleRow)
{
    return fmMain->VeskDBGrid->CellRect(visibleRow, 0).center();
}

// The colour of a visible row on the screen, read near the right end of its first cell, clear
// of the text.
QColor rowColour(int visibleRow)
{
    const QRect cell = fmMain->VeskDBGrid->CellRect(visibleRow, 0);
    const QImage image = gridViewport()->grab().toImage();
    return image.pixelColor(cell.right() - 3, cell.center().y());
}

int currentVisibleRow()
{
    return int(fmMain->ADOTable->CurrentPosition() - fmMain->VeskDBGrid->TopPosition());
}

// Every file of a directory with its bytes: what a test compares before and after.
QMap<QString, QByteArray> directoryContents(const QString& path)
{
    QMap<QString, QByteArray> contents;
    const QDir directory(path);
    for (const QString& name : directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot)) {
        QFile file(directory.filePath(name));
        contents.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return contents;
}

// Tells, at each opening or closing of the window's table, how the table, the connection and
// the window stood.
class StateRecorder : public TDataLink
{
public:
    explicit StateRecorder(TfmMain* form)
        : m_table(form->ADOTable), m_connection(form->ADOConnection), m_grid(form->VeskDBGrid)
    {
        SetDataSource(form->DataSource);
    }

    QString describe() const
    {
        return QStringLiteral("table %1, connection %2, window %3")
            .arg(m_table && m_table->Active() ? u"open" : u"closed",
                 m_connection && m_connection->Connected() ? u"open" : u"closed",
                 m_grid ? u"alive" : u"destroyed");
    }

    QStringList changes;

protected:
    void ActiveChanged() override { changes.append(describe()); }

private:
    QPointer<TADOTable> m_table;
    QPointer<TADOConnection> m_connection;
    QPointer<TVeskDBGrid> m_grid;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldShowWindowAsStored();
    void shouldPlaceControlsAsStored_data();
    void shouldPlaceControlsAsStored();
    void shouldFollowAnchorsOnResize_data();
    void shouldFollowAnchorsOnResize();
    void shouldConfigureGridAsStored();
    void shouldConfigureDataComponentsAsStored();
    void shouldFocusGridAtFirstActivation();
    void shouldOpenNoEditorInTheGrid();
    void shouldMoveBySpinValueAtEveryNotch_data();
    void shouldMoveBySpinValueAtEveryNotch();
    void shouldLeaveWheelToFocusedControl_data();
    void shouldLeaveWheelToFocusedControl();
    void shouldMoveOneForNonIntegerSpinText_data();
    void shouldMoveOneForNonIntegerSpinText();
    void shouldCloseTableBeforeConnection_data();
    void shouldCloseTableBeforeConnection();
    void shouldOpenTheDatabaseTheEnvironmentNames();
    void shouldStartWithoutDatabase_data();
    void shouldStartWithoutDatabase();

private:
    static void controls();
    [[nodiscard]] bool makeDatabase(int rows);
    [[nodiscard]] bool openWindow();

    QString m_previousDirectory;
    std::unique_ptr<QTemporaryDir> m_directory;
    QStringList m_errors;
    QStringList m_questions;
};

void TestMainWindow::initTestCase()
{
    // No message box may wait for a person: errors and questions are collected instead.
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });
    Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
        m_questions.append(text);
        return mrCancel;
    });
}

void TestMainWindow::init()
{
    m_errors.clear();
    m_questions.clear();
    m_previousDirectory = QDir::currentPath();
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    QVERIFY(QDir::setCurrent(m_directory->path()));
}

void TestMainWindow::cleanup()
{
    // A test that failed half-way leaves its window behind.
    if (fmMain) {
        fmMain->Free();
        fmMain = nullptr;
    }
    QDir::setCurrent(m_previousDirectory);
    m_directory.reset();
}

bool TestMainWindow::makeDatabase(int rows)
{
    QProcess maker;
    maker.start(QStringLiteral(VESK_MKDB),
                {QStringLiteral("--rows"), QString::number(rows), DatabaseFile});
    if (!maker.waitForFinished() || maker.exitStatus() != QProcess::NormalExit ||
        maker.exitCode() != 0) {
        qWarning() << "vesk-mkdb failed:" << maker.readAllStandardError();
        return false;
    }
    return true;
}

void TestMainWindow::shouldOpenTheDatabaseTheEnvironmentNames()
{
    // database.mdb (200 records) stays where it is; the variable names another file.
    QVERIFY(makeDatabase(200));
    QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
    QProcess maker;
    maker.start(QStringLiteral(VESK_MKDB), {QStringLiteral("--rows"), QStringLiteral("7"),
                                            QStringLiteral("elsewhere/other.mdb")});
    QVERIFY(maker.waitForFinished() && maker.exitCode() == 0);
    const QString other = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                          QDir::current().absoluteFilePath(QStringLiteral("elsewhere/other.mdb"));
    qputenv("VESK_DEMO_CONNECTION", other.toUtf8());
    const bool opened = openWindow();
    qunsetenv("VESK_DEMO_CONNECTION");
    QVERIFY(opened);
    QCOMPARE(fmMain->ADOConnection->ConnectionString(), other);
    QCOMPARE(fmMain->ADOTable->RecordCount(), 7);
    QCOMPARE(m_errors, QStringList());
}

bool TestMainWindow::openWindow()
{
    fmMain = new TfmMain;
    fmMain->show();
    return QTest::qWaitForWindowActive(fmMain);
}

void TestMainWindow::shouldShowWindowAsStored()
{
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    QCOMPARE(fmMain->pos(), QPoint(228, 139));
    QCOMPARE(fmMain->size(), QSize(406, 319));
    QCOMPARE(fmMain->windowTitle(), QStringLiteral("Vesk DBGrid Demo"));
    QCOMPARE(fmMain->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(fmMain->font().pointSize(), 8);
    QCOMPARE(fmMain->Color(), TColor(0xF8AB78));
    QCOMPARE(fmMain->property("Color").value<TColor>(), TColor(0xF8AB78));
    // Between the controls, below the grid and left of the Close button.
    const QImage window = fmMain->grab().toImage();
    QCOMPARE(window.pixelColor(200, 300), FormBackground);
    QCOMPARE(window.pixelColor(3, 3), FormBackground);
    QCOMPARE(tabOrder(fmMain), QStringList({QStringLiteral("VeskDBGrid"), QStringLiteral("btClose"),
                                            QStringLiteral("spinWheel")}));
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::controls()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    // Where the control is after the window grew by 100 x 60.
    QTest::addColumn<QRect>("enlarged");

    QTest::newRow("lbMove") << "lbMove" << QRect(16, 293, 40, 13) << "move by"
                            << QRect(16, 293, 40, 13);
    QTest::newRow("lbRows") << "lbRows" << QRect(112, 293, 22, 13) << "rows"
                            << QRect(112, 293, 22, 13);
    QTest::newRow("VeskDBGrid") << "VeskDBGrid" << QRect(8, 8, 389, 274) << ""
                                << QRect(8, 8, 489, 334);
    QTest::newRow("btClose") << "btClose" << QRect(300, 288, 96, 25) << "Close"
                             << QRect(400, 348, 96, 25);
    QTest::newRow("spinWheel") << "spinWheel" << QRect(62, 288, 42, 22) << "1"
                               << QRect(62, 288, 42, 22);
}

void TestMainWindow::shouldPlaceControlsAsStored_data()
{
    controls();
}

void TestMainWindow::shouldPlaceControlsAsStored()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    const auto* control = fmMain->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), fmMain);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->font().family(), QStringLiteral("MS Sans Serif"));
    if (const auto* label = qobject_cast<const QLabel*>(control))
        QCOMPARE(label->text(), caption);
    else if (const auto* button = qobject_cast<const QPushButton*>(control))
        QCOMPARE(button->text(), caption);
    else if (const auto* spin = qobject_cast<const TSpinEdit*>(control))
        QCOMPARE(spin->text(), caption);
    fmMain->Free();
    fmMain = nullptr;
}

void TestMainWindow::shouldFollowAnchorsOnResize_data()
{
    controls();
}

void TestMainWindow::shouldFollowAnchorsOnResize()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QRect, enlarged);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    const auto* control = fmMain->findChild<QWidget*>(name);
    QVERIFY(control);
    fmMain->resize(506, 379);
    QTRY_COMPARE(fmMain->size(), QSize(506, 379));
    QCOMPARE(control->geometry(), enlarged);
    // Back to the stored size, everything is where the layout put it.
    fmMain->resize(406, 319);
    QTRY_COMPARE(fmMain->size(), QSize(406, 319));
    QCOMPARE(control->geometry(), geometry);
    fmMain->Free();
    fmMain = nullptr;
}

void TestMainWindow::shouldConfigureGridAsStored()
{
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    TVeskDBGrid* grid = fmMain->VeskDBGrid;

    QCOMPARE(grid->FixedColor(), TColor(0xFDE2D0));
    QCOMPARE(grid->property("FixedColor").value<TColor>(), TColor(0xFDE2D0));
    QCOMPARE(grid->Color(), clWindow);
    QCOMPARE(grid->Options(), TDBGridOptions(dgTitles | dgRowLines | dgTabs | dgRowSelect |
                                             dgConfirmDelete | dgCancelOnExit | dgMultiSelect));
    QCOMPARE(grid->MoveByRows(), 1);
    QCOMPARE(grid->ActiveRowColor(), clBlue);
    QCOMPARE(grid->ActiveRowFontColor(), clYellow);
    QCOMPARE(grid->SelectRowColor(), TColor(0x004000));
    QCOMPARE(grid->SelectRowFontColor(), TColor(0x80FFFF));
    QCOMPARE(grid->property("SelectRowColor").value<TColor>(), TColor(0x004000));
    QCOMPARE(grid->TitleFont().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(grid->DataSource(), fmMain->DataSource);

    QCOMPARE(grid->ColumnCount(), 2);
    QCOMPARE(grid->Column(0)->FieldName(), QStringLiteral("field1"));
    QCOMPARE(grid->Column(0)->TitleCaption(), QStringLiteral("field 1"));
    QCOMPARE(grid->Column(0)->Alignment(), taLeftJustify);
    QCOMPARE(grid->Column(1)->FieldName(), QStringLiteral("field2"));
    QCOMPARE(grid->Column(1)->TitleCaption(), QStringLiteral("field 2"));
    QCOMPARE(grid->Column(1)->Alignment(), taRightJustify);
    QVERIFY(grid->Column(1)->Field());

    // The title row in the fixed colour; a row that is neither current nor selected in the
    // grid's own colour.
    const QImage image = gridViewport()->grab().toImage();
    const QRect title = grid->TitleRect(0);
    QCOMPARE(image.pixelColor(title.right() - 10, title.center().y()), TitleBackground);
    QCOMPARE(rowColour(1), ColorToQColor(clWindow));
    fmMain->Free();
    fmMain = nullptr;
}

void TestMainWindow::shouldConfigureDataComponentsAsStored()
{
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    QCOMPARE(fmMain->DataSource->DataSet(), fmMain->ADOTable);
    QCOMPARE(fmMain->ADOConnection->LoginPrompt(), false);
    QCOMPARE(fmMain->ADOConnection->Mode(), cmShareDenyNone);
    QCOMPARE(fmMain->ADOConnection->Provider(), QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    QCOMPARE(fmMain->ADOTable->Connection(), fmMain->ADOConnection);
    QCOMPARE(fmMain->ADOTable->CursorType(), ctStatic);
    QCOMPARE(fmMain->ADOTable->TableName(), QStringLiteral("main"));

    const QString expected =
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                       "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");
    QCOMPARE(TfmMain::DatabaseConnectionString, expected);
    // Read back while connected, the string is still the one set.
    QVERIFY(fmMain->ADOConnection->Connected());
    QCOMPARE(fmMain->ADOConnection->ConnectionString(), expected);
    QVERIFY(fmMain->ADOTable->Active());
    QCOMPARE(fmMain->ADOTable->RecordCount(), 200);
    QCOMPARE(fmMain->ADOTable->RecNo(), 1);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::shouldFocusGridAtFirstActivation()
{
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    QVERIFY(fmMain->VeskDBGrid->hasFocus());
    // The current row shows in the colour it has only while the grid holds the focus.
    QTRY_COMPARE(rowColour(0), CurrentRowBackground);
    QCOMPARE(rowColour(1), ColorToQColor(clWindow));
    fmMain->Free();
    fmMain = nullptr;
}

void TestMainWindow::shouldOpenNoEditorInTheGrid()
{
    QVERIFY(makeDatabase(5));
    QFile file(DatabaseFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY(openWindow());
    TVeskDBGrid* grid = fmMain->VeskDBGrid;
    QTRY_VERIFY(grid->hasFocus());

    // Every key that edits, inserts or appends where editing is on, sent where the window
    // system sends it: to the focused control.
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_X, Qt::NoModifier},        {Qt::Key_F2, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier},   {Qt::Key_Insert, Qt::NoModifier},
        {Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Down, Qt::NoModifier},
    };
    for (const auto& [key, modifiers] : keys) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QCOMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
        QVERIFY(grid->hasFocus());
        QVERIFY(!grid->EditorMode());
        QCOMPARE(fmMain->ADOTable->State(), dsBrowse);
    }
    QCOMPARE(fmMain->ADOTable->RecordCount(), 5);
    QCOMPARE(fmMain->ADOTable->RecNo(), 5);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestMainWindow::shouldMoveBySpinValueAtEveryNotch_data()
{
    QTest::addColumn<int>("startRecNo");
    QTest::addColumn<int>("direction");

    QTest::newRow("towards the user") << 1 << 1;
    QTest::newRow("away from the user") << 100 << -1;
}

void TestMainWindow::shouldMoveBySpinValueAtEveryNotch()
{
    QFETCH(int, startRecNo);
    QFETCH(int, direction);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    fmMain->ADOTable->SetRecNo(startRecNo);

    // The grid still moves by 1 until the first notch copies the spin value.
    fmMain->spinWheel->SetValue(7);
    QCOMPARE(fmMain->VeskDBGrid->MoveByRows(), 1);
    turnWheel(gridViewport(), direction);
    QCOMPARE(fmMain->ADOTable->RecNo(), startRecNo + 7 * direction);
    turnWheel(gridViewport(), direction);
    QCOMPARE(fmMain->ADOTable->RecNo(), startRecNo + 14 * direction);

    fmMain->spinWheel->SetValue(3);
    turnWheel(gridViewport(), direction);
    QCOMPARE(fmMain->ADOTable->RecNo(), startRecNo + 17 * direction);
    QCOMPARE(fmMain->VeskDBGrid->MoveByRows(), 3);
    // The record the wheel went to is the row shown as current.
    QTRY_COMPARE(rowColour(currentVisibleRow()), CurrentRowBackground);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::shouldLeaveWheelToFocusedControl_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("focused");

    QTest::newRow("Close button focused") << 1 << "btClose";
    QTest::newRow("spin box focused") << 2 << "spinWheel";
}

void TestMainWindow::shouldLeaveWheelToFocusedControl()
{
    QFETCH(int, tabs);
    QFETCH(QString, focused);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    fmMain->spinWheel->SetValue(5);

    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(focusedControl(), focused);

    // Over the grid, the wheel belongs to the focused control, which does nothing with it.
    turnWheel(gridViewport(), 3);
    turnWheel(gridViewport(), -1);
    QCOMPARE(fmMain->ADOTable->RecNo(), 1);
    QCOMPARE(fmMain->spinWheel->text(), QStringLiteral("5"));
    QCOMPARE(focusedControl(), focused);

    // A click into the grid gives it the wheel.
    QTest::mouseClick(gridViewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(2));
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    QCOMPARE(fmMain->ADOTable->RecNo(), 3);
    turnWheel(gridViewport(), 1);
    QCOMPARE(fmMain->ADOTable->RecNo(), 8);
    QCOMPARE(fmMain->spinWheel->text(), QStringLiteral("5"));
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::shouldMoveOneForNonIntegerSpinText_data()
{
    QTest::addColumn<QTestEventList>("edit");
    QTest::addColumn<QString>("text");

    QTestEventList erase;
    erase.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    erase.addKeyClick(Qt::Key_Backspace);
    QTestEventList minus;
    minus.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    minus.addKeyClicks(QStringLiteral("-"));
    QTestEventList paste;
    paste.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    paste.addKeyClick(Qt::Key_V, Qt::ControlModifier);

    QTest::newRow("empty") << erase << "";
    QTest::newRow("lone minus") << minus << "-";
    QTest::newRow("pasted letters") << paste << "abc";
}

void TestMainWindow::shouldMoveOneForNonIntegerSpinText()
{
    QFETCH(QTestEventList, edit);
    QFETCH(QString, text);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    fmMain->spinWheel->SetValue(7);
    turnWheel(gridViewport(), 1);
    QCOMPARE(fmMain->ADOTable->RecNo(), 8);

    QApplication::clipboard()->setText(QStringLiteral("abc"));
    auto* spinText = fmMain->spinWheel->findChild<QLineEdit*>();
    QVERIFY(spinText);
    QTest::mouseClick(spinText, Qt::LeftButton, Qt::NoModifier, spinText->rect().center());
    QTRY_COMPARE(focusedControl(), QStringLiteral("spinWheel"));
    edit.simulate(spinText);
    QCOMPARE(fmMain->spinWheel->text(), text);

    QTest::mouseClick(gridViewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(1));
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    const qint64 clicked = fmMain->ADOTable->RecNo();
    turnWheel(gridViewport(), 1);
    QCOMPARE(fmMain->ADOTable->RecNo(), clicked + 1);
    turnWheel(gridViewport(), -1);
    QCOMPARE(fmMain->ADOTable->RecNo(), clicked);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::shouldCloseTableBeforeConnection_data()
{
    QTest::addColumn<bool>("byButton");

    QTest::newRow("Close button") << true;
    QTest::newRow("window closed, as by its title bar") << false;
}

void TestMainWindow::shouldCloseTableBeforeConnection()
{
    QFETCH(bool, byButton);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    StateRecorder recorder(fmMain);
    recorder.changes.clear();
    QString afterFormDestroy;
    const TNotifyEvent formDestroy = fmMain->OnDestroy;
    QVERIFY(formDestroy);
    fmMain->OnDestroy = [&](QObject* sender) {
        formDestroy(sender);
        afterFormDestroy = recorder.describe();
    };

    if (byButton)
        QTest::mouseClick(fmMain->btClose, Qt::LeftButton);
    else
        QVERIFY(fmMain->close());
    QTRY_VERIFY(!fmMain->isVisible());
    QCOMPARE(recorder.describe(), QStringLiteral("table open, connection open, window alive"));

    fmMain->Free();
    fmMain = nullptr;
    QCOMPARE(recorder.changes,
             QStringList({QStringLiteral("table closed, connection open, window alive")}));
    QCOMPARE(afterFormDestroy, QStringLiteral("table closed, connection closed, window alive"));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::shouldStartWithoutDatabase_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("reported");

    QTest::newRow("missing database") << false << "database.mdb";
    QTest::newRow("missing table") << true << "\"main\"";
}

void TestMainWindow::shouldStartWithoutDatabase()
{
    QFETCH(bool, withFile);
    QFETCH(QString, reported);
    if (withFile) {
        TestDatabase database(DatabaseFile);
        QVERIFY2(database.exec(QStringLiteral("CREATE TABLE other (field1 TEXT, field2 INTEGER);"
                                              "INSERT INTO other VALUES ('a', 1);")),
                 qPrintable(database.error()));
    }
    const QMap<QString, QByteArray> before = directoryContents(m_directory->path());
    QCOMPARE(before.contains(DatabaseFile), withFile);

    QVERIFY(openWindow());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.front().contains(reported), qPrintable(m_errors.front()));
    QVERIFY(!fmMain->ADOTable->Active());

    // The window works: the grid has the focus and shows no rows; the wheel and Ctrl+Del do
    // nothing and report nothing.
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    turnWheel(gridViewport(), 2);
    QTest::keyClick(fmMain->VeskDBGrid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(rowColour(0), ColorToQColor(clWindow));
    QVERIFY(m_questions.isEmpty());

    QTest::mouseClick(fmMain->btClose, Qt::LeftButton);
    QTRY_VERIFY(!fmMain->isVisible());
    fmMain->Free();
    fmMain = nullptr;
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(directoryContents(m_directory->path()), before);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
