#include "TDataSet.h"

#include "DataEngine.h"
#include "Exception.h"
#include "KeyRangeCounter.h"
#include "RecordCounter.h"
#include "TDataSource.h"

#include <QScopedValueRollback>
#include <algorithm>

namespace Vesk {

namespace {

// Runs a read of the table with `busy` set. The table may wait for its records as long work,
// which keeps events going: whatever runs meanwhile reads only the cache.
template <typename Read> auto whileBusy(bool& busy, Read read)
{
    const QScopedValueRollback reading(busy, true);
    return read();
}

TFieldType fieldType(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Integer:
        return ftLargeint;
    case FieldKind::Float:
        return ftFloat;
    case FieldKind::Text:
        return ftString;
    case FieldKind::Any:
        break;
    }
    return ftUnknown;
}

} // namespace

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet()
{
    // Stop the counting threads before anything they may call back into goes away.
    m_counter.reset();
    m_rangeCounter.reset();
    for (TDataSource* source : std::as_const(m_sources))
        source->m_dataSet = nullptr;
}

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TDataSet::Open()
{
    if (Active())
        return;
    std::unique_ptr<EngineTable> table = OpenEngineTable();
    const QStringList names = table->fieldNames();
    for (int i = 0; i < names.size(); ++i)
        m_fields.append(new TField(this, i, names.at(i), fieldType(table->fieldKind(i)),
                                   table->fieldRequired(i)));
    m_table = std::move(table);
    m_low = 0;
    m_high.reset();
    m_positionsApproximate = false;
    m_unreadable = false;
    try {
        // Asked before the first page is read: a change committed in between makes the
        // counter differ later, never the other way round.
        m_seenChangeCounter = m_table->changeCounter();
        // The count starts first, so that it runs while the first page is read.
        startCounting();
        readKeySpan();
        reloadCache(0, PageSize);
    } catch (...) {
        Close();
        throw;
    }
    if (m_cache.empty()) {
        m_high = 0;
        becomeEmpty();
    } else {
        setCurrent(0);
        m_bof = true;
        m_eof = false;
    }
    notify(TDataEvent::ActiveChanged);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // Closing drops what is being edited: nothing half-done is written.
    m_state = dsBrowse;
    m_modified = false;
    m_edit = {};
    m_editedFields.clear();
    m_counter.reset();
    m_rangeCounter.reset();
    m_countedRanges.clear();
    m_table.reset();
    m_cache.clear();
    m_cacheFirst = 0;
    m_activeOverride = nullptr;
    m_low.reset();
    m_high.reset();
    m_lastDeletedKeys.clear();
    m_lastDeletedRanges.clear();
    m_seenChangeCounter.reset();
    m_estimatedCount.reset();
    m_positionsApproximate = false;
    m_unreadable = false;
    becomeEmpty();
    qDeleteAll(m_fields);
    m_fields.clear();
    notify(TDataEvent::ActiveChanged);
}

void TDataSet::notify(TDataEvent event, qint64 info)
{
    const QList<TDataSource*> sources = m_sources;
    for (TDataSource* source : sources)
        source->DataEvent(event, info);
}

void TDataSet::checkActive() const
{
    if (m_busy)
        throw EDatabaseError(QStringLiteral("The table is busy deleting or copying records; wait "
                                            "until that is done or cancel it."));
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset%1.")
                                 .arg(DataSetName().isEmpty()
                                          ? QString()
                                          : QStringLiteral(" (%1)").arg(DataSetName())));
}

void TDataSet::checkNotEmpty() const
{
    checkActive();
    if (IsEmpty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset."));
}

qint64 TDataSet::clampPosition(qint64 position) const
{
    if (m_high)
        position = std::min(position, *m_high - 1);
    if (m_low)
        position = std::max(position, *m_low);
    return position;
}

void TDataSet::setCurrent(qint64 position)
{
    const EngineRecord* record = ResidentRecord(position);
    if (!record)
        throw EDatabaseError(QStringLiteral("A record could not be read: the table may have "
                                            "been changed by another program."));
    m_position = position;
    m_current = *record;
    m_hasCurrent = true;
}

void TDataSet::becomeEmpty()
{
    m_hasCurrent = false;
    m_position = -1;
    m_current = {};
    m_bof = m_eof = true;
}

qint64 TDataSet::moveTo(qint64 target)
{
    qint64 position = clampPosition(target);
    if (EnsureResident(position, 1) == 0) {
        // Past an end that the fetch has just found.
        position = clampPosition(target);
        EnsureResident(position, 1);
    }
    setCurrent(position);
    return position;
}

int TDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    if (distance == 0 || IsEmpty())
        return 0;
    // A short move walks from the cache; a long one needs positions counted from the start.
    if (!IsRecordCountKnown() && ((m_counter && m_counter->isCounted()) ||
                                  !nearCache(m_position + distance, m_position + distance + 1)))
        waitForRecordCount();
    renumberFromStart();
    const qint64 from = m_position;
    const qint64 wanted = from + distance;
    const qint64 reached = moveTo(wanted);
    m_bof = wanted < reached;
    m_eof = wanted > reached;
    const int moved = int(reached - from);
    if (moved != 0)
        notify(TDataEvent::DataSetScroll, moved);
    return moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

void TDataSet::First()
{
    checkActive();
    CheckBrowseMode();
    if (IsEmpty())
        return;
    const qint64 from = m_position;
    if (!m_low) {
        // Numbered from the end (or from a refreshed record) so far: from the start again.
        m_cache.clear();
        m_cacheFirst = 0;
        m_low = 0;
        m_high.reset();
        m_positionsApproximate = false;
        if (m_counter && m_counter->isCounted())
            waitForRecordCount();
    }
    renumberFromStart();
    moveTo(0);
    m_bof = true;
    m_eof = false;
    if (from != 0)
        notify(TDataEvent::DataSetScroll, std::clamp<qint64>(-from, INT_MIN, INT_MAX));
}

void TDataSet::Last()
{
    checkActive();
    CheckBrowseMode();
    if (IsEmpty())
        return;
    if (!IsRecordCountKnown() && m_counter && m_counter->isCounted())
        waitForRecordCount();
    const qint64 from = m_position;
    if (!m_high) {
        // The end without waiting for the count: positions number from the end (the last
        // record is -1) until the count comes in. A read that fails or is cancelled leaves
        // the dataset where it was.
        const std::deque<EngineRecord> cache = m_cache;
        const qint64 cacheFirst = m_cacheFirst;
        const std::optional<qint64> low = m_low;
        const bool approximate = m_positionsApproximate;
        m_cache.clear();
        m_cacheFirst = 0;
        m_low.reset();
        m_high = 0;
        m_positionsApproximate = false;
        try {
            reloadCache(-PageSize, PageSize);
        } catch (...) {
            m_cache = cache;
            m_cacheFirst = cacheFirst;
            m_low = low;
            m_high.reset();
            m_positionsApproximate = approximate;
            throw;
        }
    }
    renumberFromStart();
    const qint64 last = moveTo(*m_high - 1);
    m_bof = false;
    m_eof = true;
    if (last != from)
        notify(TDataEvent::DataSetScroll, std::clamp<qint64>(last - from, INT_MIN, INT_MAX));
}

void TDataSet::SetRecNo(qint64 recNo)
{
    checkActive();
    CheckBrowseMode();
    if (IsEmpty())
        return;
    waitForRecordCount();
    const qint64 from = m_position;
    const qint64 reached = moveTo(recNo - 1);
    m_bof = m_eof = false;
    if (reached != from)
        notify(TDataEvent::DataSetScroll, std::clamp<qint64>(reached - from, INT_MIN, INT_MAX));
}

TField* TDataSet::FindField(const QString& fieldName) const
{
    for (TField* field : m_fields) {
        if (field->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return field;
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& fieldName) const
{
    if (TField* field = FindField(fieldName))
        return field;
    throw EDatabaseError(QStringLiteral("Field \"%1\" not found%2.")
                             .arg(fieldName, DataSetName().isEmpty()
                                                 ? QString()
                                                 : QStringLiteral(" in %1").arg(DataSetName())));
}

TBookmark TDataSet::GetBookmark() const
{
    if (IsEmpty())
        return {};
    // The record as stored: not the values being edited, and none for a record not posted.
    if (!m_activeOverride && m_state == dsInsert)
        return {};
    const EngineRecord* record = m_activeOverride ? m_activeOverride : &m_current;
    return {record->key, record->fingerprint()};
}

std::optional<qint64> TDataSet::ActiveKey() const
{
    const EngineRecord* record = ActiveRecord();
    return record ? std::optional<qint64>(record->key) : std::nullopt;
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark)
{
    if (!Active() || m_busy || bookmark.IsNull())
        return false;
    const std::optional<EngineRecord> record =
        whileBusy(m_busy, [&] { return m_table->fetchKey(*bookmark.key); });
    return record && (!bookmark.fingerprint || record->fingerprint() == *bookmark.fingerprint);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.key == b.key)
        return 0;
    if (a.IsNull())
        return -1;
    if (b.IsNull())
        return 1;
    return *a.key < *b.key ? -1 : 1;
}

qint64 TDataSet::positionOfKey(qint64 key)
{
    for (qint64 position = m_cacheFirst; position < cacheEnd(); ++position) {
        if (m_cache[position - m_cacheFirst].key == key)
            return position;
    }
    const std::optional<RecordAnchor> anchor =
        m_counter ? m_counter->anchorAtOrBeforeKey(key) : std::nullopt;
    if (anchor)
        return anchor->position +
               whileBusy(m_busy, [&] { return m_table->countKeys(anchor->key, key); });
    return whileBusy(m_busy, [&] { return m_table->countKeys(std::nullopt, key); });
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    checkActive();
    CheckBrowseMode();
    if (!BookmarkValid(bookmark))
        throw EDatabaseError(QStringLiteral("Record not found: it may have been deleted."));
    waitForRecordCount();
    const qint64 from = m_position;
    const qint64 reached = moveTo(positionOfKey(*bookmark.key));
    m_bof = m_eof = false;
    if (reached != from)
        notify(TDataEvent::DataSetScroll,
               int(std::clamp<qint64>(reached - from, INT_MIN, INT_MAX)));
}

bool TDataSet::CanModify() const
{
    return Active() && m_table->canModify();
}

const EngineRecord* TDataSet::ResidentRecord(qint64 position) const
{
    if (position < m_cacheFirst || position >= cacheEnd())
        return nullptr;
    return &m_cache[position - m_cacheFirst];
}

const EngineRecord* TDataSet::ActiveRecord() const
{
    if (m_activeOverride)
        return m_activeOverride;
    if (m_state != dsBrowse)
        return &m_edit;
    return IsEmpty() ? nullptr : &m_current;
}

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
    if (m_busy || (!m_low && !m_high && !nearCache(first, first + count))) {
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

void TDataSet::reloadCache(qint64 first, int count)
{
    m_activeOverride = nullptr;
    const int wanted = std::max(count, PageSize);
    m_cache.clear();
    m_cacheFirst = first;
    QList<EngineRecord> records = fetchAtPosition(first, wanted);
    m_cache.assign(records.begin(), records.end());
}

QList<EngineRecord> TDataSet::fetchAtPosition(qint64 position, int count)
{
    // Walk from the nearest known point: the first record, an indexed anchor, or the last.
    std::optional<qint64> fromStart;
    std::optional<RecordAnchor> anchor;
    if (m_low) {
        fromStart = position - *m_low;
        anchor = m_counter && *m_low == 0 ? m_counter->anchorAtOrBefore(position) : std::nullopt;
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
        return {};
    if (fromEnd && (!fromStart || *fromEnd < *fromStart)) {
        QList<EngineRecord> records = whileBusy(
            m_busy, [&] { return m_table->fetchBackward(std::nullopt, *fromEnd, count); });
        std::reverse(records.begin(), records.end());
        // Fewer than asked: the table starts within the range.
        m_cacheFirst = position + count - records.size();
        if (records.size() < count && !records.isEmpty())
            learnBounds(m_cacheFirst, std::nullopt);
        return records;
    }
    QList<EngineRecord> records = whileBusy(m_busy, [&] {
        return anchor ? m_table->fetchForward(anchor->key, *fromStart, count)
                      : m_table->fetchForward(std::nullopt, *fromStart, count);
    });
    m_cacheFirst = position;
    if (records.size() < count && (!records.isEmpty() || position == m_low))
        learnBounds(std::nullopt, position + records.size());
    return records;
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

TDataSet::ActiveRecordScope::ActiveRecordScope(TDataSet* dataSet, qint64 position)
    : m_dataSet(dataSet), m_previous(dataSet->m_activeOverride)
{
    const TDataSetState state = dataSet->m_state;
    if (state != dsBrowse && position == dataSet->m_position) {
        dataSet->m_activeOverride = &dataSet->m_edit;
        return;
    }
    if (state == dsInsert && position > dataSet->m_position)
        --position;
    if (const EngineRecord* record = dataSet->ResidentRecord(position))
        dataSet->m_activeOverride = record;
}

TDataSet::ActiveRecordScope::~ActiveRecordScope()
{
    m_dataSet->m_activeOverride = m_previous;
}

QList<EngineRecord> TDataSet::ReadRecords(qint64 fromKey, int count)
{
    checkActive();
    if (count <= 0)
        return {};
    return whileBusy(m_busy, [&] { return m_table->fetchForward(fromKey, 0, count); });
}

QList<TBookmark> TDataSet::ReadBookmarks(qint64 fromKey, int count)
{
    QList<TBookmark> bookmarks;
    for (const EngineRecord& record : ReadRecords(fromKey, count))
        bookmarks.append({record.key, record.fingerprint()});
    return bookmarks;
}

} // namespace Vesk
