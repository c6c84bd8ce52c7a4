/*
 * Builds and runs the UPDATE or INSERT statement that writes one record of a keyed table, and
 * turns the server's refusals into messages for the user. write() first locks and checks the
 * record the user saw (lockStillSeen), then binds each value with a cast to its column's catalog
 * type (boundValue) and reads back the stored record through RETURNING. The columns come from
 * readColumns, and field indexes are positions in that list. explain() relies on the values being
 * bound before any key parameter, so that a parameter number the server names leads back to a
 * field.
 */
#include "PostgresRecordWriter.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresKey.h"
#include "PostgresServerError.h"
#include "PostgresTypeOids.h"
#include "PostgresValues.h"

#include <QRegularExpression>
#include <QStringList>

namespace Vesk {

namespace {

// Ends every refusal message, so the user knows no partial write was left behind.
const QString NothingWritten = QStringLiteral("nothing was written.");

} // namespace

// m_name is kept as given, for messages; m_table is what postgresIdentifier makes of it, and only
// that form is spliced into statements.
PostgresRecordWriter::PostgresRecordWriter(QString tableName, QList<PostgresColumn> columns)
    : m_name(std::move(tableName)), m_table(postgresIdentifier(m_name)),
      m_columns(std::move(columns))
{
}

// The oid is bound as $1, not spliced in. format_type with a NULL modifier gives the type's name
// without its length, e.g. character varying rather than character varying(3), which becomes
// castType.
QList<PostgresColumn> PostgresRecordWriter::readColumns(PostgresConnection& connection,
                                                        const QByteArray& oid, const QString& doing)
{
    // NOT NULL without a default (nor an identity or a generated value): a new record needs a
    // value there.
    const PostgresResult attributes = connection.exec(
        QStringLiteral("SELECT attname, atttypid, format_type(atttypid, NULL), "
                       "attnotnull AND NOT atthasdef AND attidentity = '' AND attgenerated = '' "
                       "FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 "
                       "AND NOT attisdropped ORDER BY attnum"),
        {oid}, doing);
    // Fields are numbered by their position in this list (attnum order, dropped columns skipped),
    // not by attnum, which may have gaps.
    QList<PostgresColumn> columns;
    for (int row = 0; row < attributes.rows(); ++row)
        columns.append(
            {QString::fromUtf8(attributes.text(row, 0)), attributes.text(row, 1).toUInt(),
             QString::fromUtf8(attributes.text(row, 2)), attributes.text(row, 3) == "t"});
    return columns;
}

FieldKind PostgresRecordWriter::fieldKind(int index) const
{
    // An index outside the columns gets Any, the same as a type with no kind of its own.
    if (index < 0 || index >= m_columns.size())
        return FieldKind::Any;
    switch (m_columns.at(index).typeOid) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
        return FieldKind::Integer;
    case Float4Oid:
    case Float8Oid:
        return FieldKind::Float;
    case TextOid:
    case BpcharOid:
    case VarcharOid:
        return FieldKind::Text;
    default:
        // numeric (which must stay exact), dates, booleans, ...: the text as typed, which the
        // server reads as the column's type.
        return FieldKind::Any;
    }
}

bool PostgresRecordWriter::fieldRequired(int index) const
{
    // An index outside the columns counts as not required.
    return index >= 0 && index < m_columns.size() && m_columns.at(index).required;
}

EngineRecord PostgresRecordWriter::write(PostgresConnection& connection, const PostgresKey& key,
                                         const std::optional<RecordSeen>& seen,
                                         const QList<FieldValue>& values,
                                         const QString& doing) const
{
    // The check and the lock come before the UPDATE, so a record that another session changed or
    // deleted is refused before anything is written.
    if (seen) {
        const EngineRecord locked = lockStillSeen(connection, key, *seen, doing);
        // With no values the locked record is returned as read, and no UPDATE is sent.
        if (values.isEmpty())
            return locked;
    }
    QList<QByteArray> parameters;
    // Both builders bind the values first, as $1, $2, ..., and only then the key's parameters;
    // fieldOfParameter depends on that order.
    const QString statement = seen ? changeStatement(key, *seen, values, parameters)
                                   : addStatement(key, values, parameters);
    const PostgresResult stored = connection.exec(statement, parameters, doing);
    // A trigger of the table may leave the row out (returns NULL): then nothing was stored.
    if (stored.rows() != 1)
        throw EDatabaseError(QStringLiteral("Table \"%1\" on %2 did not store the record (a "
                                            "trigger of the table left it out); %3")
                                 .arg(m_name, connection.describe(), NothingWritten));
    // RETURNING lists the key's columns before *, as lockStillSeen's SELECT does, which is the
    // layout recordOf reads.
    return key.recordOf(stored, 0);
}

EngineRecord PostgresRecordWriter::lockStillSeen(PostgresConnection& connection,
                                                 const PostgresKey& key, const RecordSeen& seen,
                                                 const QString& doing) const
{
    // Locked until the transaction ends: between this check and the write no other session
    // can change or delete the record.
    QList<QByteArray> parameters;
    // The key the user saw is the only thing bound here, so its parameters start at $1.
    const QString where = key.compare(QStringLiteral("="), seen.key, parameters);
    const PostgresResult now =
        connection.exec(QStringLiteral("SELECT %1, * FROM %2 WHERE %3 FOR UPDATE")
                            .arg(key.columns(), m_table, where),
                        parameters, doing);
    const std::optional<EngineRecord> record =
        now.rows() == 1 ? std::optional(key.recordOf(now, 0)) : std::nullopt;
    // Without a fingerprint, only the record's existence is checked.
    if (!record || (seen.fingerprint && record->fingerprint() != *seen.fingerprint))
        throw EDatabaseError(QStringLiteral("The record was changed or deleted by another "
                                            "program since it was read; ") +
                             NothingWritten);
    return *record;
}

QString PostgresRecordWriter::changeStatement(const PostgresKey& key, const RecordSeen& seen,
                                              const QList<FieldValue>& values,
                                              QList<QByteArray>& parameters) const
{
    QStringList assignments;
    for (const FieldValue& value : values)
        assignments.append(column(value.field) + QStringLiteral(" = ") +
                           boundValue(value, parameters));
    // The key's parameters follow the values', e.g. two values are $1 and $2 and a one-column key
    // is $3.
    const QString where = key.compare(QStringLiteral("="), seen.key, parameters);
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4, *")
        .arg(m_table, assignments.join(QStringLiteral(", ")), where, key.columns());
}

QString PostgresRecordWriter::addStatement(const PostgresKey& key, const QList<FieldValue>& values,
                                           QList<QByteArray>& parameters) const
{
    // A record with no values given still gets a row: every column takes its default.
    if (values.isEmpty())
        return QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2, *")
            .arg(m_table, key.columns());
    QStringList columns;
    QStringList placeholders;
    for (const FieldValue& value : values) {
        columns.append(column(value.field));
        placeholders.append(boundValue(value, parameters));
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4, *")
        .arg(m_table, columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")),
             key.columns());
}

QString PostgresRecordWriter::boundValue(const FieldValue& value,
                                         QList<QByteArray>& parameters) const
{
    // Throws before anything is sent, so a bad field index never reaches the server.
    if (value.field < 0 || value.field >= m_columns.size())
        throw EDatabaseError(QStringLiteral("Table \"%1\" has no field %2; %3")
                                 .arg(m_name)
                                 .arg(value.field)
                                 .arg(NothingWritten));
    parameters.append(postgresParameter(value.value));
    // The number is the parameter's 1-based position after the append: the third value bound gets
    // $3, cast with the column's type name, e.g. $3::numeric.
    return QStringLiteral("$%1::%2").arg(parameters.size()).arg(m_columns.at(value.field).castType);
}

QString PostgresRecordWriter::column(int index) const
{
    // value() gives an empty column for an index outside the list.
    return postgresIdentifier(m_columns.value(index).name);
}

QString PostgresRecordWriter::fieldOfParameter(const QString& context,
                                               const QList<FieldValue>& values) const
{
    // The server names a value it could not read by its parameter, "... parameter $2 = ...";
    // the values are bound first, in their order.
    static const QRegularExpression parameter(QStringLiteral("parameter \\$(\\d+)"));
    const QRegularExpressionMatch match = parameter.match(context);
    // E.g. context "unnamed portal parameter $2 = '...'" gives index 1, which is values[1]'s
    // field. A key parameter of an UPDATE has a number beyond the values and yields no field.
    const int index = match.hasMatch() ? match.captured(1).toInt() - 1 : -1;
    if (index < 0 || index >= values.size())
        return {};
    return m_columns.value(values.at(index).field).name;
}

EDatabaseError PostgresRecordWriter::explain(const PostgresServerError& error,
                                             const QList<FieldValue>& values, bool changing) const
{
    const PostgresServerError::Fields& fields = error.fields();
    const QByteArray& state = fields.sqlState;
    // Class 23 is an integrity constraint, class 22 a value the column's type does not take.
    if (state.startsWith("23"))
        return explainConstraint(error);
    if (state.startsWith("22")) {
        const QString field = fieldOfParameter(fields.context, values);
        return EDatabaseError(
            field.isEmpty() ? QStringLiteral("A value does not fit its field: %1; %2")
                                  .arg(fields.primary, NothingWritten)
                            : QStringLiteral("The value of field \"%1\" does not fit it: %2; %3")
                                  .arg(field, fields.primary, NothingWritten));
    }
    // 42501 is a missing privilege; `changing` only picks the words.
    if (state == "42501")
        return EDatabaseError(QStringLiteral("This user may not %1 table \"%2\": %3; %4")
                                  .arg(changing ? QStringLiteral("change records of")
                                                : QStringLiteral("add records to"),
                                       m_name, fields.primary, NothingWritten));
    // 25006 is a write in a read-only transaction.
    if (state == "25006")
        return EDatabaseError(
            QStringLiteral("The database is read-only: the server takes no changes on this "
                           "connection (%1); %2")
                .arg(fields.primary, NothingWritten));
    // 55P03 is a lock not obtained in time, e.g. the FOR UPDATE of lockStillSeen.
    if (state == "55P03")
        return EDatabaseError(QStringLiteral("The record is locked by another session, which is "
                                             "changing it; %1 Try again once it is done.")
                                  .arg(NothingWritten));
    // 57014 is a cancelled statement, by a timeout or a cancel request.
    if (state == "57014")
        return EDatabaseError(
            QStringLiteral("The server stopped writing the record to table \"%1\" (%2); %3")
                .arg(m_name, fields.primary, NothingWritten));
    // Any other state keeps the full message the error was built with.
    return EDatabaseError(error.Message() + QStringLiteral("\nNothing was written."));
}

EDatabaseError PostgresRecordWriter::explainConstraint(const PostgresServerError& error) const
{
    const PostgresServerError::Fields& fields = error.fields();
    const QByteArray& state = fields.sqlState;
    // The leading space makes "...:%3 Nothing" read ": detail Nothing" with a detail and ":
    // Nothing" without one.
    const QString detail = fields.detail.isEmpty() ? QString() : QLatin1Char(' ') + fields.detail;
    // A NOT NULL refusal that names no column falls through to the general message at the end.
    if (state == "23502" && !fields.column.isEmpty())
        return EDatabaseError(QStringLiteral("Field \"%1\" must have a value; %2")
                                  .arg(fields.column, NothingWritten));
    if (state == "23514")
        return EDatabaseError(
            QStringLiteral("CHECK constraint failed: %1; %2").arg(fields.primary, NothingWritten));
    // 23505 is a unique violation; the constraint's name says which value was duplicated.
    if (state == "23505")
        return EDatabaseError(QStringLiteral("Another record of table \"%1\" already holds this "
                                             "value (%2):%3 Nothing was written.")
                                  .arg(m_name, fields.constraint, detail));
    // A foreign key, an exclusion constraint: the server's words say which.
    return EDatabaseError(QStringLiteral("%1:%2 Nothing was written.").arg(fields.primary, detail));
}

} // namespace Vesk
