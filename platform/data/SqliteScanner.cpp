/*
 * Counts and walks a table's keys over a read-only connection of its own. Every SQL text goes
 * through statement(), which prepares it once and keeps it in m_statements under its text; each
 * use binds its values with bindAll and is reset by ResetOnExit afterwards. Each count and walk
 * first calls checkSameFile, which stops when the path now names a different file from the one the
 * table was opened on. Walks read the keys in chunks ordered by the key, and each chunk starts
 * after the last key of the one before.
 */
#include "SqliteScanner.h"

namespace Vesk::SqliteDetail {

SqliteScanner::SqliteScanner(const QByteArray& path, std::optional<FileIdentity> opened,
                             const QString& table, SqliteKey key)
    : m_connection(path, SQLITE_OPEN_READONLY), m_opened(opened), m_table(table),
      m_key(std::move(key))
{
    // The count and the first keys' read, prepared while the table opens, as the rest of it.
    statement(QStringLiteral("SELECT count(*) FROM %1").arg(m_table),
              QStringLiteral("counting the records"));
    // `values` is thrown away: keysAfter is called only for its text, which is the same text
    // scanKeysFrom asks for when there is no last key, so that statement is found already
    // prepared.
    QList<QVariant> values;
    statement(keysAfter(std::nullopt, values), QStringLiteral("reading the record keys"));
}

Statement& SqliteScanner::statement(const QString& sql, const QString& doing)
{
    // operator[] inserts an empty pointer for a new text; if preparing throws, the entry stays
    // empty and the next call prepares it again.
    std::unique_ptr<Statement>& kept = m_statements[sql];
    if (!kept)
        kept = std::make_unique<Statement>(m_connection, sql, doing);
    return *kept;
}

QString SqliteScanner::keysAfter(const std::optional<EngineKey>& lastKey,
                                 QList<QVariant>& values) const
{
    // The chunk's size is ?1, the key's values follow.
    values.append(qint64(0));
    const QString after =
        lastKey ? QStringLiteral(" WHERE ") + m_key.compare(QStringLiteral(">"), *lastKey, values)
                : QString();
    // The text depends only on whether there is a last key and on the comparison compare builds,
    // so successive chunks keep finding the same cached statement.
    return QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT ?1")
        .arg(m_key.columns(), m_table, after, m_key.orderBy());
}

qint64 SqliteScanner::countWhere(const QString& condition, const QList<QVariant>& values,
                                 const QString& doing)
{
    checkSameFile();
    Statement& count = statement(
        QStringLiteral("SELECT count(*) FROM %1%2")
            .arg(m_table, condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition),
        doing);
    // The return expression reads the count before the guard's destructor resets the statement.
    ResetOnExit guard{count};
    bindAll(count, values);
    // count(*) always yields exactly one row, so step's result is not checked.
    count.step(doing);
    return sqlite3_column_int64(count.handle(), 0);
}

qint64 SqliteScanner::count()
{
    // Without a condition: SQLite counts the b-tree's entries without reading the rows.
    return countWhere(QString(), {}, QStringLiteral("counting the records"));
}

qint64 SqliteScanner::countBefore(const EngineKey& key)
{
    QList<QVariant> values;
    // The number of keys that sort before `key` is that key's position in the walk order.
    const QString condition = m_key.compare(QStringLiteral("<"), key, values);
    return countWhere(condition, values, QStringLiteral("counting the records"));
}

qint64 SqliteScanner::countRange(const EngineKey& first, const EngineKey& last)
{
    QList<QVariant> values;
    const QString condition = m_key.between(first, last, values);
    return countWhere(condition, values, QStringLiteral("counting the selected records"));
}

void SqliteScanner::scanKeys(qint64 every,
                             const std::function<bool(qint64, const EngineKey&)>& visit,
                             const std::atomic<bool>& cancel)
{
    scanKeysFrom(std::nullopt, 0, every, visit, cancel);
}

void SqliteScanner::scanKeysFrom(const std::optional<EngineKey>& afterKey, qint64 afterPosition,
                                 qint64 every,
                                 const std::function<bool(qint64, const EngineKey&)>& visit,
                                 const std::atomic<bool>& cancel)
{
    // Read in chunks, each its own statement, so that the read lock is let go between them and
    // other programs can write meanwhile.
    checkSameFile();
    constexpr int Chunk = 65536;
    const QString doing = QStringLiteral("reading the record keys");
    // From the first record on, the first one is visited; after a known one, the one `every`
    // records past it.
    qint64 position = afterKey ? afterPosition + 1 : 0;
    const qint64 origin = afterKey ? afterPosition : 0;
    std::optional<EngineKey> lastKey = afterKey;
    while (!cancel) {
        QList<QVariant> values;
        Statement& keys = statement(keysAfter(lastKey, values), doing);
        // The real limit replaces the 0 that keysAfter put first.
        values[0] = qint64(Chunk);
        ResetOnExit guard{keys};
        bindAll(keys, values);
        int rows = 0;
        while (!cancel && keys.step(doing)) {
            lastKey = m_key.keyOf(keys.handle());
            // A visit that returns false ends the walk; cancel is checked before each row and each
            // chunk.
            if ((position - origin) % every == 0 && !visit(position, *lastKey))
                return;
            ++position;
            ++rows;
        }
        // A short chunk means the table has run out. A full one means more may follow, so the loop
        // goes on from lastKey; when the count of keys is an exact multiple of Chunk, one further
        // empty read ends the walk.
        if (rows < Chunk)
            return;
    }
}

void SqliteScanner::interrupt()
{
    // sqlite3_interrupt may be called from another thread; a step that is running then fails, and
    // step reports it by throwing through fail.
    sqlite3_interrupt(m_connection.handle());
}

void SqliteScanner::checkSameFile() const
{
    // When the file could not be identified at opening, m_opened is empty and no check is made.
    if (m_opened && m_connection.identity() != m_opened)
        throw EDatabaseError(QStringLiteral("The database file \"%1\" was replaced by another "
                                            "file since it was opened; what is shown is the file "
                                            "as it was. Open it again to see the new one.")
                                 .arg(m_connection.path()));
}

} // namespace Vesk::SqliteDetail
