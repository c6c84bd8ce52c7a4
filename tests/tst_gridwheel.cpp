// The mouse wheel over a TVeskDBGrid, delivered the way the window system's input reaches a Qt
// program: to the window, which hands it to the widget under the pointer (the grid's viewport,
// one of its scroll bars, the grid itself) and passes it on to the parents while it is not
// accepted, through every event filter on the way. Whatever the window (a TForm, a plain
// widget, a main window) and wherever the pointer is over the grid, each event is taken once.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataSource.h"
#include "TForm.h"
#include "TSpinEdit.h"
#include "VeskDBGrid.h"
#include "WheelNotches.h"
#include "testdatabase.h"
#include "windowinput.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <climits>
#include <memory>

using namespace Vesk;

namespace {

constexpr int kRecords = 10;
constexpr int kNotch = 120;
constexpr int kMoveByRows = 5;

const QString kConnectionString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=database.mdb");

// The windows a grid can be placed on.
enum class Host
{
    Form,        // a TForm: wheel input goes to its focused control
    FormInFrame, // a TForm with the grid inside a frame
    Widget,      // a plain QWidget
    MainWindow,  // a QMainWindow, the grid in its central widget
    ScrollArea,  // a plain QWidget, the grid inside a QScrollArea taller than its view
};

// Where the pointer is.
enum class Over
{
    Rows,                // a data row
    Title,               // the title row
    ScrollBar,           // the vertical scroll bar
    HorizontalScrollBar, // the horizontal scroll bar, shown for a wide column
    Editor,              // the in-place editor
    BelowRows,           // the empty area below the last row
    SpinBox,             // another control
    Background,          // the window's own background, between the controls
};

// Which control has the keyboard focus when the wheel turns.
enum class Focus
{
    Grid,
    Editor, // the grid's in-place editor, open on the current cell
    SpinBox,
    Button,
};

// Counts the wheel events that reach a widget.
class WheelCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        return false;
    }
};

const std::pair<Host, const char*> kHosts[] = {{Host::Form, "form"},
                                               {Host::FormInFrame, "frame in a form"},
                                               {Host::Widget, "widget"},
                                               {Host::MainWindow, "main window"},
                                               {Host::ScrollArea, "scroll area"}};

} // namespace

Q_DECLARE_METATYPE(Host)
Q_DECLARE_METATYPE(Over)
Q_DECLARE_METATYPE(Focus)

class TestGridWheel : public QObject
{
    Q_OBJECT

private slots:
    void shouldReadTheVerticalWheel_data();
    void shouldReadTheVerticalWheel();
    void shouldKeepLessThanANotchAfterEachEvent_data();
    void shouldKeepLessThanANotchAfterEachEvent();

    void init();
    void cleanup();

    void shouldTakeEachEventOnce_data();
    void shouldTakeEachEventOnce();
    void shouldLeaveTheWheelToTheFocusedControlOfAForm_data();
    void shouldLeaveTheWheelToTheFocusedControlOfAForm();
    void shouldTakeATouchpadSequenceOnce_data();
    void shouldTakeATouchpadSequenceOnce();
    void shouldTakeEachEventOnceWithTheEditorOpen_data();
    void shouldTakeEachEventOnceWithTheEditorOpen();
    void shouldPassOnOnlyWhatItDoesNotTake_data();
    void shouldPassOnOnlyWhatItDoesNotTake();
    void shouldTakeAWheelSentToTheEditor_data();
    void shouldTakeAWheelSentToTheEditor();

private:
    // With wideColumn, the grid's column is wider than the grid: the horizontal scroll bar
    // shows.
    void makeHost(Host host, bool wideColumn = false);
    void focus(Focus focus);
    QLineEdit* editor() const { return m_grid->viewport()->findChild<QLineEdit*>(); }
    // The outer scroll area's position (Host::ScrollArea).
    int areaScroll() const { return m_area->verticalScrollBar()->value(); }
    // The widget under the pointer and the point in it.
    std::pair<QWidget*, QPoint> pointerOver(Over over) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    TVeskDBGrid* m_grid = nullptr;
    TSpinEdit* m_spin = nullptr;
    QPushButton* m_button = nullptr;
    QWidget* m_controls = nullptr; // the widget the controls are laid out on
    QScrollArea* m_area = nullptr;

    // What reached the grid: every event it took (OnMouseWheel) and every notch (D or U).
    int m_events = 0;
    QString m_notches;
    QList<TShiftState> m_shifts;
};

void TestGridWheel::shouldReadTheVerticalWheel_data()
{
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("swapsUnderAlt"); // the platform (X11) turns Alt+wheel sideways
    QTest::addColumn<int>("vertical");

    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers alt(Qt::AltModifier);
    QTest::newRow("vertical") << QPoint(0, -120) << none << false << -120;
    QTest::newRow("vertical on X11") << QPoint(0, -120) << none << true << -120;
    QTest::newRow("horizontal") << QPoint(120, 0) << none << false << 0;
    QTest::newRow("horizontal on X11") << QPoint(120, 0) << none << true << 0;
    QTest::newRow("diagonal swipe") << QPoint(40, 30) << none << false << 30;
    QTest::newRow("vertical with Alt") << QPoint(0, 120) << alt << false << 120;
    QTest::newRow("vertical with Alt on X11, as X11 hands it over")
        << QPoint(120, 0) << alt << true << 120;
    QTest::newRow("horizontal with Alt on X11, as X11 hands it over")
        << QPoint(0, -120) << alt << true << 0;
    QTest::newRow("vertical with Shift on X11")
        << QPoint(0, 240) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << 240;
}

void TestGridWheel::shouldReadTheVerticalWheel()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, swapsUnderAlt);
    QFETCH(int, vertical);

    QCOMPARE(WheelNotches::verticalDelta(angleDelta, modifiers, swapsUnderAlt), vertical);
}

void TestGridWheel::shouldKeepLessThanANotchAfterEachEvent_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("notches"); // completed by each delta
    QTest::addColumn<QList<int>>("rests");   // left over after each delta

    QTest::newRow("whole notches")
        << QList<int>{120, -240} << QList<int>{1, -2} << QList<int>{0, 0};
    QTest::newRow("almost notches")
        << QList<int>{119, 119, 119} << QList<int>{0, 1, 1} << QList<int>{119, 118, 117};
    QTest::newRow("back and forth")
        << QList<int>{90, -60, -150} << QList<int>{0, 0, -1} << QList<int>{90, 30, 0};
    // INT_MAX is 17895697 notches and 7 units.
    QTest::newRow("largest deltas") << QList<int>{119, INT_MAX, INT_MAX}
                                    << QList<int>{0, 17895698, 17895697} << QList<int>{119, 6, 13};
    QTest::newRow("smallest deltas")
        << QList<int>{-119, INT_MIN} << QList<int>{0, -17895698} << QList<int>{-119, -7};
}

void TestGridWheel::shouldKeepLessThanANotchAfterEachEvent()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, notches);
    QFETCH(QList<int>, rests);

    WheelNotches wheel;
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        QCOMPARE(wheel.add(deltas.at(i)), notches.at(i));
        QCOMPARE(wheel.rest(), rests.at(i));
        QVERIFY(std::abs(wheel.rest()) < WheelNotches::Notch);
    }
}

void TestGridWheel::init()
{

    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    {
        TestDatabase db(QStringLiteral("database.mdb"));
        QVERIFY2(db.exec(QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                        "SELECT i + 1 FROM n WHERE i < %1) "
                                        "INSERT INTO main SELECT 'record ' || i, i FROM n;")
                             .arg(kRecords)),
                 qPrintable(db.error()));
    }
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetConnectionString(kConnectionString);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());
    const QString message = databaseError([&] { m_table->Open(); });
    QVERIFY2(message.isNull(), qPrintable(message));
    QTRY_VERIFY(m_table->IsRecordCountKnown());
    m_events = 0;
    m_notches.clear();
    m_shifts.clear();
}

void TestGridWheel::cleanup()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestGridWheel::makeHost(Host host, bool wideColumn)
{
    QWidget* controls = nullptr;
    m_area = nullptr;
    switch (host) {
    case Host::Form:
    case Host::FormInFrame:
        m_window = std::make_unique<TForm>();
        controls = m_window.get();
        break;
    case Host::Widget:
        m_window = std::make_unique<QWidget>();
        controls = m_window.get();
        break;
    case Host::MainWindow: {
        auto* window = new QMainWindow;
        m_window.reset(window);
        controls = new QWidget(window);
        window->setCentralWidget(controls);
        break;
    }
    case Host::ScrollArea:
        m_window = std::make_unique<QWidget>();
        m_area = new QScrollArea(m_window.get());
        (new QVBoxLayout(m_window.get()))->addWidget(m_area);
        controls = new QWidget;
        m_area->setWidgetResizable(true);
        m_area->setWidget(controls);
        break;
    }
    m_controls = controls;
    auto* layout = new QVBoxLayout(controls);
    if (host == Host::ScrollArea)
        layout->addSpacing(120); // the grid stays in view when the area scrolls a little
    QWidget* gridParent = controls;
    if (host == Host::FormInFrame) {
        gridParent = new QFrame(controls);
        layout->addWidget(gridParent);
        new QVBoxLayout(gridParent);
    }
    m_grid = new TVeskDBGrid(gridParent);
    gridParent->layout()->addWidget(m_grid);
    m_spin = new TSpinEdit(controls);
    m_spin->SetValue(7);
    layout->addWidget(m_spin);
    m_button = new QPushButton(QStringLiteral("Close"), controls);
    layout->addWidget(m_button);
    if (host == Host::ScrollArea) {
        m_grid->setFixedHeight(300);
        layout->addSpacing(1000); // room for the area to scroll
    }

    m_grid->SetMoveByRows(kMoveByRows);
    TColumn* column = m_grid->AddColumn();
    column->SetFieldName(QStringLiteral("field1"));
    if (wideColumn)
        column->SetWidth(1000);
    m_grid->SetDataSource(m_source.get());
    m_grid->OnMouseWheel = [this](QObject*, TShiftState, int, const TPoint&, bool&) { ++m_events; };
    const auto notch = [this](QChar direction) {
        return [this, direction](QObject*, TShiftState shift, const TPoint&, bool&) {
            m_notches += direction;
            m_shifts.append(shift);
        };
    };
    m_grid->OnMouseWheelDown = notch(u'D');
    m_grid->OnMouseWheelUp = notch(u'U');

    m_window->resize(360, 480);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Room below the last record, and a vertical scroll bar all the same (it counts records).
    QVERIFY(m_grid->FullVisibleRows() > kRecords);
    QVERIFY(m_grid->verticalScrollBar()->isVisible());
    QCOMPARE(m_grid->horizontalScrollBar()->isVisible(), wideColumn);
}

void TestGridWheel::focus(Focus focus)
{
    if (focus == Focus::Editor) {
        // With dgAlwaysShowEditor the grid opens it as it gains the focus.
        m_grid->setFocus(Qt::OtherFocusReason);
        if (!m_grid->EditorMode())
            m_grid->SetEditorMode(true);
        QVERIFY(editor());
        QTRY_VERIFY(editor()->hasFocus());
        return;
    }
    QWidget* widget = focus == Focus::Grid      ? static_cast<QWidget*>(m_grid)
                      : focus == Focus::SpinBox ? static_cast<QWidget*>(m_spin)
                                                : m_button;
    widget->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(widget->hasFocus());
}

std::pair<QWidget*, QPoint> TestGridWheel::pointerOver(Over over) const
{
    QWidget* viewport = m_grid->viewport();
    switch (over) {
    case Over::Rows: // near the cell's left end, which is in view also in a wide column
        return {viewport, m_grid->CellRect(2, 0).topLeft() + QPoint(10, 5)};
    case Over::Title:
        return {viewport, m_grid->TitleRect(0).center()};
    case Over::ScrollBar:
        return {m_grid->verticalScrollBar(), m_grid->verticalScrollBar()->rect().center()};
    case Over::HorizontalScrollBar:
        return {m_grid->horizontalScrollBar(), m_grid->horizontalScrollBar()->rect().center()};
    case Over::Editor:
        return {editor(), QPoint(10, editor()->height() / 2)};
    case Over::BelowRows:
        return {viewport, QPoint(m_grid->CellRect(0, 0).left() + 10,
                                 m_grid->CellRect(kRecords, 0).bottom() + 10)};
    case Over::SpinBox: {
        auto* text = m_spin->findChild<QWidget*>();
        return {text, text->rect().center()};
    }
    case Over::Background:
        return {m_controls, QPoint(2, 2)};
    }
    return {};
}

void TestGridWheel::shouldTakeEachEventOnce_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<Over>("over");
    QTest::addColumn<bool>("handlers"); // OnMouseWheelDown/Up assigned
    QTest::addColumn<int>("start");     // the record current before
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QList<int>>("recNos"); // the current record after each event
    QTest::addColumn<QString>("notches");   // the notches the handlers saw, in all

    const QPoint down(0, -kNotch);
    const QPoint up(0, kNotch);
    const QPoint halfDown(0, -kNotch / 2);
    const Qt::KeyboardModifiers none;
    const std::pair<Over, const char*> places[] = {{Over::Rows, "rows"},
                                                   {Over::Title, "title"},
                                                   {Over::ScrollBar, "scroll bar"},
                                                   {Over::BelowRows, "below the rows"}};
    for (const auto& [host, window] : kHosts) {
        for (const auto& [over, place] : places) {
            QTest::addRow("%s, %s: a notch down", window, place)
                << host << over << true << 1 << QList<QPoint>{down} << none
                << QList<int>{1 + kMoveByRows} << "D";
            QTest::addRow("%s, %s: a notch up", window, place)
                << host << over << true << 8 << QList<QPoint>{up} << none
                << QList<int>{8 - kMoveByRows} << "U";
            QTest::addRow("%s, %s: two half notches", window, place)
                << host << over << true << 1 << QList<QPoint>{halfDown, halfDown} << none
                << QList<int>{1, 1 + kMoveByRows} << "D";
            QTest::addRow("%s, %s: a notch at the last record", window, place)
                << host << over << true << kRecords << QList<QPoint>{down, halfDown} << none
                << QList<int>{kRecords, kRecords} << "D";
            QTest::addRow("%s, %s: at the last record without handlers", window, place)
                << host << over << false << kRecords << QList<QPoint>{down, up} << none
                << QList<int>{kRecords, kRecords - kMoveByRows} << "";
            QTest::addRow("%s, %s: with Alt", window, place)
                << host << over << true << 1 << QList<QPoint>{down, up}
                << Qt::KeyboardModifiers(Qt::AltModifier) << QList<int>{1 + kMoveByRows, 1} << "DU";
            QTest::addRow("%s, %s: horizontal", window, place)
                << host << over << true << 4 << QList<QPoint>{QPoint(-kNotch, 0), QPoint(kNotch, 0)}
                << none << QList<int>{4, 4} << "";
        }
    }
}

void TestGridWheel::shouldTakeEachEventOnce()
{
    QFETCH(Host, host);
    QFETCH(Over, over);
    QFETCH(bool, handlers);
    QFETCH(int, start);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QList<int>, recNos);
    QFETCH(QString, notches);

    makeHost(host);
    if (!handlers) {
        m_grid->OnMouseWheelDown = nullptr;
        m_grid->OnMouseWheelUp = nullptr;
    }
    focus(Focus::Grid);
    m_table->SetRecNo(start);
    const auto [widget, at] = pointerOver(over);
    QCOMPARE(m_window->childAt(widget->mapTo(m_window.get(), at)), widget);
    const int barValue = m_grid->verticalScrollBar()->value();

    for (qsizetype i = 0; i < deltas.size(); ++i) {
        turnWheel(widget, at, deltas.at(i), modifiers);
        QCOMPARE(m_table->RecNo(), recNos.at(i));
        // Every event reaches the grid exactly once, however it ends.
        QCOMPARE(m_events, int(i + 1));
    }
    QCOMPARE(m_notches, notches);
    for (const TShiftState shift : std::as_const(m_shifts))
        QCOMPARE(shift, ShiftStateFrom(modifiers));
    // The scroll bar shows the record, and moved by nothing of its own.
    QCOMPARE(m_grid->verticalScrollBar()->value(), barValue + recNos.last() - start);
    QVERIFY(m_grid->hasFocus());
    QCOMPARE(m_spin->Value(), 7);
}

void TestGridWheel::shouldLeaveTheWheelToTheFocusedControlOfAForm_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<Over>("over");
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<bool>("gridMoves"); // a notch down from record 2 moves the grid

    const std::pair<Over, const char*> overGrid[] = {
        {Over::Rows, "rows"}, {Over::ScrollBar, "scroll bar"}, {Over::BelowRows, "below"}};
    for (const auto& [over, place] : overGrid) {
        QTest::addRow("form, spin box focused, over the %s", place)
            << Host::Form << over << Focus::SpinBox << false;
        QTest::addRow("form, button focused, over the %s", place)
            << Host::Form << over << Focus::Button << false;
        QTest::addRow("frame in a form, spin box focused, over the %s", place)
            << Host::FormInFrame << over << Focus::SpinBox << false;
        // Elsewhere the widget under the pointer gets the wheel: the grid, which takes the
        // focus for its notch.
        QTest::addRow("widget, spin box focused, over the %s", place)
            << Host::Widget << over << Focus::SpinBox << true;
        QTest::addRow("main window, button focused, over the %s", place)
            << Host::MainWindow << over << Focus::Button << true;
    }
    const std::pair<Over, const char*> elsewhere[] = {{Over::SpinBox, "spin box"},
                                                      {Over::Background, "background"}};
    for (const auto& [over, place] : elsewhere) {
        // The editor is the grid's: with the focus in it, the grid is the focused control.
        QTest::addRow("form, editor focused, over the %s", place)
            << Host::Form << over << Focus::Editor << true;
        QTest::addRow("frame in a form, editor focused, over the %s", place)
            << Host::FormInFrame << over << Focus::Editor << true;
        QTest::addRow("widget, editor focused, over the %s", place)
            << Host::Widget << over << Focus::Editor << false;
        QTest::addRow("form, grid focused, over the %s", place)
            << Host::Form << over << Focus::Grid << true;
        QTest::addRow("frame in a form, grid focused, over the %s", place)
            << Host::FormInFrame << over << Focus::Grid << true;
        QTest::addRow("widget, grid focused, over the %s", place)
            << Host::Widget << over << Focus::Grid << false;
        QTest::addRow("main window, grid focused, over the %s", place)
            << Host::MainWindow << over << Focus::Grid << false;
    }
}

void TestGridWheel::shouldLeaveTheWheelToTheFocusedControlOfAForm()
{
    QFETCH(Host, host);
    QFETCH(Over, over);
    QFETCH(Focus, focus);
    QFETCH(bool, gridMoves);

    makeHost(host);
    m_table->SetRecNo(2);
    this->focus(focus);
    const auto [widget, at] = pointerOver(over);
    QCOMPARE(m_window->childAt(widget->mapTo(m_window.get(), at)),
             widget == m_window.get() ? nullptr : widget);

    turnWheel(widget, at, QPoint(0, -kNotch), {});
    const int recNo = gridMoves ? 2 + kMoveByRows : 2;
    QCOMPARE(m_table->RecNo(), recNo);
    QCOMPARE(m_events, gridMoves ? 1 : 0);
    QCOMPARE(m_notches, gridMoves ? QStringLiteral("D") : QString());
    QCOMPARE(m_grid->Focused(), gridMoves || focus == Focus::Grid || focus == Focus::Editor);
    // The spin box leaves the wheel alone, focused or not.
    QCOMPARE(m_spin->Value(), 7);
    QCOMPARE(m_grid->verticalScrollBar()->value(), recNo - 1);
}

void TestGridWheel::shouldTakeATouchpadSequenceOnce_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<Over>("from"); // where the swipe starts
    QTest::addColumn<Over>("to");   // where the pointer is when it goes on

    QTest::newRow("form, over the rows") << Host::Form << Over::Rows << Over::Rows;
    QTest::newRow("form, from the rows onto the scroll bar")
        << Host::Form << Over::Rows << Over::ScrollBar;
    QTest::newRow("form, from the scroll bar onto the rows")
        << Host::Form << Over::ScrollBar << Over::Rows;
    QTest::newRow("widget, from the rows onto the scroll bar")
        << Host::Widget << Over::Rows << Over::ScrollBar;
    QTest::newRow("main window, from the title onto the scroll bar")
        << Host::MainWindow << Over::Title << Over::ScrollBar;
}

void TestGridWheel::shouldTakeATouchpadSequenceOnce()
{
    QFETCH(Host, host);
    QFETCH(Over, from);
    QFETCH(Over, to);

    // A touchpad's swipe comes in phases; the application keeps the whole sequence on the
    // widget it began over, even when the pointer moves on, and marks none of its events as
    // the window system's but the first.
    makeHost(host);
    focus(Focus::Grid);
    m_table->SetRecNo(kRecords - 3);
    const auto [start, startAt] = pointerOver(from);
    const auto [then, thenAt] = pointerOver(to);
    const int half = kNotch / 2;
    turnWheel(start, startAt, QPoint(), {}, Qt::ScrollBegin);
    turnWheel(start, startAt, QPoint(0, -half), {}, Qt::ScrollUpdate);
    QCOMPARE(m_table->RecNo(), kRecords - 3);
    turnWheel(then, thenAt, QPoint(0, -half), {}, Qt::ScrollUpdate);
    QCOMPARE(m_table->RecNo(), kRecords);
    // At the last record: the notches move nothing and go on to the parents, once each.
    turnWheel(then, thenAt, QPoint(0, -kNotch), {}, Qt::ScrollUpdate);
    turnWheel(then, thenAt, QPoint(0, -half), {}, Qt::ScrollMomentum);
    turnWheel(then, thenAt, QPoint(0, -half), {}, Qt::ScrollMomentum);
    turnWheel(then, thenAt, QPoint(), {}, Qt::ScrollEnd);
    QCOMPARE(m_table->RecNo(), kRecords);
    QCOMPARE(m_events, 7);
    QCOMPARE(m_notches, QStringLiteral("DDD"));
}

void TestGridWheel::shouldTakeEachEventOnceWithTheEditorOpen_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<Over>("over");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<QList<int>>("recNos"); // the current record after each event
    QTest::addColumn<QString>("notches");

    const QPoint down(0, -kNotch);
    const QPoint halfDown(0, -kNotch / 2);
    // The editor under the pointer, a row it is not on, the scroll bars.
    const std::pair<Over, const char*> places[] = {{Over::Editor, "editor"},
                                                   {Over::Rows, "another row"},
                                                   {Over::ScrollBar, "scroll bar"},
                                                   {Over::HorizontalScrollBar, "horizontal bar"}};
    for (const auto& [host, window] : kHosts) {
        for (const auto& [over, place] : places) {
            QTest::addRow("%s, %s: a notch down", window, place)
                << host << over << 1 << QList<QPoint>{down} << QList<int>{1 + kMoveByRows} << "D";
            QTest::addRow("%s, %s: a notch up", window, place)
                << host << over << 8 << QList<QPoint>{QPoint(0, kNotch)}
                << QList<int>{8 - kMoveByRows} << "U";
            QTest::addRow("%s, %s: two half notches", window, place)
                << host << over << 1 << QList<QPoint>{halfDown, halfDown}
                << QList<int>{1, 1 + kMoveByRows} << "D";
            QTest::addRow("%s, %s: a notch at the last record", window, place)
                << host << over << kRecords << QList<QPoint>{down, halfDown}
                << QList<int>{kRecords, kRecords} << "D";
        }
    }
}

void TestGridWheel::shouldTakeEachEventOnceWithTheEditorOpen()
{
    QFETCH(Host, host);
    QFETCH(Over, over);
    QFETCH(int, start);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QList<int>, recNos);
    QFETCH(QString, notches);

    // The grid edits in place (dgEditing, cells rather than whole rows), and the editor stays
    // open on the current cell as the cursor moves.
    makeHost(host, true);
    QVERIFY(m_grid->Options() & dgEditing);
    QVERIFY(!(m_grid->Options() & dgRowSelect));
    m_grid->SetOptions(m_grid->Options() | dgAlwaysShowEditor);
    m_table->SetRecNo(start);
    focus(Focus::Editor);
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        // The editor follows the current record: where the pointer is is asked anew.
        const auto [widget, at] = pointerOver(over);
        QCOMPARE(m_window->childAt(widget->mapTo(m_window.get(), at)), widget);
        turnWheel(widget, at, deltas.at(i), {});
        QCOMPARE(m_table->RecNo(), recNos.at(i));
        QCOMPARE(m_events, int(i + 1));
    }
    QCOMPARE(m_notches, notches);
    QVERIFY(m_grid->Focused());
    QCOMPARE(m_spin->Value(), 7);
}

void TestGridWheel::shouldPassOnOnlyWhatItDoesNotTake_data()
{
    QTest::addColumn<Over>("over");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<QList<bool>>("passedOn"); // to the grid's parent, each event
    QTest::addColumn<QList<bool>>("scrolls");  // the outer area down, with each event

    const QPoint down(0, -kNotch);
    const QPoint halfDown(0, -kNotch / 2);
    const std::pair<Over, const char*> places[] = {{Over::Rows, "rows"},
                                                   {Over::ScrollBar, "scroll bar"},
                                                   {Over::HorizontalScrollBar, "horizontal bar"},
                                                   {Over::Editor, "editor"}};
    for (const auto& [over, place] : places) {
        // A part of a notch is the grid's, kept for the next: no parent acts on it.
        QTest::addRow("%s: parts of notches, back and forth", place)
            << over << 1 << QList<QPoint>{halfDown, QPoint(0, kNotch / 4), QPoint(0, -kNotch / 4)}
            << QList<bool>{false, false, false} << QList<bool>{false, false, false};
        QTest::addRow("%s: notches at the last record", place)
            << over << kRecords << QList<QPoint>{halfDown, halfDown, down}
            << QList<bool>{false, true, true} << QList<bool>{false, true, true};
        QTest::addRow("%s: a horizontal half notch", place)
            << over << 1 << QList<QPoint>{QPoint(-kNotch / 2, 0)} << QList<bool>{true}
            << QList<bool>{false};
    }
}

void TestGridWheel::shouldPassOnOnlyWhatItDoesNotTake()
{
    QFETCH(Over, over);
    QFETCH(int, start);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QList<bool>, passedOn);
    QFETCH(QList<bool>, scrolls);

    makeHost(Host::ScrollArea, true);
    m_table->SetRecNo(start);
    if (over == Over::Editor) // open on the current cell throughout
        m_grid->SetOptions(m_grid->Options() | dgAlwaysShowEditor);
    focus(over == Over::Editor ? Focus::Editor : Focus::Grid);
    WheelCounter parent;
    m_controls->installEventFilter(&parent);
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        const int before = areaScroll();
        const int reachedParent = parent.count;
        const auto [widget, at] = pointerOver(over);
        QCOMPARE(m_window->childAt(widget->mapTo(m_window.get(), at)), widget);
        turnWheel(widget, at, deltas.at(i), {});
        QCOMPARE(parent.count - reachedParent, passedOn.at(i) ? 1 : 0);
        QCOMPARE(areaScroll() > before, scrolls.at(i));
        QCOMPARE(m_events, int(i + 1));
    }
    QCOMPARE(m_table->RecNo(), start);
}

void TestGridWheel::shouldTakeAWheelSentToTheEditor_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<int>("recNo");

    for (const auto& [host, window] : kHosts) {
        QTest::addRow("%s, a notch", window) << host << QList<QPoint>{QPoint(0, -kNotch)} << 6;
        QTest::addRow("%s, two half notches", window)
            << host << QList<QPoint>{QPoint(0, -kNotch / 2), QPoint(0, -kNotch / 2)} << 6;
    }
}

void TestGridWheel::shouldTakeAWheelSentToTheEditor()
{
    QFETCH(Host, host);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(int, recNo);

    // Sent by the program (sendEvent), an event goes to the editor alone, which hands it to
    // the grid: the grid's notch, counted once.
    makeHost(host);
    m_table->SetRecNo(1);
    focus(Focus::Editor);
    const QPointF at(5, editor()->height() / 2);
    for (const QPoint& delta : deltas) {
        QWheelEvent event(at, editor()->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QVERIFY(QApplication::sendEvent(editor(), &event));
        QVERIFY(event.isAccepted());
    }
    QCOMPARE(m_table->RecNo(), recNo);
    QCOMPARE(m_events, int(deltas.size()));
    QCOMPARE(m_notches, QStringLiteral("D"));
}

QTEST_MAIN(TestGridWheel)
#include "tst_gridwheel.moc"
