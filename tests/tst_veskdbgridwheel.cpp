// The component's grid moved by the mouse wheel, MoveByRows records a notch: what its wheel
// handlers are told and may change, the multi-selection it keeps and the focus it takes.

#include "veskdbgridfixture.h"

#include <QWheelEvent>
#include <climits>

using namespace Vesk;

namespace {

// One notch of the wheel in the angle-delta units of a QWheelEvent, where a standard step reports
// 120. turn() divides a delta by it to count the steps of the call route, and the wheel test
// counts the handler calls it expects the same way.
constexpr int kNotch = 120;

// How a test turns the wheel: with a real wheel event on the viewport, or by calling the
// grid's step directly.
enum class Route
{
    Event,
    Call
};

// Pairs each route with the word its row names begin with, so every data function that loops over
// it adds each case twice, once as "notch" and once as "step".
const std::pair<Route, const char*> kRoutes[] = {{Route::Event, "notch"}, {Route::Call, "step"}};

} // namespace

// Registers the types so that QTest::addColumn and QFETCH can carry them as column values.
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(TShiftState)

class TestVeskDBGridWheel : public QObject, protected VeskDBGridFixture
{
    Q_OBJECT

private slots:
    // QtTest runs init and cleanup around every row of a data-driven test, so each row starts with
    // a fresh database, record 1 of 10, an empty m_calls and the grid holding the focus.
    void initTestCase() { setUpPalette(); }
    void init() { setUpGrid(); }
    void cleanup() { tearDownGrid(); }

    void shouldMoveByMoveByRowsPerNotch_data();
    void shouldMoveByMoveByRowsPerNotch();
    void shouldLetTheHandlerVetoOrChangeTheNotch_data();
    void shouldLetTheHandlerVetoOrChangeTheNotch();
    void shouldNotMoveWithoutAnOpenDataset_data();
    void shouldNotMoveWithoutAnOpenDataset();
    void shouldKeepTheMultiSelectionWhateverKeysAreHeld_data();
    void shouldKeepTheMultiSelectionWhateverKeysAreHeld();
    void shouldTakeTheFocusOnlyWhenItCan_data();
    void shouldTakeTheFocusOnlyWhenItCan();

private:
    // One notch (delta ±120) or several, by the route; returns whether it counted as handled.
    bool turn(Route route, int delta, Qt::KeyboardModifiers modifiers = {});
    QList<int> selectedRecords();
};

// The event route sends the whole delta in one event, so that one event may carry several notches.
// The call route calls the step once per whole notch and drops any remainder: -240 makes two
// WheelStepDown calls, and a delta under 120 in size makes none and returns false.
bool TestVeskDBGridWheel::turn(Route route, int delta, Qt::KeyboardModifiers modifiers)
{
    // The centre of the viewport is the position the wheel is turned at; the handler test expects
    // the event route to report its global point and the call route this local one.
    QWidget* viewport = m_grid->viewport();
    const QPointF local = viewport->rect().center();
    if (route == Route::Event) {
        QWheelEvent event(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        // Delivered as one from the mouse: the application passes a wheel event from the
        // window system that a widget ignores on to its parents, which it does not do for one
        // sent by the program (sendEvent marks it so).
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(viewport, &event);
        // Whether the grid, or a parent it passed the event on to, accepted the event.
        return event.isAccepted();
    }
    bool result = false;
    for (int i = 0; i < std::abs(delta) / kNotch; ++i) {
        const TShiftState shift = ShiftStateFrom(modifiers);
        const TPoint mousePos = local.toPoint();
        // A negative delta is a turn down. Each step returns whether it counted as handled, and
        // only the last step's answer is returned.
        result = delta < 0 ? m_grid->WheelStepDown(shift, mousePos)
                           : m_grid->WheelStepUp(shift, mousePos);
    }
    return result;
}

// Gives the record numbers of the grid's selected rows, in the order of their bookmarks. Visiting
// a bookmark moves the table, so the current record is put back afterwards; a test can then turn
// the wheel again from where it was.
QList<int> TestVeskDBGridWheel::selectedRecords()
{
    QList<int> recNos;
    const QList<TBookmark> bookmarks = m_grid->SelectedRows().Items();
    const qint64 current = m_table->RecNo();
    for (const TBookmark& bookmark : bookmarks) {
        m_table->GotoBookmark(bookmark);
        recNos.append(int(m_table->RecNo()));
    }
    m_table->SetRecNo(current);
    return recNos;
}

// ---- the wheel ----

void TestVeskDBGridWheel::shouldMoveByMoveByRowsPerNotch_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("moveByRows");
    QTest::addColumn<int>("start");
    // The delta of each turn, then the record expected after it and what turn() is expected to
    // return.
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("recNos");
    QTest::addColumn<QList<bool>>("results");

    const int down = -kNotch;
    const int up = kNotch;
    for (const auto& [route, way] : kRoutes) {
        // From record 1 by 5: the first notch goes to 6, and the second stops at the last record,
        // 10, and still counts as handled. The third cannot move and returns false.
        QTest::addRow("%s by 5 down to the end", way)
            << route << 5 << 1 << QList<int>{down, down, down} << QList<int>{6, 10, 10}
            << QList<bool>{true, true, false};
        QTest::addRow("%s by 5 up to the start", way)
            << route << 5 << 10 << QList<int>{up, up, up} << QList<int>{5, 1, 1}
            << QList<bool>{true, true, false};
        // With MoveByRows 0 no notch moves or counts as handled, yet the loop below still expects
        // the handler to be called for each one.
        QTest::addRow("%s by 0", way) << route << 0 << 5 << QList<int>{down, up} << QList<int>{5, 5}
                                      << QList<bool>{false, false};
        // A negative distance moves the other way: from 5, down by -3 goes to 2, then up goes to 5
        // and 8.
        QTest::addRow("%s by -3 reverses", way)
            << route << -3 << 5 << QList<int>{down, up, up} << QList<int>{2, 5, 8}
            << QList<bool>{true, true, true};
        QTest::addRow("%s by 1 at the last record", way)
            << route << 1 << 10 << QList<int>{down, up} << QList<int>{10, 9}
            << QList<bool>{false, true};
        // The largest distance stops at the last record going down and at the first going up, and
        // both notches count as handled.
        QTest::addRow("%s by the largest distance", way)
            << route << INT_MAX << 5 << QList<int>{down, up} << QList<int>{10, 1}
            << QList<bool>{true, true};
        // The smallest distance reverses the way like -3 and likewise stops at the ends: down
        // reaches 1, then up reaches 10.
        QTest::addRow("%s by the smallest distance", way)
            << route << INT_MIN << 5 << QList<int>{down, up} << QList<int>{1, 10}
            << QList<bool>{true, true};
    }
    // Only the event route can deliver two notches in one event: -240 is two notches of 3 rows, so
    // 1 becomes 7, and the handler runs twice.
    QTest::newRow("two notches in one event")
        << Route::Event << 3 << 1 << QList<int>{2 * down} << QList<int>{7} << QList<bool>{true};
}

void TestVeskDBGridWheel::shouldMoveByMoveByRowsPerNotch()
{
    QFETCH(Route, route);
    QFETCH(int, moveByRows);
    QFETCH(int, start);
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, recNos);
    QFETCH(QList<bool>, results);

    m_grid->SetMoveByRows(moveByRows);
    m_table->SetRecNo(start);
    // Running total of the handler calls expected, one per whole notch of every delta turned so
    // far.
    int notches = 0;
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        QCOMPARE(turn(route, deltas.at(i)), results.at(i));
        QCOMPARE(m_table->RecNo(), recNos.at(i));
        // Each notch raises its own event once, whether it moved or not.
        notches += std::abs(deltas.at(i)) / kNotch;
        QCOMPARE(m_calls.size(), notches);
        QCOMPARE(m_calls.last().up, deltas.at(i) > 0);
        QCOMPARE(m_calls.last().sender, m_grid);
    }
}

void TestVeskDBGridWheel::shouldLetTheHandlerVetoOrChangeTheNotch_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("handled");
    // Rows in which the handler marks the notch handled expect no move and true, even at the last
    // record. Rows in which it sets a new MoveByRows expect the new distance for that same notch:
    // from 1 down by 4 gives 5, and from 9 up gives 5. A distance of 0 gives no move and false.
    QTest::addColumn<int>("moveByRows"); // what the handler sets, 0 and up; -1 for nothing
    QTest::addColumn<int>("recNo");
    QTest::addColumn<bool>("result");

    // MoveByRows is 2 until a handler changes it.
    for (const auto& [route, way] : kRoutes) {
        QTest::addRow("%s down, handled", way) << route << 5 << -kNotch << true << -1 << 5 << true;
        QTest::addRow("%s up, handled", way) << route << 5 << kNotch << true << -1 << 5 << true;
        QTest::addRow("%s down at the last record, handled", way)
            << route << 10 << -kNotch << true << -1 << 10 << true;
        QTest::addRow("%s down, handler sets 4", way)
            << route << 1 << -kNotch << false << 4 << 5 << true;
        QTest::addRow("%s up, handler sets 4", way)
            << route << 9 << kNotch << false << 4 << 5 << true;
        QTest::addRow("%s down, handler sets 0", way)
            << route << 5 << -kNotch << false << 0 << 5 << false;
        QTest::addRow("%s down, handler sets 4 and handles", way)
            << route << 1 << -kNotch << true << 4 << 1 << true;
    }
}

void TestVeskDBGridWheel::shouldLetTheHandlerVetoOrChangeTheNotch()
{
    QFETCH(Route, route);
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(bool, handled);
    QFETCH(int, moveByRows);
    QFETCH(int, recNo);
    QFETCH(bool, result);

    m_grid->SetMoveByRows(2);
    m_table->SetRecNo(start);
    qint64 recNoInHandler = 0;
    // The reaction runs inside the fixture's handler, after the call is written down; it ignores
    // the direction it is given and works on the locals captured by reference.
    m_reaction = [&](bool, bool& handledOut) {
        recNoInHandler = m_table->RecNo();
        if (moveByRows >= 0)
            m_grid->SetMoveByRows(moveByRows);
        if (handled)
            handledOut = true;
    };

    // Shift is held so that the handler's shift state can be checked below.
    QCOMPARE(turn(route, delta, Qt::ShiftModifier), result);
    QCOMPARE(m_table->RecNo(), recNo);
    // One notch makes one call, whether the handler handled it or not.
    QCOMPARE(m_calls.size(), 1);
    // The handler runs before the move, and learns where the wheel was turned.
    QCOMPARE(recNoInHandler, start);
    QCOMPARE(m_calls.front().shift, TShiftState(TShiftFlag::ssShift));
    QWidget* viewport = m_grid->viewport();
    const QPoint centre = viewport->rect().center();
    // The event route reports the global point of the viewport's centre, and the call route passes
    // the local point as it was given.
    QCOMPARE(m_calls.front().mousePos,
             route == Route::Event ? viewport->mapToGlobal(centre) : centre);
}

void TestVeskDBGridWheel::shouldNotMoveWithoutAnOpenDataset_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("closed"); // the dataset closed, or the grid without a data source

    for (const auto& [route, way] : kRoutes) {
        QTest::addRow("%s without a data source", way) << route << false;
        QTest::addRow("%s on a closed dataset", way) << route << true;
    }
}

void TestVeskDBGridWheel::shouldNotMoveWithoutAnOpenDataset()
{
    QFETCH(Route, route);
    QFETCH(bool, closed);

    // The record is set while the table is still open; only the case in which it stays open checks
    // that the record is unchanged.
    m_table->SetRecNo(5);
    if (closed)
        m_table->Close();
    else
        m_grid->SetDataSource(nullptr);

    QCOMPARE(turn(route, -kNotch), false);
    QCOMPARE(turn(route, kNotch), false);
    // With no open dataset each notch still calls its handler, in the order turned, but neither
    // counts as handled.
    QCOMPARE(m_calls.size(), 2);
    QCOMPARE(m_calls.at(0).up, false);
    QCOMPARE(m_calls.at(1).up, true);
    if (!closed)
        QCOMPARE(m_table->RecNo(), 5);
}

void TestVeskDBGridWheel::shouldKeepTheMultiSelectionWhateverKeysAreHeld_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<TShiftState>("shift");

    for (const auto& [route, way] : kRoutes) {
        QTest::addRow("%s, no key", way) << route << Qt::KeyboardModifiers() << TShiftState();
        QTest::addRow("%s with Shift", way) << route << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                            << TShiftState(TShiftFlag::ssShift);
        QTest::addRow("%s with Ctrl", way) << route << Qt::KeyboardModifiers(Qt::ControlModifier)
                                           << TShiftState(TShiftFlag::ssCtrl);
        QTest::addRow("%s with Shift and Ctrl", way)
            << route << (Qt::ShiftModifier | Qt::ControlModifier)
            << (TShiftFlag::ssShift | TShiftFlag::ssCtrl);
    }
}

void TestVeskDBGridWheel::shouldKeepTheMultiSelectionWhateverKeysAreHeld()
{
    QFETCH(Route, route);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(TShiftState, shift);

    m_grid->SetMoveByRows(3);
    m_table->SetRecNo(4);
    // Records 2 and 4 are selected while 4 is current.
    selectRecords({2, 4});

    QVERIFY(turn(route, -kNotch, modifiers));
    // By 3 from 4 down gives 7; the two turns up below give 4 and then 1.
    QCOMPARE(m_table->RecNo(), 7);
    QCOMPARE(selectedRecords(), (QList<int>{2, 4}));
    QVERIFY(turn(route, kNotch, modifiers));
    QVERIFY(turn(route, kNotch, modifiers));
    QCOMPARE(m_table->RecNo(), 1);
    QCOMPARE(selectedRecords(), (QList<int>{2, 4}));
    // One call per notch, and the held keys reach the handler as the matching shift state.
    QCOMPARE(m_calls.size(), 3);
    QCOMPARE(m_calls.front().shift, shift);
}

void TestVeskDBGridWheel::shouldTakeTheFocusOnlyWhenItCan_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("takesFocus");

    for (const auto& [route, way] : kRoutes) {
        QTest::addRow("%s, unfocused grid", way) << route << "" << true;
        QTest::addRow("%s, no focus policy", way) << route << "no focus" << false;
        QTest::addRow("%s, hidden grid", way) << route << "hidden" << false;
        QTest::addRow("%s, design mode", way) << route << "design" << false;
    }
}

void TestVeskDBGridWheel::shouldTakeTheFocusOnlyWhenItCan()
{
    QFETCH(Route, route);
    QFETCH(QString, setting);
    QFETCH(bool, takesFocus);

    m_grid->SetMoveByRows(2);
    m_table->SetRecNo(3);
    // The line edit takes the focus first, so that a focus change to the grid can be seen.
    focusElsewhere();
    if (setting == QLatin1String("no focus"))
        m_grid->setFocusPolicy(Qt::NoFocus);
    else if (setting == QLatin1String("hidden"))
        m_grid->hide();
    else if (setting == QLatin1String("design"))
        m_grid->SetDesignMode(true);

    QVERIFY(turn(route, -kNotch));
    // The grid moves from 3 to 5 in every setting, hidden or in design mode included; only the
    // focus depends on the setting.
    QCOMPARE(m_table->RecNo(), 5);
    // Only the grid left as set up takes the focus from the line edit; in every other setting the
    // line edit keeps it.
    QCOMPARE(m_grid->hasFocus(), takesFocus);
    QCOMPARE(m_edit->hasFocus(), !takesFocus);
    QVERIFY(turn(route, kNotch));
    QCOMPARE(m_table->RecNo(), 3);
}

// The test class is declared in this file, so the moc output for it is included right after.
QTEST_MAIN(TestVeskDBGridWheel)
#include "tst_veskdbgridwheel.moc"
