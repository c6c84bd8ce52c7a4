/*
 * Drives the benchmark's PostgreSQL side through libpq. start either checks a named server or
 * launches a throwaway cluster, and records the socket folder that every later call connects
 * through. prepare streams the SQLite records into a pristine table with COPY and clones it into
 * main, and restore refills main after a contender's deletions. Each helper opens a short-lived
 * Connection, whose destructor closes it.
 */
#include "BenchPostgres.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <sqlite3.h>

namespace {

const char* const User = "vesk";

struct Connection
{
    PGconn* conn = nullptr;
    ~Connection() { PQfinish(conn); }
    bool ok() const { return PQstatus(conn) == CONNECTION_OK; }
};

// Always returns a Connection, even when connecting failed, so callers must test ok(); the error
// is already printed then.
std::unique_ptr<Connection> connectTo(const QString& folder, const QString& database)
{
    const QByteArray host = folder.toUtf8();
    const QByteArray name = database.toUtf8();
    // Notices ("table ... does not exist, skipping") are no figures.
    const char* keywords[] = {"host", "user", "dbname", "options", nullptr};
    const char* values[] = {host.constData(), User, name.constData(),
                            "-c client_min_messages=warning", nullptr};
    auto connection = std::make_unique<Connection>();
    connection->conn = PQconnectdbParams(keywords, values, 0);
    if (!connection->ok())
        std::fprintf(stderr, "postgresql: %s", PQerrorMessage(connection->conn));
    return connection;
}

// Runs a statement; prints the server's message and returns false when it fails.
bool run(PGconn* conn, const char* sql)
{
    // PQexec sends the whole string; several statements run as one implicit transaction, and the
    // status checked is the last one's.
    PGresult* result = PQexec(conn, sql);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "postgresql: %s", PQresultErrorMessage(result));
    PQclear(result);
    return ok;
}

// Yields -1 unless exactly one non-null value comes back: counting a missing table, such as
// pristine in a new database, reads -1.
qint64 number(PGconn* conn, const char* sql)
{
    PGresult* result = PQexec(conn, sql);
    qint64 value = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
        !PQgetisnull(result, 0, 0))
        value = QByteArray(PQgetvalue(result, 0, 0)).toLongLong();
    PQclear(result);
    return value;
}

// The records of the SQLite file, streamed into table `table` with COPY.
bool copyFromSqlite(PGconn* conn, const QString& sqliteFile, const char* table)
{
    sqlite3* db = nullptr;
    // The handle is closed even when opening failed, since SQLite may hand one back regardless.
    if (sqlite3_open_v2(QFile::encodeName(sqliteFile).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, field1, field2 FROM main ORDER BY rowid", -1, &stmt,
                       nullptr);
    // COPY's text format takes one record per line, with tab-separated columns in the SELECT's
    // order.
    const QByteArray copy = QByteArray("COPY ") + table + " (id, field1, field2) FROM STDIN";
    PGresult* start = PQexec(conn, copy.constData());
    bool ok = PQresultStatus(start) == PGRES_COPY_IN;
    PQclear(start);
    QByteArray buffer;
    while (ok && sqlite3_step(stmt) == SQLITE_ROW) {
        // The generated text holds no tabs, line breaks or backslashes: no escaping needed.
        buffer += QByteArray::number(sqlite3_column_int64(stmt, 0)) + '\t' +
                  reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)) + '\t' +
                  QByteArray::number(sqlite3_column_int64(stmt, 2)) + '\n';
        // Flushes whenever the buffer passes 1 << 20 = 1,048,576 bytes, so memory stays bounded
        // however large the table.
        if (buffer.size() > (1 << 20)) {
            ok = PQputCopyData(conn, buffer.constData(), int(buffer.size())) == 1;
            buffer.clear();
        }
    }
    if (ok && !buffer.isEmpty())
        ok = PQputCopyData(conn, buffer.constData(), int(buffer.size())) == 1;
    // A non-null message makes the server abort the COPY, so nothing of a partly read file is
    // kept.
    PQputCopyEnd(conn, ok ? nullptr : "the SQLite file could not be read");
    PGresult* end = PQgetResult(conn);
    ok = ok && PQresultStatus(end) == PGRES_COMMAND_OK;
    if (!ok)
        std::fprintf(stderr, "postgresql: loading failed: %s", PQresultErrorMessage(end));
    PQclear(end);
    while (PGresult* rest = PQgetResult(conn))
        PQclear(rest);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

} // namespace

bool BenchPostgres::start(const QString& socketFolder)
{
    // A named server is only checked for reachability; m_stateFile stays empty, so stop leaves it
    // alone.
    if (!socketFolder.isEmpty()) {
        m_folder = socketFolder;
        return connectTo(m_folder, QStringLiteral("postgres"))->ok();
    }
    m_stateFile = QDir::temp().filePath(
        QStringLiteral("vesk-bench-pg-%1.state").arg(QCoreApplication::applicationPid()));
    const int status =
        QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral(VESK_PG_CLUSTER), QStringLiteral("start"), m_stateFile});
    QFile state(m_stateFile);
    if (status != 0 || !state.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "postgresql: the throwaway cluster did not start\n");
        stop();
        return false;
    }
    // The state file holds the socket folder; trimming drops the trailing line break.
    m_folder = QString::fromUtf8(state.readAll()).trimmed();
    std::fprintf(stderr,
                 "a run cut short leaves the cluster running; stop it with: bash %s stop %s\n",
                 VESK_PG_CLUSTER, qPrintable(m_stateFile));
    return true;
}

void BenchPostgres::stop()
{
    if (m_stateFile.isEmpty())
        return;
    QProcess::execute(QStringLiteral("bash"),
                      {QStringLiteral(VESK_PG_CLUSTER), QStringLiteral("stop"), m_stateFile});
    // Cleared so the destructor's call to stop does nothing the second time.
    m_stateFile.clear();
}

QString BenchPostgres::prepare(const QString& sqliteFile, qint64 rows)
{
    // One database per size, for example bench_1000000 for a million rows, so sizes loaded earlier
    // are reused.
    const QString database = QStringLiteral("bench_%1").arg(rows);
    {
        const auto admin = connectTo(m_folder, QStringLiteral("postgres"));
        if (!admin->ok())
            return {};
        const QByteArray exists =
            "SELECT count(*) FROM pg_database WHERE datname = '" + database.toUtf8() + "'";
        if (number(admin->conn, exists.constData()) == 0 &&
            !run(admin->conn, ("CREATE DATABASE " + database.toUtf8()).constData()))
            return {};
    }
    const auto db = connectTo(m_folder, database);
    if (!db->ok())
        return {};
    // Reloads whenever pristine is missing (-1) or holds a different number of records than asked
    // for.
    if (number(db->conn, "SELECT count(*) FROM pristine") != rows) {
        std::fprintf(stderr, "loading %lld records into PostgreSQL database %s\n", rows,
                     qPrintable(database));
        // main is made LIKE pristine INCLUDING ALL, so it gets the same primary key on id that
        // restore matches rows by.
        if (!run(db->conn, "DROP TABLE IF EXISTS pristine; DROP TABLE IF EXISTS main;"
                           "CREATE TABLE pristine (id bigint PRIMARY KEY, field1 text, "
                           "field2 integer)") ||
            !copyFromSqlite(db->conn, sqliteFile, "pristine") ||
            !run(db->conn, "CREATE TABLE main (LIKE pristine INCLUDING ALL);"
                           "INSERT INTO main SELECT * FROM pristine; ANALYZE pristine;"
                           "ANALYZE main"))
            return {};
    }
    return restore(database) ? database : QString();
}

bool BenchPostgres::restore(const QString& database)
{
    const auto db = connectTo(m_folder, database);
    // Only ids missing from main are put back, so surviving rows are not duplicated; VACUUM gets
    // its own call because it cannot run inside a transaction.
    return db->ok() &&
           run(db->conn, "INSERT INTO main SELECT p.* FROM pristine p WHERE NOT EXISTS "
                         "(SELECT 1 FROM main m WHERE m.id = p.id)") &&
           run(db->conn, "VACUUM ANALYZE main");
}

QString BenchPostgres::connectionString(const QString& database) const
{
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=%2;User ID=%3")
        .arg(m_folder, database, QLatin1String(User));
}

double BenchPostgres::countMs(const QString& database, qint64* count) const
{
    const auto db = connectTo(m_folder, database);
    if (!db->ok())
        return -1;
    // The timer starts after connecting, so only the query is timed; on failure *count is -1 yet a
    // time is returned.
    QElapsedTimer timer;
    timer.start();
    const qint64 counted = number(db->conn, "SELECT count(*) FROM main");
    if (count)
        *count = counted;
    return double(timer.nsecsElapsed()) / 1e6;
}
