// The mouse wheel over a TVeskDBGrid, delivered the way the window system's input reaches a Qt
// program: to the window, which hands it to the widget under the pointer (the grid's viewport,
// one of its scroll bars, the grid itself) and passes it on to the parents while it is not
// accepted, through every event filter on the way. Whatever the window (a TForm, a plain
// widget, a main window) and wherever the pointer is over the grid, each event is taken once.

#include "gridwheelfixture.h"

#include <QScrollBar>

using namespace Vesk;

class TestGridWheel : public QObject, protected GridWheelFixture
{
    Q_OBJECT

private slots:
    void init() { setUpTable(); }
    void cleanup() { tearDownTable(); }

    void shouldTakeEachEventOnce_data();
    void shouldTakeEachEventOnce();
    void shouldLeaveTheWheelToTheFocusedControlOfAForm_data();
    void shouldLeaveTheWheelToTheFocusedControlOfAForm();
    void shouldTakeATouchpadSequenceOnce_data();
    void shouldTakeATouchpadSequenceOnce();
};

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

QTEST_MAIN(TestGridWheel)
#include "tst_gridwheel.moc"
