#include "PostgresEngine.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresDeleter.h"
#include "PostgresHeapTable.h"
#include "PostgresKey.h"
#include "PostgresLayout.h"
#include "PostgresRecordWriter.h"
#include "PostgresScanner.h"
#include "PostgresTableChanges.h"
#include "PostgresValues.h"

namespace Vesk {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

class PostgresTable : public EngineTable
{
public:
    PostgresTable(std::shared_ptr<PostgresConnection> connection, const QString& name,
                  const QList<PostgresColumn>& columns, PostgresKey key, QByteArray layout,
                  bool canModify, QString mayNotWriteReason)
        : m_connection(std::move(connection)), m_name(name), m_table(postgresIdentifier(name)),
          m_key(std::move(key)), m_writer(name, columns), m_layout(std::move(layout)),
          m_canModify(canModify), m_mayNotWriteReason(std::move(mayNotWriteReason)),
          m_changes(m_connection, m_table), m_deleter(m_connection, name, m_key, m_changes)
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
        // A record another session holds locked is waited for briefly, well within the answer
        // deadline, and the post then says so.
        m_changes.begin(doing);
        try {
            EngineRecord stored = m_writer.write(*m_connection, m_key, seen, values, doing);
            m_changes.commit(m_changes.changesSoFar(doing), doing);
            return stored;
        } catch (const PostgresServerError& error) {
            m_changes.rollback();
            throw m_writer.explain(error, values, seen.has_value());
        } catch (const EDatabaseError& error) {
            // A COMMIT never answered may have been carried out: posting again could write the
            // record twice.
            if (m_changes.isCommitUnanswered())
                throw EDatabaseError(QStringLiteral("%1 Whether the record was written is not "
                                                    "known: the view shows what the table holds "
                                                    "once the server answers again.")
                                         .arg(error.Message()));
            m_changes.rollback();
            throw;
        } catch (...) {
            m_changes.rollback();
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
        checkCanDelete();
        return m_deleter.deleteKeys(keys);
    }

    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records,
                                std::optional<qint64> seenChangeCounter,
                                const std::atomic<bool>& cancel) override
    {
        checkCanDelete();
        return m_deleter.deleteRecords(records, seenChangeCounter, cancel);
    }

    std::optional<qint64> changeCounter() override { return m_changes.poll(reading()); }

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
    void checkCanDelete() const
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" on %2 is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->describe()));
    }

    QString reading() const { return QStringLiteral("reading table \"%1\"").arg(m_name); }
    QString select() const
    {
        return QStringLiteral("SELECT %1, * FROM %2").arg(m_key.columns(), m_table);
    }

    EngineRecord record(const PostgresResult& result, int row) const
    {
        return m_key.recordOf(result, row);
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
    PostgresTableChanges m_changes;
    PostgresDeleter m_deleter;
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
    std::optional<PostgresKey> key =
        PostgresKey::read(*m_connection, oid, postgresIdentifier(tableName), doing, unsupported);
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

} // namespace Vesk
