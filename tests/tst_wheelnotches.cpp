// The wheel's turns read as notches: the vertical part of an event, as the platform hands it
// over (X11 turns Alt+wheel sideways), and the notches completed and the rest kept after each.

#include "WheelNotches.h"

#include <QPoint>
#include <QTest>
#include <climits>
#include <cstdlib>

using namespace Vesk;

// Checks how WheelNotches reads the vertical part of a wheel delta and how it adds deltas into
// whole notches and a remainder.
class TestWheelNotches : public QObject
{
    Q_OBJECT

private slots:
    void shouldReadTheVerticalWheel_data();
    void shouldReadTheVerticalWheel();
    void shouldKeepLessThanANotchAfterEachEvent_data();
    void shouldKeepLessThanANotchAfterEachEvent();
};

void TestWheelNotches::shouldReadTheVerticalWheel_data()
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
    // Only the vertical part of a diagonal swipe is read; the horizontal part is ignored.
    QTest::newRow("diagonal swipe") << QPoint(40, 30) << none << false << 30;
    QTest::newRow("vertical with Alt") << QPoint(0, 120) << alt << false << 120;
    // Under Alt on X11 a vertical turn arrives as a horizontal delta, and with swapsUnderAlt set
    // the x part is read back as the vertical turn.
    QTest::newRow("vertical with Alt on X11, as X11 hands it over")
        << QPoint(120, 0) << alt << true << 120;
    // By the same swap, a y part under Alt on X11 stands for a sideways turn and reads as 0.
    QTest::newRow("horizontal with Alt on X11, as X11 hands it over")
        << QPoint(0, -120) << alt << true << 0;
    // Only Alt swaps the parts; Shift leaves the y part as the vertical turn.
    QTest::newRow("vertical with Shift on X11")
        << QPoint(0, 240) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << 240;
}

void TestWheelNotches::shouldReadTheVerticalWheel()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, swapsUnderAlt);
    QFETCH(int, vertical);

    QCOMPARE(WheelNotches::verticalDelta(angleDelta, modifiers, swapsUnderAlt), vertical);
}

void TestWheelNotches::shouldKeepLessThanANotchAfterEachEvent_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("notches"); // completed by each delta
    QTest::addColumn<QList<int>>("rests");   // left over after each delta

    QTest::newRow("whole notches")
        << QList<int>{120, -240} << QList<int>{1, -2} << QList<int>{0, 0};
    // The rest carries over between events: 119 is kept, 238 makes 1 notch and keeps 118, and 237
    // makes 1 notch and keeps 117.
    QTest::newRow("almost notches")
        << QList<int>{119, 119, 119} << QList<int>{0, 1, 1} << QList<int>{119, 118, 117};
    // The rest keeps the sign of the sum: 90, then 30, then 30 - 150 = -120 makes -1 notch and
    // leaves 0.
    QTest::newRow("back and forth")
        << QList<int>{90, -60, -150} << QList<int>{0, 0, -1} << QList<int>{90, 30, 0};
    // INT_MAX is 17895697 notches and 7 units.
    QTest::newRow("largest deltas") << QList<int>{119, INT_MAX, INT_MAX}
                                    << QList<int>{0, 17895698, 17895697} << QList<int>{119, 6, 13};
    // INT_MIN is -17895697 notches and -8 units, so -119 + INT_MIN makes -17895698 notches and
    // leaves -7.
    QTest::newRow("smallest deltas")
        << QList<int>{-119, INT_MIN} << QList<int>{0, -17895698} << QList<int>{-119, -7};
}

void TestWheelNotches::shouldKeepLessThanANotchAfterEachEvent()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, notches);
    QFETCH(QList<int>, rests);

    WheelNotches wheel;
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        // The kept rest plus a delta can go past the range of int: with the largest deltas, 119 +
        // INT_MAX makes one notch more than INT_MAX alone and leaves 6, because 119 + 7 = 126.
        QCOMPARE(wheel.add(deltas.at(i)), notches.at(i));
        QCOMPARE(wheel.rest(), rests.at(i));
        // After every event the kept rest stays below one notch in size, whatever its sign.
        QVERIFY(std::abs(wheel.rest()) < WheelNotches::Notch);
    }
}

QTEST_MAIN(TestWheelNotches)
#include "tst_wheelnotches.moc"
