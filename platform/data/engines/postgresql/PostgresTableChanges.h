#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace Vesk {

class PostgresConnection;

// One table's changes as this session sees them: the change counter that tells of other
// sessions' committed changes (PostgresChangeCounter), the server's snapshot at the first
// reading of each counter value (what a view read under it could see), and the transactions
// this session changes the table in, whose own changes the counter then leaves out.
class PostgresTableChanges
{
public:
    // `table` is the table's quoted name.
    PostgresTableChanges(std::shared_ptr<PostgresConnection> connection, QString table);

    // The change counter now.
    qint64 readCounter(const QString& doing);
    // The change counter as EngineTable::changeCounter gives it, polled on the user-interface
    // thread: null for "cannot tell now" when the connection is down (it is not made again
    // here, which could wait for the connect timeout twice a second; the user's next action
    // does that) or the reading fails.
    std::optional<qint64> poll(const QString& doing);
    // The server's snapshot when the counter first read `counter`, if it did.
    std::optional<QByteArray> snapshotAt(qint64 counter) const;
    // The view under `counter` is read again: its snapshot is taken afresh then.
    void forgetSnapshot(qint64 counter);

    // Begins a transaction that changes the table: all of it or nothing, and a row another
    // session holds locked is waited for briefly, then the whole transaction is given up.
    void begin(const QString& doing);
    // The rows of the table the open transaction inserted, updated or deleted, triggers' work
    // included.
    qint64 changesSoFar(const QString& doing);
    // Commits, the transaction's own changes (changesSoFar) left out of the counter from now on.
    void commit(qint64 ownChanges, const QString& doing);
    // Rolls the open transaction back; a connection that is gone has rolled it back itself.
    void rollback();
    // The last commit sent COMMIT and the connection went before its answer came: the server
    // may or may not have committed.
    bool isCommitUnanswered() const;

private:
    std::shared_ptr<PostgresConnection> m_connection;
    QString m_table;
    // The rows this session's own committed changes changed: taken out of the change counter.
    qint64 m_ownChanges = 0;
    bool m_commitSent = false;
    QHash<qint64, QByteArray> m_viewSnapshots;
};

} // namespace Vesk
