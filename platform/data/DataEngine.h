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
    virtual void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                          const std::atomic<bool>& cancel) = 0;
    // Makes a count or scan running on another thread return as soon as it can.
    virtual void interrupt() = 0;
};

// One table of an open database. All reads are in key order; positions are zero-based.
class VESK_DATA_EXPORT EngineTable
{
public:
    virtual ~EngineTable() = default;

    virtual QStringList fieldNames() const = 0;
    virtual bool canModify() const = 0;

    // Up to `count` records starting `skip` records after the first record whose key is at
    // least fromKey (or the table's first record), ascending.
    virtual QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip,
                                             int count) = 0;
    // Up to `count` records going backwards, starting `skip` records before the last record
    // whose key is at most fromKey (or the table's last record); returned in descending order.
    virtual QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                              int count) = 0;
    // The record with this key, if it still exists.
    virtual std::optional<EngineRecord> fetchKey(qint64 key) = 0;
    // The number of records whose key lies in [fromKey, toKey).
    virtual qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) = 0;
    // Deletes the records in one transaction: all of them or, on any error, none. Returns the
    // keys that were deleted: a key that no longer existed is left out.
    virtual QList<qint64> deleteKeys(const QList<qint64>& keys) = 0;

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
};

// Opens the database file at path with the engine its content calls for. A missing file is an
// error and never created. Throws EDatabaseError with a message that names the file.
VESK_DATA_EXPORT std::unique_ptr<DataEngine> openDatabaseFile(const QString& path,
                                                              EngineAccess access);

} // namespace Vesk
