// Dragging the scroll bar's thumb right after a table opened, before the background count is
// in: the grid lands where the thumb is at once, and the count coming in later makes the bar
// exact without moving the rows under the user's hand.
#include "gridfixture.h"
#include "heldcount.h"
#include "windowinput.h"

#include <QScrollBar>
#include <cmath>

using namespace Vesk;

namespace {

constexpr int kRows = 3000;

// Record n of numberedTable has the key 10 * n + 7.
constexpr qint64 keyOf(qint64 recNo)
{
    return 10 * recNo + 7;
}

// The record with the first key at or after `key`.
qint64 recordAtOrAfterKey(qint64 key)
{
    return std::clamp<qint64>((key - 7 + 9) / 10, 1, kRows);
}

// A move of the mouse with its left button held, to the widget under it.
void moveWithButtonDown(QWidget* widget, QPoint position)
{
    QMouseEvent move(QEvent::MouseMove, position, widget->mapToGlobal(position), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Presses the thumb, moves it to `fraction` of the way down its groove, and lets go, as a
// user's drag arrives.
void dragThumb(QScrollBar* bar, double fraction)
{
    const QRect thumb = scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
    const QRect groove = scrollBarPart(bar, QStyle::SC_ScrollBarGroove);
    const QPoint grip = thumb.center();
    const int travel = groove.height() - thumb.height();
    const QPoint target(grip.x(),
                        groove.top() + thumb.height() / 2 + int(std::lround(fraction * travel)));
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
    for (int step = 1; step <= 4; ++step)
        moveWithButtonDown(bar, grip + (target - grip) * step / 4);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, target);
}

} // namespace

class TestDBGridThumb : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { m_fixture.tearDown(); }

    void shouldLandWhereTheThumbIsBeforeTheCount_data();
    void shouldLandWhereTheThumbIsBeforeTheCount();
    void shouldSayWhenTheCountTakesLong();

private:
    GridFixture<TDBGrid, HeldCountTable> m_fixture;
};

void TestDBGridThumb::shouldLandWhereTheThumbIsBeforeTheCount_data()
{
    QTest::addColumn<double>("fraction");
    QTest::newRow("a quarter of the way") << 0.25;
    QTest::newRow("the middle") << 0.5;
    QTest::newRow("the bottom") << 1.0;
    QTest::newRow("back to the top") << 0.0;
}

void TestDBGridThumb::shouldLandWhereTheThumbIsBeforeTheCount()
{
    QFETCH(double, fraction);
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    TDBGrid* grid = m_fixture.grid;
    QScrollBar* bar = grid->verticalScrollBar();
    // Laid out beside the rows once the range was set.
    QTRY_VERIFY(bar->isVisible() && bar->height() >= grid->viewport()->height());
    // The estimate sizes the bar before the count: far more than the rows read so far.
    QVERIFY2(bar->maximum() >= kRows - 1, qPrintable(QString::number(bar->maximum())));
    if (fraction == 0.0)
        dragThumb(bar, 0.6);

    dragThumb(bar, fraction);
    // The grid landed by key, as far through the keys as the thumb is through the bar, and
    // waited for nothing.
    QVERIFY(!table->IsRecordCountKnown());
    const double reached = bar->maximum() ? double(bar->sliderPosition()) / bar->maximum() : 0;
    QVERIFY2(std::abs(reached - fraction) < 0.05, qPrintable(QString::number(reached)));
    const qint64 wantedKey = keyOf(1) + std::llround(reached * double(keyOf(kRows) - keyOf(1)));
    const qint64 recNo = recordAtOrAfterKey(wantedKey);
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(recNo));
    const qint64 rowOnScreen = table->CurrentPosition() - grid->TopPosition();

    // The count comes in: the bar becomes exact, the record stays in its row on the screen.
    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->RecNo(), recNo);
    QCOMPARE(table->CurrentPosition() - grid->TopPosition(), rowOnScreen);
    QCOMPARE(bar->maximum(), kRows - 1);
    QCOMPARE(bar->value(), int(recNo - 1));
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridThumb::shouldSayWhenTheCountTakesLong()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    QScrollBar* bar = m_fixture.grid->verticalScrollBar();
    QCOMPARE(bar->toolTip(), QString());
    // Counted afresh, with a short delay before the notice.
    table->SetCountNoticeDelay(100);
    table->Refresh();
    QTRY_VERIFY(!bar->toolTip().isEmpty());
    QVERIFY2(bar->toolTip().contains(QStringLiteral("still being taken")),
             qPrintable(bar->toolTip()));
    QVERIFY(!table->IsRecordCountKnown());

    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(bar->toolTip(), QString());
    QCOMPARE(bar->maximum(), kRows - 1);
}

QTEST_MAIN(TestDBGridThumb)
#include "tst_dbgridthumb.moc"
