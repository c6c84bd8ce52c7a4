#pragma once

// A table whose background counts and key index are held back until the test lets them go
// (HeldCountTable).

#include "DataEngine.h"
#include "Exception.h"
#include "TADOTable.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace HeldCount {

using namespace Vesk;

// Holds the background count back until the test lets it go: the moments right after a large
// table opens, made certain. Waits at most a few seconds, so that code that waits for the
// count on the user-interface thread shows as a failure, not a hang.
class CountGate
{
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False when `interrupted` became true before the gate opened.
    bool wait(const std::atomic<bool>& interrupted)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return m_open || interrupted; }))
            m_timedOut = true;
        return m_open || !interrupted;
    }
    // Whether a wait gave up on the gate: someone waited for what the gate held back.
    bool TimedOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }
    // Lets the waits see their interruptions.
    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_timedOut = false;
};

// The gates a scanner waits at, and how many counts were started.
struct Gates
{
    std::shared_ptr<CountGate> count;
    std::shared_ptr<CountGate> range;
    std::shared_ptr<CountGate> index;
    std::shared_ptr<std::atomic<int>> countsStarted;
    std::shared_ptr<std::atomic<int>> countsFinished;
};

class HeldScanner : public EngineTableScanner
{
public:
    HeldScanner(std::unique_ptr<EngineTableScanner> scanner, Gates gates)
        : m_scanner(std::move(scanner)), m_gate(std::move(gates.count)),
          m_rangeGate(std::move(gates.range)), m_indexGate(std::move(gates.index)),
          m_countsStarted(std::move(gates.countsStarted)),
          m_countsFinished(std::move(gates.countsFinished))
    {
    }

    qint64 countRange(qint64 first, qint64 last) override
    {
        if (!m_rangeGate->wait(m_interrupted))
            throw EDatabaseError(QStringLiteral("Counting was interrupted."));
        return m_scanner->countRange(first, last);
    }

    qint64 count() override
    {
        ++*m_countsStarted;
        if (!m_gate->wait(m_interrupted))
            throw EDatabaseError(QStringLiteral("Counting was interrupted."));
        const qint64 count = m_scanner->count();
        ++*m_countsFinished;
        return count;
    }
    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        scanKeysFrom(std::nullopt, 0, every, visit, cancel);
    }
    // The index waits at its gate each time it starts or goes on (after a deletion).
    void scanKeysFrom(std::optional<qint64> afterKey, qint64 afterPosition, qint64 every,
                      const std::function<bool(qint64, qint64)>& visit,
                      const std::atomic<bool>& cancel) override
    {
        if (!m_indexGate->wait(cancel) || cancel)
            return;
        m_scanner->scanKeysFrom(afterKey, afterPosition, every, visit, cancel);
    }
    qint64 countBefore(qint64 key) override { return m_scanner->countBefore(key); }
    // Interrupts this scanner's count only, as a connection's interrupt does.
    void interrupt() override
    {
        m_interrupted = true;
        m_gate->wake();
        m_rangeGate->wake();
        m_indexGate->wake();
        m_scanner->interrupt();
    }

private:
    std::atomic<bool> m_interrupted{false};
    std::unique_ptr<EngineTableScanner> m_scanner;
    std::shared_ptr<CountGate> m_gate;
    std::shared_ptr<CountGate> m_rangeGate;
    std::shared_ptr<CountGate> m_indexGate;
    std::shared_ptr<std::atomic<int>> m_countsStarted;
    std::shared_ptr<std::atomic<int>> m_countsFinished;
};

// The table as it is, counted through the gate.
class HeldCountEngineTable : public EngineTable
{
public:
    // gates() tells the gates each new scanner waits at.
    HeldCountEngineTable(std::unique_ptr<EngineTable> table, std::function<Gates()> gates)
        : m_table(std::move(table)), m_gates(std::move(gates))
    {
    }

    QStringList fieldNames() const override { return m_table->fieldNames(); }
    bool canModify() const override { return m_table->canModify(); }
    QString readOnlyReason() const override { return m_table->readOnlyReason(); }
    FieldKind fieldKind(int index) const override { return m_table->fieldKind(index); }
    bool fieldRequired(int index) const override { return m_table->fieldRequired(index); }
    bool canWrite() const override { return m_table->canWrite(); }
    EngineRecord writeRecord(const std::optional<RecordSeen>& seen,
                             const QList<FieldValue>& values) override
    {
        return m_table->writeRecord(seen, values);
    }
    QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip, int count) override
    {
        return m_table->fetchForward(fromKey, skip, count);
    }
    QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                      int count) override
    {
        return m_table->fetchBackward(fromKey, skip, count);
    }
    std::optional<EngineRecord> fetchKey(qint64 key) override { return m_table->fetchKey(key); }
    std::optional<KeySpan> keySpan() override { return m_table->keySpan(); }
    qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) override
    {
        return m_table->countKeys(fromKey, toKey);
    }
    QList<qint64> deleteKeys(const QList<qint64>& keys) override
    {
        return m_table->deleteKeys(keys);
    }
    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records,
                                std::optional<qint64> seenChangeCounter,
                                const std::atomic<bool>& cancel) override
    {
        return m_table->deleteRecords(records, seenChangeCounter, cancel);
    }
    std::optional<qint64> changeCounter() override { return m_table->changeCounter(); }
    bool tracksChanges() const override { return m_table->tracksChanges(); }
    bool layoutChanged() override { return m_table->layoutChanged(); }
    void interrupt() override { m_table->interrupt(); }
    std::unique_ptr<EngineTableScanner> openScanner() override
    {
        return std::make_unique<HeldScanner>(m_table->openScanner(), m_gates());
    }

private:
    std::unique_ptr<EngineTable> m_table;
    std::function<Gates()> m_gates;
};

class HeldCountTable : public TADOTable
{
public:
    HeldCountTable()
    {
        rangeGate->open();
        indexGate->open();
    }

    // The table's count, held until opened; the count of the selected records and the key
    // index after the count, let through unless a test puts a closed gate here. A count
    // started later waits at the gate here then.
    std::shared_ptr<CountGate> gate = std::make_shared<CountGate>();
    std::shared_ptr<CountGate> rangeGate = std::make_shared<CountGate>();
    std::shared_ptr<CountGate> indexGate = std::make_shared<CountGate>();
    // How many counts of the table were started, and how many came to an end.
    std::shared_ptr<std::atomic<int>> countsStarted = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> countsFinished = std::make_shared<std::atomic<int>>(0);

protected:
    std::unique_ptr<EngineTable> OpenEngineTable() override
    {
        return std::make_unique<HeldCountEngineTable>(TADOTable::OpenEngineTable(), [this] {
            return Gates{gate, rangeGate, indexGate, countsStarted, countsFinished};
        });
    }
};

} // namespace HeldCount

using HeldCount::CountGate;
using HeldCount::HeldCountTable;
