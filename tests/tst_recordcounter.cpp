/*
 * Tests a RecordCounter that can be held back until it is released. A fake table scanner adds to a
 * shared tally each time its count is asked for, so each test can see whether the counter scanned
 * once or never. The data-driven test starts the counter at once, holds it and then releases it,
 * or holds it and then waits for it; that last case shows that waiting lets a held count run. The
 * other test stops a held counter and expects no scan, a count that reads as done but throws when
 * waited for, and no index.
 */
#include "Exception.h"
#include "RecordCounter.h"

#include <QTest>
#include <atomic>
#include <memory>

using namespace Vesk;

namespace {

// A table of `records` records with keys 0, 1, 2, ... that tells how often it was counted.
class CountingScanner : public EngineTableScanner
{
public:
    explicit CountingScanner(std::shared_ptr<std::atomic<int>> counts, qint64 records = 5000)
        : m_counts(std::move(counts)), m_records(records)
    {
    }
    qint64 count() override
    {
        // Each call adds one, so the test sees how many counts the counter ran.
        ++*m_counts;
        return m_records;
    }
    void scanKeys(qint64 every, const std::function<bool(qint64, const EngineKey&)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        // Visits the keys at positions 0, every, 2*every and so on below m_records. It stops early
        // when cancel is set or the visitor returns false.
        for (qint64 position = 0; position < m_records && !cancel; position += every) {
            if (!visit(position, EngineKey(position)))
                return;
        }
    }
    void interrupt() override {}

private:
    std::shared_ptr<std::atomic<int>> m_counts;
    qint64 m_records;
};

} // namespace

// A counter made to start when released scans nothing until then, and whoever waits for the
// count releases it: a held count never deadlocks the one who needs it.
class TestRecordCounter : public QObject
{
    Q_OBJECT

private slots:
    void shouldCountOnceReleasedOrWaitedFor_data();
    void shouldCountOnceReleasedOrWaitedFor();
    void shouldNeverScanWhenStoppedBeforeRelease();
};

void TestRecordCounter::shouldCountOnceReleasedOrWaitedFor_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("byWaiting");
    QTest::newRow("started at once") << false << false;
    QTest::newRow("held, released") << true << false;
    QTest::newRow("held, waited for") << true << true;
}

void TestRecordCounter::shouldCountOnceReleasedOrWaitedFor()
{
    QFETCH(bool, held);
    QFETCH(bool, byWaiting);
    // The tally is shared so that the test can still read it after the scanner is handed to the
    // counter.
    auto counts = std::make_shared<std::atomic<int>>(0);
    RecordCounter counter(std::make_unique<CountingScanner>(counts), {}, std::nullopt, {},
                          held ? RecordCounter::Start::WhenReleased : RecordCounter::Start::Now);
    if (held && !byWaiting)
        counter.release();
    if (byWaiting)
        QCOMPARE(counter.waitForCount(), 5000);
    QTRY_VERIFY(counter.isCounted());
    QCOMPARE(counter.waitForCount(), 5000);
    // One count in all three rows: a second waitForCount returns the known result without scanning
    // again.
    QCOMPARE(counts->load(), 1);
    // The index follows the count as before.
    QTRY_VERIFY(counter.isIndexed());
    QCOMPARE(counter.lastAnchor()->position, 4 * RecordCounter::AnchorSpacing);
}

void TestRecordCounter::shouldNeverScanWhenStoppedBeforeRelease()
{
    auto counts = std::make_shared<std::atomic<int>>(0);
    RecordCounter counter(std::make_unique<CountingScanner>(counts), {}, std::nullopt, {},
                          RecordCounter::Start::WhenReleased);
    // The counter is stopped before release, so the scanner must never run and the tally stays at
    // zero.
    counter.stop();
    QCOMPARE(counts->load(), 0);
    QVERIFY(counter.isCounted());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, counter.waitForCount());
    QVERIFY(!counter.isIndexed());
}

QTEST_GUILESS_MAIN(TestRecordCounter)
#include "tst_recordcounter.moc"
