#include "PostgresKey.h"

#include "Exception.h"
#include "KeyBounds.h"
#include "PostgresConnection.h"
#include "PostgresEngine.h"
#include "PostgresValues.h"

#include <QSet>
#include <QStringList>

namespace Vesk {

namespace {

// Type oids of the key column types whose order EngineKey reproduces.
const QSet<QByteArray> IntegerTypes{"20", "21", "23"};
const QSet<QByteArray> OrderedTypes{"17", "19", "25", "1043", "2950"};

QByteArray parameterText(const QVariant& part)
{
    switch (part.metaType().id()) {
    case QMetaType::QByteArray:
        // bytea's hex input format.
        return "\\x" + part.toByteArray().toHex();
    case QMetaType::Double:
        return QByteArray::number(part.toDouble(), 'g', 17);
    case QMetaType::QString:
        return part.toString().toUtf8();
    default:
        return QByteArray::number(part.toLongLong());
    }
}

// One element of an array literal, quoted: any text stays one element.
QByteArray arrayElement(const QByteArray& text)
{
    QByteArray quoted = text;
    quoted.replace('\\', "\\\\");
    quoted.replace('"', "\\\"");
    return '"' + quoted + '"';
}

} // namespace

std::optional<PostgresKey> PostgresKey::read(PostgresConnection& connection, const QByteArray& oid,
                                             const QString& doing, QString& unsupported)
{
    const PostgresResult key = connection.exec(
        QStringLiteral("SELECT a.attname, a.atttypid, format_type(a.atttypid, NULL), "
                       "a.attcollation <> 0 AND coalesce(c.collname NOT IN ('C', 'POSIX'), true) "
                       "FROM pg_index i CROSS JOIN LATERAL unnest(i.indkey::smallint[]) "
                       "WITH ORDINALITY AS k(attnum, place) "
                       "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                       "LEFT JOIN pg_collation c ON c.oid = a.attcollation "
                       "WHERE i.indrelid = $1::oid AND i.indisprimary ORDER BY k.place"),
        {oid}, doing);
    if (key.rows() == 0)
        return std::nullopt;
    QList<Column> columns;
    for (int row = 0; row < key.rows(); ++row) {
        const QString name = QString::fromUtf8(key.text(row, 0));
        const QByteArray type = key.text(row, 1);
        const QString typeName = QString::fromUtf8(key.text(row, 2));
        const bool integer = IntegerTypes.contains(type);
        if (!integer && !OrderedTypes.contains(type)) {
            unsupported = QStringLiteral("%1 %2").arg(name, typeName);
            return std::nullopt;
        }
        columns.append({PostgresEngine::quoteIdentifier(name),
                        integer ? QStringLiteral("bigint") : typeName, key.text(row, 3) == "t",
                        integer});
    }
    return PostgresKey(columns);
}

PostgresKey::PostgresKey(QList<Column> columns)
    : m_columns(std::move(columns)), m_oneInteger(m_columns.size() == 1 && m_columns[0].integer)
{
}

QString PostgresKey::expression(const Column& column) const
{
    return column.textInC ? column.name + QStringLiteral(" COLLATE \"C\"") : column.name;
}

QString PostgresKey::columns() const
{
    QStringList names;
    for (const Column& column : m_columns)
        names.append(column.name);
    return names.join(QStringLiteral(", "));
}

QString PostgresKey::row() const
{
    QStringList keyColumns;
    for (const Column& column : m_columns)
        keyColumns.append(expression(column));
    return QLatin1Char('(') + keyColumns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString PostgresKey::orderBy(bool descending) const
{
    QStringList order;
    for (const Column& column : m_columns)
        order.append(expression(column) +
                     (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    return order.join(QStringLiteral(", "));
}

QString PostgresKey::placeholders(const EngineKey& bound, QList<QByteArray>& parameters) const
{
    const QList<QVariant> parts = bound.parts();
    if (parts.size() != m_columns.size())
        throw EDatabaseError(QStringLiteral("The key %1 is not a key of this table, whose key has "
                                            "%2 columns.")
                                 .arg(bound.toString())
                                 .arg(m_columns.size()));
    QStringList values;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        parameters.append(parameterText(parts.at(i)));
        values.append(
            QStringLiteral("$%1::%2").arg(parameters.size()).arg(m_columns.at(i).parameterType));
    }
    return values.join(QStringLiteral(", "));
}

QString PostgresKey::compare(const QString& comparison, const EngineKey& bound,
                             QList<QByteArray>& parameters) const
{
    const BoundComparison made = compareWithBound(comparison, bound);
    if (made.always)
        return *made.always ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    const QString values = placeholders(bound, parameters);
    return QStringLiteral("%1 %2 (%3)").arg(row(), made.comparison, values);
}

QString PostgresKey::between(const EngineKey& first, const EngineKey& last,
                             QList<QByteArray>& parameters) const
{
    if (!isPlainKey(first) || !isPlainKey(last))
        return compare(QStringLiteral(">="), first, parameters) + QStringLiteral(" AND ") +
               compare(QStringLiteral("<="), last, parameters);
    const QString low = placeholders(first, parameters);
    const QString high = placeholders(last, parameters);
    return QStringLiteral("%1 BETWEEN (%2) AND (%3)").arg(row(), low, high);
}

QString PostgresKey::among(const QList<EngineKey>& keys, QList<QByteArray>& parameters) const
{
    if (m_oneInteger) {
        // The common case, as plain numbers: no element needs quoting.
        QByteArray array = "{";
        array.reserve(keys.size() * 12 + 2);
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (k)
                array += ',';
            array += QByteArray::number(keys.at(k).integer());
        }
        parameters.append(array + '}');
        return QStringLiteral("%1 = ANY($%2::bigint[])")
            .arg(m_columns.front().name)
            .arg(parameters.size());
    }
    // One array of values per column, as its literal: `{"1","2"}`.
    QList<QByteArray> arrays(m_columns.size(), "{");
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QList<QVariant> parts = keys.at(k).parts();
        if (parts.size() != m_columns.size())
            throw EDatabaseError(QStringLiteral("The key %1 is not a key of this table.")
                                     .arg(keys.at(k).toString()));
        for (qsizetype i = 0; i < parts.size(); ++i)
            arrays[i] += (k ? "," : "") + arrayElement(parameterText(parts.at(i)));
    }
    QStringList arrayParameters;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        parameters.append(arrays.at(i) + '}');
        arrayParameters.append(
            QStringLiteral("$%1::%2[]").arg(parameters.size()).arg(m_columns.at(i).parameterType));
    }
    if (m_columns.size() == 1)
        return QStringLiteral("%1 = ANY(%2)").arg(m_columns.front().name, arrayParameters.front());
    return QStringLiteral("(%1) IN (SELECT * FROM unnest(%2))")
        .arg(columns(), arrayParameters.join(QStringLiteral(", ")));
}

EngineKey PostgresKey::keyOf(const PostgresResult& result, int row, int first) const
{
    if (m_oneInteger)
        return result.integer(row, first);
    QList<QVariant> parts;
    parts.reserve(m_columns.size());
    for (int column = first; column < first + size(); ++column)
        parts.append(postgresValue(result, row, column));
    return EngineKey::fromParts(std::move(parts));
}

} // namespace Vesk
