#include "RecordCounter.h"

#include <algorithm>

namespace Vesk {

RecordCounter::RecordCounter(std::unique_ptr<EngineTableScanner> scanner,
                             std::function<void()> onCounted, std::optional<EngineKey> locate)
    : m_scanner(std::move(scanner)), m_onCounted(std::move(onCounted)), m_locate(std::move(locate)),
      m_count(m_countPromise.get_future().share())
{
    m_thread = std::thread([this] { run(); });
}

RecordCounter::~RecordCounter()
{
    stop();
}

void RecordCounter::run()
{
    try {
        CountResult result;
        result.count = m_scanner->count();
        if (m_locate)
            result.before = m_scanner->countBefore(*m_locate);
        m_countPromise.set_value(result);
    } catch (...) {
        m_countPromise.set_exception(std::current_exception());
    }
    if (m_onCounted)
        m_onCounted();
    try {
        m_scanner->scanKeys(
            AnchorSpacing,
            [this](qint64 position, const EngineKey& key) {
                std::lock_guard lock(m_mutex);
                m_anchors.push_back({position, key});
                return true;
            },
            m_cancel);
    } catch (...) {
        // Anchors only make jumps faster; without them the dataset walks from its other
        // reference points, so an interrupted or failed scan loses nothing.
    }
}

bool RecordCounter::isCounted() const
{
    return m_count.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

CountResult RecordCounter::waitForResult()
{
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
}

void RecordCounter::stop()
{
    m_cancel = true;
    if (m_thread.joinable()) {
        m_scanner->interrupt();
        m_thread.join();
    }
}

} // namespace Vesk
