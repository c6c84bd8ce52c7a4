// Dragging the scroll bar's thumb right after a table opened, before the background count is
// in, or before the key index got there: the grid lands where the thumb is at once, and the
// count and the index coming in later make the bar exact without moving the rows under the
// user's hand.
#include "gridfixture.h"
#include "heldcount.h"
#include "windowinput.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QThread>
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

// A table whose keys are spread unevenly: of records 1 to 10000 only the even ones, then all
// of 10001 to 20000; the keys are those of numberedTable. Half way through the keys is not half
// way through the records.
constexpr int kUnevenRows = 15000;
constexpr qint64 kUnevenFirstKey = keyOf(2);
constexpr qint64 kUnevenLastKey = keyOf(20000);

QString unevenTable()
{
    return numberedTable(20000) +
           QStringLiteral("DELETE FROM main WHERE field2 <= 100000 AND field2 % 20 <> 0;");
}

// The number n of the uneven table's record with the first key at or after `key`, and its
// record number there.
qint64 unevenRecordAtOrAfterKey(qint64 key)
{
    qint64 n = std::max<qint64>(1, (key - 7 + 9) / 10);
    if (n <= 10000 && n % 2 != 0)
        ++n;
    return n;
}

qint64 unevenRecNo(qint64 n)
{
    return n <= 10000 ? n / 2 : 5000 + (n - 10000);
}

// A move of the mouse with its left button held, to the widget under it.
void moveWithButtonDown(QWidget* widget, QPoint position)
{
    QMouseEvent move(QEvent::MouseMove, position, widget->mapToGlobal(position), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Presses the thumb, moves it to `fraction` of the way down its groove in `steps` moves, and
// lets go, as a user's drag arrives.
void dragThumb(QScrollBar* bar, double fraction, int steps = 4)
{
    const QRect thumb = scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
    const QRect groove = scrollBarPart(bar, QStyle::SC_ScrollBarGroove);
    const QPoint grip = thumb.center();
    const int travel = groove.height() - thumb.height();
    const QPoint target(grip.x(),
                        groove.top() + thumb.height() / 2 + int(std::lround(fraction * travel)));
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
    for (int step = 1; step <= steps; ++step)
        moveWithButtonDown(bar, grip + (target - grip) * step / steps);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, target);
}

} // namespace

class TestDBGridThumb : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // No step of a test waited for the count it held back.
        const bool waited = m_fixture.table && m_fixture.table->gate->TimedOut();
        m_fixture.tearDown();
        QVERIFY(!waited);
    }

    void shouldLandWhereTheThumbIsBeforeTheCount_data();
    void shouldLandWhereTheThumbIsBeforeTheCount();
    void shouldSayWhenTheCountTakesLong();
    void shouldLandByKeyUntilTheIndexGetsThere_data();
    void shouldLandByKeyUntilTheIndexGetsThere();
    void shouldDeleteWhereTheThumbLandedByKey();
    void shouldWalkToAnEndFromWhereTheThumbLanded_data();
    void shouldWalkToAnEndFromWhereTheThumbLanded();
    void shouldNotRestartTheCountWhileDragging();
    void shouldShowTheNewerCount();
    void shouldSayWhyTheCountCouldNotBeTaken();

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

void TestDBGridThumb::shouldLandByKeyUntilTheIndexGetsThere_data()
{
    QTest::addColumn<bool>("countFirst");
    QTest::addColumn<bool>("deleteFirst");
    QTest::newRow("before the count") << false << false;
    QTest::newRow("after the count, before the index") << true << false;
    QTest::newRow("after a deletion, before the index goes on") << true << true;
}

void TestDBGridThumb::shouldLandByKeyUntilTheIndexGetsThere()
{
    QFETCH(bool, countFirst);
    QFETCH(bool, deleteFirst);
    QCOMPARE(m_fixture.setUp(unevenTable()), QString());
    HeldCountTable* shown = m_fixture.table.get();
    // Opened again with the index held from the start: no key is indexed until the test lets
    // it go.
    shown->Close();
    shown->indexGate = std::make_shared<CountGate>();
    shown->Open();
    TDBGrid* grid = m_fixture.grid;
    QScrollBar* bar = grid->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible() && bar->height() >= grid->viewport()->height());
    qint64 deleted = 0;
    if (countFirst) {
        shown->gate->open();
        QTRY_VERIFY(shown->IsRecordCountKnown());
        QCOMPARE(bar->maximum(), kUnevenRows - 1);
    }
    if (deleteFirst) {
        // The first record goes: the index stops and waits to go on.
        QCOMPARE(shown->FieldByName(QStringLiteral("field1"))->AsString(), recordName(2));
        shown->Delete();
        deleted = 1;
        QCOMPARE(bar->maximum(), kUnevenRows - 2);
    }

    // One quick move of the mouse: a drag in small steps walks from where it was, exactly.
    dragThumb(bar, 0.5, 1);
    // Landed by key, as far through the keys as the thumb through the bar: nothing walked
    // to the record's number, which is not known yet.
    QVERIFY(!shown->IsRecordCountKnown());
    const qint64 barSlots = bar->maximum();
    const qint64 position = bar->sliderPosition();
    QVERIFY2(std::abs(double(position) / barSlots - 0.5) < 0.05,
             qPrintable(QString::number(position)));
    const qint64 wantedKey =
        kUnevenFirstKey + std::llround(double(position) / double(barSlots) *
                                       double(kUnevenLastKey - kUnevenFirstKey));
    const qint64 n = unevenRecordAtOrAfterKey(wantedKey);
    QCOMPARE(shown->FieldByName(QStringLiteral("field1"))->AsString(), recordName(n));
    const qint64 rowOnScreen = shown->CurrentPosition() - grid->TopPosition();

    // The count and the index come in: the record's number is known, the rows stay put.
    shown->gate->open();
    shown->indexGate->open();
    QTRY_VERIFY(shown->IsRecordCountKnown());
    QCOMPARE(shown->RecNo(), unevenRecNo(n) - deleted);
    QCOMPARE(shown->CurrentPosition() - grid->TopPosition(), rowOnScreen);
    QCOMPARE(bar->maximum(), kUnevenRows - 1 - deleted);
    QCOMPARE(bar->value(), int(unevenRecNo(n) - deleted - 1));
    // From there on a jump is exact at once.
    dragThumb(bar, 0.25);
    QVERIFY(shown->IsRecordCountKnown());
    QCOMPARE(shown->RecNo(), bar->sliderPosition() + 1);
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridThumb::shouldDeleteWhereTheThumbLandedByKey()
{
    QCOMPARE(m_fixture.setUp(unevenTable()), QString());
    HeldCountTable* table = m_fixture.table.get();
    table->Close();
    table->indexGate = std::make_shared<CountGate>();
    table->gate->open();
    table->Open();
    TDBGrid* grid = m_fixture.grid;
    QScrollBar* bar = grid->verticalScrollBar();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QTRY_VERIFY(bar->isVisible() && bar->height() >= grid->viewport()->height());
    dragThumb(bar, 0.5, 1);
    QVERIFY(!table->IsRecordCountKnown());
    const qint64 n = unevenRecordAtOrAfterKey(table->ActiveKey().value_or(0).integer());
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(n));

    // The record goes; the next one takes its number, which the deletion had to count.
    table->Delete();
    QVERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(),
             recordName(n < 10000 ? n + 2 : n + 1));
    QCOMPARE(table->RecNo(), unevenRecNo(n));
    QCOMPARE(bar->maximum(), kUnevenRows - 2);
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridThumb::shouldWalkToAnEndFromWhereTheThumbLanded_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<qint64>("recNo");
    QTest::newRow("past the start") << -2 * kRows << qint64(1);
    QTest::newRow("past the end") << 2 * kRows << qint64(kRows);
}

void TestDBGridThumb::shouldWalkToAnEndFromWhereTheThumbLanded()
{
    QFETCH(int, distance);
    QFETCH(qint64, recNo);
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    QScrollBar* bar = m_fixture.grid->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible() && bar->height() >= m_fixture.grid->viewport()->height());
    dragThumb(bar, 0.5, 1);
    QVERIFY(!table->EndPosition() && !table->FirstPosition());

    // Walked from the records read, past an end: the move stops there, at once.
    QCOMPARE(table->MoveBy(distance) != 0, true);
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(recNo));
    QVERIFY(distance < 0 ? table->Bof() : table->Eof());
    QVERIFY(!table->IsRecordCountKnown());
    QVERIFY(!table->gate->TimedOut());
    // The end found numbers the records from there.
    if (distance < 0)
        QCOMPARE(table->RecNo(), 1);
    QCOMPARE(table->MoveBy(distance), 0);
    QVERIFY(!table->gate->TimedOut());

    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->RecNo(), recNo);
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridThumb::shouldNotRestartTheCountWhileDragging()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    QScrollBar* bar = m_fixture.grid->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible() && bar->height() >= m_fixture.grid->viewport()->height());
    QTRY_COMPARE(table->countsStarted->load(), 1);
    for (double fraction : {0.3, 0.7, 0.5})
        dragThumb(bar, fraction);
    QVERIFY(!table->IsRecordCountKnown());
    QCOMPARE(table->countsStarted->load(), 1);

    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->countsStarted->load(), 1);
    QCOMPARE(bar->maximum(), kRows - 1);
}

void TestDBGridThumb::shouldShowTheNewerCount()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    QScrollBar* bar = m_fixture.grid->verticalScrollBar();
    // The first count is let through; before the dataset takes it in, another program adds
    // records and a refresh counts afresh, held. The count begins once the window is up:
    // its scan is at the gate first, or it would have nothing to finish below.
    QTRY_COMPARE(table->countsStarted->load(), 1);
    table->gate->open();
    // Done on its thread, its report still waiting for the event loop.
    const QDeadlineTimer deadline(5000);
    while (table->countsFinished->load() < 1 && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QCOMPARE(table->countsFinished->load(), 1);
    const std::shared_ptr<CountGate> newer = std::make_shared<CountGate>();
    table->gate = newer;
    {
        TestDatabase other(m_fixture.path);
        QVERIFY2(other.exec(QStringLiteral("INSERT INTO main (field1) SELECT field1 FROM main "
                                           "LIMIT 500")),
                 qPrintable(other.error()));
    }
    table->Refresh();
    // The older count's report arrives now, and is dropped.
    QCoreApplication::processEvents();
    QVERIFY(!table->IsRecordCountKnown());

    newer->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->RecordCount(), kRows + 500);
    QCOMPARE(bar->maximum(), kRows + 500 - 1);
}

void TestDBGridThumb::shouldSayWhyTheCountCouldNotBeTaken()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    QScrollBar* bar = m_fixture.grid->verticalScrollBar();
    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    // Another file takes the open one's name: the grid goes on showing the file it opened,
    // and counting that file again is refused, since only its name could be opened.
    const QString replacement = m_fixture.dir->filePath(QStringLiteral("other.mdb"));
    {
        TestDatabase other(replacement);
        QVERIFY2(other.exec(numberedTable(10)), qPrintable(other.error()));
    }
    QVERIFY(QDir().rename(m_fixture.path, m_fixture.path + QStringLiteral(".old")));
    QVERIFY(QDir().rename(replacement, m_fixture.path));
    table->Refresh();

    QTRY_VERIFY(!table->CountFailure().isEmpty());
    QVERIFY(!table->IsRecordCountKnown());
    QVERIFY2(bar->toolTip().contains(QStringLiteral("could not be taken")) &&
                 bar->toolTip().contains(QStringLiteral("replaced")),
             qPrintable(bar->toolTip()));
    // The bar keeps the estimate of the file shown.
    QVERIFY2(bar->maximum() >= kRows - 1, qPrintable(QString::number(bar->maximum())));
}

QTEST_MAIN(TestDBGridThumb)
#include "tst_dbgridthumb.moc"
