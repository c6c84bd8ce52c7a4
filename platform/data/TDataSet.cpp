/*
 * Implements the dataset's cursor over an engine table. Opening builds the fields, reads the key
 * span and the first page, and starts the background count. Moves go through clampPosition,
 * EnsureResident and setCurrent, which copies a cached record into m_current. Positions are
 * bounded by m_low and m_high, and either may be unknown. Every change reaches the data sources
 * through notify. Table reads go through whileBusy with m_busy, which checkActive and
 * BookmarkValid consult before reading.
 */
#include "TDataSet.h"

#include "DataEngine.h"
#include "Exception.h"
#include "KeyRangeCounter.h"
#include "RecordCounter.h"
#include "TDataSetBusy.h"
#include "TDataSource.h"

#include <algorithm>

namespace Vesk {

using DataSetDetail::whileBusy;

namespace {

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
    // Data sources that outlive the dataset drop their pointer to it.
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
    // Active() becomes true here, so the Close in the catch below has something to undo. A throw
    // from OpenEngineTable itself leaves the dataset closed.
    m_table = OpenEngineTable();
    makeFields();
    // Positions count from the first record; the end stays unknown until a fetch or the count
    // finds it.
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
        // Close resets everything set above, so a failed open leaves no half-open state behind
        // before rethrowing.
        Close();
        throw;
    }
    // An empty first page means an empty table. The end is then known at once, 0 past the last
    // record, and there is no current record.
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

void TDataSet::makeFields()
{
    // The dataset owns its fields, so any TField pointer taken before a reopen is deleted here.
    qDeleteAll(m_fields);
    m_fields.clear();
    const QStringList names = m_table->fieldNames();
    for (int i = 0; i < names.size(); ++i)
        m_fields.append(new TField(this, i, names.at(i), fieldType(m_table->fieldKind(i)),
                                   m_table->fieldRequired(i)));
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
    // Resetting the table is what makes Active() false.
    m_table.reset();
    m_cache.clear();
    m_cacheFirst = 0;
    // The override points into the cache cleared above, so it goes with it.
    m_activeOverride = nullptr;
    m_low.reset();
    m_high.reset();
    m_lastDeletedKeys.clear();
    m_lastDeletedRanges.clear();
    m_seenChangeCounter.reset();
    m_estimatedCount.reset();
    m_countedRecords.reset();
    m_counterLocates.reset();
    m_countFailure.clear();
    m_positionsApproximate = false;
    m_unreadable = false;
    becomeEmpty();
    qDeleteAll(m_fields);
    m_fields.clear();
    notify(TDataEvent::ActiveChanged);
}

void TDataSet::notify(TDataEvent event, qint64 info)
{
    // Walks a copy, so a data source that attaches or detaches during its DataEvent does not
    // change the list being iterated.
    const QList<TDataSource*> sources = m_sources;
    for (TDataSource* source : sources)
        source->DataEvent(event, info);
}

void TDataSet::checkActive() const
{
    // Busy is checked before closed, so a dataset in long work reports that it is busy, even to
    // callers that would otherwise see it closed.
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
    // Example: with m_low 0 and m_high 10, position 15 becomes 9 and -3 becomes 0. An unknown
    // bound leaves that side unclamped.
    if (m_high)
        position = std::min(position, *m_high - 1);
    if (m_low)
        position = std::max(position, *m_low);
    return position;
}

void TDataSet::setCurrent(qint64 position)
{
    // Only a resident record can become current. m_current is a copy, so it stays valid when the
    // cache later changes.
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
    // Nothing at the clamped position means the fetch just learnt the end, so clamping again lands
    // on the last record. Example: target 200 in a 150-record table ends at 149.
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
    // An empty dataset does not move, and its Bof and Eof stay as they are.
    if (distance == 0 || IsEmpty())
        return 0;
    // Walks from the records read: positions relative to them are exact whether or not the
    // count is known.
    renumberFromStart();
    const qint64 from = m_position;
    const qint64 wanted = from + distance;
    const qint64 reached = moveTo(wanted);
    // Bof and Eof are set only when the move fell short. Example: from 7, moving 5 in records 0..9
    // reaches 9, so 2 is returned and Eof is true.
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
        // A count that has already finished is taken in now, so the end is known at once.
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
    // Counted already: this only takes the count in. After a jump by key the end is read
    // instead, and the count then numbers the records from there.
    if (!IsRecordCountKnown() && !m_positionsApproximate && m_counter && m_counter->isCounted())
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
            // Reads the page that ends at the table's end: positions -128 to -1, with the end at
            // 0.
            reloadCache(-PageSize, PageSize);
        } catch (...) {
            m_cache = cache;
            m_cacheFirst = cacheFirst;
            m_low = low;
            m_high.reset();
            m_positionsApproximate = approximate;
            throw;
        }
        if (m_countedRecords)
            learnRecordCount(*m_countedRecords);
    }
    renumberFromStart();
    // The last record is -1 while positions are numbered from the end, and count - 1 once they are
    // renumbered from the start.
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
    // Record numbers start at 1 and positions at 0: SetRecNo(1) goes to position 0, and a number
    // past the end lands on the last record.
    const qint64 reached = moveTo(recNo - 1);
    m_bof = m_eof = false;
    if (reached != from)
        notify(TDataEvent::DataSetScroll, std::clamp<qint64>(reached - from, INT_MIN, INT_MAX));
}

TField* TDataSet::FindField(const QString& fieldName) const
{
    for (TField* field : m_fields) {
        // Names compare case-insensitively, and the first match wins.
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
    // Inside an ActiveRecordScope the bookmark is that scope's record, not the cursor's.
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
    // Looks the key up in the table as it is now, not in the cache. Without a fingerprint, any
    // record under that key is enough.
    const std::optional<EngineRecord> record =
        whileBusy(m_busy, [&] { return m_table->fetchKey(*bookmark.key); });
    return record && (!bookmark.fingerprint || record->fingerprint() == *bookmark.fingerprint);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    // Orders by key alone, with a null bookmark before every other; two nulls are equal, and
    // fingerprints are ignored.
    if (a.key == b.key)
        return 0;
    if (a.IsNull())
        return -1;
    if (b.IsNull())
        return 1;
    return *a.key < *b.key ? -1 : 1;
}

std::optional<qint64> TDataSet::knownPositionOfKey(qint64 key)
{
    // The cache is searched linearly first. Then, only while positions count exactly from 0, the
    // count goes from the counter's nearest indexed key.
    for (qint64 position = m_cacheFirst; position < cacheEnd(); ++position) {
        if (m_cache[position - m_cacheFirst].key == key)
            return position;
    }
    // The index's positions count from the first record: they hold while the dataset's do.
    if (!m_counter || !m_low || *m_low != 0 || m_positionsApproximate)
        return std::nullopt;
    const std::optional<RecordAnchor> anchor = m_counter->anchorCoveringKey(key);
    if (!anchor)
        return std::nullopt;
    // Example: an anchor at position 2048, with 37 keys counted from its key to this one, gives
    // 2085.
    return anchor->position + countKeysBetween(anchor->key, key);
}

qint64 TDataSet::countKeysBetween(std::optional<qint64> fromKey, qint64 toKey)
{
    return whileBusy(m_busy, [&] { return m_table->countKeys(fromKey, toKey); });
}

qint64 TDataSet::estimatedPositionOfKey(qint64 key) const
{
    const std::optional<qint64> count = EstimatedRecordCount();
    if (!count || m_lastKey <= m_firstKey)
        return std::max<qint64>(m_position, 0);
    // Interpolates over the key span. Example: with first key 0, last key 1000 and an estimate of
    // 501 records, key 250 gives round(0.25 × 500) = 125.
    const double share =
        std::clamp(double(key - m_firstKey) / double(m_lastKey - m_firstKey), 0.0, 1.0);
    return std::llround(share * double(*count - 1));
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    checkActive();
    CheckBrowseMode();
    if (!BookmarkValid(bookmark))
        throw EDatabaseError(QStringLiteral("Record not found: it may have been deleted."));
    const qint64 from = m_position;
    const std::optional<qint64> known = knownPositionOfKey(*bookmark.key);
    if (!known) {
        // Too far from anything read or indexed to count to it now: it lands by key.
        landAtKey(*bookmark.key, estimatedPositionOfKey(*bookmark.key));
        return;
    }
    // Positions from the index may lie beyond the records read, so moveTo fetches and clamps.
    const qint64 reached = moveTo(*known);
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
    // Null outside the cache window; the pointer refers into the cache itself.
    if (position < m_cacheFirst || position >= cacheEnd())
        return nullptr;
    return &m_cache[position - m_cacheFirst];
}

const EngineRecord* TDataSet::ActiveRecord() const
{
    // Field reads look first at a scope's record, then at the edit buffer while editing, then at
    // the current record.
    if (m_activeOverride)
        return m_activeOverride;
    if (m_state != dsBrowse)
        return &m_edit;
    return IsEmpty() ? nullptr : &m_current;
}

TDataSet::ActiveRecordScope::ActiveRecordScope(TDataSet* dataSet, qint64 position)
    : m_dataSet(dataSet), m_previous(dataSet->m_activeOverride)
{
    const TDataSetState state = dataSet->m_state;
    // At the cursor's own position, while editing or inserting, the scope shows the record being
    // edited.
    if (state != dsBrowse && position == dataSet->m_position) {
        dataSet->m_activeOverride = &dataSet->m_edit;
        return;
    }
    // While inserting, the new row takes the cursor's position, so later rows map one cached
    // record back. Example: with the insert at 10, row 11 reads cached position 10.
    if (state == dsInsert && position > dataSet->m_position)
        --position;
    // A position not in the cache leaves the previous override in force.
    if (const EngineRecord* record = dataSet->ResidentRecord(position))
        dataSet->m_activeOverride = record;
}

TDataSet::ActiveRecordScope::~ActiveRecordScope()
{
    // Restoring the previous override lets scopes nest.
    m_dataSet->m_activeOverride = m_previous;
}

QList<EngineRecord> TDataSet::ReadRecords(qint64 fromKey, int count)
{
    checkActive();
    // A count of 0 or less reads nothing; the cursor and the cache are never touched.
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
