#include "PostgresKey.h"

#include "Exception.h"
#include "KeyBounds.h"
#include "PostgresConnection.h"
#include "PostgresLocaleOrder.h"
#include "PostgresValues.h"

#include <QStringList>
#include <algorithm>

namespace Vesk {

namespace {

// One element of an array literal, quoted: any text stays one element.
QByteArray arrayElement(const QByteArray& text)
{
    QByteArray quoted = text;
    quoted.replace('\\', "\\\\");
    quoted.replace('"', "\\\"");
    return '"' + quoted + '"';
}

// For each key column: its collation's provider and locale, as the column's own collation (c)
// or the database's (d) names them, from whichever of the catalogs' columns this server's
// version has (to_jsonb: a column a version lacks is null, not an error).
const char* const CollationOfColumn =
    "LEFT JOIN pg_collation c ON c.oid = a.attcollation "
    "LEFT JOIN pg_database d ON d.datname = current_database() "
    "LEFT JOIN LATERAL (SELECT CASE WHEN c.collprovider = 'd' "
    "THEN coalesce(to_jsonb(d) ->> 'datlocprovider', 'c') ELSE c.collprovider::text END "
    "AS provider, "
    "CASE WHEN c.collprovider = 'd' THEN coalesce(to_jsonb(d) ->> 'daticulocale', "
    "to_jsonb(d) ->> 'datlocale', d.datcollate) ELSE coalesce(to_jsonb(c) ->> "
    "'colliculocale', to_jsonb(c) ->> 'colllocale', c.collcollate) END AS locale, "
    "CASE WHEN c.collprovider = 'd' THEN to_jsonb(d) ->> 'daticurules' "
    "ELSE to_jsonb(c) ->> 'collicurules' END AS rules) AS s ON true ";

// Whether the collation orders text by code point, as "C" does: "C", "POSIX" and the
// C.UTF-8 of the C library, and the built-in provider's. Their keys need no COLLATE "C", so
// that the key's own index serves the order.
const char* const ComparesByCodePoint =
    "(s.provider = 'b' OR s.provider = 'c' AND lower(replace(s.locale, '-', '')) IN ('c', "
    "'posix', 'c.utf8'))";

// The provider whose order this side can reproduce by the locale of that name, on a server
// whose text is UTF-8: "c" (the C library) or "i" (ICU), for a collation that tells equal
// only equal texts and has no rules of its own; null otherwise.
const char* const ReproducibleProvider =
    "CASE WHEN current_setting('server_encoding') = 'UTF8' AND coalesce(c.collisdeterministic, "
    "true) AND s.rules IS NULL THEN s.provider END";

// How many keys the first records give to check that this computer's locale orders them as
// the server does.
constexpr int LocaleSample = 1000;

} // namespace

std::optional<PostgresKey> PostgresKey::read(PostgresConnection& connection, const QByteArray& oid,
                                             const QString& table, const QString& doing,
                                             QString& unsupported)
{
    // A domain's values compare as those of its base type.
    const PostgresResult key = connection.exec(
        QStringLiteral("SELECT a.attname, coalesce(nullif(t.typbasetype, 0), t.oid), "
                       "format_type(coalesce(nullif(t.typbasetype, 0), t.oid), NULL), "
                       "format_type(a.atttypid, NULL), "
                       "a.attcollation <> 0 AND NOT coalesce(%1, false), %2, s.locale "
                       "FROM pg_index i CROSS JOIN LATERAL unnest(i.indkey::smallint[]) "
                       "WITH ORDINALITY AS k(attnum, place) "
                       "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                       "JOIN pg_type t ON t.oid = a.atttypid %3"
                       "WHERE i.indrelid = $1::oid AND i.indisprimary ORDER BY k.place")
            .arg(QLatin1String(ComparesByCodePoint), QLatin1String(ReproducibleProvider),
                 QLatin1String(CollationOfColumn)),
        {oid}, doing);
    if (key.rows() == 0)
        return std::nullopt;
    QList<PostgresKeyColumn> columns;
    for (int row = 0; row < key.rows(); ++row) {
        const QString name = QString::fromUtf8(key.text(row, 0));
        std::optional<PostgresKeyColumn> column = PostgresKeyColumn::make(
            postgresIdentifier(name), key.text(row, 1).toUInt(),
            QString::fromUtf8(key.text(row, 2)), key.text(row, 4) == "t",
            PostgresLocaleOrder::providerOf(key.text(row, 5)), key.text(row, 6));
        if (!column) {
            unsupported = QStringLiteral("%1 %2").arg(name, QString::fromUtf8(key.text(row, 3)));
            return std::nullopt;
        }
        columns.append(std::move(*column));
    }
    PostgresKey made(columns);
    if (made.ordersByLocale() &&
        !made.isAscending(connection.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT %4")
                                              .arg(made.columns(), table, made.orderBy())
                                              .arg(LocaleSample),
                                          {}, doing)))
        return made.comparedByCodePoint();
    return made;
}

PostgresKey PostgresKey::comparedByCodePoint() const
{
    QList<PostgresKeyColumn> columns;
    for (const PostgresKeyColumn& column : m_columns)
        columns.append(column.comparedByCodePoint());
    return PostgresKey(columns);
}

bool PostgresKey::isAscending(const PostgresResult& result) const
{
    std::optional<EngineKey> before;
    for (int row = 0; row < result.rows(); ++row) {
        EngineKey after = keyOf(result, row);
        if (before && !(*before < after))
            return false;
        before = std::move(after);
    }
    return true;
}

void PostgresKey::checkAscending(const EngineKey& before, const EngineKey& after,
                                 const QString& table) const
{
    if (!ordersByLocale() || before < after)
        return;
    QStringList locales;
    for (const PostgresKeyColumn& column : m_columns) {
        if (column.ordersByLocale())
            locales.append(QString::fromUtf8(column.localeName()));
    }
    throw EDatabaseError(
        QStringLiteral("The server orders the keys of table %1 differently from this computer's "
                       "locale %2, so that what is selected could not be told apart safely. Give "
                       "this computer the server's locale data, or declare the key COLLATE \"C\".")
            .arg(table, locales.join(QStringLiteral(", "))));
}

PostgresKey::PostgresKey(QList<PostgresKeyColumn> columns)
    : m_columns(std::move(columns)),
      m_oneInteger(m_columns.size() == 1 && m_columns.front().isInteger()),
      m_ordersByLocale(std::any_of(m_columns.begin(), m_columns.end(),
                                   [](const auto& column) { return column.ordersByLocale(); }))
{
}

QString PostgresKey::columns() const
{
    QStringList selected;
    for (const PostgresKeyColumn& column : m_columns)
        selected.append(column.selected());
    return selected.join(QStringLiteral(", "));
}

QString PostgresKey::names() const
{
    QStringList names;
    for (const PostgresKeyColumn& column : m_columns)
        names.append(column.name());
    return names.join(QStringLiteral(", "));
}

QString PostgresKey::row() const
{
    QStringList keyColumns;
    for (const PostgresKeyColumn& column : m_columns)
        keyColumns.append(column.compared());
    return QLatin1Char('(') + keyColumns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString PostgresKey::orderBy(bool descending) const
{
    QStringList expressions;
    for (const PostgresKeyColumn& column : m_columns)
        expressions.append(column.compared());
    return orderByKey(expressions, descending);
}

QString PostgresKey::placeholders(const EngineKey& bound, QList<QByteArray>& parameters) const
{
    const QList<QVariant> parts = keyParts(bound, m_columns.size());
    QStringList values;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        parameters.append(m_columns.at(i).parameterText(parts.at(i)));
        values.append(m_columns.at(i).parameter(int(parameters.size())));
    }
    return values.join(QStringLiteral(", "));
}

QString PostgresKey::compare(const QString& comparison, const EngineKey& bound,
                             QList<QByteArray>& parameters) const
{
    const BoundComparison made = compareWithBound(comparison, bound);
    if (made.always)
        return *made.always ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (isOutsideRange(bound))
        return compareOutsideRange(made.comparison, bound, parameters);
    const QString values = placeholders(bound, parameters);
    return QStringLiteral("%1 %2 (%3)").arg(row(), made.comparison, values);
}

QString PostgresKey::between(const EngineKey& first, const EngineKey& last,
                             QList<QByteArray>& parameters) const
{
    if (!isPlainKey(first) || !isPlainKey(last) || isOutsideRange(first) || isOutsideRange(last))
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
            .arg(m_columns.front().name())
            .arg(parameters.size());
    }
    // One array of values per column, as its literal: `{"1","2"}`.
    QList<QByteArray> arrays(m_columns.size(), "{");
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QList<QVariant> parts = keyParts(keys.at(k), m_columns.size());
        for (qsizetype i = 0; i < parts.size(); ++i)
            arrays[i] += (k ? "," : "") + arrayElement(m_columns.at(i).parameterText(parts.at(i)));
    }
    QStringList arrayParameters;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        parameters.append(arrays.at(i) + '}');
        arrayParameters.append(
            QStringLiteral("$%1::%2").arg(parameters.size()).arg(m_columns.at(i).arrayType()));
    }
    if (m_columns.size() == 1)
        return QStringLiteral("%1 = ANY(%2)")
            .arg(m_columns.front().name(), arrayParameters.front());
    return QStringLiteral("(%1) IN (SELECT * FROM unnest(%2))")
        .arg(names(), arrayParameters.join(QStringLiteral(", ")));
}

bool PostgresKey::isOutsideRange(const EngineKey& bound) const
{
    return m_columns.size() == 1 && bound.isInteger() &&
           m_columns.front().outsideRange(bound.integer()) != 0;
}

QString PostgresKey::compareOutsideRange(const QString& comparison, const EngineKey& bound,
                                         QList<QByteArray>& parameters) const
{
    // Between minus infinity and the earliest date lie no dates, and none between the latest
    // and infinity: such a bound compares with every key as the end of the range next to it
    // does. Such bounds are where a fraction of a span from or to an infinite date points.
    if (comparison == u"=")
        return QStringLiteral("FALSE");
    const PostgresKeyColumn& column = m_columns.front();
    const bool below = column.outsideRange(bound.integer()) < 0;
    const bool upwards = comparison.startsWith(u'>');
    const qint64 end = below ? column.earliest() : column.latest();
    const QString endComparison = below ? (upwards ? QStringLiteral(">=") : QStringLiteral("<"))
                                        : (upwards ? QStringLiteral(">") : QStringLiteral("<="));
    parameters.append(column.parameterText(QVariant::fromValue<qint64>(end)));
    return QStringLiteral("%1 %2 (%3)")
        .arg(row(), endComparison, column.parameter(int(parameters.size())));
}

EngineKey PostgresKey::keyOf(const PostgresResult& result, int row, int first) const
{
    if (m_oneInteger)
        return result.integer(row, first);
    QList<QVariant> parts;
    parts.reserve(m_columns.size());
    for (int column = 0; column < size(); ++column)
        parts.append(m_columns.at(column).part(result, row, first + column));
    return EngineKey::fromParts(std::move(parts));
}

EngineRecord PostgresKey::recordOf(const PostgresResult& result, int row) const
{
    EngineRecord record;
    record.key = keyOf(result, row);
    record.values.reserve(result.columns() - size());
    for (int column = size(); column < result.columns(); ++column)
        record.values.append(postgresValue(result, row, column));
    return record;
}

} // namespace Vesk
