#include "PostgresEngine.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresHeapTable.h"
#include "PostgresValues.h"

#include <QSet>

namespace Vesk {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray number(const EngineKey& key)
{
    return QByteArray::number(key.integer());
}

// How long the background count may run on the server.
constexpr int CountTimeoutSeconds = 30 * 60;

class PostgresScanner : public EngineTableScanner
{
public:
    PostgresScanner(const PostgresSettings& settings, const QString& table, const QString& key)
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
        m_connection.exec(QStringLiteral("SET statement_timeout = '%1s'").arg(CountTimeoutSeconds),
                          {}, doing);
        const qint64 count =
            m_connection.exec(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {}, doing)
                .integer(0, 0);
        m_connection.exec(QStringLiteral("RESET statement_timeout"), {}, doing);
        return count;
    }

    void scanKeys(qint64 every, const std::function<bool(qint64, const EngineKey&)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        constexpr int Chunk = 65536;
        const QString first =
            QStringLiteral("SELECT %2 FROM %1 ORDER BY %2 LIMIT $1").arg(m_table, m_key);
        const QString next = QStringLiteral("SELECT %2 FROM %1 WHERE %2 > $2 ORDER BY %2 LIMIT $1")
                                 .arg(m_table, m_key);
        qint64 position = 0;
        std::optional<EngineKey> lastKey;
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

    qint64 countRange(const EngineKey& first, const EngineKey& last) override
    {
        return m_connection
            .exec(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 BETWEEN $1 AND $2")
                      .arg(m_table, m_key),
                  {number(first), number(last)}, QStringLiteral("counting the selected records"))
            .integer(0, 0);
    }

    void interrupt() override { m_connection.cancel(); }

private:
    PostgresConnection m_connection;
    QString m_table;
    QString m_key;
};

class PostgresTable : public EngineTable
{
public:
    PostgresTable(std::shared_ptr<PostgresConnection> connection, const QString& name,
                  const QStringList& fields, const QString& key, bool canModify)
        : m_connection(std::move(connection)), m_name(name),
          m_table(PostgresEngine::quoteIdentifier(name)),
          m_key(PostgresEngine::quoteIdentifier(key)), m_fields(fields), m_canModify(canModify)
    {
    }

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return m_canModify; }

    QList<EngineRecord> fetchForward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                     int count) override
    {
        return fetch(QStringLiteral(">="), QStringLiteral("ASC"), integerOf(fromKey), skip, count);
    }

    QList<EngineRecord> fetchBackward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                      int count) override
    {
        return fetch(QStringLiteral("<="), QStringLiteral("DESC"), integerOf(fromKey), skip, count);
    }

    std::optional<EngineRecord> fetchKey(const EngineKey& key) override
    {
        const PostgresResult result = m_connection->exec(
            select() + QStringLiteral(" WHERE %1 = $1").arg(m_key), {number(key)}, reading());
        if (result.rows() == 0)
            return std::nullopt;
        return record(result, 0);
    }

    std::optional<KeySpan> keySpan() override
    {
        // The key's ends come from its index; the planner's estimate from the statistics
        // (-1 for a table never analysed or vacuumed).
        const PostgresResult result = m_connection->exec(
            QStringLiteral("SELECT (SELECT min(%2) FROM %1), (SELECT max(%2) FROM %1), "
                           "(SELECT reltuples::bigint FROM pg_class WHERE oid = $1::regclass)")
                .arg(m_table, m_key),
            {m_table.toUtf8()}, reading());
        if (result.isNull(0, 0))
            return std::nullopt;
        KeySpan span;
        const qint64 first = result.integer(0, 0);
        const qint64 last = result.integer(0, 1);
        span.first = first;
        span.last = last;
        const qint64 estimate = result.isNull(0, 2) ? -1 : result.integer(0, 2);
        span.estimatedCount = estimate > 0 ? estimate : last - first + 1;
        return span;
    }

    qint64 countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey) override
    {
        QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2 < $1").arg(m_table, m_key);
        QList<QByteArray> parameters{number(toKey)};
        if (fromKey) {
            sql += QStringLiteral(" AND %1 >= $2").arg(m_key);
            parameters.append(number(*fromKey));
        }
        return m_connection->exec(sql, parameters, reading()).integer(0, 0);
    }

    QList<EngineKey> deleteKeys(const QList<EngineKey>& keys) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" on %2 is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->describe()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        QByteArray array = "{";
        for (qsizetype i = 0; i < keys.size(); ++i)
            array += (i ? "," : "") + number(keys[i]);
        array += '}';
        m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
        try {
            // A row another session holds locked is waited for briefly, then the whole delete
            // is given up: all of it or nothing.
            m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
            const PostgresResult removed = m_connection->exec(
                QStringLiteral("DELETE FROM %1 WHERE %2 = ANY($1::bigint[]) RETURNING %2")
                    .arg(m_table, m_key),
                {array}, doing);
            m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
            QSet<qint64> gone;
            for (int row = 0; row < removed.rows(); ++row)
                gone.insert(removed.integer(row, 0));
            QList<EngineKey> deleted;
            for (const EngineKey& key : keys) {
                if (gone.contains(key.integer()))
                    deleted.append(key);
            }
            return deleted;
        } catch (...) {
            rollback();
            throw;
        }
    }

    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records, std::optional<qint64>,
                                const std::atomic<bool>& cancel) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" on %2 is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->describe()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        QList<EngineKey> keys;
        for (const RecordToDelete& record : records) {
            if (!record.isRange())
                keys.append(record.key);
        }
        DeleteOutcome outcome;
        m_connection->exec(QStringLiteral("BEGIN"), {}, doing);
        try {
            // A row another session holds locked is waited for briefly, then the whole delete
            // is given up: all of it or nothing.
            m_connection->exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"), {}, doing);
            if (!keys.isEmpty())
                outcome.deleted = deleteSingles(keys, doing);
            // One statement per range, which counts what it deleted.
            const QString deleteRange =
                QStringLiteral("WITH gone AS (DELETE FROM %1 WHERE %2 BETWEEN $1 AND $2 "
                               "RETURNING 1) SELECT count(*) FROM gone")
                    .arg(m_table, m_key);
            for (const RecordToDelete& record : records) {
                if (cancel)
                    break;
                if (!record.isRange())
                    continue;
                const qint64 count =
                    m_connection
                        ->exec(deleteRange, {number(record.key), number(*record.lastKey)}, doing)
                        .integer(0, 0);
                outcome.deletedRanges.append({record.key, *record.lastKey, count});
            }
            if (cancel) {
                rollback();
                return cancelled();
            }
            m_connection->exec(QStringLiteral("COMMIT"), {}, doing);
            return outcome;
        } catch (...) {
            rollback();
            if (cancel)
                return cancelled();
            throw;
        }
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

    // Deletes the records with these keys inside the open transaction; returns the keys that
    // were there, in the order given.
    QList<EngineKey> deleteSingles(const QList<EngineKey>& keys, const QString& doing)
    {
        QByteArray array = "{";
        for (qsizetype i = 0; i < keys.size(); ++i)
            array += (i ? "," : "") + number(keys[i]);
        array += '}';
        const PostgresResult removed = m_connection->exec(
            QStringLiteral("DELETE FROM %1 WHERE %2 = ANY($1::bigint[]) RETURNING %2")
                .arg(m_table, m_key),
            {array}, doing);
        QSet<qint64> gone;
        for (int row = 0; row < removed.rows(); ++row)
            gone.insert(removed.integer(row, 0));
        QList<EngineKey> deleted;
        for (const EngineKey& key : keys) {
            if (gone.contains(key.integer()))
                deleted.append(key);
        }
        return deleted;
    }

    QString reading() const { return QStringLiteral("reading table \"%1\"").arg(m_name); }
    QString select() const { return QStringLiteral("SELECT %1, * FROM %2").arg(m_key, m_table); }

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
        EngineRecord record;
        record.key = result.integer(row, 0);
        record.values.reserve(result.columns() - 1);
        for (int column = 1; column < result.columns(); ++column)
            record.values.append(postgresValue(result, row, column));
        return record;
    }

    QList<EngineRecord> fetch(const QString& comparison, const QString& order,
                              std::optional<qint64> fromKey, qint64 skip, int count)
    {
        QList<EngineRecord> records;
        if (count <= 0)
            return records;
        QString sql = select();
        QList<QByteArray> parameters{number(count), number(skip)};
        if (fromKey) {
            sql += QStringLiteral(" WHERE %1 %2 $3").arg(m_key, comparison);
            parameters.append(number(*fromKey));
        }
        sql += QStringLiteral(" ORDER BY %1 %2 LIMIT $1 OFFSET $2").arg(m_key, order);
        const PostgresResult result = m_connection->exec(sql, parameters, reading());
        records.reserve(result.rows());
        for (int row = 0; row < result.rows(); ++row)
            records.append(record(result, row));
        return records;
    }

    std::shared_ptr<PostgresConnection> m_connection;
    QString m_name;
    QString m_table;
    QString m_key;
    QStringList m_fields;
    bool m_canModify;
};

} // namespace

PostgresEngine::PostgresEngine(const PostgresSettings& settings, EngineAccess access)
    : m_readOnly(access == EngineAccess::ReadOnly),
      m_connection(std::make_shared<PostgresConnection>(settings))
{
}

PostgresEngine::~PostgresEngine() = default;

std::unique_ptr<EngineTable> PostgresEngine::openTable(const QString& tableName)
{
    const QString doing = QStringLiteral("opening table \"%1\"").arg(tableName);
    const QByteArray name = tableName.toUtf8();
    const PostgresResult table =
        m_connection->exec(QStringLiteral("SELECT c.oid, c.relkind FROM pg_class c "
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

    const PostgresResult columns = m_connection->exec(
        QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 "
                       "AND NOT attisdropped ORDER BY attnum"),
        {oid}, doing);
    QStringList fields;
    for (int row = 0; row < columns.rows(); ++row)
        fields.append(QString::fromUtf8(columns.text(row, 0)));

    const PostgresResult key = m_connection->exec(
        QStringLiteral("SELECT a.attname, a.atttypid FROM pg_index i JOIN pg_attribute a "
                       "ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
                       "WHERE i.indrelid = $1::oid AND i.indisprimary"),
        {oid}, doing);
    if (key.rows() == 0)
        return std::make_unique<PostgresHeapTable>(m_connection, tableName, fields);
    const QSet<QByteArray> integerTypes{"20", "21", "23"};
    if (key.rows() != 1 || !integerTypes.contains(key.text(0, 1)))
        throw EDatabaseError(QStringLiteral("The table \"%1\" on %2 has a primary key other "
                                            "than one integer column, which this program cannot "
                                            "page through yet.")
                                 .arg(tableName, m_connection->describe()));
    return std::make_unique<PostgresTable>(m_connection, tableName, fields,
                                           QString::fromUtf8(key.text(0, 0)), !m_readOnly);
}

QString PostgresEngine::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace Vesk
