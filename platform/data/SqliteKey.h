#pragma once

#include "EngineKey.h"
#include "SqliteSupport.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace Vesk::SqliteDetail {

// What keys a table of an SQLite file, and the SQL that pages, counts and deletes by it: the
// rowid (one integer, under the alias no column hides), or, for a WITHOUT ROWID table, the
// columns of its primary key in order, compared as a row value `(a, b) > (?1, ?2)`. SQLite
// orders such keys as EngineKey does (nulls, numbers, text by its bytes, blobs); a key column
// declared with another collation than BINARY is compared as BINARY.
class SqliteKey
{
public:
    static SqliteKey rowid(const QString& alias);
    // The primary key of a WITHOUT ROWID table; throws EDatabaseError when there is none.
    static SqliteKey primaryKey(const Connection& connection, const QString& table,
                                const QString& doing);

    bool isRowid() const { return m_rowid; }
    int size() const { return int(m_columns.size()); }
    // The columns, quoted, for a select list or RETURNING.
    QString columns() const;
    QString orderBy(bool descending = false) const;
    // The key compared with a bound, `(...) >= (?n, ...)`, the bound's values appended to
    // `values` (bound as ?1, ?2, ... in their order); see compareWithBound.
    QString compare(const QString& comparison, const EngineKey& bound,
                    QList<QVariant>& values) const;
    // Keys in [first, last]: `(...) BETWEEN (...) AND (...)`.
    QString between(const EngineKey& first, const EngineKey& last, QList<QVariant>& values) const;
    // The key of a result row whose first columns are the key's (as `columns()` selects).
    EngineKey keyOf(sqlite3_stmt* stmt) const;

private:
    struct Column
    {
        QString name;
        // The name, with COLLATE BINARY where the column's own collation orders otherwise.
        QString expression;
    };
    QString placeholders(const EngineKey& bound, QList<QVariant>& values) const;
    QString expressions() const;

    QList<Column> m_columns;
    bool m_rowid = false;
};

// Binds values as ?1, ?2, ... of the statement.
void bindAll(Statement& statement, const QList<QVariant>& values);

} // namespace Vesk::SqliteDetail
