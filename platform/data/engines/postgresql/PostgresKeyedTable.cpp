/*
 * Serves a keyed PostgreSQL table to the engine: each read, count and delete is an SQL statement
 * built from the table's quoted name and PostgresKey's SQL pieces, with key values bound as
 * numbered parameters rather than spliced into the text. Pages are found by comparing keys (>= or
 * <= a starting key) and then offsetting from there, while keySpan, endKey and countKeys give the
 * grid the key's ends and positions. Deletes run on the shared connection between BEGIN and COMMIT
 * and are rolled back on any failure. Whole-table work goes through PostgresKeyScanner, which
 * holds its own connection made from the same settings.
 */
#include "PostgresKeyedTable.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresEngine.h"
#include "PostgresValues.h"

#include <QSet>

namespace Vesk {

namespace {

// Bound values go to the server as decimal text, as the limit, offset and chunk size do.
QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// How long the background count may run on the server.
constexpr int CountTimeoutSeconds = 30 * 60;

// A cancelled outcome carries no deleted keys or ranges, because the transaction it reports was
// rolled back.
DeleteOutcome cancelledOutcome()
{
    DeleteOutcome outcome;
    outcome.cancelled = true;
    return outcome;
}

// Walks the whole table by key on a connection of its own, opened at its first statement, so a
// long scan or count leaves the table's connection free for the grid's reads.
class PostgresKeyScanner : public EngineTableScanner
{
public:
    PostgresKeyScanner(const PostgresSettings& settings, const QString& table,
                       const PostgresKey& key)
        : m_connection(settings, PostgresConnection::When::AtFirstStatement), m_table(table),
          m_key(key)
    {
    }

    qint64 count() override
    {
        // A count that runs past the timeout gives up: the grid keeps the estimate. Within it,
        // the user's actions cancel it (interrupt) when they need the connection's answer no
        // more.
        const QString doing = QStringLiteral("counting the records");
        // A SET outside a transaction holds for the whole session, so the timeout is reset after
        // the count to return later statements on this connection to the server's default.
        m_connection.exec(QStringLiteral("SET statement_timeout = '%1s'").arg(CountTimeoutSeconds),
                          {}, doing);
        const qint64 count =
            m_connection.exec(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {}, doing)
                .integer(0, 0);
        m_connection.exec(QStringLiteral("RESET statement_timeout"), {}, doing);
        return count;
    }

    // Keyset paging: each chunk asks for keys greater than the last one read, in key order, so no
    // chunk needs an ever larger OFFSET. `position` counts keys across all chunks and `visit` sees
    // every `every`th one; with every = 1000 it gets positions 0, 1000, 2000 and so on. The scan
    // ends when a chunk comes back shorter than Chunk, when visit returns false, or when cancel is
    // set.
    void scanKeys(qint64 every, const std::function<bool(qint64, const EngineKey&)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        constexpr int Chunk = 65536;
        qint64 position = 0;
        std::optional<EngineKey> lastKey;
        while (!cancel) {
            // The chunk size is $1, so the values that compare binds are numbered after it.
            QList<QByteArray> parameters{number(Chunk)};
            QString sql = QStringLiteral("SELECT %1 FROM %2").arg(m_key.columns(), m_table);
            if (lastKey)
                sql += QStringLiteral(" WHERE ") +
                       m_key.compare(QStringLiteral(">"), *lastKey, parameters);
            sql += QStringLiteral(" ORDER BY %1 LIMIT $1").arg(m_key.orderBy());
            const PostgresResult keys =
                m_connection.exec(sql, parameters, QStringLiteral("reading the keys"));
            // Cancel is also checked per row, so it stops the scan within a chunk, and the outer
            // loop then ends.
            for (int row = 0; row < keys.rows() && !cancel; ++row, ++position) {
                lastKey = m_key.keyOf(keys, row);
                if (position % every == 0 && !visit(position, *lastKey))
                    return;
            }
            if (keys.rows() < Chunk)
                return;
        }
    }

    // The key's position in the table is the number of keys ordered before it, so a key before the
    // first gives zero.
    qint64 countBefore(const EngineKey& key) override
    {
        QList<QByteArray> parameters;
        const QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                                .arg(m_table, m_key.compare(QStringLiteral("<"), key, parameters));
        return m_connection.exec(sql, parameters, QStringLiteral("counting the records"))
            .integer(0, 0);
    }

    // Counts the keys that between bounds from first to last, in a single statement.
    qint64 countRange(const EngineKey& first, const EngineKey& last) override
    {
        QList<QByteArray> parameters;
        const QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                                .arg(m_table, m_key.between(first, last, parameters));
        return m_connection.exec(sql, parameters, QStringLiteral("counting the selected records"))
            .integer(0, 0);
    }

    // Cancels the statement running on the scanner's own connection, such as the long count.
    void interrupt() override { m_connection.cancel(); }

private:
    PostgresConnection m_connection;
    QString m_table;
    PostgresKey m_key;
};

} // namespace

// m_table is the name quoted for SQL, while m_name stays unquoted for messages.
PostgresKeyedTable::PostgresKeyedTable(std::shared_ptr<PostgresConnection> connection,
                                       const QString& name, const QStringList& fields,
                                       PostgresKey key, bool canModify)
    : m_connection(std::move(connection)), m_name(name),
      m_table(PostgresEngine::quoteIdentifier(name)), m_fields(fields), m_key(std::move(key)),
      m_canModify(canModify)
{
}

// Reads from fromKey itself onward in ascending order, passing over `skip` records first; without
// a key it starts at the first record.
QList<EngineRecord> PostgresKeyedTable::fetchForward(const std::optional<EngineKey>& fromKey,
                                                     qint64 skip, int count)
{
    return fetch(QStringLiteral(">="), false, fromKey, skip, count);
}

// Reads from fromKey itself backward in descending order, so the nearest records come first.
QList<EngineRecord> PostgresKeyedTable::fetchBackward(const std::optional<EngineKey>& fromKey,
                                                      qint64 skip, int count)
{
    return fetch(QStringLiteral("<="), true, fromKey, skip, count);
}

// Matches on every key column; a key whose record another session has deleted meanwhile reads as
// null.
std::optional<EngineRecord> PostgresKeyedTable::fetchKey(const EngineKey& key)
{
    QList<QByteArray> parameters;
    const QString sql =
        select() + QStringLiteral(" WHERE ") + m_key.compare(QStringLiteral("="), key, parameters);
    const PostgresResult result = m_connection->exec(sql, parameters, reading());
    if (result.rows() == 0)
        return std::nullopt;
    return record(result, 0);
}

std::optional<KeySpan> PostgresKeyedTable::keySpan()
{
    // The key's ends come from its index; the planner's estimate from the statistics (-1 for
    // a table never analysed or vacuumed).
    const std::optional<EngineKey> first = endKey(false);
    if (!first)
        return std::nullopt;
    const std::optional<EngineKey> last = endKey(true);
    if (!last)
        return std::nullopt;
    const PostgresResult result = m_connection->exec(
        QStringLiteral("SELECT reltuples::bigint FROM pg_class WHERE oid = $1::regclass"),
        {m_table.toUtf8()}, reading());
    // No row means the name stands for no relation now; a null reltuples is read as -1, the same
    // as a table that was never analysed.
    const qint64 estimate = result.rows() == 0 || result.isNull(0, 0) ? -1 : result.integer(0, 0);
    KeySpan span{*first, *last, estimate};
    if (estimate > 0)
        return span;
    // Without statistics, only integers tell how many keys lie between the ends.
    if (!m_key.isOneInteger())
        return std::nullopt;
    // With one integer key whose ends are 10 and 19, the count is 19 - 10 + 1 = 10, the most keys
    // that can lie between them; gaps in the keys make it an overestimate.
    span.estimatedCount = last->integer() - first->integer() + 1;
    return span;
}

// Ascending order with LIMIT 1 gives the first key and descending order (last = true) gives the
// last; the result is null for an empty table.
std::optional<EngineKey> PostgresKeyedTable::endKey(bool last)
{
    const PostgresResult result =
        m_connection->exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT 1")
                               .arg(m_key.columns(), m_table, m_key.orderBy(last)),
                           {}, reading());
    if (result.rows() == 0)
        return std::nullopt;
    return m_key.keyOf(result, 0);
}

// Counts keys from fromKey (included) up to toKey (excluded), or from the start without fromKey.
// Both comparisons add to one parameter list, so the second one's values are numbered after the
// first's.
qint64 PostgresKeyedTable::countKeys(const std::optional<EngineKey>& fromKey,
                                     const EngineKey& toKey)
{
    QList<QByteArray> parameters;
    QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                      .arg(m_table, m_key.compare(QStringLiteral("<"), toKey, parameters));
    if (fromKey)
        sql += QStringLiteral(" AND ") + m_key.compare(QStringLiteral(">="), *fromKey, parameters);
    return m_connection->exec(sql, parameters, reading()).integer(0, 0);
}

// Checked before BEGIN, so a read-only table never opens a transaction.
void PostgresKeyedTable::checkModifiable() const
{
    if (!m_canModify)
        throw EDatabaseError(
            QStringLiteral("The table \"%1\" on %2 is read-only; nothing was deleted.")
                .arg(m_name, m_connection->describe()));
}

QList<EngineKey> PostgresKeyedTable::deleteKeys(const QList<EngineKey>& keys)
{
    checkModifiable();
    const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
    // SET LOCAL lasts only until the transaction ends, so it must come after BEGIN, and the
    // connection's own setting returns once the transaction is committed or rolled back.
    m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
    try {
        // A row another session holds locked is waited for briefly, then the whole delete is
        // given up: all of it or nothing.
        m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
        // Keys that another session had already deleted are left out of the returned list.
        const QList<EngineKey> deleted = deleteSingles(keys, doing);
        m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
        return deleted;
    } catch (...) {
        rollback();
        throw;
    }
}

DeleteOutcome PostgresKeyedTable::deleteRecords(const QList<RecordToDelete>& records,
                                                std::optional<qint64>,
                                                const std::atomic<bool>& cancel)
{
    checkModifiable();
    const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
    // The single keys are gathered so that one DELETE removes them all; the ranges follow with one
    // statement each.
    QList<EngineKey> keys;
    for (const RecordToDelete& record : records) {
        if (!record.isRange())
            keys.append(record.key);
    }
    DeleteOutcome outcome;
    m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
    try {
        // A row another session holds locked is waited for briefly, then the whole delete is
        // given up: all of it or nothing.
        m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
        if (!keys.isEmpty())
            outcome.deleted = deleteSingles(keys, doing);
        // One statement per range, which counts what it deleted.
        for (const RecordToDelete& record : records) {
            // Cancel is checked only between range statements; a statement that is already running
            // is cancelled through interrupt.
            if (cancel)
                break;
            if (!record.isRange())
                continue;
            QList<QByteArray> parameters;
            const QString sql =
                QStringLiteral("WITH gone AS (DELETE FROM %1 WHERE %2 RETURNING 1) "
                               "SELECT count(*) FROM gone")
                    .arg(m_table, m_key.between(record.key, *record.lastKey, parameters));
            const qint64 count = m_connection->exec(sql, parameters, doing).integer(0, 0);
            // Each range reports how many rows its statement removed, counted over the RETURNING
            // rows.
            outcome.deletedRanges.append({record.key, *record.lastKey, count});
        }
        // A cancelled delete keeps nothing: the single keys that were already deleted are rolled
        // back along with the ranges.
        if (cancel) {
            rollback();
            return cancelledOutcome();
        }
        m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
        return outcome;
    } catch (...) {
        rollback();
        // An error that comes while cancel is set is reported as a cancel rather than thrown,
        // since the transaction is rolled back either way.
        if (cancel)
            return cancelledOutcome();
        throw;
    }
}

// Cancels the statement running on the shared connection, which can end a delete's transaction in
// an error that deleteRecords then rolls back.
void PostgresKeyedTable::interrupt()
{
    m_connection->cancel();
}

// The scanner's connection is separate from m_connection and is made from the same settings.
std::unique_ptr<EngineTableScanner> PostgresKeyedTable::openScanner()
{
    // The scanner connects on its own thread, so the user never waits for that here.
    return std::make_unique<PostgresKeyScanner>(m_connection->settingsForAnotherConnection(),
                                                m_table, m_key);
}

// One DELETE removes all the keys and returns their key columns, so the keys actually removed are
// read back through keyOf. That set filters the given list and keeps its order: for keys A, B and
// C where B was already gone, the result is A, C. A key given twice comes back twice if it was
// present.
QList<EngineKey> PostgresKeyedTable::deleteSingles(const QList<EngineKey>& keys,
                                                   const QString& doing)
{
    // Inside the open transaction; returns the keys that were there, in the order given.
    QList<QByteArray> parameters;
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 RETURNING %3")
                            .arg(m_table, m_key.among(keys, parameters), m_key.columns());
    const PostgresResult removed = m_connection->exec(sql, parameters, doing);
    QSet<EngineKey> gone;
    for (int row = 0; row < removed.rows(); ++row)
        gone.insert(m_key.keyOf(removed, row));
    QList<EngineKey> deleted;
    for (const EngineKey& key : keys) {
        if (gone.contains(key))
            deleted.append(key);
    }
    return deleted;
}

QString PostgresKeyedTable::reading() const
{
    return QStringLiteral("reading table \"%1\"").arg(m_name);
}

// The key columns come first, then every column of the table, so record reads the key from the
// first m_key.size() columns and the fields from the rest.
QString PostgresKeyedTable::select() const
{
    return QStringLiteral("SELECT %1, * FROM %2").arg(m_key.columns(), m_table);
}

void PostgresKeyedTable::rollback()
{
    try {
        m_connection->exec(QStringLiteral("ROLLBACK"), {}, QStringLiteral("rolling back"));
    } catch (const EDatabaseError&) {
        // The connection is gone: the server has rolled the transaction back itself.
    }
}

// The values skip the leading key columns: with a two-column key and a result of seven columns,
// the values hold columns 2 to 6.
EngineRecord PostgresKeyedTable::record(const PostgresResult& result, int row) const
{
    EngineRecord record;
    record.key = m_key.keyOf(result, row);
    record.values.reserve(result.columns() - m_key.size());
    for (int column = m_key.size(); column < result.columns(); ++column)
        record.values.append(postgresValue(result, row, column));
    return record;
}

QList<EngineRecord> PostgresKeyedTable::fetch(const QString& comparison, bool descending,
                                              const std::optional<EngineKey>& fromKey, qint64 skip,
                                              int count)
{
    QList<EngineRecord> records;
    // A count of zero or less reads nothing and sends no statement.
    if (count <= 0)
        return records;
    QString sql = select();
    // The limit and offset are $1 and $2, so the key values that compare binds are numbered from
    // $3.
    QList<QByteArray> parameters{number(count), number(skip)};
    if (fromKey)
        sql += QStringLiteral(" WHERE ") + m_key.compare(comparison, *fromKey, parameters);
    sql += QStringLiteral(" ORDER BY %1 LIMIT $1 OFFSET $2").arg(m_key.orderBy(descending));
    const PostgresResult result = m_connection->exec(sql, parameters, reading());
    records.reserve(result.rows());
    for (int row = 0; row < result.rows(); ++row)
        records.append(record(result, row));
    return records;
}

} // namespace Vesk
