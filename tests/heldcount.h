#pragma once

// A table whose background counts are held back until the test lets them go (HeldCountTable).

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
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_open || interrupted; });
        return m_open || !interrupted;
    }
    // Lets the waits see their interruptions.
    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

class HeldScanner : public EngineTableScanner
{
public:
    HeldScanner(std::unique_ptr<EngineTableScanner> scanner, std::shared_ptr<CountGate> gate,
                std::shared_ptr<CountGate> rangeGate)
        : m_scanner(std::move(scanner)), m_gate(std::move(gate)), m_rangeGate(std::move(rangeGate))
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
        if (!m_gate->wait(m_interrupted))
            throw EDatabaseError(QStringLiteral("Counting was interrupted."));
        return m_scanner->count();
    }
    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        m_scanner->scanKeys(every, visit, cancel);
    }
    qint64 countBefore(qint64 key) override { return m_scanner->countBefore(key); }
    // Interrupts this scanner's count only, as a connection's interrupt does.
    void interrupt() override
    {
        m_interrupted = true;
        m_gate->wake();
        m_rangeGate->wake();
        m_scanner->interrupt();
    }

private:
    std::atomic<bool> m_interrupted{false};
    std::unique_ptr<EngineTableScanner> m_scanner;
    std::shared_ptr<CountGate> m_gate;
    std::shared_ptr<CountGate> m_rangeGate;
};

// The table as it is, counted through the gate.
class HeldCountEngineTable : public EngineTable
{
public:
    HeldCountEngineTable(std::unique_ptr<EngineTable> table, std::shared_ptr<CountGate> gate,
                         std::function<std::shared_ptr<CountGate>()> rangeGate)
        : m_table(std::move(table)), m_gate(std::move(gate)), m_rangeGate(std::move(rangeGate))
    {
    }

    QStringList fieldNames() const override { return m_table->fieldNames(); }
    bool canModify() const override { return m_table->canModify(); }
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
        return std::make_unique<HeldScanner>(m_table->openScanner(), m_gate, m_rangeGate());
    }

private:
    std::unique_ptr<EngineTable> m_table;
    std::shared_ptr<CountGate> m_gate;
    std::function<std::shared_ptr<CountGate>()> m_rangeGate;
};

class HeldCountTable : public TADOTable
{
public:
    HeldCountTable() { rangeGate->open(); }

    // The table's count, held until opened; and the count of the selected records, let
    // through unless a test puts a closed gate here.
    std::shared_ptr<CountGate> gate = std::make_shared<CountGate>();
    std::shared_ptr<CountGate> rangeGate = std::make_shared<CountGate>();

protected:
    std::unique_ptr<EngineTable> OpenEngineTable() override
    {
        return std::make_unique<HeldCountEngineTable>(TADOTable::OpenEngineTable(), gate,
                                                      [this] { return rangeGate; });
    }
};

} // namespace HeldCount

using HeldCount::CountGate;
using HeldCount::HeldCountTable;
