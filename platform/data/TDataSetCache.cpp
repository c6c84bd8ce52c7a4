#include "TDataSet.h"

#include "DataEngine.h"
#include "RecordCounter.h"
#include "TDataSetBusy.h"

#include <algorithm>
#include <initializer_list>

// The dataset's cache: the records read around what is used, each read walking from the
// nearest point whose position is known - an end of the table, an indexed key, or the records
// read already - so that a read costs the distance from there, never a walk from the start.

namespace Vesk {

using DataSetDetail::whileBusy;

bool TDataSet::nearCache(qint64 first, qint64 end) const
{
    return !m_cache.empty() && first <= cacheEnd() + CacheLimit / 2 &&
           end >= m_cacheFirst - CacheLimit / 2;
}

int TDataSet::EnsureResident(qint64 first, int count)
{
    if (!Active() || count <= 0)
        return 0;
    // While a deletion runs, or far from a refreshed record whose position is not settled
    // yet, only what is cached can be shown.
    if (m_busy || (!m_low && !m_high && m_cache.empty())) {
        if (first < m_cacheFirst || first >= cacheEnd())
            return 0;
        return int(std::min<qint64>(first + count, cacheEnd()) - first);
    }
    qint64 begin = first;
    qint64 end = first + count;
    if (m_low)
        begin = std::max(begin, *m_low);
    if (m_high)
        end = std::min(end, *m_high);
    if (end <= begin)
        return 0;
    if (!nearCache(begin, end)) {
        reloadCache(begin, int(end - begin));
    } else {
        if (end > cacheEnd())
            extendCacheForward(end);
        if (begin < m_cacheFirst)
            extendCacheBackward(begin);
    }
    trimCache(begin, end);
    // The records resident from `first` on, one after another.
    if (first < m_cacheFirst || first >= cacheEnd())
        return 0;
    return int(std::min<qint64>(first + count, cacheEnd()) - first);
}

void TDataSet::extendCacheForward(qint64 until)
{
    while (cacheEnd() < until && (!m_high || cacheEnd() < *m_high)) {
        int wanted = int(std::max<qint64>(until - cacheEnd(), PageSize));
        if (m_high)
            wanted = int(std::min<qint64>(wanted, *m_high - cacheEnd()));
        // From the last cached key on, skipping that record itself.
        const QList<EngineRecord> records =
            whileBusy(m_busy, [&] { return m_table->fetchForward(m_cache.back().key, 1, wanted); });
        for (const EngineRecord& record : records)
            m_cache.push_back(record);
        if (records.size() < wanted) {
            // The end of the table (sooner than expected, if another program deleted records).
            learnBounds(std::nullopt, cacheEnd());
            break;
        }
    }
}

void TDataSet::extendCacheBackward(qint64 from)
{
    while (m_cacheFirst > from && (!m_low || m_cacheFirst > *m_low)) {
        int wanted = int(std::max<qint64>(m_cacheFirst - from, PageSize));
        if (m_low)
            wanted = int(std::min<qint64>(wanted, m_cacheFirst - *m_low));
        const QList<EngineRecord> records = whileBusy(
            m_busy, [&] { return m_table->fetchBackward(m_cache.front().key, 1, wanted); });
        for (const EngineRecord& record : records)
            m_cache.push_front(record);
        m_cacheFirst -= records.size();
        if (records.size() < wanted) {
            // The start of the table. Should another program have deleted records before the
            // cache, the positions are put right at the next renumbering.
            learnBounds(m_cacheFirst, std::nullopt);
            break;
        }
    }
}

// Records read at a position, and the ends of the table the read came upon.
struct TDataSet::PositionedRecords
{
    QList<EngineRecord> records;
    qint64 first = 0;
    std::optional<qint64> low;
    std::optional<qint64> high;
    // Walked from the records read past an end: they stay, with the end found.
    bool pastEnd = false;
};

void TDataSet::reloadCache(qint64 first, int count)
{
    m_activeOverride = nullptr;
    const int wanted = std::max(count, PageSize);
    // The cache is a point to walk from, so it is replaced only once the read is done.
    const PositionedRecords read = fetchAtPosition(first, wanted);
    if (!read.pastEnd) {
        m_cache.assign(read.records.begin(), read.records.end());
        m_cacheFirst = read.first;
    }
    if (m_cache.empty())
        m_cacheFirst = first;
    if (read.low || read.high)
        learnBounds(read.low, read.high);
}

TDataSet::PositionedRecords TDataSet::fetchAtPosition(qint64 position, int count)
{
    // Walk from the nearest known point: the first record, an indexed anchor, the last, or the
    // records read.
    std::optional<qint64> fromStart;
    std::optional<RecordAnchor> anchor;
    if (m_low) {
        fromStart = position - *m_low;
        anchor = m_counter && *m_low == 0 && !m_positionsApproximate
                     ? m_counter->anchorAtOrBefore(position)
                     : std::nullopt;
        if (anchor && position - anchor->position < *fromStart)
            fromStart = position - anchor->position;
        else
            anchor.reset();
    }
    std::optional<qint64> fromEnd;
    if (m_high) {
        count = int(std::min<qint64>(count, *m_high - position));
        fromEnd = *m_high - (position + count);
    }
    if (count <= 0)
        return {{}, position, {}, {}};
    std::optional<qint64> fromCache;
    if (!m_cache.empty())
        fromCache = position >= cacheEnd() ? position - (cacheEnd() - 1)
                                           : std::max<qint64>(0, m_cacheFirst - position);
    const auto nearest = [](std::optional<qint64> walk,
                            std::initializer_list<std::optional<qint64>> others) {
        return walk && std::all_of(others.begin(), others.end(), [&](std::optional<qint64> other) {
                   return !other || *walk <= *other;
               });
    };
    if (nearest(fromCache, {fromStart, fromEnd}))
        return fetchFromCache(position, count);
    PositionedRecords read;
    if (nearest(fromEnd, {fromStart})) {
        read.records = whileBusy(
            m_busy, [&] { return m_table->fetchBackward(std::nullopt, *fromEnd, count); });
        std::reverse(read.records.begin(), read.records.end());
        // Fewer than asked: the table starts within the range.
        read.first = position + count - read.records.size();
        if (read.records.size() < count && !read.records.isEmpty())
            read.low = read.first;
        return read;
    }
    read.records = whileBusy(m_busy, [&] {
        return anchor ? m_table->fetchForward(anchor->key, *fromStart, count)
                      : m_table->fetchForward(std::nullopt, *fromStart, count);
    });
    read.first = position;
    if (read.records.size() < count && (!read.records.isEmpty() || position == m_low))
        read.high = position + read.records.size();
    return read;
}

TDataSet::PositionedRecords TDataSet::fetchFromCache(qint64 position, int count)
{
    PositionedRecords read;
    if (position >= m_cacheFirst) {
        // Forward from the last record read (or from within the records read).
        const bool beyond = position >= cacheEnd();
        const EngineRecord& from = beyond ? m_cache.back() : m_cache[position - m_cacheFirst];
        const qint64 skip = beyond ? position - (cacheEnd() - 1) : 0;
        read.records =
            whileBusy(m_busy, [&] { return m_table->fetchForward(from.key, skip, count); });
        read.first = position;
        if (read.records.size() < count && !read.records.isEmpty())
            read.high = position + read.records.size();
        else if (read.records.isEmpty()) {
            // Walked past the end, which lies between the records read and the target: no
            // farther away than the walk itself.
            const qint64 lastKey = m_cache.back().key;
            const QList<EngineRecord> last =
                whileBusy(m_busy, [&] { return m_table->fetchBackward(std::nullopt, 0, 1); });
            const qint64 after = last.isEmpty() || last.first().key <= lastKey
                                     ? 0
                                     : whileBusy(m_busy, [&] {
                                           return m_table->countKeys(lastKey + 1, last.first().key);
                                       }) + 1;
            read.high = cacheEnd() + after;
            read.pastEnd = true;
        }
        return read;
    }
    // Backward from the first record read: the last record wanted stands `skip` before it.
    const qint64 lastWanted = std::min<qint64>(position + count, m_cacheFirst) - 1;
    count = int(lastWanted - position + 1);
    const qint64 skip = m_cacheFirst - lastWanted;
    const qint64 firstKey = m_cache.front().key;
    read.records = whileBusy(m_busy, [&] { return m_table->fetchBackward(firstKey, skip, count); });
    std::reverse(read.records.begin(), read.records.end());
    read.first = lastWanted + 1 - read.records.size();
    if (read.records.size() < count && !read.records.isEmpty()) {
        read.low = read.first;
    } else if (read.records.isEmpty()) {
        // Walked past the start, which lies no farther away than the walk.
        read.low = m_cacheFirst -
                   whileBusy(m_busy, [&] { return m_table->countKeys(std::nullopt, firstKey); });
        read.pastEnd = true;
    }
    return read;
}

void TDataSet::trimCache(qint64 keepFirst, qint64 keepEnd)
{
    if (qint64(m_cache.size()) <= CacheLimit)
        return;
    // Drop from whichever side lies farther from the range in use.
    while (qint64(m_cache.size()) > CacheLimit && m_cacheFirst < keepFirst - PageSize) {
        m_cache.pop_front();
        ++m_cacheFirst;
    }
    while (qint64(m_cache.size()) > CacheLimit && cacheEnd() > keepEnd + PageSize)
        m_cache.pop_back();
}

} // namespace Vesk
