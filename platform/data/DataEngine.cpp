/*
 * Supplies the default behaviour that engine tables and scanners share, and picks the engine for a
 * file. A record's fingerprint hashes its values so that a record read earlier can be recognised
 * later. The scanner defaults build positioned walks and counts on top of each engine's own
 * scanKeys by visiting every key. The table default deletes ranges by first reading their keys
 * page by page through fetchForward and then removing every collected key with one deleteKeys
 * call. openDatabaseFile probes the file's first bytes to choose the SQLite or Jet engine, and
 * openFollowedTable wraps tables that cannot report outside changes.
 */
#include "DataEngine.h"

#include "DatabaseFile.h"
#include "Exception.h"
#include "JetEngine.h"
#include "SqliteEngine.h"
#include "WatchedFileTable.h"

#include <QSet>

namespace Vesk {

quint64 EngineRecord::fingerprint() const
{
    // FNV-1a over each value's type and bytes.
    quint64 hash = 14695981039346656037ull;
    const auto mix = [&hash](const void* data, qsizetype size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (qsizetype i = 0; i < size; ++i) {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
    };
    for (const QVariant& value : values) {
        // A null value mixes type 0. Every value mixes its type id before its bytes, so a null, an
        // empty string and an empty byte array all hash differently.
        const int type = value.isNull() ? 0 : value.metaType().id();
        mix(&type, sizeof type);
        switch (type) {
        case 0:
            break;
        case QMetaType::QString: {
            const QString text = value.toString();
            // The size is in bytes: a 3-character string mixes 6 bytes, two per UTF-16 unit.
            mix(text.constData(), text.size() * qsizetype(sizeof(QChar)));
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            mix(bytes.constData(), bytes.size());
            break;
        }
        case QMetaType::Double: {
            const double number = value.toDouble();
            mix(&number, sizeof number);
            break;
        }
        // Any other type is hashed through toLongLong, so two values of such a type that convert
        // to the same integer give the same fingerprint.
        default: {
            const qint64 number = value.toLongLong();
            mix(&number, sizeof number);
            break;
        }
        }
    }
    return hash;
}

void EngineTableScanner::scanKeysFrom(std::optional<qint64> afterKey, qint64 afterPosition,
                                      qint64 every,
                                      const std::function<bool(qint64, qint64)>& visit,
                                      const std::atomic<bool>& cancel)
{
    if (!afterKey) {
        scanKeys(every, visit, cancel);
        return;
    }
    // Positions are counted on from the anchor, which itself is never visited.
    qint64 position = afterPosition;
    scanKeys(
        1,
        [&](qint64, qint64 key) {
            // The walk always starts at the first key, so keys up to the anchor are passed over
            // without counting.
            if (key <= *afterKey)
                return true;
            ++position;
            // With afterPosition 100 and every 50, the first key past the anchor gets position 101
            // and is skipped, and the one at 150 is visited. Whatever visit returns there decides
            // whether the walk goes on.
            return (position - afterPosition) % every != 0 || visit(position, key);
        },
        cancel);
}

qint64 EngineTableScanner::countBefore(qint64 key)
{
    qint64 before = 0;
    // These counts take no cancel flag, so the walk gets one that stays false.
    const std::atomic<bool> never{false};
    scanKeys(
        1,
        [&](qint64, qint64 visited) {
            // Keys come in order, so the first key at or above `key` ends the walk.
            if (visited >= key)
                return false;
            ++before;
            return true;
        },
        never);
    return before;
}

qint64 EngineTableScanner::countRange(qint64 first, qint64 last)
{
    qint64 inside = 0;
    const std::atomic<bool> never{false};
    scanKeys(
        1,
        [&](qint64, qint64 visited) {
            // Past `last` nothing more can count, so the walk stops; keys below `first` are walked
            // over but not counted.
            if (visited > last)
                return false;
            if (visited >= first)
                ++inside;
            return true;
        },
        never);
    return inside;
}

DeleteOutcome EngineTable::deleteRecords(const QList<RecordToDelete>& records,
                                         std::optional<qint64>, const std::atomic<bool>& cancel)
{
    // How many records each fetchForward call reads while collecting a range's keys.
    constexpr int Page = 1024;
    QList<qint64> keys;
    keys.reserve(records.size());
    // The keys of a range, read page by page, to delete them one by one with the rest.
    QList<std::pair<DeletedRange, QList<qint64>>> ranges;
    for (const RecordToDelete& record : records) {
        if (!record.isRange()) {
            keys.append(record.key);
            continue;
        }
        QList<qint64> inRange;
        std::optional<qint64> from = record.key;
        // The loop ends on a short page, on a page that reaches past lastKey, or on cancel.
        while (from && !cancel) {
            const QList<EngineRecord> page = fetchForward(from, 0, Page);
            from.reset();
            for (const EngineRecord& found : page) {
                if (found.key > *record.lastKey)
                    break;
                inRange.append(found.key);
            }
            // A full page that ends below lastKey may have more keys after it. For range [1,
            // 5000], a first page of keys 1 to 1024 resumes at 1025.
            if (page.size() == Page && page.back().key < *record.lastKey)
                from = page.back().key + 1;
        }
        // The count stays 0 here and is filled in once deleteKeys reports what it removed.
        ranges.append({DeletedRange{record.key, *record.lastKey, 0}, inRange});
        keys.append(inRange);
    }
    DeleteOutcome outcome;
    // Cancel is checked after every key has been read and before anything is deleted, so a
    // cancelled deletion removes nothing.
    if (cancel) {
        outcome.cancelled = true;
        return outcome;
    }
    // Single keys and range keys go together in one call, which reports only the keys that still
    // existed.
    const QList<qint64> deleted = deleteKeys(keys);
    const QSet<qint64> gone(deleted.begin(), deleted.end());
    for (const RecordToDelete& record : records) {
        // A single record is reported only if deleteKeys actually removed it.
        if (!record.isRange() && gone.contains(record.key))
            outcome.deleted.append(record.key);
    }
    for (auto& [range, inRange] : ranges) {
        for (qint64 key : inRange)
            range.count += gone.contains(key) ? 1 : 0;
        outcome.deletedRanges.append(range);
    }
    return outcome;
}

EngineRecord EngineTable::writeRecord(const std::optional<RecordSeen>&, const QList<FieldValue>&)
{
    // Thrown whatever the arguments are, so callers must check canWrite first.
    throw EDatabaseError(QStringLiteral("The database is read-only: records of this table "
                                        "cannot be changed or added; nothing was written."));
}

std::unique_ptr<EngineTable> DataEngine::openFollowedTable(const QString& tableName)
{
    std::unique_ptr<EngineTable> table = openTable(tableName);
    // A reader that loads the table whole is told of changes by the file's modification time.
    if (!table->tracksChanges() && !m_filePath.isEmpty())
        return std::make_unique<WatchedFileTable>(this, tableName, m_filePath, std::move(table));
    return table;
}

std::unique_ptr<DataEngine> openDatabaseFile(const QString& path, EngineAccess access)
{
    const DatabaseFile file = DatabaseFile::probe(path);
    if (SqliteEngine::recognizes(file.header)) {
        // The file is opened read-write only when that was asked for and probe found it writable;
        // otherwise it is opened read-only.
        const bool writable = access == EngineAccess::ReadWrite && file.writable;
        // The engine opens the file again later (its tables count records on connections of
        // their own), so it gets the absolute path: a relative path must keep naming this
        // file when the current directory changes meanwhile.
        return std::make_unique<SqliteEngine>(file.nativePath, writable ? EngineAccess::ReadWrite
                                                                        : EngineAccess::ReadOnly);
    }
    // An Access file is always opened read-only, whatever access was asked for.
    if (JetEngine::recognizes(file.header)) {
        auto engine = std::make_unique<JetEngine>(file.nativePath);
        // In this function only the Jet branch sets the path, which lets openFollowedTable watch
        // the file of a Jet table.
        engine->setFilePath(file.nativePath);
        return engine;
    }
    // Reached when neither engine recognises the header, including a file shorter than either
    // engine's signature.
    throw EDatabaseError(
        QStringLiteral("\"%1\" is not a database file that this program can open.").arg(path));
}

} // namespace Vesk
