#pragma once

#include "EngineKey.h"
#include "EngineRecord.h"
#include "PostgresKeyColumn.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace Vesk {

class PostgresConnection;
class PostgresResult;

// The primary key of a table on a PostgreSQL server, and the SQL that pages, counts and
// deletes by it: its columns in order, compared as a row value, `(a, b) > ($1, $2) ORDER BY
// a, b`, which the key's index serves. Text is compared by code point (collation "C") so that
// the server orders keys as EngineKey does; each column's values become parts of an EngineKey
// that order as the server orders them (PostgresKeyColumn says which types can).
class PostgresKey
{
public:
    // The primary key of the table with this oid; null when it has none, or when a column's
    // type cannot be ordered here, which `unsupported` then names ("spot point").
    // Text in a collation of the C library is ordered by this computer's locale of that name
    // when its order agrees with the server's on the table's first records; by code point
    // otherwise. `table` is the table's quoted name.
    static std::optional<PostgresKey> read(PostgresConnection& connection, const QByteArray& oid,
                                           const QString& table, const QString& doing,
                                           QString& unsupported);

    explicit PostgresKey(QList<PostgresKeyColumn> columns);

    int size() const { return int(m_columns.size()); }
    // Some text of the key is ordered by a locale of this computer.
    bool ordersByLocale() const { return m_ordersByLocale; }
    // The key with all its text compared by code point.
    PostgresKey comparedByCodePoint() const;
    // Whether the keys of a result's rows, selected as columns() selects them, ascend in
    // EngineKey's order.
    bool isAscending(const PostgresResult& result) const;
    // Throws when two keys the server sent one after the other, ascending, are out of order
    // here: the locale of this computer sorts some text otherwise than the server's. `table`
    // names the table in the message.
    void checkAscending(const EngineKey& before, const EngineKey& after,
                        const QString& table) const;
    // One integer column: its keys are EngineKey integers, so a fraction of its span is a key.
    bool isOneInteger() const { return m_oneInteger; }

    // The key's values for a select list, as keyOf reads them: `"a", "b"`.
    QString columns() const;
    // The key's columns as they are, for a list of columns to compare: `"a", "b"`.
    QString names() const;
    // `"a" COLLATE "C", "b"` ascending, or each descending.
    QString orderBy(bool descending = false) const;
    // The key's columns as a row value to compare, `("a", "b" COLLATE "C")`.
    QString row() const;
    // The key compared with a bound, `(...) >= ($n, ...)`, whose values are appended to
    // `parameters`; a bound just before or after a key, or below or above every key, turns the
    // comparison into the one it amounts to. `comparison` is one of < <= = >= >.
    QString compare(const QString& comparison, const EngineKey& bound,
                    QList<QByteArray>& parameters) const;
    // Keys in [first, last]: `(...) BETWEEN (...) AND (...)`.
    QString between(const EngineKey& first, const EngineKey& last,
                    QList<QByteArray>& parameters) const;
    // Keys among `keys`: `k = ANY($n::type[])` for one column, a row value IN the rows of
    // the columns' arrays for several.
    QString among(const QList<EngineKey>& keys, QList<QByteArray>& parameters) const;
    // The key of a result row whose columns from `first` on are the key's (as `columns()`
    // selects).
    EngineKey keyOf(const PostgresResult& result, int row, int first = 0) const;
    // The record of a result row that holds the key's columns first and then every field, as
    // `SELECT key, *` and `RETURNING key, *` give it.
    EngineRecord recordOf(const PostgresResult& result, int row) const;

private:
    QString placeholders(const EngineKey& bound, QList<QByteArray>& parameters) const;
    // A bound of a one-column date or time key that lies beyond the server's range of dates.
    bool isOutsideRange(const EngineKey& bound) const;
    QString compareOutsideRange(const QString& comparison, const EngineKey& bound,
                                QList<QByteArray>& parameters) const;

    QList<PostgresKeyColumn> m_columns;
    bool m_oneInteger = false;
    bool m_ordersByLocale = false;
};

} // namespace Vesk
