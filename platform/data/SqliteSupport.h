#pragma once

// What the SQLite engine's tables and scanners share: the connection, prepared statements,
// and the conversions of values between SQLite and the dataset. Internal to the engine.

#include "DataEngine.h"
#include "Exception.h"
#include "SqliteDiagnosis.h"
#include "SqliteEngine.h"

#include <QFile>
#include <QVariant>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

namespace Vesk::SqliteDetail {

// Which file a path named when it was looked at: a file put in its place is another file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;

    static std::optional<FileIdentity> of(const QByteArray& nativePath)
    {
        struct stat status
        {
        };
        if (::stat(nativePath.constData(), &status) != 0)
            return std::nullopt;
        return FileIdentity{status.st_dev, status.st_ino};
    }
};

// What SQLite reported, for a person, with the diagnosis made when it happened: whether the
// file could not be written because the file, its folder or its file system may not be written
// now, which no retry with other values mends.
class SqliteFailure : public EDatabaseError
{
public:
    SqliteFailure(const QString& message, QString reason, bool writeRefused)
        : EDatabaseError(message), m_reason(std::move(reason)), m_writeRefused(writeRefused)
    {
    }

    const QString& reason() const { return m_reason; }
    bool writeRefused() const { return m_writeRefused; }

private:
    QString m_reason;
    bool m_writeRefused;
};

// The connection handle, shared by the engine and the tables opened on it so that a table
// never outlives the handle it reads through.
class Connection
{
public:
    // The path is the file system's bytes, whatever their encoding; m_path shows it.
    Connection(const QByteArray& nativePath, int flags)
        : m_nativePath(nativePath), m_path(QFile::decodeName(nativePath))
    {
        const int rc = sqlite3_open_v2(nativePath.constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString reason =
                explainSqliteFailure(m_db ? sqlite3_extended_errcode(m_db) : rc, nativePath,
                                     m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                          : QString::fromUtf8(sqlite3_errstr(rc)));
            sqlite3_close(m_db);
            m_db = nullptr;
            throw EDatabaseError(
                QStringLiteral("Cannot open the database file \"%1\": %2.").arg(m_path, reason));
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, SqliteEngine::BusyTimeoutMs);
        m_identity = FileIdentity::of(nativePath);
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }
    const QByteArray& nativePath() const { return m_nativePath; }
    // The file the path named right after it was opened.
    const std::optional<FileIdentity>& identity() const { return m_identity; }

    [[noreturn]] void fail(const QString& doing) const
    {
        // SQLite says "readonly database" or "unable to open" for causes that want different
        // remedies: the message names the real one.
        const int code = sqlite3_extended_errcode(m_db);
        const QString reason =
            explainSqliteFailure(code, m_nativePath, QString::fromUtf8(sqlite3_errmsg(m_db)));
        throw SqliteFailure(QStringLiteral("Error in the database file \"%1\" while %2: %3.")
                                .arg(m_path, doing, reason),
                            reason, isWriteRefused(code, m_nativePath));
    }

    void exec(const char* sql, const QString& doing) const
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(doing);
    }

private:
    QByteArray m_nativePath;
    QString m_path;
    sqlite3* m_db = nullptr;
    std::optional<FileIdentity> m_identity;
};

// A prepared statement, kept for reuse. Every use ends with a reset, so that no read lock is
// left behind that would keep other programs from writing.
class Statement
{
public:
    Statement(const Connection& connection, const QString& sql, const QString& doing)
        : m_connection(connection)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v3(connection.handle(), text.constData(), int(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK)
            connection.fail(doing);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* handle() const { return m_stmt; }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }

    // Steps once: true while a row is there, false when done; throws on error.
    bool step(const QString& doing)
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        sqlite3_reset(m_stmt);
        m_connection.fail(doing);
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    const Connection& m_connection;
    sqlite3_stmt* m_stmt = nullptr;
};

struct ResetOnExit
{
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
};

inline QVariant columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        return QByteArray(data, sqlite3_column_bytes(stmt, column));
    }
    default:
        return {};
    }
}

// The name under which a table's rowid can be read: the first of SQLite's three aliases that
// no declared column hides.
inline std::optional<QString> rowidAlias(const QStringList& columns)
{
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        if (!columns.contains(QLatin1String(alias), Qt::CaseInsensitive))
            return QString::fromLatin1(alias);
    }
    return std::nullopt;
}

// The kind of values a column declared with this type holds: SQLite's rules of type affinity.
inline FieldKind kindOfDeclaredType(const QString& declared)
{
    const QString type = declared.toUpper();
    if (type.contains(QLatin1String("INT")))
        return FieldKind::Integer;
    for (const char* text : {"CHAR", "CLOB", "TEXT"}) {
        if (type.contains(QLatin1String(text)))
            return FieldKind::Text;
    }
    for (const char* real : {"REAL", "FLOA", "DOUB"}) {
        if (type.contains(QLatin1String(real)))
            return FieldKind::Float;
    }
    return FieldKind::Any;
}

inline void bindValue(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    switch (value.isNull() ? QMetaType::UnknownType : value.typeId()) {
    case QMetaType::UnknownType:
        sqlite3_bind_null(stmt, index);
        break;
    case QMetaType::Double:
        sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                            SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Bool:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    default: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    }
}

} // namespace Vesk::SqliteDetail
