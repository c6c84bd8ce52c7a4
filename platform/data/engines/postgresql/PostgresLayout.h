#pragma once

#include <QByteArray>
#include <QString>

namespace Vesk {

class PostgresConnection;

// What a table's statements and fields rest on in the server's catalog: the relation its name
// stands for, its columns (names, order, types, collations, NOT NULL) and its primary key, as
// one digest. Another session that recreates the table, alters its columns or gives it
// another primary key changes the digest; writing records, TRUNCATE, VACUUM and ANALYZE do
// not. Read from the catalog alone: no row of the table is touched.
class PostgresLayout
{
public:
    // An SQL expression for the digest (32 hex digits) of the relation whose oid the SQL
    // expression `oid` gives.
    static QString digestOf(const QString& oid);
    // The digest of the relation with this oid as it is now; empty when there is none.
    static QByteArray read(PostgresConnection& connection, const QByteArray& oid,
                           const QString& doing);
    // Whether the relation that the table's name stands for now (`table`, quoted) has another
    // digest than `opened`: the table's statements name it, so they would read on from any
    // relation of that name. Throws EDatabaseError when the name stands for none, saying so as
    // opening the table would.
    static bool changedSince(const QByteArray& opened, PostgresConnection& connection,
                             const QString& table, const QString& name, const QString& doing);
    // 64 bits of a digest, to fold into a number that must move when the digest does.
    static qint64 bitsOf(const QByteArray& digest);
};

} // namespace Vesk
