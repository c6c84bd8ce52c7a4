#pragma once

#include "VeskDataExport.h"

#include "EngineRecord.h"
#include "TDataLink.h"
#include "TField.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace Vesk {

class EngineTable;
class KeyRangeCounter;
class RecordCounter;
struct CountResult;
struct DeletedRange;
class TDataSource;
class TDataSet;
class EDatabaseError;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;

// What to do about a failed Post: raise the error (daFail), end silently (daAbort), or try
// again (daRetry), for instance after the handler changed a value.
enum TDataAction
{
    daFail,
    daAbort,
    daRetry
};
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;

// Identifies one record for as long as it exists, whatever is deleted around it.
struct VESK_DATA_EXPORT TBookmark
{
    std::optional<EngineKey> key;
    // The record's fingerprint where known: a record that took over the key of a deleted one
    // is not the bookmarked record.
    std::optional<quint64> fingerprint;

    bool IsNull() const { return !key.has_value(); }
    bool operator==(const TBookmark&) const = default;
};

// The keys from first to last, both included: the records whose keys lie there, as many as
// there are now, in table order.
struct VESK_DATA_EXPORT TKeyRange
{
    EngineKey first;
    EngineKey last;

    bool Contains(const EngineKey& key) const { return first <= key && key <= last; }
    // Whether no record's key can lie in the range: its ends are the wrong way round, or it
    // lies wholly below or above every key.
    bool IsEmpty() const { return last < first || first.isHighest() || last.isLowest(); }
    bool operator==(const TKeyRange&) const = default;
};

// A cursor over the records of a table, in key order, with the exact record count and record
// numbers of a static cursor. Records are read in pages around what is used and kept in a
// bounded cache; the count and an index of every 1024th key are taken on a thread of their own.
// What a grid calls (moves by a distance, MoveToFraction, GotoBookmark of a record it shows,
// the rows it reads through TGridRows) costs time that grows with the distance moved, never with
// the size of the table, and never waits for the count: a jump where the index has not got yet
// lands by key, its position settled once the count and the index get there. The calls for programs
// that need exact record numbers (RecordCount, RecNo, SetRecNo) may wait for the count and walk the
// table; each says so. A concrete dataset supplies the table to read.
class VESK_DATA_EXPORT TDataSet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
public:
    // dsBrowse: records are read; dsEdit: the current record is being changed; dsInsert: a
    // new record is being made, shown where it was inserted until it is posted.
    enum TDataSetState
    {
        dsInactive,
        dsBrowse,
        dsEdit,
        dsInsert
    };
    Q_ENUM(TDataSetState)

    // Records kept at most in the cache, and records read at least by one fetch.
    static constexpr int CacheLimit = 4096;
    static constexpr int PageSize = 128;

    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    bool Active() const { return m_table != nullptr; }
    void SetActive(bool active);
    void Open();
    void Close();

    // The exact number of records; waits for the background count when it is not known yet
    // (and, after a jump that landed by key, counts where the current record stands).
    qint64 RecordCount();
    bool IsRecordCountKnown() const { return m_low.has_value() && m_high.has_value(); }
    // The current record's number, from 1; 0 when the dataset is empty or closed. Waits for the
    // background count when the cursor went to the end, or a jump landed by key, before the
    // count and the index were in.
    qint64 RecNo();
    // Makes record recNo current. Waits for the background count when it is not known yet, and
    // walks to the record from the nearest indexed key, the cache or an end of the table: until
    // the index is complete that walk may grow with the table. A grid uses MoveToFraction.
    void SetRecNo(qint64 recNo);

    // Whether the background count has run for longer than the notice delay (a minute unless
    // set) without an answer: what a grid shows of the count is then the estimate, and it says
    // so.
    bool IsCountTakingLong() const;
    // Why the background count failed (a file put in the place of the open one, say); empty
    // while it runs or once it is in. What is shown of the count stays the estimate.
    QString CountFailure() const { return m_countFailure; }
    void SetCountNoticeDelay(int milliseconds) { m_countNoticeDelayMs = milliseconds; }
    // About how many records the table holds, without waiting: the exact count once known,
    // else the engine's cheap estimate (never below the records known to exist); null when
    // the engine has none.
    std::optional<qint64> EstimatedRecordCount() const;
    // Moves the cursor about `fraction` (0 to 1) of the way through the table without waiting
    // for the count: to that record number where the count and the index make it a short walk,
    // else to the record whose key stands about that far through the keys (from the last key
    // indexed to the last key), its record number settled when the count and the index get
    // there, without moving the records the data links show. Without an estimate of the count
    // it moves within the records read. How a grid follows the drag of its scroll bar's thumb.
    void MoveToFraction(double fraction);

    void First();
    void Last();
    void Next();
    void Prior();
    // Moves the cursor by distance records (towards the end when positive) and returns the
    // signed number of records actually moved: 0 at the end it moves towards, or for 0. Never
    // waits for the count: it walks from the records read, so it costs time that grows with
    // the distance (and with the table only for a distance that large).
    int MoveBy(int distance);
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty() const { return !m_hasCurrent && m_state != dsInsert; }

    const QList<TField*>& Fields() const { return m_fields; }
    TField* FindField(const QString& fieldName) const;
    // Throws EDatabaseError when the dataset has no such field.
    TField* FieldByName(const QString& fieldName) const;

    // The bookmark of the active record (see ActiveRecord); null when there is none.
    TBookmark GetBookmark() const;
    // The key of the active record, without the cost of its fingerprint.
    std::optional<EngineKey> ActiveKey() const;
    // Makes the bookmarked record current. Never waits for the count: a record near those read
    // or indexed gets its exact record number, one farther away lands by key, its record
    // number settled later (RecNo then waits for it).
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark);
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

    bool CanModify() const;
    // Whether records can be changed and added: what Edit, Insert and Append need.
    bool CanEdit() const;
    // Deletes the current record; the cursor then stands on the next record, or on the new last.
    void Delete();
    // Deletes the bookmarked records in one transaction: all of them or, on failure, none, and
    // the dataset stays as it was. The current record stays current if it is not deleted.
    // When another program changed the table since it was read, or a bookmarked record is gone
    // or another record took over its key, nothing is deleted: the dataset is refreshed and
    // ERecordsChanged names the stale bookmarks. The deletion runs as long work (RunLongWork);
    // cancelled, it deletes nothing and raises EAbort.
    // Ranges (sorted, apart from each other and from the bookmarks) delete every record in them
    // with one statement each; a change of the table since it was read refuses them, so that no
    // record the user has not seen is deleted.
    void DeleteRecords(const QList<TBookmark>& bookmarks, const QList<TKeyRange>& ranges = {});

    // Editing. Edit changes the current record (on an empty dataset it inserts); Insert makes
    // a new record before the current one, Append after the last. The fields' setters change
    // the record being edited; Post writes it in one statement and Cancel drops the changes.
    // Moving to another record, refreshing and deleting first post a modified record and
    // cancel an unmodified one (CheckBrowseMode). A table that cannot be written refuses Edit,
    // Insert and Append with an error whose message starts "The database is read-only: ".
    // A Post that fails raises (after OnPostError), writes nothing, and leaves the record in
    // its editing state with the values set; a Post that succeeds leaves the dataset on the
    // record as stored, where the table's order puts it.
    TDataSetState State() const { return Active() ? m_state : dsInactive; }
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void CheckBrowseMode();
    // True once a field of the record being edited was set.
    bool Modified() const { return m_modified; }

    TDataSetNotifyEvent BeforeEdit;
    TDataSetNotifyEvent BeforeInsert;
    TDataSetNotifyEvent BeforePost;
    TDataSetNotifyEvent AfterPost;
    TDataSetNotifyEvent BeforeCancel;
    TDataSetErrorEvent OnPostError;

    // True while a deletion or a reading work runs on another thread, or a read waits for its
    // records: the dataset then reads nothing.
    bool IsBusy() const { return m_busy; }

    // Re-reads what is shown: the cursor stays on its record, or moves to the record after it
    // (before it, at the end) if it is gone, at the same position as far as known; the count is
    // taken afresh in the background. A table that cannot be read any more (dropped) leaves the
    // dataset empty and raises the error once; it comes back when the table is readable again.
    // A table whose columns another program changed (recreated with others) is opened again,
    // with fields made afresh, on its first record, and the data links hear ActiveChanged;
    // when fields are gone, an error names them after the reopening.
    void Refresh();
    // Cheap: refreshes when another program changed the table since it was last read; returns
    // whether it did. Raises what Refresh raises.
    bool CheckForChanges();

    // The keys of the records the last deletion removed, ascending: what a data link needs to
    // let go of when told the data changed.
    const QList<EngineKey>& LastDeletedKeys() const { return m_lastDeletedKeys; }
    // The ranges the last deletion emptied, ascending.
    const QList<TKeyRange>& LastDeletedRanges() const { return m_lastDeletedRanges; }
    // The table's change counter when what the dataset shows was read; null when the table
    // cannot tell. A selection made while it had another value may hold records nobody saw.
    std::optional<qint64> ChangeStamp() const { return m_seenChangeCounter; }

    // Starts counting the records whose keys lie in the ranges (sorted, apart), on a thread of
    // its own, and returns the count's generation: keyRangesCounted(generation) follows once
    // it is known. A newer count supersedes an older one, whose result is dropped; a deletion
    // stops the count.
    quint64 CountKeyRanges(const QList<TKeyRange>& ranges);
    // The count of that generation if it is known, without waiting.
    std::optional<qint64> KeyRangesCount(quint64 generation) const;
    // The count of that generation; waits until it is known, counting again when a deletion
    // stopped it. For programs: the grid never waits.
    qint64 WaitForKeyRangesCount(quint64 generation);

    // The bookmarks of up to `count` records from the first whose key is at least fromKey, in
    // key order, read from the table as it is now: the cursor, the cache and the data links are
    // left alone. How a grid reads the records of its multi-selection, a page at a time.
    QList<TBookmark> ReadBookmarks(const EngineKey& fromKey, int count);

    // Data-link services. Positions number the records in key order, one apart. They are the
    // zero-based record numbers once the count is known; a jump to the end before that numbers
    // from the end instead (the last record is -1) until the count comes in and the positions
    // are renumbered, which the data links hear of as PositionsRenumbered. That jump, and a
    // jump from there back to the first record, number the positions afresh by an amount not
    // known yet, and no event tells of it: a data link keeps keys, not positions, across
    // moves of the cursor. Positions are never renumbered while a grid reads its rows
    // (TGridRows), so a grid can paint with the positions it computed.
    qint64 CurrentPosition() const { return m_position; }
    // The first position, and the position past the last, where known.
    std::optional<qint64> FirstPosition() const { return m_low; }
    std::optional<qint64> EndPosition() const { return m_high; }
    // Makes the record at a position the record fields read from for as long as it lives,
    // where it was read (TGridRows::Fetch), without moving the cursor or telling any data link:
    // how a grid asks about the record of the row it paints.
    // While a record is edited, its position gives the record being edited. While one is
    // inserted, positions count the rows shown: the new record stands at CurrentPosition and
    // the stored records from there on one position further.
    class ActiveRecordScope
    {
    public:
        ActiveRecordScope(TDataSet* dataSet, qint64 position);
        ~ActiveRecordScope();
        ActiveRecordScope(const ActiveRecordScope&) = delete;
        ActiveRecordScope& operator=(const ActiveRecordScope&) = delete;

    private:
        TDataSet* m_dataSet;
        const EngineRecord* m_previous;
    };

signals:
    // The count of CountKeyRanges of that generation is known (or failed).
    void keyRangesCounted(quint64 generation);

protected:
    // Opens the table the dataset reads; throws EDatabaseError when it cannot.
    virtual std::unique_ptr<EngineTable> OpenEngineTable() = 0;
    // The name shown in messages about this dataset.
    virtual QString DataSetName() const { return objectName(); }

private:
    friend class TDataSource;
    friend class TField;
    friend class TGridRows;
    // What a grid reads through TGridRows: the cache, the records as the engine returns them,
    // the reading work.
    // Reads the records [first, first + count) into the cache, as far as they exist, and
    // returns how many of them exist.
    int EnsureResident(qint64 first, int count);
    // The cached record at a position made resident by EnsureResident, or null.
    const EngineRecord* ResidentRecord(qint64 position) const;
    // The record fields read from: the current record, unless a scope says otherwise.
    const EngineRecord* ActiveRecord() const;
    // Up to `count` records from the first whose key is at least fromKey, in key order, read
    // from the table as it is now: the cursor, the cache and the data links are left alone.
    QList<EngineRecord> ReadRecords(const EngineKey& fromKey, int count);
    // How a piece of long work reads records: as ReadRecords does, on the work's thread.
    using RecordReader = std::function<QList<EngineRecord>(const EngineKey& fromKey, int count)>;
    // Runs `work` as long work (RunLongWork: on a thread of its own while the window goes on,
    // with a progress dialog past half a second) and hands it a reader of the table. Meanwhile
    // the dataset reads nothing of its own (IsBusy), so the connection is never used from two
    // threads at once; what is shown stays as cached. `work` must touch nothing of the user
    // interface. Cancelled, the reader stops the running read, the work ends at its next
    // read, and EAbort is raised; otherwise what the work raised is raised here.
    void RunReadingWork(const QString& label, const std::function<void(const RecordReader&)>& work);

    // Called by a field's setters.
    void setFieldValue(const TField* field, const QVariant& value);
    void checkWritable() const;
    void startEditing(TDataSetState state);
    // Back to browsing; after a Post, with the record as stored.
    void finishEditing(const EngineRecord* stored = nullptr);
    EngineRecord writeEdit();
    void showAroundKey(const EngineKey& key);
    void replaceCached(const EngineRecord& record);
    void addDataSource(TDataSource* source) { m_sources.append(source); }
    void removeDataSource(TDataSource* source) { m_sources.removeAll(source); }
    void notify(TDataEvent event, qint64 info = 0);

    // The fields of the open table, made afresh.
    void makeFields();
    QStringList reopenTable();
    void checkActive() const;
    void checkNotEmpty() const;
    void startCounting(std::optional<EngineKey> locate = std::nullopt);
    // Lets the counter startCounting made begin to scan once the window is up.
    void releaseCounterWhenIdle(quint64 generation);
    void readKeySpan();
    void takeCount(quint64 generation);
    void applyCount(const CountResult& result);
    void settleAt(qint64 locatedBefore);
    void settleByIndex();
    void settleExactly();
    void landAtKey(const EngineKey& key, qint64 position);
    bool isShortWalkTo(qint64 position) const;
    std::optional<EngineKey> keyAtFraction(qint64 position, qint64 count) const;
    // Whether the keys' span is one of integers, which a fraction of the way through can be
    // taken of.
    bool keysSpanIntegers() const;
    void learnRecordCount(qint64 count);
    void learnBounds(std::optional<qint64> low, std::optional<qint64> high);
    void renumberFromStart();
    qint64 waitForRecordCount();
    qint64 clampPosition(qint64 position) const;

    // Makes `target` current, clamped to the records that exist; returns where it ended.
    qint64 moveTo(qint64 target);
    void setCurrent(qint64 position);
    void becomeEmpty();
    void afterDeletion(const QList<EngineKey>& sortedDeletedKeys,
                       const QList<DeletedRange>& sortedDeletedRanges, bool othersChanged);
    void startCountingRanges();
    void readAroundKey(const std::optional<EngineKey>& key, qint64 position);
    void refreshFailed();
    // Drops every record read and shows an empty table, positions numbered from 0 again.
    void forgetRecordsRead();
    std::optional<qint64> knownPositionOfKey(const EngineKey& key);
    qint64 countKeysBetween(const std::optional<EngineKey>& fromKey, const EngineKey& toKey);
    qint64 estimatedPositionOfKey(const EngineKey& key) const;

    qint64 cacheEnd() const { return m_cacheFirst + qint64(m_cache.size()); }
    void extendCacheForward(qint64 until);
    void extendCacheBackward(qint64 from);
    void reloadCache(qint64 first, int count);
    struct PositionedRecords;
    PositionedRecords fetchAtPosition(qint64 position, int count);
    PositionedRecords fetchFromCache(qint64 position, int count);
    bool nearCache(qint64 first, qint64 end) const;
    void trimCache(qint64 keepFirst, qint64 keepEnd);

    std::unique_ptr<EngineTable> m_table;
    std::unique_ptr<RecordCounter> m_counter;
    QList<TField*> m_fields;
    QList<TDataSource*> m_sources;

    // The first position and the position past the last, as far as known.
    std::optional<qint64> m_low;
    std::optional<qint64> m_high;
    bool m_hasCurrent = false;
    qint64 m_position = -1;
    EngineRecord m_current;
    bool m_bof = true;
    bool m_eof = true;

    // The engine's sketch of the table, read at opening and refreshing: the keys' span and the
    // estimated count (none when m_estimatedCount is null).
    EngineKey m_firstKey;
    EngineKey m_lastKey;
    std::optional<qint64> m_estimatedCount;

    // When the running count started, and after how long it is said to take long.
    QElapsedTimer m_countStarted;
    int m_countNoticeDelayMs = 60000;
    // Each count started gets the next generation: what an older one reports is dropped.
    quint64 m_countGeneration = 0;
    // The count, when it came in while positions were still approximate.
    std::optional<qint64> m_countedRecords;
    // The key whose place the running count was asked to tell.
    std::optional<EngineKey> m_counterLocates;
    QString m_countFailure;

    // The table's change counter when what the dataset shows was read.
    std::optional<qint64> m_seenChangeCounter;
    // After a refresh, until the count comes in, positions may be off by what other programs
    // inserted or deleted: m_locatedKey stood at m_locatedPosition, and the count says where
    // it really stands.
    bool m_positionsApproximate = false;
    EngineKey m_locatedKey;
    qint64 m_locatedPosition = 0;
    bool m_unreadable = false;
    bool m_busy = false;

    QList<EngineKey> m_lastDeletedKeys;
    QList<TKeyRange> m_lastDeletedRanges;
    // The selection's count: what is counted, under which generation.
    std::unique_ptr<KeyRangeCounter> m_rangeCounter;
    QList<TKeyRange> m_countedRanges;
    quint64 m_rangeGeneration = 0;
    std::deque<EngineRecord> m_cache;
    qint64 m_cacheFirst = 0;
    const EngineRecord* m_activeOverride = nullptr;

    TDataSetState m_state = dsBrowse;
    bool m_modified = false;
    // The record being edited or inserted, with the fields set so far.
    EngineRecord m_edit;
    QList<bool> m_editedFields;
    // Where the cursor stood before an insert, for Cancel.
    qint64 m_insertFromPosition = -1;
    bool m_insertFromBof = true;
    bool m_insertFromEof = true;
};

using TDataSetState = TDataSet::TDataSetState;
inline constexpr TDataSetState dsInactive = TDataSet::dsInactive;
inline constexpr TDataSetState dsBrowse = TDataSet::dsBrowse;
inline constexpr TDataSetState dsEdit = TDataSet::dsEdit;
inline constexpr TDataSetState dsInsert = TDataSet::dsInsert;

} // namespace Vesk
