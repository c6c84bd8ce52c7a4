#include "SqliteEngine.h"

#include "Exception.h"
#include "SqliteDiagnosis.h"
#include "SqliteSupport.h"

#include <QFile>
#include <sqlite3.h>

namespace Vesk {

namespace {

using namespace SqliteDetail;

class SqliteScanner : public EngineTableScanner
{
public:
    // Reads the file `path` named when the table was opened (`opened`): a file put in its
    // place since is not counted.
    SqliteScanner(const QByteArray& path, std::optional<FileIdentity> opened, const QString& table,
                  const QString& key)
        : m_connection(path, SQLITE_OPEN_READONLY), m_opened(opened),
          m_count(m_connection, QStringLiteral("SELECT count(*) FROM %1").arg(table),
                  QStringLiteral("counting the records")),
          m_keys(m_connection,
                 QStringLiteral("SELECT %2 FROM %1 WHERE %2 > ?1 ORDER BY %2 LIMIT ?2")
                     .arg(table, key),
                 QStringLiteral("reading the record keys")),
          m_firstKeys(m_connection,
                      QStringLiteral("SELECT %2 FROM %1 ORDER BY %2 LIMIT ?1").arg(table, key),
                      QStringLiteral("reading the record keys")),
          m_before(m_connection,
                   QStringLiteral("SELECT count(*) FROM %1 WHERE %2 < ?1").arg(table, key),
                   QStringLiteral("counting the records")),
          m_inRange(
              m_connection,
              QStringLiteral("SELECT count(*) FROM %1 WHERE %2 BETWEEN ?1 AND ?2").arg(table, key),
              QStringLiteral("counting the selected records"))
    {
    }

    qint64 countRange(qint64 first, qint64 last) override
    {
        checkSameFile();
        ResetOnExit guard{m_inRange};
        m_inRange.bind(1, first);
        m_inRange.bind(2, last);
        m_inRange.step(QStringLiteral("counting the selected records"));
        return sqlite3_column_int64(m_inRange.handle(), 0);
    }

    qint64 countBefore(qint64 key) override
    {
        checkSameFile();
        ResetOnExit guard{m_before};
        m_before.bind(1, key);
        m_before.step(QStringLiteral("counting the records"));
        return sqlite3_column_int64(m_before.handle(), 0);
    }

    qint64 count() override
    {
        checkSameFile();
        ResetOnExit guard{m_count};
        m_count.step(QStringLiteral("counting the records"));
        return sqlite3_column_int64(m_count.handle(), 0);
    }

    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        scanKeysFrom(std::nullopt, 0, every, visit, cancel);
    }

    void scanKeysFrom(std::optional<qint64> afterKey, qint64 afterPosition, qint64 every,
                      const std::function<bool(qint64, qint64)>& visit,
                      const std::atomic<bool>& cancel) override
    {
        // Read in chunks, each its own statement, so that the read lock is let go between them
        // and other programs can write meanwhile.
        checkSameFile();
        constexpr int Chunk = 65536;
        // From the first record on, the first one is visited; after a known one, the one
        // `every` records past it.
        qint64 position = afterKey ? afterPosition + 1 : 0;
        const qint64 origin = afterKey ? afterPosition : 0;
        std::optional<qint64> lastKey = afterKey;
        while (!cancel) {
            Statement& stmt = lastKey ? m_keys : m_firstKeys;
            ResetOnExit guard{stmt};
            if (lastKey) {
                stmt.bind(1, *lastKey);
                stmt.bind(2, Chunk);
            } else {
                stmt.bind(1, Chunk);
            }
            int rows = 0;
            while (!cancel && stmt.step(QStringLiteral("reading the record keys"))) {
                lastKey = sqlite3_column_int64(stmt.handle(), 0);
                if ((position - origin) % every == 0 && !visit(position, *lastKey))
                    return;
                ++position;
                ++rows;
            }
            if (rows < Chunk)
                return;
        }
    }

    void interrupt() override { sqlite3_interrupt(m_connection.handle()); }

private:
    void checkSameFile() const
    {
        if (m_opened && m_connection.identity() != m_opened)
            throw EDatabaseError(QStringLiteral("The database file \"%1\" was replaced by "
                                                "another file since it was opened; what is shown "
                                                "is the file as it was. Open it again to see the "
                                                "new one.")
                                     .arg(m_connection.path()));
    }

    Connection m_connection;
    std::optional<FileIdentity> m_opened;
    Statement m_count;
    Statement m_keys;
    Statement m_firstKeys;
    Statement m_before;
    Statement m_inRange;
};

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
                const QStringList& fields, const QString& key, bool canModify,
                TableDefinition definition)
        : m_connection(std::move(connection)), m_name(name),
          m_table(SqliteEngine::quoteIdentifier(name)), m_key(key), m_fields(fields),
          m_canModify(canModify), m_definition(std::move(definition))
    {
        const QString select = QStringLiteral("SELECT %1, * FROM %2 ").arg(m_key, m_table);
        m_forwardFrom = prepare(select + QStringLiteral("WHERE %1 >= ?1 ORDER BY %1 LIMIT ?2 "
                                                        "OFFSET ?3")
                                             .arg(m_key));
        m_forwardAll =
            prepare(select + QStringLiteral("ORDER BY %1 LIMIT ?2 OFFSET ?3").arg(m_key));
        m_backwardFrom = prepare(
            select +
            QStringLiteral("WHERE %1 <= ?1 ORDER BY %1 DESC LIMIT ?2 OFFSET ?3").arg(m_key));
        m_backwardAll =
            prepare(select + QStringLiteral("ORDER BY %1 DESC LIMIT ?2 OFFSET ?3").arg(m_key));
        m_byKey = prepare(select + QStringLiteral("WHERE %1 = ?1").arg(m_key));
        m_countFrom = prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 >= ?1 AND %2 < ?2")
                                  .arg(m_table, m_key));
        m_countTo =
            prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 < ?2").arg(m_table, m_key));
        m_dataVersion = prepare(QStringLiteral("PRAGMA data_version"));
        m_definitionNow = prepare(definitionQuery());
        // One subquery each: SQLite answers a lone min() or max() of the key from the b-tree's
        // edge, without a scan.
        m_span = prepare(QStringLiteral("SELECT (SELECT min(%2) FROM %1), (SELECT max(%2) FROM %1)")
                             .arg(m_table, m_key));
        if (m_canModify) {
            m_delete = prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(m_table, m_key));
            m_deleteRange = prepare(
                QStringLiteral("DELETE FROM %1 WHERE %2 BETWEEN ?1 AND ?2").arg(m_table, m_key));
        }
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
        Statement write(*m_connection, writeStatement(seen.has_value(), values), doing);
        for (int i = 0; i < values.size(); ++i)
            bindValue(write.handle(), i + 1, values.at(i).value);
        if (seen)
            write.bind(int(values.size()) + 1, seen->key);
        // IMMEDIATE takes the write lock up front: between the check and the write no other
        // program can change the record.
        m_connection->exec("BEGIN IMMEDIATE", doing);
        try {
            if (seen && !isStillSeen(*seen))
                throw EDatabaseError(QStringLiteral("The record was changed or deleted by another "
                                                    "program since it was read; nothing was "
                                                    "written."));
            const bool returned = write.step(doing);
            // An update reports the record's key, which changes when its INTEGER PRIMARY KEY
            // column was given a new value.
            const qint64 key =
                seen ? (returned ? sqlite3_column_int64(write.handle(), 0) : seen->key)
                     : sqlite3_last_insert_rowid(m_connection->handle());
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

    QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip, int count) override
    {
        return fetch(fromKey ? *m_forwardFrom : *m_forwardAll, fromKey, skip, count);
    }

    QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                      int count) override
    {
        return fetch(fromKey ? *m_backwardFrom : *m_backwardAll, fromKey, skip, count);
    }

    std::optional<EngineRecord> fetchKey(qint64 key) override
    {
        ResetOnExit guard{*m_byKey};
        m_byKey->bind(1, key);
        if (!m_byKey->step(reading()))
            return std::nullopt;
        return record(m_byKey->handle());
    }

    std::optional<KeySpan> keySpan() override
    {
        ResetOnExit guard{*m_span};
        m_span->step(reading());
        sqlite3_stmt* stmt = m_span->handle();
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            return std::nullopt;
        KeySpan span;
        span.first = sqlite3_column_int64(stmt, 0);
        span.last = sqlite3_column_int64(stmt, 1);
        // Every key between the two in use: exact for a table that was only appended to.
        span.estimatedCount = span.last - span.first + 1;
        return span;
    }

    qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) override
    {
        Statement& stmt = fromKey ? *m_countFrom : *m_countTo;
        ResetOnExit guard{stmt};
        if (fromKey)
            stmt.bind(1, *fromKey);
        stmt.bind(2, toKey);
        stmt.step(reading());
        return sqlite3_column_int64(stmt.handle(), 0);
    }

    QList<qint64> deleteKeys(const QList<qint64>& keys) override
    {
        if (!m_canModify)
            throw EDatabaseError(
                QStringLiteral("The table \"%1\" in \"%2\" is read-only; nothing was deleted.")
                    .arg(m_name, m_connection->path()));
        const QString doing = QStringLiteral("deleting records from table \"%1\"").arg(m_name);
        // IMMEDIATE takes the write lock up front, waiting out a brief lock of another program.
        m_connection->exec("BEGIN IMMEDIATE", doing);
        QList<qint64> deleted;
        try {
            for (qint64 key : keys) {
                ResetOnExit guard{*m_delete};
                m_delete->bind(1, key);
                m_delete->step(doing);
                if (sqlite3_changes(m_connection->handle()) > 0)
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
                    ResetOnExit guard{*m_deleteRange};
                    m_deleteRange->bind(1, wanted.key);
                    m_deleteRange->bind(2, *wanted.lastKey);
                    m_deleteRange->step(doing);
                    const qint64 count = sqlite3_changes64(db);
                    outcome.deletedRanges.append({wanted.key, *wanted.lastKey, count});
                    deletedCount += count;
                    continue;
                }
                ResetOnExit guard{*m_delete};
                m_delete->bind(1, wanted.key);
                m_delete->step(doing);
                if (sqlite3_changes(db) > 0) {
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

    // UPDATE ... WHERE key = ?n RETURNING key, or INSERT; the values bound as ?1, ?2, ...
    QString writeStatement(bool update, const QList<FieldValue>& values) const
    {
        QStringList columns;
        for (const FieldValue& value : values)
            columns.append(SqliteEngine::quoteIdentifier(m_fields.value(value.field)));
        if (update) {
            QStringList assignments;
            for (int i = 0; i < columns.size(); ++i)
                assignments.append(QStringLiteral("%1 = ?%2").arg(columns.at(i)).arg(i + 1));
            return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?%4 RETURNING %3")
                .arg(m_table, assignments.join(QLatin1String(", ")), m_key)
                .arg(columns.size() + 1);
        }
        if (columns.isEmpty())
            return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_table);
        QStringList parameters;
        for (int i = 0; i < columns.size(); ++i)
            parameters.append(QStringLiteral("?%1").arg(i + 1));
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(m_table, columns.join(QLatin1String(", ")), parameters.join(QLatin1String(", ")));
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
        result.key = sqlite3_column_int64(stmt, 0);
        const int columns = sqlite3_column_count(stmt);
        result.values.reserve(columns - 1);
        for (int column = 1; column < columns; ++column)
            result.values.append(columnValue(stmt, column));
        return result;
    }

    QList<EngineRecord> fetch(Statement& stmt, std::optional<qint64> fromKey, qint64 skip,
                              int count)
    {
        QList<EngineRecord> records;
        if (count <= 0)
            return records;
        ResetOnExit guard{stmt};
        if (fromKey)
            stmt.bind(1, *fromKey);
        stmt.bind(2, count);
        stmt.bind(3, skip);
        records.reserve(count);
        while (stmt.step(reading()))
            records.append(record(stmt.handle()));
        return records;
    }

    std::shared_ptr<Connection> m_connection;
    QString m_name;
    QString m_table;
    QString m_key;
    QStringList m_fields;
    QList<FieldKind> m_kinds;
    QList<bool> m_required;
    bool m_canModify;
    TableDefinition m_definition;
    std::unique_ptr<Statement> m_forwardFrom, m_forwardAll, m_backwardFrom, m_backwardAll;
    std::unique_ptr<Statement> m_byKey, m_countFrom, m_countTo, m_delete, m_deleteRange;
    std::unique_ptr<Statement> m_dataVersion, m_span, m_definitionNow;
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
    const std::optional<QString> key = rowidAlias(fields);
    if (key) {
        // A WITHOUT ROWID table has no rowid; preparing a statement that reads it tells.
        sqlite3_stmt* probe = nullptr;
        const QByteArray sql =
            QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(*key, quoted).toUtf8();
        const int rc =
            sqlite3_prepare_v2(connection.handle(), sql.constData(), -1, &probe, nullptr);
        sqlite3_finalize(probe);
        if (rc == SQLITE_OK)
            return std::make_unique<SqliteTable>(d->connection, tableName, fields, *key,
                                                 !m_readOnly, std::move(definition));
    }
    throw EDatabaseError(QStringLiteral("The table \"%2\" in \"%1\" has no row identifier "
                                        "(rowid); it cannot be opened as a table.")
                             .arg(m_path, tableName));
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
