#include "RecordCounter.h"

#include "Exception.h"

#include <algorithm>
#include <limits>

namespace Vesk {

RecordCounter::RecordCounter(std::unique_ptr<EngineTableScanner> scanner,
                             std::function<void()> onCounted, std::optional<EngineKey> locate,
                             std::function<void()> onIndexed, Start start)
    : m_scanner(std::move(scanner)), m_onCounted(std::move(onCounted)),
      m_onIndexed(std::move(onIndexed)), m_locate(locate), m_released(start == Start::Now),
      m_count(m_countPromise.get_future().share())
{
    m_thread = std::thread([this] { run(); });
}

RecordCounter::~RecordCounter()
{
    stop();
}

void RecordCounter::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_releasedOrStopped.notify_all();
}

bool RecordCounter::waitForRelease()
{
    std::unique_lock lock(m_mutex);
    m_releasedOrStopped.wait(lock, [this] { return m_released || m_cancel; });
    return !m_cancel;
}

void RecordCounter::run()
{
    if (!waitForRelease()) {
        // Stopped before it began: whoever asks for this count learns that it was not taken.
        m_countPromise.set_exception(std::make_exception_ptr(
            EDatabaseError(QStringLiteral("The count was stopped before it began."))));
        return;
    }
    try {
        CountResult result;
        result.count = m_scanner->count();
        std::optional<EngineKey> locate;
        {
            std::lock_guard lock(m_mutex);
            m_locating = true;
            locate = m_locate;
        }
        if (locate)
            result.before = m_scanner->countBefore(*locate);
        m_countPromise.set_value(result);
    } catch (...) {
        m_countPromise.set_exception(std::current_exception());
    }
    if (m_onCounted)
        m_onCounted();
    index(std::nullopt);
}

void RecordCounter::index(std::optional<RecordAnchor> from)
{
    // Told often enough for a jump to become exact soon after the index passes its record,
    // seldom enough to cost the user-interface thread nothing worth measuring.
    constexpr qint64 AnchorsPerNotice = 64;
    qint64 sinceNotice = 0;
    try {
        m_scanner->scanKeysFrom(
            from ? std::optional(from->key) : std::nullopt, from ? from->position : 0,
            AnchorSpacing,
            [this, &sinceNotice](qint64 position, const EngineKey& key) {
                {
                    std::lock_guard lock(m_mutex);
                    m_anchors.push_back({position, key});
                }
                if (++sinceNotice == AnchorsPerNotice && m_onIndexed) {
                    sinceNotice = 0;
                    m_onIndexed();
                }
                return true;
            },
            m_cancel);
        m_indexed = !m_cancel;
    } catch (...) {
        // Anchors only make jumps faster; without them the dataset walks from its other
        // reference points, so an interrupted or failed scan loses nothing.
    }
    if (m_onIndexed && !m_cancel)
        m_onIndexed();
}

void RecordCounter::startIndexing(std::optional<RecordAnchor> from)
{
    m_cancel = false;
    m_indexed = false;
    m_thread = std::thread([this, from] { index(from); });
}

bool RecordCounter::isCounted() const
{
    return m_count.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool RecordCounter::locate(const EngineKey& key)
{
    std::lock_guard lock(m_mutex);
    if (m_locating)
        return false;
    m_locate = key;
    return true;
}

CountResult RecordCounter::waitForResult()
{
    // A count held back until the window is up must not keep its waiter waiting for ever.
    release();
    return m_count.get();
}

std::optional<RecordAnchor> RecordCounter::anchorAtOrBefore(qint64 position) const
{
    std::lock_guard lock(m_mutex);
    auto after = std::upper_bound(
        m_anchors.begin(), m_anchors.end(), position,
        [](qint64 value, const RecordAnchor& anchor) { return value < anchor.position; });
    if (after == m_anchors.begin())
        return std::nullopt;
    return *std::prev(after);
}

std::optional<RecordAnchor> RecordCounter::lastAnchor() const
{
    std::lock_guard lock(m_mutex);
    if (m_anchors.empty())
        return std::nullopt;
    return m_anchors.back();
}

std::optional<RecordAnchor> RecordCounter::anchorCoveringKey(const EngineKey& key) const
{
    std::lock_guard lock(m_mutex);
    auto after = std::upper_bound(
        m_anchors.begin(), m_anchors.end(), key,
        [](const EngineKey& value, const RecordAnchor& anchor) { return value < anchor.key; });
    // Before the first anchor: a short walk from the table's first record.
    if (after == m_anchors.begin())
        return m_anchors.empty() ? std::nullopt
                                 : std::optional(RecordAnchor{0, EngineKey::lowest()});
    // Past the last anchor only once the index is done: the table may go on for long.
    if (after == m_anchors.end() && !m_indexed)
        return std::nullopt;
    return *std::prev(after);
}

std::optional<RecordAnchor> RecordCounter::anchorAtOrBeforeKey(const EngineKey& key) const
{
    std::lock_guard lock(m_mutex);
    auto after = std::upper_bound(
        m_anchors.begin(), m_anchors.end(), key,
        [](const EngineKey& value, const RecordAnchor& anchor) { return value < anchor.key; });
    if (after == m_anchors.begin())
        return std::nullopt;
    return *std::prev(after);
}

void RecordCounter::adjustForDeletion(const QList<EngineKey>& sortedDeletedKeys,
                                      const QList<DeletedRange>& sortedDeletedRanges)
{
    stop();
    // The records the ranges deleted before each of them, summed up.
    std::vector<qint64> deletedBefore(size_t(sortedDeletedRanges.size()) + 1, 0);
    for (qsizetype i = 0; i < sortedDeletedRanges.size(); ++i)
        deletedBefore[size_t(i) + 1] = deletedBefore[size_t(i)] + sortedDeletedRanges.at(i).count;
    std::lock_guard lock(m_mutex);
    std::vector<RecordAnchor> kept;
    kept.reserve(m_anchors.size());
    for (const RecordAnchor& anchor : m_anchors) {
        const auto before =
            std::lower_bound(sortedDeletedKeys.begin(), sortedDeletedKeys.end(), anchor.key);
        if (before != sortedDeletedKeys.end() && *before == anchor.key)
            continue;
        const auto range = std::upper_bound(
            sortedDeletedRanges.begin(), sortedDeletedRanges.end(), anchor.key,
            [](const EngineKey& key, const DeletedRange& deleted) { return key < deleted.first; });
        const qsizetype rangesBefore = range - sortedDeletedRanges.begin();
        if (rangesBefore > 0 && anchor.key <= sortedDeletedRanges.at(rangesBefore - 1).last)
            continue;
        kept.push_back({anchor.position - (before - sortedDeletedKeys.begin()) -
                            deletedBefore[size_t(rangesBefore)],
                        anchor.key});
    }
    m_anchors = std::move(kept);
    // What the index had reached is kept; the rest is indexed from the last anchor on, on a
    // thread of its own again. Once the count is in, the count is not taken again.
    if (isCounted())
        startIndexing(m_anchors.empty() ? std::nullopt : std::optional(m_anchors.back()));
}

void RecordCounter::resume()
{
    if (m_thread.joinable() || m_indexed || !isCounted())
        return;
    {
        // Stopped before it was released, it never counted: there is nothing to index from.
        std::lock_guard lock(m_mutex);
        if (!m_released)
            return;
    }
    startIndexing(lastAnchor());
}

void RecordCounter::stop()
{
    {
        // Under the lock, so that a thread waiting for its release cannot miss the stop.
        std::lock_guard lock(m_mutex);
        m_cancel = true;
    }
    m_releasedOrStopped.notify_all();
    if (m_thread.joinable()) {
        m_scanner->interrupt();
        m_thread.join();
    }
}

} // namespace Vesk
