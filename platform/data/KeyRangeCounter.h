#pragma once

#include "DataEngine.h"

#include <QList>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace Vesk {

struct TKeyRange;

// Counts the records whose keys lie in some ranges, on a thread of its own with a connection of
// its own, so that the size of a selection of millions of records is known without the
// user-interface thread reading any of them.
class KeyRangeCounter
{
public:
    // onCounted runs on the counting thread once the count (or its failure) is known.
    KeyRangeCounter(std::unique_ptr<EngineTableScanner> scanner, QList<TKeyRange> ranges,
                    std::function<void()> onCounted);
    ~KeyRangeCounter();
    KeyRangeCounter(const KeyRangeCounter&) = delete;
    KeyRangeCounter& operator=(const KeyRangeCounter&) = delete;

    bool isCounted() const;
    // Waits for the count; rethrows the error if counting failed or was stopped.
    qint64 waitForCount();
    // Stops counting as soon as it can; the count then fails.
    void stop();

private:
    void run(const QList<TKeyRange>& ranges);

    std::unique_ptr<EngineTableScanner> m_scanner;
    std::function<void()> m_onCounted;
    std::promise<qint64> m_promise;
    std::shared_future<qint64> m_count;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace Vesk
