/*
 * SqliteMaker serves the data tests through the DatabaseMaker interface over a file named data.db
 * in a temporary directory that reset() makes anew. Each exec() or texts() call opens its own
 * TestDatabase on that path and keeps its error in m_error, which error() returns. reset() must
 * run before any call that reaches path(), since m_dir is null until then. The SQL builders only
 * return statement text; the key is SQLite's rowid, so no declared field makes it up.
 */
#pragma once

// The data tests' database as an SQLite file in a folder of its own, written straight through
// the SQLite C API (TestDatabase).

#include "databasemaker.h"
#include "testdatabase.h"

#include <QTemporaryDir>
#include <memory>

class SqliteMaker : public DatabaseMaker
{
public:
    QString engineName() const override { return QStringLiteral("SQLite"); }

    bool reset() override
    {
        // Replacing m_dir drops the previous temporary directory and its file, so each reset
        // starts with no tables.
        m_dir = std::make_unique<QTemporaryDir>();
        m_error = m_dir->isValid() ? QString() : m_dir->errorString();
        return m_error.isEmpty();
    }

    QString connectionString() const override
    {
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;"
                              "Mode=Share Deny None")
            .arg(path());
    }

    bool exec(const QString& sql) override
    {
        TestDatabase db(path());
        const bool done = db.exec(sql);
        m_error = db.error();
        return done;
    }

    // Never creates the file: a check must find the one the test wrote.
    QStringList texts(const QString& sql) override
    {
        TestDatabase db(path(), false);
        const QStringList rows = db.texts(sql);
        m_error = db.error();
        return rows;
    }

    QString error() const override { return m_error; }

    QString numberedTableSql(int rows) const override
    {
        // Record i gets rowid 3 * i + 4, so i = 7 gives rowid 25, field1 'r00007' and field2 70;
        // the WHERE %1 > 0 makes rows = 0 yield an empty table instead of one row.
        return QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 WHERE %1 > 0 UNION ALL "
                              "SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO main (rowid, field1, field2) "
                              "SELECT 3 * i + 4, printf('r%05d', i), i * 10 FROM n;")
            .arg(rows);
    }

    QString keyColumn() const override { return QStringLiteral("rowid"); }
    int keyFieldCount() const override { return 0; }

    QString tableSql(const QString& table, const QString& columns) const override
    {
        return QStringLiteral("CREATE TABLE %1 (%2);").arg(table, columns);
    }

    // A column without a declared type keeps every value as it was written.
    QString valueTableSql(const QStringList& values) const override
    {
        // Each value becomes a row of its own, written as an SQL literal: values {1, 'a'} give
        // INSERT INTO t VALUES (1), ('a').
        return QStringLiteral("CREATE TABLE t (v); INSERT INTO t VALUES (%1);")
            .arg(values.join(QStringLiteral("), (")));
    }

    QString binaryValue(const QByteArray& bytes) const override
    {
        // Bytes 0x01 0xff give the blob literal X'01ff'.
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
    }

    QString protectRecordSql(int field2) const override
    {
        return QStringLiteral("CREATE TRIGGER guard BEFORE DELETE ON main WHEN old.field2 = %1 "
                              "BEGIN SELECT RAISE(ABORT, 'this record is protected'); END;")
            .arg(field2);
    }

    qint64 tableCount() override
    {
        return number(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
    }

    bool keepsAnyValue() const override { return true; }

private:
    QString path() const { return m_dir->filePath(QStringLiteral("data.db")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_error;
};
