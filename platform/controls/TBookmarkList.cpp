/*
 * Keeps a grid's selection as an ordered map from each entry's first key to an Entry. An entry is
 * either one record, with an optional fingerprint of its content, or a key range, and either kind
 * carries the data set's change stamp from when it was made. insertEntry and eraseEntry keep the
 * exclusive-or fingerprint of the list and the counts of singles and ranges in step with the map.
 * Each change made by the selecting calls ends in changed(), which repaints the grid and tells it
 * the selection moved on. When a range came or went, changed() first restarts a background count
 * of the records the ranges hold. That count is matched to its request by a generation number, and
 * Count blocks for it only when no answer is in.
 */
#include "TBookmarkList.h"

#include "Exception.h"
#include "TCustomDBGrid.h"

#include <utility>
#include <vector>

namespace Vesk {

namespace {

// Spreads a number over all 64 bits, so that the exclusive or of the entries' hashes changes
// with any entry that comes or goes.
quint64 mix(quint64 x)
{
    // An add, two xor-shift-and-multiply steps and a last xor-shift. The same input always gives
    // the same output, which eraseEntry relies on to take an entry's hash back out of the
    // exclusive or.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

quint64 entryHash(const EngineKey& first, const EngineKey& last, bool single)
{
    // The single flag goes into the inner mix and last is mixed before first joins. So a range and
    // a single record on the same keys, or swapped first and last keys, generally hash
    // differently.
    return mix(quint64(qHash(first)) ^ mix(quint64(qHash(last)) ^ (single ? 1 : 0)));
}

} // namespace

TBookmarkList::TBookmarkList(TCustomDBGrid* grid) : m_grid(grid) {}

TDataSet* TBookmarkList::dataSet() const
{
    return m_grid->DataSet();
}

// ---- the ranges ----

TBookmarkList::Entries::const_iterator TBookmarkList::entryAt(const EngineKey& key) const
{
    // Entries never overlap, so only the last entry starting at or before the key can hold it. For
    // example, with entries 10..20 and 30..40, key 25 finds 10..20; its last key, 20, is below 25,
    // so end() is returned.
    auto after = m_entries.upper_bound(key);
    if (after == m_entries.begin())
        return m_entries.end();
    const auto at = std::prev(after);
    return key <= at->second.last ? at : m_entries.end();
}

void TBookmarkList::insertEntry(const EngineKey& first, const Entry& entry)
{
    m_entries.emplace(first, entry);
    m_fingerprint ^= entryHash(first, entry.last, entry.single);
    // These counts let KnownCount and HoldsSeveral answer without walking the map.
    ++(entry.single ? m_singles : m_ranges);
    // Only a range entry calls for a new count; single records are counted by m_singles alone.
    m_rangesChanged = m_rangesChanged || !entry.single;
}

void TBookmarkList::eraseEntry(Entries::iterator at)
{
    m_fingerprint ^= entryHash(at->first, at->second.last, at->second.single);
    --(at->second.single ? m_singles : m_ranges);
    m_rangesChanged = m_rangesChanged || !at->second.single;
    m_entries.erase(at);
}

void TBookmarkList::cutOut(const TKeyRange& range)
{
    std::vector<EngineKey> touched;
    // The first entry looked at is the one that may reach into the range from below. Keys are
    // gathered before any erasing, because erasing and inserting while iterating would invalidate
    // the iterator.
    auto at = m_entries.upper_bound(range.first);
    if (at != m_entries.begin() && std::prev(at)->second.last >= range.first)
        --at;
    for (; at != m_entries.end() && at->first <= range.last; ++at)
        touched.push_back(at->first);
    for (const EngineKey& first : touched) {
        const auto found = m_entries.find(first);
        const Entry entry = found->second;
        eraseEntry(found);
        // What lies outside the range stays as it was.
        Entry before = entry;
        before.last = range.first.justBefore();
        // Each leftover piece keeps the original's flag, fingerprint and stamp. A single record
        // lies wholly inside or outside the range, so it never leaves a piece.
        if (first < range.first && !TKeyRange{first, before.last}.IsEmpty())
            insertEntry(first, before);
        const EngineKey afterFirst = range.last.justAfter();
        if (entry.last > range.last && !TKeyRange{afterFirst, entry.last}.IsEmpty())
            insertEntry(afterFirst, entry);
    }
}

void TBookmarkList::mergeAround(const EngineKey& first)
{
    // Ranges that touch, made against the same state of the table, become one.
    auto at = m_entries.find(first);
    // Only ranges merge; a single record stays an entry of its own so that its fingerprint is
    // kept.
    if (at == m_entries.end() || at->second.single)
        return;
    const auto joinable = [](const Entry& a, const Entry& b) {
        return !a.single && !b.single && a.stamp == b.stamp;
    };
    if (at != m_entries.begin()) {
        const auto before = std::prev(at);
        // isFollowedBy asks that the next entry start right after this one ends. Ranges made
        // against different stamps stay apart, so Delete can still tell which of them are
        // outdated.
        if (joinable(before->second, at->second) && before->second.last.isFollowedBy(at->first)) {
            Entry joined = before->second;
            joined.last = at->second.last;
            const EngineKey start = before->first;
            // Both entries go through eraseEntry and the joined one through insertEntry, so the
            // fingerprint and counts stay right. `at` is looked up again because its entry was
            // erased.
            eraseEntry(at);
            eraseEntry(m_entries.find(start));
            insertEntry(start, joined);
            at = m_entries.find(start);
        }
    }
    const auto after = std::next(at);
    if (after != m_entries.end() && joinable(at->second, after->second) &&
        at->second.last.isFollowedBy(after->first)) {
        Entry joined = at->second;
        joined.last = after->second.last;
        const EngineKey start = at->first;
        eraseEntry(after);
        eraseEntry(m_entries.find(start));
        insertEntry(start, joined);
    }
}

QList<TKeyRange> TBookmarkList::Ranges() const
{
    QList<TKeyRange> ranges;
    ranges.reserve(qsizetype(m_entries.size()));
    for (const auto& [first, entry] : m_entries)
        ranges.append({first, entry.last});
    return ranges;
}

bool TBookmarkList::HoldsSeveral() const
{
    // A known count settles the answer exactly. Otherwise any range whose count is not in yet is
    // taken as several.
    if (const std::optional<qint64> known = KnownCount())
        return *known >= 2;
    return m_entries.size() >= 2 || m_ranges > 0;
}

bool TBookmarkList::Contains(const TBookmark& bookmark) const
{
    if (bookmark.IsNull())
        return false;
    const auto found = entryAt(*bookmark.key);
    if (found == m_entries.end())
        return false;
    const std::optional<quint64>& fingerprint = found->second.fingerprint;
    // A missing fingerprint on either side matches. Only two known fingerprints that differ mean
    // the record changed since it was selected.
    return !fingerprint || !bookmark.fingerprint || *fingerprint == *bookmark.fingerprint;
}

QList<TBookmark> TBookmarkList::Items() const
{
    // Each range is expanded by reading bookmarks from its first key, a page at a time. While the
    // data set is inactive, ranges are left out and only single records come back.
    constexpr int Page = 1024;
    QList<TBookmark> items;
    TDataSet* data = dataSet();
    for (const auto& [first, entry] : m_entries) {
        if (entry.single) {
            items.append({first, entry.fingerprint});
            continue;
        }
        if (!data || !data->Active())
            continue;
        std::optional<EngineKey> from = first;
        while (from) {
            const QList<TBookmark> page = data->ReadBookmarks(*from, Page);
            from.reset();
            for (const TBookmark& bookmark : page) {
                if (*bookmark.key > entry.last)
                    break;
                items.append(bookmark);
            }
            // A full page whose last key is still below the range's end may have more after it, so
            // the next read starts just after that key.
            if (page.size() == Page && *page.back().key < entry.last)
                from = page.back().key->justAfter();
        }
    }
    return items;
}

// ---- selecting ----

bool TBookmarkList::CurrentRowSelected() const
{
    const TDataSet* data = dataSet();
    if (!data || !data->Active() || m_entries.empty())
        return false;
    const std::optional<EngineKey> key = data->ActiveKey();
    if (!key)
        return false;
    const auto found = entryAt(*key);
    if (found == m_entries.end())
        return false;
    // The fingerprint costs a hash of the record: asked only where it tells.
    return !found->second.fingerprint || Contains(data->GetBookmark());
}

void TBookmarkList::SetCurrentRowSelected(bool selected)
{
    const TDataSet* data = dataSet();
    if (!data || !data->Active())
        return;
    Select(data->GetBookmark(), selected);
}

void TBookmarkList::Select(const TBookmark& bookmark, bool selected)
{
    if (bookmark.IsNull())
        return;
    const EngineKey& key = *bookmark.key;
    const auto found = entryAt(key);
    if (!selected) {
        if (found == m_entries.end())
            return;
        // Cutting out a one-key range removes a single entry. For a range entry it leaves the part
        // before the key and the part after it.
        cutOut({key, key});
        changed();
        return;
    }
    if (found != m_entries.end()) {
        // Already selected; a record on its own learns the fingerprint it has now.
        if (!found->second.single || found->second.fingerprint == bookmark.fingerprint)
            return;
        // A single entry's first and last keys are the same, so this finds the existing entry
        // rather than inserting one.
        m_entries[key].fingerprint = bookmark.fingerprint;
        changed();
        return;
    }
    const TDataSet* data = dataSet();
    insertEntry(key,
                Entry{key, true, bookmark.fingerprint, data ? data->ChangeStamp() : std::nullopt});
    changed();
}

void TBookmarkList::SelectRange(const TKeyRange& range, bool selected)
{
    if (range.IsEmpty())
        return;
    // Everything inside the range, single records included, is replaced by one range entry, so
    // entries never overlap. Unselecting only cuts.
    cutOut(range);
    if (selected) {
        const TDataSet* data = dataSet();
        insertEntry(range.first, Entry{range.last, false, std::nullopt,
                                       data ? data->ChangeStamp() : std::nullopt});
        mergeAround(range.first);
    }
    changed();
}

void TBookmarkList::SelectEach(const TKeyRange& range, const QList<TBookmark>& records)
{
    if (range.IsEmpty())
        return;
    // Only bookmarks that lie in the range and are not yet present become single entries, all with
    // one stamp. A duplicate is skipped by the entryAt check.
    cutOut(range);
    const TDataSet* data = dataSet();
    const std::optional<qint64> stamp = data ? data->ChangeStamp() : std::nullopt;
    for (const TBookmark& record : records) {
        if (!record.IsNull() && range.Contains(*record.key) &&
            entryAt(*record.key) == m_entries.end())
            insertEntry(*record.key, Entry{*record.key, true, record.fingerprint, stamp});
    }
    changed();
}

void TBookmarkList::SelectAll()
{
    SelectRange({EngineKey::lowest(), EngineKey::highest()}, true);
}

void TBookmarkList::Clear()
{
    if (m_entries.empty())
        return;
    // Clearing bypasses eraseEntry, so the flag is set here; changed() then drops the old count.
    m_rangesChanged = m_rangesChanged || m_ranges > 0;
    m_entries.clear();
    m_fingerprint = 0;
    m_singles = m_ranges = 0;
    changed();
}

void TBookmarkList::restampRanges()
{
    const TDataSet* data = dataSet();
    const std::optional<qint64> stamp = data ? data->ChangeStamp() : std::nullopt;
    // Every entry, single records too, takes the current stamp, so a Delete that is tried again no
    // longer finds the ranges outdated.
    for (auto& [first, entry] : m_entries)
        entry.stamp = stamp;
}

// ---- deleting ----

void TBookmarkList::Delete()
{
    TDataSet* data = dataSet();
    if (!data || m_entries.empty())
        return;
    QList<TBookmark> singles;
    QList<TKeyRange> ranges;
    bool rangeOutdated = false;
    for (const auto& [first, entry] : m_entries) {
        if (entry.single) {
            singles.append({first, entry.fingerprint});
        } else {
            ranges.append({first, entry.last});
            // One range whose stamp differs from the data set's present stamp stops the whole
            // delete before anything is deleted.
            rangeOutdated = rangeOutdated || entry.stamp != data->ChangeStamp();
        }
    }
    if (rangeOutdated) {
        // The view took in another program's change after the range was made: the range may
        // hold records the user never saw. It stays, as the table shows it now, for the user
        // to check.
        restampRanges();
        startCount();
        changed();
        throw ERecordsChanged({});
    }
    try {
        data->DeleteRecords(singles, ranges);
    } catch (const ERecordsChanged& error) {
        // Only single entries found at a stale key leave the selection. The ranges are restamped
        // and recounted, and the error goes on to the caller.
        for (const EngineKey& key : error.StaleKeys()) {
            const auto found = m_entries.find(key);
            if (found != m_entries.end() && found->second.single)
                eraseEntry(found);
        }
        restampRanges();
        startCount();
        changed();
        throw;
    } catch (...) {
        // Nothing was deleted; the deletion stopped the count.
        if (!m_rangesCount)
            startCount();
        throw;
    }
    // Only after the transaction succeeded: a failed delete keeps the selection as it was.
    Clear();
}

// ---- the count ----

std::optional<qint64> TBookmarkList::KnownCount() const
{
    // Without ranges, the single records are the whole count. With ranges, the count is known only
    // once the background count is in: for example, 3 singles and a range count of 500 give 503.
    if (m_ranges == 0)
        return m_singles;
    if (m_rangesCount)
        return m_singles + *m_rangesCount;
    return std::nullopt;
}

qint64 TBookmarkList::Count() const
{
    if (const std::optional<qint64> known = KnownCount())
        return *known;
    TDataSet* data = dataSet();
    if (!data || !data->Active())
        return m_singles;
    // A count is started when none runs for this data set, as after the grid switched data sets.
    // The call then waits for that generation.
    if (m_countingDataSet != data || m_countGeneration == 0)
        startCount();
    m_rangesCount = data->WaitForKeyRangesCount(m_countGeneration);
    return m_singles + *m_rangesCount;
}

void TBookmarkList::RecordsChanged()
{
    if (m_ranges > 0)
        startCount();
}

void TBookmarkList::startCount() const
{
    // Resetting first makes countArrived ignore an answer to an older request, even when no new
    // count can start.
    m_rangesCount.reset();
    m_countGeneration = 0;
    TDataSet* data = dataSet();
    if (m_ranges == 0 || !data || !data->Active())
        return;
    // The connection is made once per data set, replacing the one to the previous data set. The
    // grid is its context.
    if (m_countingDataSet != data) {
        QObject::disconnect(m_countConnection);
        m_countingDataSet = data;
        m_countConnection =
            QObject::connect(data, &TDataSet::keyRangesCounted, m_grid,
                             [this](quint64 generation) { countArrived(generation); });
    }
    QList<TKeyRange> ranges;
    ranges.reserve(qsizetype(m_ranges));
    for (const auto& [first, entry] : m_entries) {
        if (!entry.single)
            ranges.append({first, entry.last});
    }
    m_countGeneration = data->CountKeyRanges(ranges);
}

void TBookmarkList::countArrived(quint64 generation) const
{
    // An answer for another generation or another data set is dropped, and generation 0 stands for
    // no count running. The grid is told only when a count actually came back.
    if (generation == 0 || generation != m_countGeneration || m_countingDataSet != dataSet())
        return;
    m_rangesCount = m_countingDataSet->KeyRangesCount(generation);
    if (m_rangesCount)
        m_grid->selectionModified();
}

void TBookmarkList::changed()
{
    // The count restarts only when a range came or went, so selecting single records costs no
    // query.
    if (std::exchange(m_rangesChanged, false))
        startCount();
    m_grid->viewport()->update();
    m_grid->selectionModified();
}

} // namespace Vesk
