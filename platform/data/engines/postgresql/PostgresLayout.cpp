/*
 * Builds and compares a digest of a relation's catalog entries, so a table opened earlier can be
 * checked against what its name stands for now. digestOf gives the SQL expression, read evaluates
 * it for an oid, changedSince evaluates it for the relation the name resolves to now, and bitsOf
 * folds a digest into a number.
 */
#include "PostgresLayout.h"

#include "Exception.h"
#include "PostgresConnection.h"

namespace Vesk {

QString PostgresLayout::digestOf(const QString& oid)
{
    // The columns as one array of rows, quoted by the server, so that no name can pass for
    // another; the key as the numbers of its columns, whose names the array holds.
    return QStringLiteral(
               "md5(%1::text || ' ' || "
               "coalesce((SELECT array_agg(row(a.attnum, a.attname, a.atttypid, a.atttypmod, "
               "a.attcollation, a.attnotnull) ORDER BY a.attnum)::text FROM pg_attribute a "
               "WHERE a.attrelid = %1 AND a.attnum > 0 AND NOT a.attisdropped), '') || ' ' || "
               "coalesce((SELECT i.indkey::text FROM pg_index i "
               "WHERE i.indrelid = %1 AND i.indisprimary), ''))")
        .arg(oid);
}

QByteArray PostgresLayout::read(PostgresConnection& connection, const QByteArray& oid,
                                const QString& doing)
{
    const PostgresResult result =
        connection.exec(QStringLiteral("SELECT %1 FROM pg_class c WHERE c.oid = $1::oid")
                            .arg(digestOf(QStringLiteral("c.oid"))),
                        {oid}, doing);
    // A dropped relation has no pg_class row, so its digest reads as empty.
    return result.rows() == 0 ? QByteArray() : result.text(0, 0);
}

bool PostgresLayout::changedSince(const QByteArray& opened, PostgresConnection& connection,
                                  const QString& table, const QString& name, const QString& doing)
{
    // to_regclass gives null for a name that no relation holds, so the WHERE matches no row and
    // the error follows.
    const PostgresResult now =
        connection.exec(QStringLiteral("SELECT %1 FROM pg_class c WHERE c.oid = to_regclass($1)")
                            .arg(digestOf(QStringLiteral("c.oid"))),
                        {table.toUtf8()}, doing);
    if (now.rows() == 0)
        throw EDatabaseError(
            QStringLiteral("The %1 has no table \"%2\".").arg(connection.describe(), name));
    return now.text(0, 0) != opened;
}

qint64 PostgresLayout::bitsOf(const QByteArray& digest)
{
    // The first 16 hex digits make 64 bits; a digest whose top bit is set gives a negative number.
    return qint64(digest.left(16).toULongLong(nullptr, 16));
}

} // namespace Vesk
