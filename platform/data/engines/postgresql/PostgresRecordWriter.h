#pragma once

#include "DataEngine.h"
#include "Exception.h"

#include <QList>
#include <QString>
#include <optional>

namespace Vesk {

class PostgresConnection;
class PostgresKey;
class PostgresServerError;

// One column of a table, as the catalog declares it, for writing to it.
struct PostgresColumn
{
    QString name;
    // The type's oid, and its name without a length for a bound value's cast (a cast to
    // varchar(3) would cut a value short, where storing it says it is too long).
    unsigned int typeOid = 0;
    QString castType;
    // NOT NULL without a default: a new record cannot leave it out.
    bool required = false;
};

// Changes and adds records of a keyed table with the statements that do it: the record to
// change locked by its key and checked against what the user saw first, every value bound and
// cast to its column's type, the record as stored returned. Runs inside the caller's open
// transaction, and says a failure of the server's in the user's words.
class PostgresRecordWriter
{
public:
    PostgresRecordWriter(QString tableName, QList<PostgresColumn> columns);

    // The columns of the table with this oid, in field order, from the catalog.
    static QList<PostgresColumn> readColumns(PostgresConnection& connection, const QByteArray& oid,
                                             const QString& doing);

    FieldKind fieldKind(int index) const;
    bool fieldRequired(int index) const;

    // With `seen`, changes that record (with the values, which may be none), or throws when
    // it is gone or is not the record seen; without, adds a record. Returns the record as
    // stored, with its key.
    EngineRecord write(PostgresConnection& connection, const PostgresKey& key,
                       const std::optional<RecordSeen>& seen, const QList<FieldValue>& values,
                       const QString& doing) const;

    // What a server error while writing means for the user; nothing was written.
    EDatabaseError explain(const PostgresServerError& error, const QList<FieldValue>& values,
                           bool changing) const;

private:
    // The record seen, locked; throws when it is gone or holds something else now.
    EngineRecord lockStillSeen(PostgresConnection& connection, const PostgresKey& key,
                               const RecordSeen& seen, const QString& doing) const;
    QString changeStatement(const PostgresKey& key, const RecordSeen& seen,
                            const QList<FieldValue>& values, QList<QByteArray>& parameters) const;
    QString addStatement(const PostgresKey& key, const QList<FieldValue>& values,
                         QList<QByteArray>& parameters) const;
    QString boundValue(const FieldValue& value, QList<QByteArray>& parameters) const;
    QString column(int index) const;
    // A constraint's refusal (SQLSTATE class 23).
    EDatabaseError explainConstraint(const PostgresServerError& error) const;
    QString fieldOfParameter(const QString& context, const QList<FieldValue>& values) const;

    QString m_name;
    QString m_table;
    QList<PostgresColumn> m_columns;
};

} // namespace Vesk
