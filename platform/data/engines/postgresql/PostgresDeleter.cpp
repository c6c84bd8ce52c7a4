#include "PostgresDeleter.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresTableChanges.h"
#include "PostgresValues.h"

#include <algorithm>

namespace Vesk {

namespace {

DeleteOutcome cancelled()
{
    DeleteOutcome outcome;
    outcome.cancelled = true;
    return outcome;
}

} // namespace

PostgresDeleter::PostgresDeleter(std::shared_ptr<PostgresConnection> connection, QString name,
                                 PostgresKey key, PostgresTableChanges& changes)
    : m_connection(std::move(connection)), m_name(std::move(name)),
      m_table(postgresIdentifier(m_name)), m_key(std::move(key)), m_changes(changes)
{
}

QString PostgresDeleter::doing() const
{
    return QStringLiteral("deleting records from table \"%1\"").arg(m_name);
}

QList<EngineKey> PostgresDeleter::deleteKeys(const QList<EngineKey>& keys)
{
    const QString doing = this->doing();
    const PostgresConnection::WithoutAnswerDeadline unbounded(*m_connection);
    m_changes.begin(doing);
    try {
        const QHash<EngineKey, quint64> gone = deleteSingles(keys, doing);
        QList<EngineKey> deleted;
        for (const EngineKey& key : keys) {
            if (gone.contains(key))
                deleted.append(key);
        }
        m_changes.commit(m_changes.changesSoFar(doing), doing);
        return deleted;
    } catch (...) {
        m_changes.rollback();
        throw;
    }
}

DeleteOutcome PostgresDeleter::deleteRecords(const QList<RecordToDelete>& records,
                                             std::optional<qint64> seenChangeCounter,
                                             const std::atomic<bool>& cancel)
{
    const QString doing = this->doing();
    // Runs off the user-interface thread and may take long; Cancel ends it (interrupt).
    const PostgresConnection::WithoutAnswerDeadline unbounded(*m_connection);
    m_changes.begin(doing);
    try {
        DeleteOutcome outcome;
        outcome.changed = !isUnchangedForRanges(records, seenChangeCounter, doing);
        if (!outcome.changed && !cancel)
            deleteChecked(records, seenChangeCounter, cancel, doing, outcome);
        if (outcome.changed || cancel) {
            m_changes.rollback();
            return outcome.changed ? outcome : cancelled();
        }
        const qint64 ownChanges = m_changes.changesSoFar(doing);
        qint64 asked = outcome.deleted.size();
        for (const DeletedRange& range : outcome.deletedRanges)
            asked += range.count;
        outcome.changedOthers = ownChanges > asked;
        m_changes.commit(ownChanges, doing);
        return outcome;
    } catch (const EDatabaseError& error) {
        // A COMMIT sent and never answered may have been carried out: neither "nothing was
        // deleted" nor "cancelled" would be sure.
        if (m_changes.isCommitUnanswered())
            throw EDatabaseError(QStringLiteral("%1 Whether the records were deleted is not "
                                                "known: the view shows what the table holds "
                                                "once the server answers again.")
                                     .arg(error.Message()));
        m_changes.rollback();
        if (cancel)
            return cancelled();
        throw;
    } catch (...) {
        m_changes.rollback();
        if (cancel)
            return cancelled();
        throw;
    }
}

// Inside the open transaction, before anything is deleted: when ranges are to go, whether
// the table is unchanged since it was read, as a range deletes what is in it now.
bool PostgresDeleter::isUnchangedForRanges(const QList<RecordToDelete>& records,
                                           std::optional<qint64> seenChangeCounter,
                                           const QString& doing)
{
    const bool ranges = std::any_of(records.begin(), records.end(),
                                    [](const RecordToDelete& r) { return r.isRange(); });
    // Without the counter of what was read (the connection was down at that instant),
    // nothing tells what a range held when it was seen: refused as changed, and the
    // refresh that follows reads the counter again.
    return !ranges || (seenChangeCounter && m_changes.snapshotAt(*seenChangeCounter) &&
                       m_changes.readCounter(doing) == *seenChangeCounter);
}

// The single records with one statement, which returns what each deleted row held: a
// record gone, or not the one seen (a key another session freed and gave to a new record),
// makes the outcome changed and is named stale; the caller then rolls back. Each range
// then goes with one statement that counts what it deleted.
void PostgresDeleter::deleteChecked(const QList<RecordToDelete>& records,
                                    std::optional<qint64> seenChangeCounter,
                                    const std::atomic<bool>& cancel, const QString& doing,
                                    DeleteOutcome& outcome)
{
    QList<EngineKey> keys;
    for (const RecordToDelete& record : records) {
        if (!record.isRange())
            keys.append(record.key);
    }
    if (!keys.isEmpty()) {
        const QHash<EngineKey, quint64> fingerprints = deleteSingles(keys, doing);
        for (const RecordToDelete& wanted : records) {
            if (wanted.isRange())
                continue;
            const auto found = fingerprints.constFind(wanted.key);
            if (found == fingerprints.cend() ||
                (wanted.fingerprint && *found != *wanted.fingerprint))
                outcome.stale.append(wanted.key);
            else
                outcome.deleted.append(wanted.key);
        }
        if (!outcome.stale.isEmpty()) {
            outcome.changed = true;
            outcome.deleted.clear();
            return;
        }
    }
    // The statistics behind the change counter may lag: a range also refuses any row
    // that the view's snapshot could not see, one written by a transaction that had not
    // committed when the view was read. A row's xmin is 32 bits; counted back from this
    // transaction's own 64-bit id by its age it is whole again (a frozen row's age is the
    // largest, which makes it old, as it is).
    std::optional<QList<QByteArray>> view;
    for (const RecordToDelete& record : records) {
        if (cancel || outcome.changed)
            return;
        if (!record.isRange())
            continue;
        if (!view)
            view = snapshotOfTheView(seenChangeCounter.value_or(0), doing);
        QList<QByteArray> parameters;
        const QString inRange = m_key.between(record.key, *record.lastKey, parameters);
        const qsizetype snapshot = parameters.size() + 1;
        parameters += *view;
        const QString deleteRange =
            QStringLiteral("WITH gone AS (DELETE FROM %1 WHERE %2 "
                           "RETURNING NOT txid_visible_in_snapshot(greatest($%4::bigint - "
                           "age(xmin), 3), $%3::txid_snapshot) AS unseen) "
                           "SELECT count(*), count(*) FILTER (WHERE unseen) FROM gone")
                .arg(m_table, inRange)
                .arg(snapshot)
                .arg(snapshot + 1);
        const PostgresResult gone = m_connection->exec(deleteRange, parameters, doing);
        outcome.deletedRanges.append({record.key, *record.lastKey, gone.integer(0, 0)});
        outcome.changed = gone.integer(0, 1) > 0;
    }
    if (outcome.changed) {
        outcome.deletedRanges.clear();
        // The view is read again next, under the same counter while the statistics lag:
        // its snapshot is taken afresh then.
        if (seenChangeCounter)
            m_changes.forgetSnapshot(*seenChangeCounter);
    }
}

// The snapshot the server had when the change counter seen was first read (known, as
// isUnchangedForRanges checked), and the open transaction's id.
QList<QByteArray> PostgresDeleter::snapshotOfTheView(qint64 seenChangeCounter, const QString& doing)
{
    // txid_current gives the open transaction its id, which age() then counts from.
    const QByteArray now =
        m_connection->exec(QStringLiteral("SELECT txid_current()"), {}, doing).text(0, 0);
    return {m_changes.snapshotAt(seenChangeCounter).value_or(QByteArray()), now};
}

// Deletes the records with these keys inside the open transaction; returns the
// fingerprint of what each deleted row held, by key.
QHash<EngineKey, quint64> PostgresDeleter::deleteSingles(const QList<EngineKey>& keys,
                                                         const QString& doing)
{
    QList<QByteArray> parameters;
    const QString among = m_key.among(keys, parameters);
    const PostgresResult removed =
        m_connection->exec(QStringLiteral("DELETE FROM %1 WHERE %2 RETURNING %3, *")
                               .arg(m_table, among, m_key.columns()),
                           parameters, doing);
    QHash<EngineKey, quint64> deleted;
    for (int row = 0; row < removed.rows(); ++row) {
        const EngineRecord gone = m_key.recordOf(removed, row);
        deleted.insert(gone.key, gone.fingerprint());
    }
    return deleted;
}

} // namespace Vesk
