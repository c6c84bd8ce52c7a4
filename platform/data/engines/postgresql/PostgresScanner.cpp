#include "PostgresScanner.h"

namespace Vesk {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

} // namespace

PostgresScanner::PostgresScanner(const PostgresSettings& settings, const QString& table,
                                 const QString& key)
    : m_connection(settings, PostgresConnection::When::AtFirstStatement), m_table(table), m_key(key)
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
    m_connection.exec(QStringLiteral("SET statement_timeout = '%1s'").arg(CountTimeoutSeconds), {},
                      doing);
    const qint64 count =
        m_connection.exec(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {}, doing)
            .integer(0, 0);
    m_connection.exec(QStringLiteral("RESET statement_timeout"), {}, doing);
    return count;
}

void PostgresScanner::scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                               const std::atomic<bool>& cancel)
{
    constexpr int Chunk = 65536;
    const QString first =
        QStringLiteral("SELECT %2 FROM %1 ORDER BY %2 LIMIT $1").arg(m_table, m_key);
    const QString next =
        QStringLiteral("SELECT %2 FROM %1 WHERE %2 > $2 ORDER BY %2 LIMIT $1").arg(m_table, m_key);
    qint64 position = 0;
    std::optional<qint64> lastKey;
    while (!cancel) {
        QList<QByteArray> parameters{number(Chunk)};
        if (lastKey)
            parameters.append(number(*lastKey));
        const PostgresResult keys = m_connection.exec(lastKey ? next : first, parameters,
                                                      QStringLiteral("reading the keys"));
        for (int row = 0; row < keys.rows() && !cancel; ++row, ++position) {
            lastKey = keys.integer(row, 0);
            if (position % every == 0 && !visit(position, *lastKey))
                return;
        }
        if (keys.rows() < Chunk)
            return;
    }
}

qint64 PostgresScanner::countRange(qint64 first, qint64 last)
{
    return m_connection
        .exec(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 BETWEEN $1 AND $2")
                  .arg(m_table, m_key),
              {number(first), number(last)}, QStringLiteral("counting the selected records"))
        .integer(0, 0);
}

} // namespace Vesk
