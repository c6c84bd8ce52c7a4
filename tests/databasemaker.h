#pragma once

// The database a data test opens, made and checked through a connection of the test's own that
// is independent of the code under test. The same cases run on every engine that has one: the
// maker hides how each engine writes a table, its key and its triggers.

#include <QByteArray>
#include <QString>
#include <QStringList>

class DatabaseMaker
{
public:
    virtual ~DatabaseMaker() = default;

    // The engine's name as the test's output shows it.
    virtual QString engineName() const = 0;
    // Starts the next test on an empty database; false, with error() telling why, on failure.
    virtual bool reset() = 0;
    // Where the components under test find the database.
    virtual QString connectionString() const = 0;

    // Runs one or more statements; false, with error() telling why, when one fails.
    virtual bool exec(const QString& sql) = 0;
    // The first column of every row the query returns, as text (NULL as a null string).
    virtual QStringList texts(const QString& sql) = 0;
    virtual QString error() const = 0;
    // The single number a query like "SELECT count(*) ..." returns; -1 on error.
    qint64 number(const QString& sql)
    {
        const QStringList rows = texts(sql);
        return rows.size() == 1 && error().isEmpty() ? rows.front().toLongLong() : -1;
    }

    // A table main (field1 text, field2 integer) of `rows` records. Record n (from 1) holds
    // field1 "r" and n in five digits, field2 n * 10, and the key 3 * n + 4, so that neither a
    // key nor a position can be taken for a record number by mistake.
    virtual QString numberedTableSql(int rows) const = 0;
    // The column that holds the key the engine gives a record's bookmark.
    virtual QString keyColumn() const = 0;
    // How many fields a table of the tests shows besides those the test writes: the key
    // column an engine needs a table to have for records to be found and deleted again.
    virtual int keyFieldCount() const = 0;
    // A table of these columns whose records keep the order they were inserted in.
    virtual QString tableSql(const QString& table, const QString& columns) const = 0;
    // A table t with one column v that holds `values` (SQL expressions) in this order.
    virtual QString valueTableSql(const QStringList& values) const = 0;
    // An SQL expression for these bytes as binary data.
    virtual QString binaryValue(const QByteArray& bytes) const = 0;
    // Makes the deletion of main's record with this field2 fail with "this record is protected".
    virtual QString protectRecordSql(int field2) const = 0;
    // How many tables the database holds.
    virtual qint64 tableCount() = 0;
    // Whether a column keeps every value as it was written, whatever its type, text that is not
    // UTF-8 included (SQLite); a server checks values against the column's type and encoding.
    virtual bool keepsAnyValue() const = 0;
};
