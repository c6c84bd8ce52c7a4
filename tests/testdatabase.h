#pragma once

// Helpers shared by the data tests: a connection of the test's own to a database file, made
// straight through the SQLite C API and independent of the code under test, for building the
// files a test reads and for checking what really is in them afterwards.

#include "Exception.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <sqlite3.h>

using namespace Vesk;

class TestDatabase
{
public:
    // Opens (and by default creates) the file at path for reading and writing.
    explicit TestDatabase(const QString& path, bool create = true)
    {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) !=
            SQLITE_OK)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    ~TestDatabase() { sqlite3_close_v2(m_db); }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Lets the statements wait up to ms for locks held by other connections, as a program
    // that means to write eventually does (the default gives up at once).
    void waitForLocks(int ms) { sqlite3_busy_timeout(m_db, ms); }

    // Runs one or more statements; false, with error() telling why, when one fails.
    bool exec(const QString& sql)
    {
        if (!m_error.isEmpty())
            return false;
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            m_error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return m_error.isEmpty();
    }

    // The first column of every row the query returns, as text (NULL as a null string).
    QStringList texts(const QString& sql)
    {
        QStringList result;
        sqlite3_stmt* stmt = nullptr;
        if (!m_error.isEmpty())
            return result;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return result;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            result.append(text ? QString::fromUtf8(text) : QString());
        }
        if (rc != SQLITE_DONE)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(stmt);
        return result;
    }

    // The single number a query like "SELECT count(*) ..." returns; -1 on error.
    qint64 number(const QString& sql)
    {
        const QStringList rows = texts(sql);
        return rows.size() == 1 && m_error.isEmpty() ? rows.front().toLongLong() : -1;
    }

    const QString& error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    QString m_error;
};

// Quotes text as an SQL identifier, for the test's own statements.
inline QString sqlName(QString name)
{
    name.replace(u'"', QStringLiteral("\"\""));
    return u'"' + name + u'"';
}

// The message of the EDatabaseError that `action` throws, or a null string when it throws none.
inline QString databaseError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.Message().isNull() ? QStringLiteral("") : error.Message();
    }
    return {};
}

// The same `size` bytes of noise every time: damaged files that tests can repeat.
inline QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}
