/*
 * Wraps an engine table and reopens it by name once the file's stat stamp differs from the one
 * taken at the last open. changeCounter notices the difference, and the next read through
 * current() reloads.
 */
#include "WatchedFileTable.h"

#include <sys/stat.h>

namespace Vesk {

WatchedFileTable::WatchedFileTable(DataEngine* engine, QString tableName, QByteArray nativePath,
                                   std::unique_ptr<EngineTable> table)
    : m_engine(engine), m_name(std::move(tableName)), m_nativePath(std::move(nativePath)),
      m_table(std::move(table)), m_openedFields(m_table->fieldNames()),
      m_stamp(fileStamp(m_nativePath))
{
}

bool WatchedFileTable::layoutChanged()
{
    // The comparison is with the fields first opened, so a changed layout stays reported after
    // later reloads.
    return current().fieldNames() != m_openedFields;
}

QList<EngineRecord> WatchedFileTable::fetchForward(std::optional<qint64> fromKey, qint64 skip,
                                                   int count)
{
    return current().fetchForward(fromKey, skip, count);
}

QList<EngineRecord> WatchedFileTable::fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                                    int count)
{
    return current().fetchBackward(fromKey, skip, count);
}

std::optional<EngineRecord> WatchedFileTable::fetchKey(qint64 key)
{
    return current().fetchKey(key);
}

qint64 WatchedFileTable::countKeys(std::optional<qint64> fromKey, qint64 toKey)
{
    return current().countKeys(fromKey, toKey);
}

QList<qint64> WatchedFileTable::deleteKeys(const QList<qint64>& keys)
{
    // Deletion goes to the table as it is, without reopening first.
    return m_table->deleteKeys(keys);
}

std::unique_ptr<EngineTableScanner> WatchedFileTable::openScanner()
{
    return current().openScanner();
}

std::optional<qint64> WatchedFileTable::changeCounter()
{
    const std::optional<qint64> stamp = fileStamp(m_nativePath);
    // A file that cannot be stat-ed does not mark the table stale, so the contents last loaded
    // remain.
    if (stamp && stamp != m_stamp)
        m_stale = true;
    return stamp;
}

EngineTable& WatchedFileTable::current()
{
    if (m_stale) {
        // Read again as the file is now. Should that fail (the file half written), the error
        // goes to the caller and the next read tries again.
        const std::optional<qint64> stamp = fileStamp(m_nativePath);
        m_table = m_engine->openTable(m_name);
        // The stamp is taken before the open, so a write landing during the open makes the next
        // check differ and reload again.
        m_stamp = stamp;
        m_stale = false;
    }
    return *m_table;
}

std::optional<qint64> WatchedFileTable::fileStamp(const QByteArray& nativePath)
{
    struct stat status = {};
    if (::stat(nativePath.constData(), &status) != 0)
        return std::nullopt;
    const qint64 nanoseconds =
        qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec);
    // Time, size shifted up 40 bits and inode are mixed by XOR; the result is only compared for
    // equality.
    return nanoseconds ^ (qint64(status.st_size) << 40) ^ qint64(status.st_ino);
}

} // namespace Vesk
