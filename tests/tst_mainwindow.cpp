// The demonstration window as it is stored: its place, size, colours and controls, where they
// go when it grows, the grid's and the data components' properties, the focus it starts with,
// and a grid that opens no editor.

#include "mainwindowfixture.h"

#include <QFile>

using namespace Vesk;

namespace {

// The controls Tab visits, in the order the window's focus chain holds them.
QStringList tabOrder(const QWidget* window)
{
    // Walks the focus chain from the control after the window until it wraps back to the window or
    // ends. It skips controls that Tab cannot reach or that are hidden within the window. It drops
    // controls for which controlName gives no name, and it writes a run of consecutive widgets
    // with the same name once.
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

} // namespace

// QtTest calls initTestCase once before all slots, and init and cleanup around each test function
// and each data row. Every test therefore runs in the directory the fixture enters, and messages
// are collected across the whole run.
class TestMainWindow : public QObject, protected MainWindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { collectMessages(); }
    void init() { enterDirectory(); }
    void cleanup() { leaveDirectory(); }

    void shouldShowWindowAsStored();
    void shouldPlaceControlsAsStored_data();
    void shouldPlaceControlsAsStored();
    void shouldFollowAnchorsOnResize_data();
    void shouldFollowAnchorsOnResize();
    void shouldConfigureGridAsStored();
    void shouldConfigureDataComponentsAsStored();
    void shouldFocusGridAtFirstActivation();
    void shouldOpenNoEditorInTheGrid();

private:
    // One data table feeds both shouldPlaceControlsAsStored and shouldFollowAnchorsOnResize, so
    // both tests check the same five controls with the same numbers.
    static void controls();
};

void TestMainWindow::shouldShowWindowAsStored()
{
    // The database is made first and the window is opened on it afterwards; 200 records is enough
    // for a full grid.
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    QCOMPARE(fmMain->pos(), QPoint(228, 139));
    QCOMPARE(fmMain->size(), QSize(406, 319));
    QCOMPARE(fmMain->windowTitle(), QStringLiteral("Vesk DBGrid Demo"));
    QCOMPARE(fmMain->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(fmMain->font().pointSize(), 8);
    // The colour is read both through the accessor and through the property system, so the stored
    // value must reach both.
    QCOMPARE(fmMain->Color(), TColor(0xF8AB78));
    QCOMPARE(fmMain->property("Color").value<TColor>(), TColor(0xF8AB78));
    // Between the controls, below the grid and left of the Close button.
    const QImage window = fmMain->grab().toImage();
    QCOMPARE(window.pixelColor(200, 300), FormBackground);
    QCOMPARE(window.pixelColor(3, 3), FormBackground);
    // Only names are compared, so the expected order is grid, Close button, spin box, whatever
    // inner widgets each control has.
    QCOMPARE(tabOrder(fmMain), QStringList({QStringLiteral("VeskDBGrid"), QStringLiteral("btClose"),
                                            QStringLiteral("spinWheel")}));
    // Setting fmMain to nullptr after Free leaves no dangling pointer for later code. m_errors is
    // checked after the free, so messages raised while the window is torn down also fail the test.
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

    // The labels and the spin box keep exactly the same rectangle after the window grows, so they
    // stay fixed to the top left corner.
    QTest::newRow("lbMove") << "lbMove" << QRect(16, 293, 40, 13) << "move by"
                            << QRect(16, 293, 40, 13);
    QTest::newRow("lbRows") << "lbRows" << QRect(112, 293, 22, 13) << "rows"
                            << QRect(112, 293, 22, 13);
    // The grid keeps its top left and grows by the full amount: 389 + 100 = 489 wide and 274 + 60
    // = 334 high. Its empty caption is never compared, because only labels, buttons and spin boxes
    // have their text checked.
    QTest::newRow("VeskDBGrid") << "VeskDBGrid" << QRect(8, 8, 389, 274) << ""
                                << QRect(8, 8, 489, 334);
    // The Close button keeps its 96 x 25 size and moves by the full amount: (300, 288) becomes
    // (400, 348).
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
    // The geometry compared next is relative to the parent, so the control must sit directly on
    // the window and not inside a container.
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
    // This is the stored 406 x 319 grown by the 100 x 60 the data table assumes. QTRY_COMPARE
    // waits until the resize has taken effect before any geometry is read.
    fmMain->resize(506, 379);
    QTRY_COMPARE(fmMain->size(), QSize(506, 379));
    QCOMPARE(control->geometry(), enlarged);
    // Back to the stored size, everything is where the layout put it.
    fmMain->resize(406, 319);
    QTRY_COMPARE(fmMain->size(), QSize(406, 319));
    // Shrinking back must restore the stored rectangle, so the anchors work in both directions.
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
    // These options include dgRowSelect and dgMultiSelect and leave out dgEditing.
    QCOMPARE(grid->Options(), TDBGridOptions(dgTitles | dgRowLines | dgTabs | dgRowSelect |
                                             dgConfirmDelete | dgCancelOnExit | dgMultiSelect));
    QCOMPARE(grid->MoveByRows(), 1);
    QCOMPARE(grid->ActiveRowColor(), clBlue);
    QCOMPARE(grid->ActiveRowFontColor(), clYellow);
    QCOMPARE(grid->SelectRowColor(), TColor(0x004000));
    QCOMPARE(grid->SelectRowFontColor(), TColor(0x80FFFF));
    QCOMPARE(grid->property("SelectRowColor").value<TColor>(), TColor(0x004000));
    QCOMPARE(grid->TitleFont().family(), QStringLiteral("MS Sans Serif"));
    // The grid must use the window's own data source, the one that
    // shouldConfigureDataComponentsAsStored ties to ADOTable.
    QCOMPARE(grid->DataSource(), fmMain->DataSource);

    QCOMPARE(grid->ColumnCount(), 2);
    QCOMPARE(grid->Column(0)->FieldName(), QStringLiteral("field1"));
    QCOMPARE(grid->Column(0)->TitleCaption(), QStringLiteral("field 1"));
    QCOMPARE(grid->Column(0)->Alignment(), taLeftJustify);
    QCOMPARE(grid->Column(1)->FieldName(), QStringLiteral("field2"));
    QCOMPARE(grid->Column(1)->TitleCaption(), QStringLiteral("field 2"));
    QCOMPARE(grid->Column(1)->Alignment(), taRightJustify);
    // A non-null Field shows that column 1 is bound to a field of the open table, not only to a
    // field name.
    QVERIFY(grid->Column(1)->Field());

    // The title row in the fixed colour; a row that is neither current nor selected in the
    // grid's own colour.
    const QImage image = gridViewport()->grab().toImage();
    // The pixel is taken 10 pixels left of the right edge of the first column's title, at its
    // vertical middle, so it lies inside the cell and away from its borders.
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
    // The static string and the connection's own value are compared with the same text, so the
    // component neither rewrites nor drops any part of it.
    QCOMPARE(TfmMain::DatabaseConnectionString, expected);
    // Read back while connected, the string is still the one set.
    QVERIFY(fmMain->ADOConnection->Connected());
    QCOMPARE(fmMain->ADOConnection->ConnectionString(), expected);
    QVERIFY(fmMain->ADOTable->Active());
    // 200 is the count given to makeDatabase, and RecNo 1 shows the table opened on its first
    // record.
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

    // Focus is given on activation through the event loop, so the check retries until the grid has
    // it.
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
    // Five records keep the table small. Its bytes are read before the window opens and compared
    // after it is freed, which shows that no key wrote to the file.
    QVERIFY(makeDatabase(5));
    QFile file(DatabaseFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY(openWindow());
    TVeskDBGrid* grid = fmMain->VeskDBGrid;
    // The keys below go to whichever widget has the focus, so the grid must hold it before the
    // first key is sent.
    QTRY_VERIFY(grid->hasFocus());

    // Every key that edits, inserts or appends where editing is on, sent where the window
    // system sends it: to the focused control.
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_X, Qt::NoModifier},        {Qt::Key_F2, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier},   {Qt::Key_Insert, Qt::NoModifier},
        {Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Down, Qt::NoModifier},
    };
    // After every key the focus is still on the grid, no cell editor is open, and the table has
    // not left dsBrowse for editing or inserting.
    for (const auto& [key, modifiers] : keys) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QCOMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
        QVERIFY(grid->hasFocus());
        QVERIFY(!grid->EditorMode());
        QCOMPARE(fmMain->ADOTable->State(), dsBrowse);
    }
    // Still five records means nothing was inserted or appended. RecNo 5 is the last record, where
    // Ctrl+End and Down leave the cursor.
    QCOMPARE(fmMain->ADOTable->RecordCount(), 5);
    QCOMPARE(fmMain->ADOTable->RecNo(), 5);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
    // The file is reopened only after the window has been freed.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
