#pragma once

// The data tests' database on the throwaway PostgreSQL cluster of the test run (VESK_PG_STATE):
// a database of one test program's own, so that it neither finds nor leaves behind the tables
// of the other PostgreSQL tests, written and checked through a libpq session of the test's own.

#include "databasemaker.h"
#include "postgressession.h"

#include <libpq-fe.h>

class PostgresMaker : public DatabaseMaker
{
public:
    explicit PostgresMaker(const QByteArray& database = "vesk_dataset")
        : m_folder(Vesk::socketFolder()), m_database(database)
    {
        if (m_folder.isEmpty()) {
            m_error = QStringLiteral("no test cluster: VESK_PG_STATE must name cluster.sh's "
                                     "state file");
            return;
        }
        // CREATE DATABASE cannot run inside the transaction of a multi-statement string.
        PGconn* admin = connect("vesk");
        for (const char* sql : {"DROP DATABASE IF EXISTS %1 WITH (FORCE)", "CREATE DATABASE %1"})
            if (m_error.isEmpty())
                PQclear(run(admin, QString::fromLatin1(sql).arg(QLatin1String(m_database))));
        PQfinish(admin);
        if (m_error.isEmpty())
            m_conn = connect(m_database.constData());
        // A test that leaves a lock behind fails the next one instead of hanging it.
        if (m_error.isEmpty())
            exec(QStringLiteral("SET lock_timeout = '20s'"));
    }
    ~PostgresMaker() override { PQfinish(m_conn); }
    PostgresMaker(const PostgresMaker&) = delete;
    PostgresMaker& operator=(const PostgresMaker&) = delete;

    QString engineName() const override { return QStringLiteral("PostgreSQL"); }

    bool reset() override
    {
        return m_conn && exec(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public;"));
    }

    QString connectionString() const override
    {
        return connectionStringFor(QStringLiteral("vesk"));
    }

    // The same database as another role, with more settings of the connection string
    // ("options=-c ..." for the server's settings) after it.
    QString connectionStringFor(const QString& user, const QString& more = {}) const
    {
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=%2;User ID=%3")
                   .arg(m_folder, QLatin1String(m_database), user) +
               (more.isEmpty() ? QString() : QLatin1Char(';') + more);
    }

    bool exec(const QString& sql) override
    {
        m_error.clear();
        PQclear(run(m_conn, sql));
        return m_error.isEmpty();
    }

    QStringList texts(const QString& sql) override
    {
        m_error.clear();
        PGresult* result = run(m_conn, sql);
        QStringList rows;
        for (int row = 0; m_error.isEmpty() && row < PQntuples(result); ++row)
            rows.append(PQgetisnull(result, row, 0)
                            ? QString()
                            : QString::fromUtf8(PQgetvalue(result, row, 0)));
        PQclear(result);
        return rows;
    }

    QString error() const override { return m_error; }

    // Ends a transaction the test's session left open (holding a lock for a case, say).
    void endTransaction()
    {
        if (m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            exec(QStringLiteral("ROLLBACK"));
    }

    // The key comes last, so that field1 and field2 stand where they stand on every engine.
    QString numberedTableSql(int rows) const override
    {
        return QStringLiteral("CREATE TABLE main (field1 text, field2 integer, "
                              "id bigint PRIMARY KEY);"
                              "INSERT INTO main (id, field1, field2) "
                              "SELECT 3 * i + 4, 'r' || lpad(i::text, greatest(5, "
                              "length(i::text)), '0'), i * 10 FROM generate_series(1, %1) AS i;")
            .arg(rows);
    }

    QString keyColumn() const override { return QStringLiteral("id"); }
    int keyFieldCount() const override { return 1; }

    // A table without a primary key is read-only on this engine, and kept in no order.
    QString tableSql(const QString& table, const QString& columns) const override
    {
        return QStringLiteral("CREATE TABLE %1 (%2, id serial PRIMARY KEY);").arg(table, columns);
    }

    // The column takes the type the server gives the values.
    QString valueTableSql(const QStringList& values) const override
    {
        QStringList rows;
        for (qsizetype i = 0; i < values.size(); ++i)
            rows.append(QStringLiteral("(%1, %2)").arg(i + 1).arg(values[i]));
        return QStringLiteral("CREATE TABLE t AS SELECT * FROM (VALUES %1) AS r (id, v);"
                              "ALTER TABLE t ADD PRIMARY KEY (id);")
            .arg(rows.join(u','));
    }

    QString binaryValue(const QByteArray& bytes) const override
    {
        return QStringLiteral("'\\x%1'::bytea").arg(QString::fromLatin1(bytes.toHex()));
    }

    QString protectRecordSql(int field2) const override
    {
        return QStringLiteral("CREATE FUNCTION guard() RETURNS trigger LANGUAGE plpgsql AS $$ "
                              "BEGIN IF old.field2 = %1 THEN "
                              "RAISE EXCEPTION 'this record is protected'; END IF; "
                              "RETURN old; END $$;"
                              "CREATE TRIGGER guard BEFORE DELETE ON main FOR EACH ROW "
                              "EXECUTE FUNCTION guard();")
            .arg(field2);
    }

    qint64 tableCount() override
    {
        return number(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"));
    }

    bool keepsAnyValue() const override { return false; }

private:
    PGconn* connect(const char* database)
    {
        // Notices, such as those of DROP ... CASCADE, are no part of a test's output.
        const QByteArray info = "host=" + m_folder.toUtf8() +
                                " user=vesk dbname=" + QByteArray(database) +
                                " options='-c client_min_messages=warning'";
        PGconn* conn = PQconnectdb(info.constData());
        if (PQstatus(conn) != CONNECTION_OK)
            m_error = QString::fromUtf8(PQerrorMessage(conn));
        return conn;
    }

    // Runs sql; the result, whose failure sets m_error.
    PGresult* run(PGconn* conn, const QString& sql)
    {
        PGresult* result = PQexec(conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            m_error = QString::fromUtf8(PQresultErrorMessage(result));
        return result;
    }

    QString m_folder;
    QByteArray m_database;
    PGconn* m_conn = nullptr;
    QString m_error;
};
