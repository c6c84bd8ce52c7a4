#pragma once

#include "VeskDataExport.h"

#include "DataEngine.h"

#include <QList>
#include <condition_variable>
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
// from the nearest anchor instead of a walk from the first record. A deletion moves the
// anchors and resumes the index where it stood, so that jumps stay short afterwards.
class VESK_DATA_EXPORT RecordCounter
{
public:
    static constexpr qint64 AnchorSpacing = 1024;

    // Whether the thread scans at once, or waits until release() is called or someone waits
    // for the count: a scan started while the first rows are read and painted slows them.
    enum class Start
    {
        Now,
        WhenReleased
    };

    // onCounted runs on the counting thread once the count (or its failure) is known. With a
    // key to locate, the count also tells where that key stands. onIndexed runs on the
    // counting thread whenever the index has grown by a stretch of keys, and once it is done.
    RecordCounter(std::unique_ptr<EngineTableScanner> scanner, std::function<void()> onCounted,
                  std::optional<EngineKey> locate = std::nullopt,
                  std::function<void()> onIndexed = {}, Start start = Start::Now);
    ~RecordCounter();
    RecordCounter(const RecordCounter&) = delete;
    RecordCounter& operator=(const RecordCounter&) = delete;

    // Lets a counter made with Start::WhenReleased begin to scan; any thread may call it.
    void release();
    bool isCounted() const;
    // Asks the running count to also tell where this key stands, instead of the key it was
    // asked for before. False when the count is past that point: the key is not located.
    bool locate(const EngineKey& key);
    // Releases the counter and waits for the count; rethrows the error if counting failed.
    qint64 waitForCount() { return waitForResult().count; }
    CountResult waitForResult();

    // The anchor with the greatest position not after `position`, among those indexed so far.
    std::optional<RecordAnchor> anchorAtOrBefore(qint64 position) const;
    // The anchor with the greatest key not above `key`.
    std::optional<RecordAnchor> anchorAtOrBeforeKey(const EngineKey& key) const;
    // The anchor to walk from to the record with this key, once the index has got past it: a
    // walk of fewer than about AnchorSpacing records. Null while the index has not got there.
    std::optional<RecordAnchor> anchorCoveringKey(const EngineKey& key) const;
    // The last anchor indexed so far.
    std::optional<RecordAnchor> lastAnchor() const;
    // Whether every key of the table is indexed.
    bool isIndexed() const { return m_indexed; }

    // Moves the anchors to the positions they have once the records with these keys, and those
    // of the ranges (both ascending), are gone, and goes on indexing from the last anchor kept.
    void adjustForDeletion(const QList<EngineKey>& sortedDeletedKeys,
                           const QList<DeletedRange>& sortedDeletedRanges = {});

    // Stops the thread as soon as it can.
    void stop();
    // Goes on indexing from the last anchor after a stop, if the index was not complete.
    void resume();

private:
    void run();
    // False when the counter was stopped before it was released.
    bool waitForRelease();
    void index(std::optional<RecordAnchor> from);
    void startIndexing(std::optional<RecordAnchor> from);

    std::unique_ptr<EngineTableScanner> m_scanner;
    std::function<void()> m_onCounted;
    std::function<void()> m_onIndexed;
    // Guarded by m_mutex, as is whether the count has begun to locate it.
    std::optional<EngineKey> m_locate;
    bool m_locating = false;
    // Guarded by m_mutex too; m_releasedOrStopped wakes the thread held back.
    bool m_released = true;
    std::condition_variable m_releasedOrStopped;
    std::promise<CountResult> m_countPromise;
    std::shared_future<CountResult> m_count;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_indexed{false};
    mutable std::mutex m_mutex;
    std::vector<RecordAnchor> m_anchors;
    std::thread m_thread;
};

} // namespace Vesk
