#include "PostgresTableChanges.h"

#include "Exception.h"
#include "PostgresChangeCounter.h"
#include "PostgresConnection.h"

namespace Vesk {

PostgresTableChanges::PostgresTableChanges(std::shared_ptr<PostgresConnection> connection,
                                           QString table)
    : m_connection(std::move(connection)), m_table(std::move(table))
{
}

qint64 PostgresTableChanges::readCounter(const QString& doing)
{
    const PostgresResult result =
        m_connection->exec(QStringLiteral("SELECT %1, txid_current_snapshot() FROM pg_class c "
                                          "WHERE c.oid = to_regclass($1)")
                               .arg(PostgresChangeCounter::partsOf(QStringLiteral("c"))),
                           {m_table.toUtf8()}, doing);
    if (result.rows() == 0)
        return PostgresChangeCounter::Gone;
    const qint64 counter = PostgresChangeCounter::fromParts(result, 0, m_ownChanges);
    // The first time a value is read is the earliest a view with it can have been read.
    if (!m_viewSnapshots.contains(counter)) {
        if (m_viewSnapshots.size() >= 64)
            m_viewSnapshots.clear();
        m_viewSnapshots.insert(counter, result.text(0, 3));
    }
    return counter;
}

std::optional<qint64> PostgresTableChanges::poll(const QString& doing)
{
    if (!m_connection->isUsable())
        return std::nullopt;
    try {
        return readCounter(doing);
    } catch (const EDatabaseError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> PostgresTableChanges::snapshotAt(qint64 counter) const
{
    const auto found = m_viewSnapshots.constFind(counter);
    return found == m_viewSnapshots.cend() ? std::nullopt : std::optional(*found);
}

void PostgresTableChanges::forgetSnapshot(qint64 counter)
{
    m_viewSnapshots.remove(counter);
}

void PostgresTableChanges::begin(const QString& doing)
{
    m_commitSent = false;
    m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
    try {
        m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
    } catch (...) {
        rollback();
        throw;
    }
}

qint64 PostgresTableChanges::changesSoFar(const QString& doing)
{
    return m_connection
        ->exec(QStringLiteral("SELECT pg_stat_get_xact_tuples_inserted(c.oid) + "
                              "pg_stat_get_xact_tuples_updated(c.oid) + "
                              "pg_stat_get_xact_tuples_deleted(c.oid) FROM pg_class c "
                              "WHERE c.oid = to_regclass($1)"),
               {m_table.toUtf8()}, doing)
        .integer(0, 0);
}

void PostgresTableChanges::commit(qint64 ownChanges, const QString& doing)
{
    // This session's statistics reach the shared ones as the transaction ends, so that the
    // counter, which leaves them out, stays put. Servers before 15 send them a moment later
    // on their own: the counter moves once, and the grid reads the view again.
    if (m_connection->serverVersion() >= 150000)
        m_connection->exec(QStringLiteral("SELECT pg_stat_force_next_flush()"), {}, doing);
    m_commitSent = true;
    m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
    m_commitSent = false;
    m_ownChanges += ownChanges;
}

bool PostgresTableChanges::isCommitUnanswered() const
{
    return m_commitSent && !m_connection->isUsable();
}

void PostgresTableChanges::rollback()
{
    try {
        m_connection->exec(QStringLiteral("ROLLBACK"), {}, QStringLiteral("rolling back"));
    } catch (const EDatabaseError&) {
        // The connection is gone: the server has rolled the transaction back itself.
    }
}

} // namespace Vesk
