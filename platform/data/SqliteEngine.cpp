#include "SqliteEngine.h"

#include "Exception.h"
#include "SqliteDiagnosis.h"
#include "SqliteKey.h"
#include "SqliteScanner.h"
#include "SqliteSupport.h"

#include <QFile>
#include <map>
#include <sqlite3.h>

namespace Vesk {

namespace {

using namespace SqliteDetail;

// Whether the table has a rowid under this name: a WITHOUT ROWID table has none, which
// preparing a statement that reads it tells.
bool readsRowid(const Connection& connection, const QString& alias, const QString& table)
{
    sqlite3_stmt* probe = nullptr;
    const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(alias, table).toUtf8();
    const int rc = sqlite3_prepare_v2(connection.handle(), sql.constData(), -1, &probe, nullptr);
    sqlite3_finalize(probe);
    return rc == SQLITE_OK;
}

// The table's CREATE statement and the file's schema counter, read together: what the columns
// were opened from.
struct TableDefinition
{
    QString createSql;
    qint64 schemaVersion = 0;
};

class SqliteTable : public EngineTable
{
public:
    SqliteTable(std::shared_ptr<Connection> connection, const QString& name,
                const QStringList& fields, SqliteKey key, bool canModify,
                TableDefinition definition)
        : m_connection(std::move(connection)), m_name(name),
          m_table(SqliteEngine::quoteIdentifier(name)), m_key(std::move(key)), m_fields(fields),
          m_canModify(canModify), m_definition(std::move(definition))
    {
        m_dataVersion = prepare(QStringLiteral("PRAGMA data_version"));
        m_definitionNow = prepare(definitionQuery());
        readDeclaredTypes();
    }

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return m_canModify; }
    FieldKind fieldKind(int index) const override { return m_kinds.value(index, FieldKind::Any); }
    bool fieldRequired(int index) const override { return m_required.value(index, false); }
    bool canWrite() const override { return m_canModify; }

    EngineRecord writeRecord(const std::optional<RecordSeen>& seen,
                             const QList<FieldValue>& values) override
    {
        const QString doing = (seen ? QStringLiteral("changing a record of table \"%1\"")
                                    : QStringLiteral("adding a record to table \"%1\""))
                                  .arg(m_name);
        if (!m_canModify)
            throw EDatabaseError(QStringLiteral("The database is read-only: \"%1\" cannot be "
                                                "changed; nothing was written.")
                                     .arg(m_connection->path()));
        QList<QVariant> parameters;
        for (const FieldValue& value : values)
            parameters.append(value.value);
        Statement write(*m_connection, writeStatement(seen, values, parameters), doing);
        bindAll(write, parameters);
        // IMMEDIATE takes the write lock up front: between the check and the write no other
        // program can change the record.
        m_connection->exec("BEGIN IMMEDIATE", doing);
        try {
            if (seen && !isStillSeen(*seen))
                throw EDatabaseError(QStringLiteral("The record was changed or deleted by another "
                                                    "program since it was read; nothing was "
                                                    "written."));
            const bool returned = write.step(doing);
            // The statement reports the record's key, which an update changes when it gives
            // the key's columns new values.
            const EngineKey key =
                returned ? m_key.keyOf(write.handle())
                : seen   ? seen->key
                         : EngineKey(sqlite3_last_insert_rowid(m_connection->handle()));
            write.reset();
            const std::optional<EngineRecord> stored = fetchKey(key);
            if (!stored)
                throw EDatabaseError(QStringLiteral("The record written to table \"%1\" cannot be "
                                                    "read back; nothing was written.")
                                         .arg(m_name));
            m_connection->exec("COMMIT", doing);
            return *stored;
        } catch (const SqliteFailure& failure) {
            write.reset();
            rollback();
            // A file that became unwritable since it was opened is a read-only database now,
            // and says so as one does; the reason names what to do.
            if (failure.writeRefused())
                throw EDatabaseError(
                    QStringLiteral("The database is read-only: \"%1\" could not be written while "
                                   "%2: %3.")
                        .arg(m_connection->path(), doing, failure.reason()));
            throw;
        } catch (...) {
            write.reset();
            rollback();
            throw;
        }
    }

    QList<EngineRecord> fetchForward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                     int count) override
    {
        return fetch(QStringLiteral(">="), false, fromKey, skip, count);
    }

    QList<EngineRecord> fetchBackward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                      int count) override
    {
        return fetch(QStringLiteral("<="), true, fromKey, skip, count);
    }

    std::optional<EngineRecord> fetchKey(const EngineKey& key) override
    {
        QList<QVariant> values;
        const QString where = m_key.compare(QStringLiteral("="), key, values);
        Statement& byKey = statement(select() + QStringLiteral(" WHERE ") + where);
        ResetOnExit guard{byKey};
        bindAll(byKey, values);
        if (!byKey.step(reading()))
            return std::nullopt;
        return record(byKey.handle());
    }

    std::optional<KeySpan> keySpan() override
    {
        // Only a rowid's span tells about how many records there are.
        if (!m_key.isRowid())
            return std::nullopt;
        // One subquery each: SQLite answers a lone min() or max() of the key from the b-tree's
        // edge, without a scan.
        Statement& ends = statement(QStringLiteral("SELECT (SELECT min(%2) FROM %1), "
                                                   "(SELECT max(%2) FROM %1)")
                                        .arg(m_table, m_key.columns()));
        ResetOnExit guard{ends};
        ends.step(reading());
        sqlite3_stmt* stmt = ends.handle();
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            return std::nullopt;
        KeySpan span;
        const qint64 first = sqlite3_column_int64(stmt, 0);
        const qint64 last = sqlite3_column_int64(stmt, 1);
        span.first = first;
        span.last = last;
        // Every key between the two in use: exact for a table that was only appended to.
        span.estimatedCount = last - first + 1;
        return span;
    }

    qint64 countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey) override
    {
        QList<QVariant> values;
        QString where = m_key.compare(QStringLiteral("<"), toKey, values);
        if (fromKey)
            where +=
                QStringLiteral(" AND ") + m_key.compare(QStringLiteral(">="), *fromKey, values);
        Statement& count =
            statement(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_table, where));
        ResetOnExit guard{count};
        bindAll(count, values);
        count.step(reading());
        return sqlite3_column_int64(count.handle(), 0);
    }

    QList<EngineKey> deleteKeys(const QList<EngineKey>& keys) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" in \"%2\" is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->path()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        // IMMEDIATE takes the write lock up front, waiting out a brief lock of another program.
        m_connection->exec("BEGIN IMMEDIATE", doing);
        QList<EngineKey> deleted;
        try {
            for (const EngineKey& key : keys) {
                if (deleteWhere(QStringLiteral("="), key, key, doing) > 0)
                    deleted.append(key);
            }
            m_connection->exec("COMMIT", doing);
            return deleted;
        } catch (...) {
            // A failed COMMIT may already have rolled back; a second rollback is harmless.
            sqlite3_exec(m_connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records,
                                std::optional<qint64> seenChangeCounter,
                                const std::atomic<bool>& cancel) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" in \"%2\" is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->path()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        sqlite3* db = m_connection->handle();
        DeleteOutcome outcome;
        // IMMEDIATE takes the write lock up front, waiting out a brief lock of another program;
        // from then on no other program can change the table until the end.
        m_connection->exec("BEGIN IMMEDIATE", doing);
        try {
            // Without the counter of what was read (a lock held at that instant), nothing
            // tells whether a range still holds the records seen: refused as changed, and the
            // refresh that follows reads the counter again.
            if (!seenChangeCounter || readDataVersion(doing) != *seenChangeCounter)
                outcome.changed = true;
            // Every record must still be the one seen: a key another program freed and gave
            // to a new record does not count as the record the user confirmed.
            // A range is the records in it as they are: the change counter above stands for
            // them.
            for (const RecordToDelete& wanted : records) {
                if (cancel)
                    break;
                if (wanted.isRange())
                    continue;
                if (!isStillSeen(wanted)) {
                    outcome.changed = true;
                    outcome.stale.append(wanted.key);
                }
            }
            if (outcome.changed || cancel) {
                rollback();
                outcome.cancelled = !outcome.changed;
                return outcome;
            }
            const qint64 changesBefore = sqlite3_total_changes64(db);
            qint64 deletedCount = 0;
            for (const RecordToDelete& wanted : records) {
                if (cancel)
                    break;
                if (wanted.isRange()) {
                    const qint64 count =
                        deleteWhere(QStringLiteral("BETWEEN"), wanted.key, *wanted.lastKey, doing);
                    outcome.deletedRanges.append({wanted.key, *wanted.lastKey, count});
                    deletedCount += count;
                    continue;
                }
                if (deleteWhere(QStringLiteral("="), wanted.key, wanted.key, doing) > 0) {
                    outcome.deleted.append(wanted.key);
                    ++deletedCount;
                }
            }
            if (cancel) {
                rollback();
                outcome.deleted.clear();
                outcome.deletedRanges.clear();
                outcome.cancelled = true;
                return outcome;
            }
            outcome.changedOthers = sqlite3_total_changes64(db) - changesBefore > deletedCount;
            m_connection->exec("COMMIT", doing);
            return outcome;
        } catch (...) {
            // A failed COMMIT or an interrupted statement may already have rolled back; a
            // second rollback is harmless.
            rollback();
            if (cancel) {
                outcome = {};
                outcome.cancelled = true;
                return outcome;
            }
            throw;
        }
    }

    std::optional<qint64> changeCounter() override
    {
        // Asked often on the user-interface thread: a lock held by another program is not
        // waited for, the answer is only "cannot tell now".
        sqlite3* db = m_connection->handle();
        sqlite3_busy_timeout(db, 0);
        std::optional<qint64> version;
        {
            ResetOnExit guard{*m_dataVersion};
            if (sqlite3_step(m_dataVersion->handle()) == SQLITE_ROW)
                version = sqlite3_column_int64(m_dataVersion->handle(), 0);
        }
        sqlite3_busy_timeout(db, SqliteEngine::BusyTimeoutMs);
        return version;
    }

    void interrupt() override { sqlite3_interrupt(m_connection->handle()); }
    bool tracksChanges() const override { return true; }

    bool layoutChanged() override
    {
        // The schema counter moves with every table, index or trigger another program
        // creates or drops; the table's own CREATE statement tells whether its columns did.
        ResetOnExit guard{*m_definitionNow};
        bindName(m_definitionNow->handle());
        if (!m_definitionNow->step(reading()))
            return false;
        sqlite3_stmt* stmt = m_definitionNow->handle();
        const qint64 version = sqlite3_column_int64(stmt, 0);
        if (version == m_definition.schemaVersion)
            return false;
        // Dropped: reading it says so, and a table recreated as it was reads on as before.
        if (sqlite3_column_type(stmt, 1) == SQLITE_NULL)
            return false;
        if (columnValue(stmt, 1).toString() != m_definition.createSql)
            return true;
        m_definition.schemaVersion = version;
        return false;
    }

    // The schema counter and the CREATE statement of table ?1 (NULL when there is none), in
    // one read so that they belong together.
    static QString definitionQuery()
    {
        return QStringLiteral("SELECT (SELECT schema_version FROM pragma_schema_version), "
                              "(SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                              "COLLATE NOCASE)");
    }

    std::unique_ptr<EngineTableScanner> openScanner() override
    {
        return std::make_unique<SqliteScanner>(m_connection->nativePath(), m_connection->identity(),
                                               m_table, m_key);
    }

private:
    QString reading() const { return QStringLiteral("reading table \"%1\"").arg(m_name); }

    void bindName(sqlite3_stmt* stmt) const
    {
        const QByteArray name = m_name.toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    }

    // Whether the record with the key seen is still there and still holds what was seen.
    bool isStillSeen(const RecordSeen& seen)
    {
        const std::optional<EngineRecord> now = fetchKey(seen.key);
        return now && (!seen.fingerprint || now->fingerprint() == *seen.fingerprint);
    }

    // UPDATE ... WHERE key = ... RETURNING key, or INSERT ... RETURNING key; the values bound
    // as ?1, ?2, ..., the key's after them (appended to `parameters`).
    QString writeStatement(const std::optional<RecordSeen>& seen, const QList<FieldValue>& values,
                           QList<QVariant>& parameters) const
    {
        QStringList columns;
        for (const FieldValue& value : values)
            columns.append(SqliteEngine::quoteIdentifier(m_fields.value(value.field)));
        const QString returning = QStringLiteral(" RETURNING ") + m_key.columns();
        if (seen) {
            QStringList assignments;
            for (int i = 0; i < columns.size(); ++i)
                assignments.append(QStringLiteral("%1 = ?%2").arg(columns.at(i)).arg(i + 1));
            const QString where = m_key.compare(QStringLiteral("="), seen->key, parameters);
            return QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                       .arg(m_table, assignments.join(QLatin1String(", ")), where) +
                   returning;
        }
        if (columns.isEmpty())
            return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_table) + returning;
        QStringList placeholders;
        for (int i = 0; i < columns.size(); ++i)
            placeholders.append(QStringLiteral("?%1").arg(i + 1));
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(m_table, columns.join(QLatin1String(", ")),
                        placeholders.join(QLatin1String(", "))) +
               returning;
    }

    // Deletes the record with the key (`=`, first == last) or the records of a range
    // (BETWEEN); returns how many records went.
    qint64 deleteWhere(const QString& how, const EngineKey& first, const EngineKey& last,
                       const QString& doing)
    {
        QList<QVariant> values;
        const QString where = how == u"=" ? m_key.compare(QStringLiteral("="), first, values)
                                          : m_key.between(first, last, values);
        Statement& remove =
            statement(QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table, where));
        ResetOnExit guard{remove};
        bindAll(remove, values);
        remove.step(doing);
        return sqlite3_changes64(m_connection->handle());
    }

    // A statement made once for its text and kept: the few shapes of query a table asks are
    // prepared once each.
    Statement& statement(const QString& sql)
    {
        std::unique_ptr<Statement>& kept = m_statements[sql];
        if (!kept)
            kept = prepare(sql);
        return *kept;
    }

    QString select() const
    {
        return QStringLiteral("SELECT %1, * FROM %2").arg(m_key.columns(), m_table);
    }

    // The declared type and NOT NULL of every column, by name.
    void readDeclaredTypes()
    {
        Statement info(*m_connection,
                       QStringLiteral("SELECT name, type, \"notnull\" FROM pragma_table_info(?1)"),
                       reading());
        bindName(info.handle());
        m_kinds = QList<FieldKind>(m_fields.size(), FieldKind::Any);
        m_required = QList<bool>(m_fields.size(), false);
        while (info.step(reading())) {
            const QString column = columnValue(info.handle(), 0).toString();
            const int index = int(m_fields.indexOf(column));
            if (index < 0)
                continue;
            m_kinds[index] = kindOfDeclaredType(columnValue(info.handle(), 1).toString());
            m_required[index] = sqlite3_column_int(info.handle(), 2) != 0;
        }
        info.reset();
    }

    // PRAGMA data_version changes when another connection commits, never for this one's own.
    qint64 readDataVersion(const QString& doing)
    {
        ResetOnExit guard{*m_dataVersion};
        m_dataVersion->step(doing);
        return sqlite3_column_int64(m_dataVersion->handle(), 0);
    }

    void rollback() { sqlite3_exec(m_connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr); }

    std::unique_ptr<Statement> prepare(const QString& sql)
    {
        return std::make_unique<Statement>(*m_connection, sql, reading());
    }

    EngineRecord record(sqlite3_stmt* stmt) const
    {
        EngineRecord result;
        result.key = m_key.keyOf(stmt);
        const int columns = sqlite3_column_count(stmt);
        result.values.reserve(columns - m_key.size());
        for (int column = m_key.size(); column < columns; ++column)
            result.values.append(columnValue(stmt, column));
        return result;
    }

    QList<EngineRecord> fetch(const QString& comparison, bool descending,
                              const std::optional<EngineKey>& fromKey, qint64 skip, int count)
    {
        QList<EngineRecord> records;
        if (count <= 0)
            return records;
        QList<QVariant> values{qint64(count), skip};
        const QString where =
            fromKey ? QStringLiteral(" WHERE ") + m_key.compare(comparison, *fromKey, values)
                    : QString();
        Statement& stmt = statement(
            select() + where +
            QStringLiteral(" ORDER BY %1 LIMIT ?1 OFFSET ?2").arg(m_key.orderBy(descending)));
        ResetOnExit guard{stmt};
        bindAll(stmt, values);
        records.reserve(count);
        while (stmt.step(reading()))
            records.append(record(stmt.handle()));
        return records;
    }

    std::shared_ptr<Connection> m_connection;
    QString m_name;
    QString m_table;
    SqliteKey m_key;
    QStringList m_fields;
    QList<FieldKind> m_kinds;
    QList<bool> m_required;
    bool m_canModify;
    TableDefinition m_definition;
    std::map<QString, std::unique_ptr<Statement>> m_statements;
    std::unique_ptr<Statement> m_dataVersion, m_definitionNow;
};

} // namespace

struct SqliteEngine::Private
{
    std::shared_ptr<Connection> connection;
};

SqliteEngine::SqliteEngine(const QByteArray& nativePath, EngineAccess access)
    : m_path(QFile::decodeName(nativePath)), m_readOnly(access == EngineAccess::ReadOnly),
      d(std::make_unique<Private>())
{
    const int flags = m_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    d->connection = std::make_shared<Connection>(nativePath, flags);
    // Reading the schema proves that the file really is a database SQLite can use.
    d->connection->exec("SELECT count(*) FROM sqlite_master",
                        QStringLiteral("reading its list of tables"));
    if (!m_readOnly && sqlite3_db_readonly(d->connection->handle(), "main") == 1)
        m_readOnly = true;
}

SqliteEngine::~SqliteEngine() = default;

std::unique_ptr<EngineTable> SqliteEngine::openTable(const QString& tableName)
{
    const Connection& connection = *d->connection;
    const QString doing = QStringLiteral("opening table \"%1\"").arg(tableName);
    Statement lookup(connection,
                     QStringLiteral("SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE "
                                    "AND type IN ('table', 'view')"),
                     doing);
    const QByteArray name = tableName.toUtf8();
    sqlite3_bind_text(lookup.handle(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    if (!lookup.step(doing))
        throw EDatabaseError(
            QStringLiteral("The database \"%1\" has no table \"%2\".").arg(m_path, tableName));
    const QString type =
        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(lookup.handle(), 0)));
    lookup.reset();
    if (type != QLatin1String("table"))
        throw EDatabaseError(
            QStringLiteral("\"%2\" in \"%1\" is a %3, not a table; it cannot be opened as a table.")
                .arg(m_path, tableName, type));

    // Read before the columns: a change in between makes the table reopen once more, never
    // keep columns that are gone.
    TableDefinition definition;
    {
        Statement read(connection, SqliteTable::definitionQuery(), doing);
        sqlite3_bind_text(read.handle(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (read.step(doing)) {
            definition.schemaVersion = sqlite3_column_int64(read.handle(), 0);
            definition.createSql = columnValue(read.handle(), 1).toString();
        }
        read.reset();
    }
    const QString quoted = quoteIdentifier(tableName);
    QStringList fields;
    {
        Statement columns(connection, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(quoted),
                          doing);
        for (int i = 0; i < sqlite3_column_count(columns.handle()); ++i)
            fields.append(QString::fromUtf8(sqlite3_column_name(columns.handle(), i)));
    }
    const std::optional<QString> rowid = rowidAlias(fields);
    if (rowid && readsRowid(connection, *rowid, quoted))
        return std::make_unique<SqliteTable>(d->connection, tableName, fields,
                                             SqliteKey::rowid(*rowid), !m_readOnly,
                                             std::move(definition));
    // A WITHOUT ROWID table (or one whose columns hide every name of the rowid) is keyed by
    // its primary key.
    std::optional<SqliteKey> key;
    try {
        key = SqliteKey::primaryKey(connection, tableName, doing);
    } catch (const EDatabaseError&) {
        throw EDatabaseError(QStringLiteral("The table \"%2\" in \"%1\" has neither a row "
                                            "identifier (rowid) nor a primary key; it cannot be "
                                            "opened as a table.")
                                 .arg(m_path, tableName));
    }
    return std::make_unique<SqliteTable>(d->connection, tableName, fields, std::move(*key),
                                         !m_readOnly, std::move(definition));
}

bool SqliteEngine::recognizes(const QByteArray& header)
{
    return header.startsWith(QByteArrayLiteral("SQLite format 3\0"));
}

QString SqliteEngine::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace Vesk
