#pragma once

#include "EngineRecord.h"
#include "VeskDataExport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Vesk {

// What to delete: one record as the user saw it, by its key and, where known, its fingerprint;
// or, with lastKey, every record whose key lies in [key, lastKey], whatever it holds.
struct RecordToDelete
{
    EngineKey key;
    std::optional<quint64> fingerprint;
    std::optional<EngineKey> lastKey;

    bool isRange() const { return lastKey.has_value(); }
};

// The records a deletion removed from one range of keys, both ends included.
struct DeletedRange
{
    EngineKey first;
    EngineKey last;
    qint64 count = 0;
};

// A record to change, as the user saw it: the same check as before a deletion.
using RecordSeen = RecordToDelete;

// What kind of values a field holds, as far as its table declares it.
enum class FieldKind
{
    Any,
    Integer,
    Float,
    Text
};

// One value to write: the field's index in field order and its value (a null QVariant writes
// NULL).
struct FieldValue
{
    int field = 0;
    QVariant value;
};

// What a deletion did.
struct DeleteOutcome
{
    // Nothing was deleted: the table changed since the records were read, or a record to
    // delete is gone or no longer the one seen.
    bool changed = false;
    // Nothing was deleted: the deletion was cancelled.
    bool cancelled = false;
    // The keys of the single records deleted, and what each range deleted, when neither of
    // the above.
    QList<EngineKey> deleted;
    QList<DeletedRange> deletedRanges;
    // When changed: the keys whose record is gone or is another record now.
    QList<EngineKey> stale;
    // The deletion changed more records than it was asked to delete (triggers of the table).
    bool changedOthers = false;
};

// A cheap sketch of a table, to stand in for its count until that is known: its smallest and
// largest key, and about how many records it holds.
struct KeySpan
{
    EngineKey first;
    EngineKey last;
    qint64 estimatedCount = 0;
};

// A reader that runs on a thread of its own, on a connection of its own, so that counting and
// indexing a large table never blocks the user-interface thread.
class VESK_DATA_EXPORT EngineTableScanner
{
public:
    virtual ~EngineTableScanner() = default;

    // The exact number of records.
    virtual qint64 count() = 0;
    // Calls visit(position, key) for every record whose zero-based position is a multiple of
    // `every`, in key order; stops early when visit returns false or cancel becomes true.
    virtual void scanKeys(qint64 every, const std::function<bool(qint64, const EngineKey&)>& visit,
                          const std::atomic<bool>& cancel) = 0;
    // scanKeys from a record already visited on: calls visit(position, key) for the records
    // after the one with key afterKey, which stands at afterPosition, whose position lies a
    // multiple of `every` past it (from the first record, as scanKeys, without afterKey). How
    // an index goes on after a deletion moved its anchors. The default walks from the first key.
    virtual void scanKeysFrom(const std::optional<EngineKey>& afterKey, qint64 afterPosition,
                              qint64 every,
                              const std::function<bool(qint64, const EngineKey&)>& visit,
                              const std::atomic<bool>& cancel);
    // The number of records whose key is below `key`: where that key stands, or would stand.
    // The default walks the keys.
    virtual qint64 countBefore(const EngineKey& key);
    // The number of records whose key lies in [first, last]. The default walks the keys.
    virtual qint64 countRange(const EngineKey& first, const EngineKey& last);
    // Makes a count or scan running on another thread return as soon as it can.
    virtual void interrupt() = 0;
};

// One table of an open database. All reads are in key order; positions are zero-based. A key
// given as where to start or end may be a bound rather than a record's key (EngineKey::lowest,
// highest, justBefore, justAfter): it stands where it sorts.
class VESK_DATA_EXPORT EngineTable
{
public:
    virtual ~EngineTable() = default;

    virtual QStringList fieldNames() const = 0;
    virtual bool canModify() const = 0;
    // Why the table cannot be modified, when canModify is false for a reason of the table's
    // own (not the database's), or why its records cannot be written when only canWrite is
    // false; empty otherwise.
    virtual QString readOnlyReason() const { return {}; }
    // What field `index` holds, and whether it must have a value (NOT NULL).
    virtual FieldKind fieldKind(int /*index*/) const { return FieldKind::Any; }
    virtual bool fieldRequired(int /*index*/) const { return false; }

    // Whether records can be changed and added through writeRecord.
    virtual bool canWrite() const { return false; }
    // Writes one record in one transaction with bound values and returns it as stored, with
    // its key. With `seen`, the values change that record, and only if it is still the record
    // seen (same key, same fingerprint where given); without, they make a new record whose
    // other fields take their defaults. On any failure nothing is written and EDatabaseError
    // is raised. The default refuses: the table is read-only.
    virtual EngineRecord writeRecord(const std::optional<RecordSeen>& seen,
                                     const QList<FieldValue>& values);

    // Up to `count` records starting `skip` records after the first record whose key is at
    // least fromKey (or the table's first record), ascending.
    virtual QList<EngineRecord> fetchForward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                             int count) = 0;
    // Up to `count` records going backwards, starting `skip` records before the last record
    // whose key is at most fromKey (or the table's last record); returned in descending order.
    virtual QList<EngineRecord> fetchBackward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                              int count) = 0;
    // The record with this key, if it still exists.
    virtual std::optional<EngineRecord> fetchKey(const EngineKey& key) = 0;
    // The smallest and largest key and an estimate of the count, read without scanning the
    // table; null when the table is empty or the engine cannot tell that cheaply.
    virtual std::optional<KeySpan> keySpan() { return std::nullopt; }
    // The number of records whose key lies in [fromKey, toKey).
    virtual qint64 countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey) = 0;
    // Deletes the records in one transaction: all of them or, on any error, none. Returns the
    // keys that were deleted: a key that no longer existed is left out.
    virtual QList<EngineKey> deleteKeys(const QList<EngineKey>& keys) = 0;
    // Deletes the records in one transaction, and only if every single one of them is still the
    // record seen (same key, same fingerprint where given) and, when seenChangeCounter is given,
    // the table's change counter still has that value. Otherwise nothing is deleted. A range
    // deletes every record in it, with one statement. When `cancel` becomes true (and
    // interrupt() is called) before the end, nothing is deleted either. The default reads the
    // keys of the ranges and deletes by key through deleteKeys.
    virtual DeleteOutcome deleteRecords(const QList<RecordToDelete>& records,
                                        std::optional<qint64> seenChangeCounter,
                                        const std::atomic<bool>& cancel);
    // A number that changes whenever another program committed a change to the file since it
    // was last asked; null when it cannot be told now (the file is locked) or at all. Cheap:
    // it reads no records.
    virtual std::optional<qint64> changeCounter() { return std::nullopt; }
    // Whether changeCounter tells of other programs' changes.
    virtual bool tracksChanges() const { return false; }
    // Whether another program changed the table's columns since it was opened (recreated it
    // with others, added one): its field names and statements are then those of the old table,
    // and it must be opened again. Asked when a change was committed, before reading.
    virtual bool layoutChanged() { return false; }
    // Makes a statement running on another thread stop as soon as it can. Thread-safe.
    virtual void interrupt() {}

    virtual std::unique_ptr<EngineTableScanner> openScanner() = 0;
};

enum class EngineAccess
{
    ReadWrite,
    ReadOnly
};

// An open database file.
class VESK_DATA_EXPORT DataEngine
{
public:
    virtual ~DataEngine() = default;

    // The engine's name as shown in messages, e.g. "SQLite".
    virtual QString engineName() const = 0;
    virtual bool isReadOnly() const = 0;
    // Throws EDatabaseError naming the table when it is missing or cannot be read as a table.
    virtual std::unique_ptr<EngineTable> openTable(const QString& tableName) = 0;
    // openTable, for a table that must follow the file: a table that cannot tell of other
    // programs' changes is watched through the file's modification time.
    std::unique_ptr<EngineTable> openFollowedTable(const QString& tableName);

    // The file's path as the file system's bytes, once opened through openDatabaseFile.
    const QByteArray& filePath() const { return m_filePath; }
    void setFilePath(const QByteArray& path) { m_filePath = path; }

private:
    QByteArray m_filePath;
};

// Opens the database file at path with the engine its content calls for. A missing file is an
// error and never created. Throws EDatabaseError with a message that names the file.
VESK_DATA_EXPORT std::unique_ptr<DataEngine> openDatabaseFile(const QString& path,
                                                              EngineAccess access);

} // namespace Vesk
