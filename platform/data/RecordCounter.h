#pragma once

#include "VeskDataExport.h"

#include "DataEngine.h"

#include <QList>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace Vesk {

// A record position with the key of the record standing there.
struct VESK_DATA_EXPORT RecordAnchor
{
    qint64 position = 0;
    EngineKey key;
};

// The exact count, and where a key stands when one was asked for.
struct CountResult
{
    qint64 count = 0;
    // The number of records with a key below the located key.
    qint64 before = 0;
};

// Counts a table's records and then indexes every AnchorSpacing-th key, on a thread of its own
// with a connection of its own. The count makes RecordCount exact without the user-interface
// thread ever scanning the table; the anchors make a jump to any position cost a short walk
// from the nearest anchor instead of a walk from the first record.
class VESK_DATA_EXPORT RecordCounter
{
public:
    static constexpr qint64 AnchorSpacing = 1024;

    // onCounted runs on the counting thread once the count (or its failure) is known. With a
    // key to locate, the count also tells where that key stands.
    RecordCounter(std::unique_ptr<EngineTableScanner> scanner, std::function<void()> onCounted,
                  std::optional<EngineKey> locate = std::nullopt);
    ~RecordCounter();
    RecordCounter(const RecordCounter&) = delete;
    RecordCounter& operator=(const RecordCounter&) = delete;

    bool isCounted() const;
    // Waits for the count; rethrows the error if counting failed.
    qint64 waitForCount() { return waitForResult().count; }
    CountResult waitForResult();

    // The anchor with the greatest position not after `position`, among those indexed so far.
    std::optional<RecordAnchor> anchorAtOrBefore(qint64 position) const;
    // The anchor with the greatest key not above `key`.
    std::optional<RecordAnchor> anchorAtOrBeforeKey(const EngineKey& key) const;

    // Stops indexing and moves the anchors to the positions they have once the records with
    // these keys, and those of the ranges (both ascending), are gone.
    void adjustForDeletion(const QList<EngineKey>& sortedDeletedKeys,
                           const QList<DeletedRange>& sortedDeletedRanges = {});

    // Stops the thread as soon as it can.
    void stop();

private:
    void run();

    std::unique_ptr<EngineTableScanner> m_scanner;
    std::function<void()> m_onCounted;
    std::optional<EngineKey> m_locate;
    std::promise<CountResult> m_countPromise;
    std::shared_future<CountResult> m_count;
    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_mutex;
    std::vector<RecordAnchor> m_anchors;
    std::thread m_thread;
};

} // namespace Vesk
