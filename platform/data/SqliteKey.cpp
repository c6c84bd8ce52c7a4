/*
 * Builds the key description of an SQLite table and turns it into SQL fragments for paging,
 * counting and deleting. A rowid key is one integer column under its alias; a primary key is read
 * from the table's pk index, column by column in key order. Every fragment lists the key's
 * expressions in the same order, and placeholders numbers each bound value after those already in
 * `values`, so several fragments can share one list that bindAll binds. keyOf reads a key back
 * from the first columns of a row selected with columns().
 */
#include "SqliteKey.h"

#include "KeyBounds.h"
#include "SqliteEngine.h"

#include <QStringList>

namespace Vesk::SqliteDetail {

SqliteKey SqliteKey::rowid(const QString& alias)
{
    SqliteKey key;
    key.m_rowid = true;
    // The alias is both the name and the expression: a rowid is an integer, so no collation needs
    // adding.
    key.m_columns.append({alias, alias});
    return key;
}

SqliteKey SqliteKey::primaryKey(const Connection& connection, const QString& table,
                                const QString& doing)
{
    // The primary key's own index lists its columns in order, with their collations.
    Statement columns(connection,
                      QStringLiteral("SELECT x.name, x.coll FROM pragma_index_list(?1) AS l, "
                                     "pragma_index_xinfo(l.name) AS x "
                                     "WHERE l.origin = 'pk' AND x.key = 1 ORDER BY x.seqno"),
                      doing);
    // The table's name is bound as ?1, a value, so a name with quotes in it is never spliced into
    // the SQL.
    bindAll(columns, {table});
    SqliteKey key;
    while (columns.step(doing)) {
        const QString name =
            SqliteEngine::quoteIdentifier(columnValue(columns.handle(), 0).toString());
        const bool binary =
            columnValue(columns.handle(), 1).toString().compare(u"BINARY", Qt::CaseInsensitive) ==
            0;
        // A key column with a collation other than BINARY, such as NOCASE, gets the quoted name
        // followed by COLLATE BINARY as its expression, so comparisons and ordering go by bytes;
        // columns() still gives the bare quoted name.
        key.m_columns.append({name, binary ? name : name + QStringLiteral(" COLLATE BINARY")});
    }
    // Resetting releases the read lock taken by stepping and clears the bound table name.
    columns.reset();
    // No rows means no pk index was found; an empty key would yield empty column lists and
    // malformed SQL, so this fails at once instead.
    if (key.m_columns.isEmpty())
        throw EDatabaseError(QStringLiteral("The table \"%1\" has neither a row identifier "
                                            "(rowid) nor a primary key; it cannot be opened as a "
                                            "table.")
                                 .arg(table));
    return key;
}

QString SqliteKey::columns() const
{
    QStringList names;
    for (const Column& column : m_columns)
        names.append(column.name);
    return names.join(QStringLiteral(", "));
}

QString SqliteKey::expressions() const
{
    QStringList expressions;
    for (const Column& column : m_columns)
        expressions.append(column.expression);
    return expressions.join(QStringLiteral(", "));
}

QString SqliteKey::orderBy(bool descending) const
{
    QStringList expressions;
    for (const Column& column : m_columns)
        expressions.append(column.expression);
    return orderByKey(expressions, descending);
}

// Numbering continues from the list's size: if `values` already holds one entry, a two-part bound
// appends two values and yields "?2, ?3".
QString SqliteKey::placeholders(const EngineKey& bound, QList<QVariant>& values) const
{
    QStringList placeholders;
    for (const QVariant& part : keyParts(bound, m_columns.size())) {
        values.append(part);
        placeholders.append(QStringLiteral("?%1").arg(values.size()));
    }
    return placeholders.join(QStringLiteral(", "));
}

QString SqliteKey::compare(const QString& comparison, const EngineKey& bound,
                           QList<QVariant>& values) const
{
    const BoundComparison made = compareWithBound(comparison, bound);
    // When compareWithBound settles the outcome without looking at the values, the condition
    // becomes a constant 1 or 0 and nothing is appended to `values`.
    if (made.always)
        return *made.always ? QStringLiteral("1") : QStringLiteral("0");
    const QString placed = placeholders(bound, values);
    return QStringLiteral("(%1) %2 (%3)").arg(expressions(), made.comparison, placed);
}

QString SqliteKey::between(const EngineKey& first, const EngineKey& last,
                           QList<QVariant>& values) const
{
    // If either bound is not a plain key, the range becomes two comparisons joined by AND, and
    // either may collapse to 1 or 0.
    if (!isPlainKey(first) || !isPlainKey(last))
        return compare(QStringLiteral(">="), first, values) + QStringLiteral(" AND ") +
               compare(QStringLiteral("<="), last, values);
    // The low values are appended before the high ones, so their placeholder numbers come first,
    // as in the BETWEEN text.
    const QString low = placeholders(first, values);
    const QString high = placeholders(last, values);
    return QStringLiteral("(%1) BETWEEN (%2) AND (%3)").arg(expressions(), low, high);
}

EngineKey SqliteKey::keyOf(sqlite3_stmt* stmt) const
{
    if (m_rowid)
        return sqlite3_column_int64(stmt, 0);
    QList<QVariant> parts;
    parts.reserve(m_columns.size());
    // Key parts come from columns 0 up to the key's size, so a select must list the key columns
    // first.
    for (int column = 0; column < m_columns.size(); ++column)
        parts.append(columnValue(stmt, column));
    return EngineKey::fromParts(std::move(parts));
}

void bindAll(Statement& statement, const QList<QVariant>& values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        bindValue(statement.handle(), int(i) + 1, values.at(i));
}

} // namespace Vesk::SqliteDetail
