#include "PostgresEngine.h"

#include "Exception.h"
#include "PostgresChangeCounter.h"
#include "PostgresConnection.h"
#include "PostgresHeapTable.h"
#include "PostgresKey.h"
#include "PostgresLayout.h"
#include "PostgresRecordWriter.h"
#include "PostgresScanner.h"
#include "PostgresValues.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace Vesk {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// Lets a connection wait as long as its statement runs, until the end of the scope.
class AnswerDeadlineLifted
{
public:
    explicit AnswerDeadlineLifted(PostgresConnection& connection)
        : m_connection(connection), m_deadline(connection.answerDeadline())
    {
        m_connection.setAnswerDeadline(std::nullopt);
    }
    ~AnswerDeadlineLifted() { m_connection.setAnswerDeadline(m_deadline); }
    AnswerDeadlineLifted(const AnswerDeadlineLifted&) = delete;
    AnswerDeadlineLifted& operator=(const AnswerDeadlineLifted&) = delete;

private:
    PostgresConnection& m_connection;
    std::optional<int> m_deadline;
};

class PostgresTable : public EngineTable
{
public:
    PostgresTable(std::shared_ptr<PostgresConnection> connection, const QString& name,
                  const QList<PostgresColumn>& columns, PostgresKey key, QByteArray layout,
                  bool canModify, QString mayNotWriteReason)
        : m_connection(std::move(connection)), m_name(name),
          m_table(PostgresEngine::quoteIdentifier(name)), m_key(std::move(key)),
          m_writer(name, columns), m_layout(std::move(layout)), m_canModify(canModify),
          m_mayNotWriteReason(std::move(mayNotWriteReason))
    {
        for (const PostgresColumn& column : columns)
            m_fields.append(column.name);
    }

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return m_canModify; }
    QString readOnlyReason() const override
    {
        return m_canModify ? m_mayNotWriteReason : QString();
    }
    FieldKind fieldKind(int index) const override { return m_writer.fieldKind(index); }
    bool fieldRequired(int index) const override { return m_writer.fieldRequired(index); }
    bool canWrite() const override { return m_canModify && m_mayNotWriteReason.isEmpty(); }

    // Runs on the user-interface thread, so within the connection's answer deadline like a
    // read: a server that stops answering gives the write up, and the server rolls it back.
    EngineRecord writeRecord(const std::optional<RecordSeen>& seen,
                             const QList<FieldValue>& values) override
    {
        if (!m_canModify)
            return EngineTable::writeRecord(seen, values);
        if (!m_mayNotWriteReason.isEmpty())
            throw EDatabaseError(m_mayNotWriteReason + QStringLiteral(" Nothing was written."));
        const QString doing = (seen ? QStringLiteral("changing a record of table \"%1\"")
                                    : QStringLiteral("adding a record to table \"%1\""))
                                  .arg(m_name);
        m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
        try {
            // A record another session holds locked is waited for briefly, well within the
            // answer deadline, and the post then says so.
            m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
            EngineRecord stored = m_writer.write(*m_connection, m_key, seen, values, doing);
            const qint64 ownChanges = changesOfThisTransaction(doing);
            flushStatisticsAtCommit(doing);
            m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
            m_ownChanges += ownChanges;
            return stored;
        } catch (const PostgresServerError& error) {
            rollback();
            throw m_writer.explain(error, values, seen.has_value());
        } catch (...) {
            rollback();
            throw;
        }
    }

    QList<EngineRecord> fetchForward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                     int count) override
    {
        return fetch(Direction::Forward, fromKey, skip, count);
    }

    QList<EngineRecord> fetchBackward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                      int count) override
    {
        return fetch(Direction::Backward, fromKey, skip, count);
    }

    std::optional<EngineRecord> fetchKey(const EngineKey& key) override
    {
        QList<QByteArray> parameters;
        const QString where = m_key.compare(QStringLiteral("="), key, parameters);
        const PostgresResult result =
            m_connection->exec(select() + QStringLiteral(" WHERE ") + where, parameters, reading());
        if (result.rows() == 0)
            return std::nullopt;
        return record(result, 0);
    }

    std::optional<KeySpan> keySpan() override
    {
        // The key's ends come from its index; the planner's estimate from the statistics
        // (-1 for a table never analysed or vacuumed). One statement: no row for an empty table.
        const PostgresResult result = m_connection->exec(
            QStringLiteral("SELECT first.*, last.*, (SELECT reltuples::bigint FROM pg_class "
                           "WHERE oid = $1::regclass) FROM "
                           "(SELECT %1 FROM %2 ORDER BY %3 LIMIT 1) AS first, "
                           "(SELECT %1 FROM %2 ORDER BY %4 LIMIT 1) AS last")
                .arg(m_key.columns(), m_table, m_key.orderBy(false), m_key.orderBy(true)),
            {m_table.toUtf8()}, reading());
        if (result.rows() == 0)
            return std::nullopt;
        const EngineKey first = m_key.keyOf(result, 0);
        const EngineKey last = m_key.keyOf(result, 0, m_key.size());
        const int estimated = 2 * m_key.size();
        const qint64 estimate = result.isNull(0, estimated) ? -1 : result.integer(0, estimated);
        if (estimate > 0)
            return KeySpan{first, last, estimate};
        // Without statistics, only integers tell how many keys lie between the ends.
        if (!m_key.isOneInteger())
            return std::nullopt;
        return KeySpan{first, last, last.integer() - first.integer() + 1};
    }

    qint64 countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey) override
    {
        QList<QByteArray> parameters;
        QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                          .arg(m_table, m_key.compare(QStringLiteral("<"), toKey, parameters));
        if (fromKey)
            sql +=
                QStringLiteral(" AND ") + m_key.compare(QStringLiteral(">="), *fromKey, parameters);
        return m_connection->exec(sql, parameters, reading()).integer(0, 0);
    }

    QList<EngineKey> deleteKeys(const QList<EngineKey>& keys) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" on %2 is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->describe()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        const AnswerDeadlineLifted unbounded(*m_connection);
        m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
        try {
            // A row another session holds locked is waited for briefly, then the whole delete
            // is given up: all of it or nothing.
            m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
            const QHash<EngineKey, quint64> gone = deleteSingles(keys, doing);
            QList<EngineKey> deleted;
            for (const EngineKey& key : keys) {
                if (gone.contains(key))
                    deleted.append(key);
            }
            const qint64 ownChanges = changesOfThisTransaction(doing);
            flushStatisticsAtCommit(doing);
            m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
            m_ownChanges += ownChanges;
            return deleted;
        } catch (...) {
            rollback();
            throw;
        }
    }

    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records,
                                std::optional<qint64> seenChangeCounter,
                                const std::atomic<bool>& cancel) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" on %2 is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->describe()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        // Runs off the user-interface thread and may take long; Cancel ends it (interrupt).
        const AnswerDeadlineLifted unbounded(*m_connection);
        m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
        bool committing = false;
        try {
            // A row another session holds locked is waited for briefly, then the whole delete
            // is given up: all of it or nothing.
            m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
            DeleteOutcome outcome;
            outcome.changed = !isUnchangedForRanges(records, seenChangeCounter, doing);
            if (!outcome.changed && !cancel)
                deleteChecked(records, seenChangeCounter, cancel, doing, outcome);
            if (outcome.changed) {
                rollback();
                return outcome;
            }
            if (cancel) {
                rollback();
                return cancelled();
            }
            const qint64 ownChanges = changesOfThisTransaction(doing);
            qint64 asked = outcome.deleted.size();
            for (const DeletedRange& range : outcome.deletedRanges)
                asked += range.count;
            outcome.changedOthers = ownChanges > asked;
            flushStatisticsAtCommit(doing);
            committing = true;
            m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
            m_ownChanges += ownChanges;
            return outcome;
        } catch (const EDatabaseError& error) {
            // A COMMIT sent and never answered may have been carried out: neither "nothing
            // was deleted" nor "cancelled" would be sure.
            if (committing && !m_connection->isUsable())
                throw EDatabaseError(QStringLiteral("%1 Whether the records were deleted is "
                                                    "not known: the view shows what the table "
                                                    "holds once the server answers again.")
                                         .arg(error.Message()));
            rollback();
            if (cancel)
                return cancelled();
            throw;
        } catch (...) {
            rollback();
            if (cancel)
                return cancelled();
            throw;
        }
    }

    std::optional<qint64> changeCounter() override
    {
        // Polled on the user-interface thread: a connection that is down is not made again
        // here (that could wait for the connect timeout twice a second); the user's next
        // action does that. Until then the answer is "cannot tell now".
        if (!m_connection->isUsable())
            return std::nullopt;
        try {
            return readChangeCounter(reading());
        } catch (const EDatabaseError&) {
            return std::nullopt;
        }
    }

    bool tracksChanges() const override { return true; }

    bool layoutChanged() override
    {
        // Recreated, the table is another relation, and opened anew.
        return PostgresLayout::changedSince(m_layout, *m_connection, m_table, m_name, reading());
    }

    void interrupt() override { m_connection->cancel(); }

    std::unique_ptr<EngineTableScanner> openScanner() override
    {
        // The scanner connects on its own thread, so the user never waits for that here.
        return std::make_unique<PostgresScanner>(m_connection->settingsForAnotherConnection(),
                                                 m_table, m_key);
    }

private:
    static DeleteOutcome cancelled()
    {
        DeleteOutcome outcome;
        outcome.cancelled = true;
        return outcome;
    }

    // See PostgresChangeCounter. This session's own committed deletions and writes are taken out;
    // the server's snapshot at the first reading of each value is kept for the range deletes.
    qint64 readChangeCounter(const QString& doing)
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

    // Has this session's statistics reach the shared ones as the transaction ends, so that
    // the change counter, which leaves this session's own changes out, stays put. Servers
    // before 15 send them a moment later on their own: the counter moves once, and the grid
    // reads the view again.
    void flushStatisticsAtCommit(const QString& doing)
    {
        if (m_connection->serverVersion() >= 150000)
            m_connection->exec(QStringLiteral("SELECT pg_stat_force_next_flush()"), {}, doing);
    }

    // The rows of this table the open transaction inserted, updated or deleted, triggers'
    // work included.
    qint64 changesOfThisTransaction(const QString& doing)
    {
        return m_connection
            ->exec(QStringLiteral("SELECT pg_stat_get_xact_tuples_inserted(c.oid) + "
                                  "pg_stat_get_xact_tuples_updated(c.oid) + "
                                  "pg_stat_get_xact_tuples_deleted(c.oid) FROM pg_class c "
                                  "WHERE c.oid = to_regclass($1)"),
                   {m_table.toUtf8()}, doing)
            .integer(0, 0);
    }

    // Inside the open transaction, before anything is deleted: when ranges are to go, whether
    // the table is unchanged since it was read, as a range deletes what is in it now.
    bool isUnchangedForRanges(const QList<RecordToDelete>& records,
                              std::optional<qint64> seenChangeCounter, const QString& doing)
    {
        const bool ranges = std::any_of(records.begin(), records.end(),
                                        [](const RecordToDelete& r) { return r.isRange(); });
        // Without the counter of what was read (the connection was down at that instant),
        // nothing tells what a range held when it was seen: refused as changed, and the
        // refresh that follows reads the counter again.
        return !ranges || (seenChangeCounter && m_viewSnapshots.contains(*seenChangeCounter) &&
                           readChangeCounter(doing) == *seenChangeCounter);
    }

    // The single records with one statement, which returns what each deleted row held: a
    // record gone, or not the one seen (a key another session freed and gave to a new record),
    // makes the outcome changed and is named stale; the caller then rolls back. Each range
    // then goes with one statement that counts what it deleted.
    void deleteChecked(const QList<RecordToDelete>& records,
                       std::optional<qint64> seenChangeCounter, const std::atomic<bool>& cancel,
                       const QString& doing, DeleteOutcome& outcome)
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
                m_viewSnapshots.remove(*seenChangeCounter);
        }
    }

    // The snapshot the server had when the change counter seen was first read (known, as
    // isUnchangedForRanges checked), and the open transaction's id.
    QList<QByteArray> snapshotOfTheView(qint64 seenChangeCounter, const QString& doing)
    {
        // txid_current gives the open transaction its id, which age() then counts from.
        const QByteArray now =
            m_connection->exec(QStringLiteral("SELECT txid_current()"), {}, doing).text(0, 0);
        return {m_viewSnapshots.value(seenChangeCounter), now};
    }

    // Deletes the records with these keys inside the open transaction; returns the
    // fingerprint of what each deleted row held, by key.
    QHash<EngineKey, quint64> deleteSingles(const QList<EngineKey>& keys, const QString& doing)
    {
        QList<QByteArray> parameters;
        const QString among = m_key.among(keys, parameters);
        const PostgresResult removed =
            m_connection->exec(QStringLiteral("DELETE FROM %1 WHERE %2 RETURNING %3, *")
                                   .arg(m_table, among, m_key.columns()),
                               parameters, doing);
        QHash<EngineKey, quint64> deleted;
        for (int row = 0; row < removed.rows(); ++row) {
            const EngineRecord gone = record(removed, row);
            deleted.insert(gone.key, gone.fingerprint());
        }
        return deleted;
    }

    QString reading() const { return QStringLiteral("reading table \"%1\"").arg(m_name); }
    QString select() const
    {
        return QStringLiteral("SELECT %1, * FROM %2").arg(m_key.columns(), m_table);
    }

    void rollback()
    {
        try {
            m_connection->exec(QStringLiteral("ROLLBACK"), {}, QStringLiteral("rolling back"));
        } catch (const EDatabaseError&) {
            // The connection is gone: the server has rolled the transaction back itself.
        }
    }

    EngineRecord record(const PostgresResult& result, int row) const
    {
        return postgresRecord(m_key, result, row);
    }

    enum class Direction
    {
        Forward,
        Backward
    };

    // Pages by key: from the first record at or past fromKey, or past the record `skip`
    // records on from it, found by walking only the key's index. A jump far into the table is
    // landed by key (keySpan) or from the counter's anchors, which keep skips short.
    QList<EngineRecord> fetch(Direction direction, const std::optional<EngineKey>& fromKey,
                              qint64 skip, int count)
    {
        QList<EngineRecord> records;
        if (count <= 0)
            return records;
        const bool forward = direction == Direction::Forward;
        const QString atOrPast = forward ? QStringLiteral(">=") : QStringLiteral("<=");
        const QString past = forward ? QStringLiteral(">") : QStringLiteral("<");
        const QString order = m_key.orderBy(!forward);
        QList<QByteArray> parameters{number(count)};
        QString from;
        if (fromKey)
            from = QStringLiteral(" WHERE ") + m_key.compare(atOrPast, *fromKey, parameters);
        QString sql = select();
        if (skip > 0) {
            // The last record skipped, then the records past it.
            parameters.append(number(skip - 1));
            sql += QStringLiteral(" WHERE %1 %2 (SELECT %3 FROM %4%5 ORDER BY %6 LIMIT 1 "
                                  "OFFSET $%7)")
                       .arg(m_key.row(), past, m_key.names(), m_table, from, order)
                       .arg(parameters.size());
        } else {
            sql += from;
        }
        sql += QStringLiteral(" ORDER BY %1 LIMIT $1").arg(order);
        const PostgresResult result = m_connection->exec(sql, parameters, reading());
        records.reserve(result.rows());
        for (int row = 0; row < result.rows(); ++row) {
            records.append(record(result, row));
            if (row > 0 && forward)
                m_key.checkAscending(records.at(row - 1).key, records.at(row).key, m_table);
            else if (row > 0)
                m_key.checkAscending(records.at(row).key, records.at(row - 1).key, m_table);
        }
        return records;
    }

    std::shared_ptr<PostgresConnection> m_connection;
    QString m_name;
    QString m_table;
    PostgresKey m_key;
    PostgresRecordWriter m_writer;
    QStringList m_fields;
    // The digest of the table's layout when it was opened.
    QByteArray m_layout;
    bool m_canModify;
    // Why this user may not change or add records (no UPDATE or INSERT privilege); empty
    // when it may.
    QString m_mayNotWriteReason;
    // The rows this session's own committed deletions and writes changed: taken out of the change
    // counter.
    qint64 m_ownChanges = 0;
    // For each change counter read: the server's snapshot at that first reading.
    QHash<qint64, QByteArray> m_viewSnapshots;
};

} // namespace

PostgresEngine::PostgresEngine(const PostgresSettings& settings, EngineAccess access)
    : m_readOnly(access == EngineAccess::ReadOnly),
      m_connection(std::make_shared<PostgresConnection>(settings))
{
    // The user-interface thread reads pages, keys and counts of short ranges on this
    // connection: a server that stops answering holds it no longer than connecting could.
    m_connection->setAnswerDeadline(settings.connectTimeoutSeconds());
}

PostgresEngine::~PostgresEngine() = default;

std::unique_ptr<EngineTable> PostgresEngine::openTable(const QString& tableName)
{
    const QString doing = QStringLiteral("opening table \"%1\"").arg(tableName);
    const QByteArray name = tableName.toUtf8();
    const PostgresResult table = m_connection->exec(
        QStringLiteral("SELECT c.oid, c.relkind, has_table_privilege(c.oid, 'UPDATE') AND "
                       "has_table_privilege(c.oid, 'INSERT'), current_user FROM pg_class c "
                       "WHERE c.oid = to_regclass(quote_ident($1))"),
        {name}, doing);
    if (table.rows() == 0)
        throw EDatabaseError(
            QStringLiteral("The %1 has no table \"%2\".").arg(m_connection->describe(), tableName));
    const QByteArray oid = table.text(0, 0);
    const QByteArray kind = table.text(0, 1);
    if (kind != "r" && kind != "p")
        throw EDatabaseError(QStringLiteral("\"%1\" on %2 is not a table; it cannot be opened as "
                                            "a table.")
                                 .arg(tableName, m_connection->describe()));
    const QString mayNotWrite =
        table.text(0, 2) == "t"
            ? QString()
            : QStringLiteral("The user \"%1\" may not change or add records of table \"%2\" "
                             "on %3 (it lacks the UPDATE or INSERT privilege).")
                  .arg(QString::fromUtf8(table.text(0, 3)), tableName, m_connection->describe());
    // Read before the columns and the key: should another session change them meanwhile, the
    // table is found changed at the next check and opened again.
    QByteArray layout = PostgresLayout::read(*m_connection, oid, doing);

    const QList<PostgresColumn> columns =
        PostgresRecordWriter::readColumns(*m_connection, oid, doing);
    QStringList fields;
    for (const PostgresColumn& column : columns)
        fields.append(column.name);

    QString unsupported;
    std::optional<PostgresKey> key = PostgresKey::read(
        *m_connection, oid, PostgresEngine::quoteIdentifier(tableName), doing, unsupported);
    if (!key) {
        // Without a key that orders the records as this program does, the table is shown in
        // storage order, which nothing can be deleted by.
        const QString reason =
            unsupported.isEmpty()
                ? QStringLiteral("The table \"%1\" on %2 has no primary key, so its records "
                                 "cannot be told apart safely: it is shown read-only.")
                      .arg(tableName, m_connection->describe())
                : QStringLiteral("The table \"%1\" on %2 has a primary key column (%3) of a type "
                                 "this program cannot order its records by: it is shown "
                                 "read-only.")
                      .arg(tableName, m_connection->describe(), unsupported);
        return std::make_unique<PostgresHeapTable>(m_connection, tableName, fields,
                                                   std::move(layout), reason);
    }
    return std::make_unique<PostgresTable>(m_connection, tableName, columns, std::move(*key),
                                           std::move(layout), !m_readOnly, mayNotWrite);
}

QString PostgresEngine::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace Vesk
