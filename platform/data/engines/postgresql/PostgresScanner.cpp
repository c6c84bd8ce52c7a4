/*
 * Counts a table's records and walks its keys in order for the grid, on a connection of its own,
 * which is opened by its first statement. scanKeys reads the keys in chunks that each resume after
 * the last key read, and hands every `every`-th one to the caller. countBefore and countRange
 * count through the key's own comparisons, so they agree with the order the scan sees.
 */
#include "PostgresScanner.h"

namespace Vesk {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

} // namespace

// With the default connect timeout the deadline is 1800 + 10 = 1810 seconds, just longer than the
// count may run.
PostgresScanner::PostgresScanner(const PostgresSettings& settings, const QString& table,
                                 PostgresKey key)
    : m_connection(settings, PostgresConnection::When::AtFirstStatement), m_table(table),
      m_key(std::move(key))
{
    // The count may run as long as its statement timeout; a server that stops answering
    // longer than that is given up too.
    m_connection.setAnswerDeadline(CountTimeoutSeconds + settings.connectTimeoutSeconds());
}

qint64 PostgresScanner::count()
{
    // A count that runs past the timeout gives up: the grid keeps the estimate. Within it,
    // the user's actions cancel it (interrupt) when they need the connection's answer no
    // more.
    const QString doing = QStringLiteral("counting the records");
    // The timeout applies only to the count and is reset afterwards, so the key reads that follow
    // on this connection run without it.
    m_connection.exec(QStringLiteral("SET statement_timeout = '%1s'").arg(CountTimeoutSeconds), {},
                      doing);
    const qint64 count =
        m_connection.exec(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {}, doing)
            .integer(0, 0);
    m_connection.exec(QStringLiteral("RESET statement_timeout"), {}, doing);
    return count;
}

void PostgresScanner::scanKeys(qint64 every,
                               const std::function<bool(qint64, const EngineKey&)>& visit,
                               const std::atomic<bool>& cancel)
{
    // Each chunk starts after the last key read rather than at an offset, so the server never
    // skips rows it has already read. A chunk shorter than Chunk ends the scan.
    constexpr int Chunk = 65536;
    qint64 position = 0;
    std::optional<EngineKey> lastKey;
    while (!cancel) {
        // The limit is $1, so the key's parameters for the resume point start at $2.
        QList<QByteArray> parameters{number(Chunk)};
        QString sql = QStringLiteral("SELECT %1 FROM %2").arg(m_key.columns(), m_table);
        if (lastKey)
            sql += QStringLiteral(" WHERE ") +
                   m_key.compare(QStringLiteral(">"), *lastKey, parameters);
        sql += QStringLiteral(" ORDER BY %1 LIMIT $1").arg(m_key.orderBy());
        const PostgresResult keys =
            m_connection.exec(sql, parameters, QStringLiteral("reading the keys"));
        for (int row = 0; row < keys.rows() && !cancel; ++row, ++position) {
            EngineKey key = m_key.keyOf(keys, row);
            // Checks that each key sorts above the previous one, across chunks too.
            if (lastKey)
                m_key.checkAscending(*lastKey, key, m_table);
            lastKey = std::move(key);
            // E.g. with every = 1000, visit sees positions 0, 1000, 2000, ...; returning false
            // stops the scan.
            if (position % every == 0 && !visit(position, *lastKey))
                return;
        }
        if (keys.rows() < Chunk)
            return;
    }
}

qint64 PostgresScanner::countBefore(const EngineKey& key)
{
    QList<QByteArray> parameters;
    // The count of keys below `key` is that key's position in the scan's order.
    const QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                            .arg(m_table, m_key.compare(QStringLiteral("<"), key, parameters));
    return m_connection.exec(sql, parameters, QStringLiteral("counting the records")).integer(0, 0);
}

qint64 PostgresScanner::countRange(const EngineKey& first, const EngineKey& last)
{
    QList<QByteArray> parameters;
    const QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                            .arg(m_table, m_key.between(first, last, parameters));
    return m_connection.exec(sql, parameters, QStringLiteral("counting the selected records"))
        .integer(0, 0);
}

} // namespace Vesk
