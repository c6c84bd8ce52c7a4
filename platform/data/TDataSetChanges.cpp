#include "TDataSet.h"

#include "Exception.h"
#include "KeyRangeCounter.h"
#include "LongWork.h"
#include "RecordCounter.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <map>
#include <thread>

// The dataset's part in changes to its table: deleting records, and following what other
// programs commit (refreshing what is shown).

namespace Vesk {

void TDataSet::Delete()
{
    checkNotEmpty();
    // A record being inserted is not stored yet: deleting it drops it. A record being edited
    // is deleted as stored, its changes dropped.
    const bool inserting = m_state == dsInsert;
    Cancel();
    if (inserting)
        return;
    DeleteRecords({GetBookmark()});
}

namespace {

// What to delete, in key order. A range that holds the current record is cut around it, so that
// the counts the ranges report tell how many records before the current one went.
QList<RecordToDelete> deletionOrder(const std::map<EngineKey, std::optional<quint64>>& singles,
                                    const QList<TKeyRange>& ranges,
                                    const std::optional<EngineKey>& currentKey)
{
    QList<RecordToDelete> records;
    records.reserve(qsizetype(singles.size()) + ranges.size() + 2);
    for (const auto& [key, fingerprint] : singles)
        records.append({key, fingerprint, std::nullopt});
    for (const TKeyRange& range : ranges) {
        if (range.IsEmpty())
            continue;
        if (!currentKey || !range.Contains(*currentKey)) {
            records.append({range.first, std::nullopt, range.last});
            continue;
        }
        const TKeyRange before{range.first, currentKey->justBefore()};
        if (!before.IsEmpty())
            records.append({before.first, std::nullopt, before.last});
        records.append({*currentKey, std::nullopt, *currentKey});
        const TKeyRange after{currentKey->justAfter(), range.last};
        if (!after.IsEmpty())
            records.append({after.first, std::nullopt, after.last});
    }
    std::sort(records.begin(), records.end(),
              [](const RecordToDelete& a, const RecordToDelete& b) { return a.key < b.key; });
    return records;
}

// On the deleting thread: waits until the counter has counted, then stops it. False when the
// user cancelled first; a failed count is thrown, before anything is deleted.
bool waitForCountToDelete(RecordCounter& counter, const std::atomic<bool>& cancel)
{
    // A count still held back until the window is idle begins now: this waits for it.
    counter.release();
    while (!counter.isCounted()) {
        if (cancel)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    counter.waitForCount();
    counter.stop();
    return true;
}

QString deletionLabel(const QList<RecordToDelete>& records)
{
    const bool ranges = std::any_of(records.begin(), records.end(),
                                    [](const RecordToDelete& record) { return record.isRange(); });
    if (ranges)
        return QStringLiteral("Deleting the selected records…");
    return records.size() == 1 ? QStringLiteral("Deleting the record…")
                               : QStringLiteral("Deleting %1 records…").arg(records.size());
}

} // namespace

void TDataSet::DeleteRecords(const QList<TBookmark>& bookmarks, const QList<TKeyRange>& ranges)
{
    checkActive();
    Cancel();
    if (!m_table->canModify()) {
        const QString reason = m_table->readOnlyReason();
        throw EDatabaseError(
            reason.isEmpty()
                ? QStringLiteral("This database is read-only: records cannot be deleted.")
                : reason + QStringLiteral(" Records cannot be deleted."));
    }
    std::map<EngineKey, std::optional<quint64>> wanted;
    for (const TBookmark& bookmark : bookmarks) {
        if (!bookmark.IsNull())
            wanted.emplace(*bookmark.key, bookmark.fingerprint);
    }
    const QList<RecordToDelete> records = deletionOrder(
        wanted, ranges, m_hasCurrent ? std::optional<EngineKey>(m_current.key) : std::nullopt);
    if (records.empty())
        return;
    // The count must be known and the counting threads done before the table changes, so that
    // the count stays exact and no thread's read lock stands in the way of the write. The wait
    // for the count is part of the long work, so the window goes on meanwhile.
    if (!IsRecordCountKnown() && !m_counter)
        startCounting(m_positionsApproximate ? std::optional(m_locatedKey) : std::nullopt);
    RecordCounter* counter = m_counter.get();
    m_rangeCounter.reset();

    // The engine's statements run on another thread; meanwhile the dataset reads nothing, so
    // the connection is never used from two threads at once.
    EngineTable* table = m_table.get();
    const std::optional<qint64> seen = m_seenChangeCounter;
    std::atomic<bool> cancel{false};
    DeleteOutcome outcome;
    // After a jump by key the records shown need their numbers before the positions can follow
    // the deletion; where the count and the index do not tell, they are counted here, off the
    // user-interface thread.
    const std::optional<EngineKey> locate =
        m_positionsApproximate && m_counterLocates != m_locatedKey ? std::optional(m_locatedKey)
                                                                   : std::nullopt;
    std::optional<qint64> locatedBefore;
    m_busy = true;
    try {
        RunLongWork(
            deletionLabel(records),
            [&] {
                if (counter && !waitForCountToDelete(*counter, cancel)) {
                    outcome.cancelled = true;
                    return;
                }
                if (locate) {
                    const std::optional<RecordAnchor> anchor =
                        counter ? counter->anchorAtOrBeforeKey(*locate) : std::nullopt;
                    try {
                        locatedBefore =
                            anchor ? anchor->position + table->countKeys(anchor->key, *locate)
                                   : table->countKeys(std::nullopt, *locate);
                    } catch (const EDatabaseError&) {
                        if (!cancel)
                            throw;
                        outcome.cancelled = true;
                        return;
                    }
                }
                outcome = table->deleteRecords(records, seen, cancel);
            },
            [&] {
                cancel = true;
                table->interrupt();
            });
    } catch (...) {
        m_busy = false;
        throw;
    }
    m_busy = false;
    if (outcome.cancelled)
        throw EAbort(QStringLiteral("The deletion was cancelled; nothing was deleted."));
    if (outcome.changed) {
        Refresh();
        throw ERecordsChanged(outcome.stale);
    }
    // Counted already: this only takes the count in.
    if (locatedBefore && m_positionsApproximate && counter) {
        m_countedRecords = counter->waitForResult().count;
        settleAt(*locatedBefore);
    }
    waitForRecordCount();
    std::sort(outcome.deleted.begin(), outcome.deleted.end());
    std::sort(outcome.deletedRanges.begin(), outcome.deletedRanges.end(),
              [](const DeletedRange& a, const DeletedRange& b) { return a.first < b.first; });
    afterDeletion(outcome.deleted, outcome.deletedRanges, outcome.changedOthers);
}

void TDataSet::afterDeletion(const QList<EngineKey>& sortedDeletedKeys,
                             const QList<DeletedRange>& sortedDeletedRanges, bool othersChanged)
{
    m_lastDeletedRanges.clear();
    for (const DeletedRange& range : sortedDeletedRanges)
        m_lastDeletedRanges.append({range.first, range.last});
    if (othersChanged) {
        // The table's triggers changed more than the records asked for: what is shown is read
        // afresh around the current record, the count in the background.
        const QList<TKeyRange> deletedRanges = m_lastDeletedRanges;
        Refresh();
        m_lastDeletedKeys = sortedDeletedKeys;
        m_lastDeletedRanges = deletedRanges;
        notify(TDataEvent::DataSetChanged);
        return;
    }
    m_lastDeletedKeys = sortedDeletedKeys;
    const EngineKey currentKey = m_current.key;
    qint64 before =
        std::lower_bound(sortedDeletedKeys.begin(), sortedDeletedKeys.end(), currentKey) -
        sortedDeletedKeys.begin();
    qint64 deleted = sortedDeletedKeys.size();
    for (const DeletedRange& range : sortedDeletedRanges) {
        deleted += range.count;
        if (range.last < currentKey)
            before += range.count;
    }
    const qint64 target = m_position - before;
    const qint64 remaining = std::max<qint64>(0, *m_high - *m_low - deleted);
    m_cache.clear();
    m_cacheFirst = 0;
    m_activeOverride = nullptr;
    if (m_counter)
        m_counter->adjustForDeletion(sortedDeletedKeys, sortedDeletedRanges);
    m_low = 0;
    m_high = remaining;
    if (remaining == 0) {
        becomeEmpty();
    } else {
        moveTo(target);
        m_bof = m_eof = false;
    }
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
}

bool TDataSet::CheckForChanges()
{
    // A record being edited keeps what the user sees until it is posted or cancelled.
    if (!Active() || m_busy || m_state != dsBrowse)
        return false;
    const std::optional<qint64> counter = m_table->changeCounter();
    if (!counter || counter == m_seenChangeCounter)
        return false;
    Refresh();
    return true;
}

void TDataSet::Refresh()
{
    checkActive();
    CheckBrowseMode();
    // Asked before reading, as at opening.
    const std::optional<qint64> counter = m_table->changeCounter();
    const std::optional<EngineKey> key =
        m_hasCurrent ? std::optional<EngineKey>(m_current.key) : std::nullopt;
    const qint64 position = m_hasCurrent ? m_position : 0;
    m_counter.reset();
    QStringList goneFields;
    try {
        if (m_table->layoutChanged())
            goneFields = reopenTable();
        else
            readAroundKey(key, position);
    } catch (const EDatabaseError&) {
        // A lock of another program: what is shown stays, and the next check tries again.
        if (!m_table->changeCounter())
            return;
        m_seenChangeCounter = counter;
        refreshFailed();
        if (!std::exchange(m_unreadable, true))
            throw;
        return;
    }
    m_unreadable = false;
    m_seenChangeCounter = counter;
    m_lastDeletedKeys.clear();
    readKeySpan();
    m_lastDeletedRanges.clear();
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
    if (!goneFields.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Another program changed the columns of %1; it was read again as it "
                           "is now, without the fields \"%2\".")
                .arg(DataSetName().isEmpty() ? QStringLiteral("the table") : DataSetName(),
                     goneFields.join(QLatin1String("\", \""))));
}

// Another program recreated the table with other columns: the fields, the statements and the
// records read are the old table's. It is opened again and read from its first record, as at
// opening; whatever key the cursor stood on belongs to another record now. Returns the names of
// the fields that are gone.
QStringList TDataSet::reopenTable()
{
    std::unique_ptr<EngineTable> table = OpenEngineTable();
    const QStringList names = table->fieldNames();
    QStringList gone;
    for (const TField* field : std::as_const(m_fields)) {
        if (!names.contains(field->FieldName()))
            gone.append(field->FieldName());
    }
    m_rangeCounter.reset();
    m_countedRanges.clear();
    m_table = std::move(table);
    makeFields();
    // Nothing read from the old table stays, also when the new one cannot be read just now.
    forgetRecordsRead();
    notify(TDataEvent::ActiveChanged);
    readAroundKey(std::nullopt, 0);
    return gone;
}

void TDataSet::readAroundKey(const std::optional<EngineKey>& key, qint64 position)
{
    // Everything is read before anything changes, so that a failed read leaves the dataset
    // as it was.
    if (!m_counter)
        m_countedRecords.reset();
    QList<EngineRecord> after;
    QList<EngineRecord> before;
    {
        const QScopedValueRollback reading(m_busy, true);
        after = m_table->fetchForward(key, 0, PageSize);
        // The records before the key, nearest first.
        if (key && !key->justBefore().isLowest())
            before = m_table->fetchBackward(key->justBefore(), 0, PageSize);
    }
    m_activeOverride = nullptr;
    m_cache.assign(before.rbegin(), before.rend());
    m_cache.insert(m_cache.end(), after.begin(), after.end());
    m_cacheFirst = position - before.size();
    const bool startKnown = before.size() < PageSize;
    const bool endKnown = after.size() < PageSize;
    m_low = startKnown ? std::optional(m_cacheFirst) : std::nullopt;
    m_high = endKnown ? std::optional(cacheEnd()) : std::nullopt;
    m_positionsApproximate = !startKnown && !endKnown;
    m_locatedKey = key.value_or(EngineKey());
    m_locatedPosition = position;
    if (m_cache.empty()) {
        m_cacheFirst = 0;
        m_low = 0;
        m_high = 0;
        becomeEmpty();
    } else {
        // The same record, or the one after it; the one before it at the end of the table.
        setCurrent(after.isEmpty() ? cacheEnd() - 1 : position);
        m_bof = m_eof = false;
    }
    // A jump by key keeps the count running; a refresh has dropped it and counts afresh.
    if (!IsRecordCountKnown() && !m_counter)
        startCounting(m_positionsApproximate ? std::optional(m_locatedKey) : std::nullopt);
    renumberFromStart();
}

void TDataSet::forgetRecordsRead()
{
    m_cache.clear();
    m_cacheFirst = 0;
    m_activeOverride = nullptr;
    m_low = 0;
    m_high = 0;
    m_positionsApproximate = false;
    becomeEmpty();
}

void TDataSet::refreshFailed()
{
    m_counter.reset();
    m_lastDeletedKeys.clear();
    m_lastDeletedRanges.clear();
    forgetRecordsRead();
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
}

} // namespace Vesk
