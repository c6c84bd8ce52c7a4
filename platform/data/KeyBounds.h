#pragma once

// How an engine compares a key column list with a bound (EngineKey), shared by the engines that
// build SQL. Internal to the engines.

#include "EngineKey.h"
#include "Exception.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace Vesk {

// "key <comparison> bound" as SQL can say it for the bound's values: the comparison to make
// (one of < <= = >= >), or, for a bound below or above every key, the answer for every key.
struct BoundComparison
{
    QString comparison;
    std::optional<bool> always;
};

inline BoundComparison compareWithBound(const QString& comparison, const EngineKey& bound)
{
    const bool upwards = comparison.startsWith(u'>');
    const bool downwards = comparison.startsWith(u'<');
    if (bound.isLowest())
        return {comparison, upwards};
    if (bound.isHighest())
        return {comparison, downwards};
    // A bound just after a key's values lies above them and below everything greater; one
    // just before lies below them and above everything smaller.
    const int bias = bound.bias();
    if (bias != 0 && comparison == u"=")
        return {comparison, false};
    if (bias > 0 && comparison == u">=")
        return {QStringLiteral(">"), std::nullopt};
    if (bias > 0 && comparison == u"<")
        return {QStringLiteral("<="), std::nullopt};
    if (bias < 0 && comparison == u"<=")
        return {QStringLiteral("<"), std::nullopt};
    if (bias < 0 && comparison == u">")
        return {QStringLiteral(">="), std::nullopt};
    return {comparison, std::nullopt};
}

// Whether [first, last] can be said as BETWEEN: both are keys' values, not bounds between them.
inline bool isPlainKey(const EngineKey& key)
{
    return key.bias() == 0 && !key.isLowest() && !key.isHighest();
}

// The values of a key given to a table whose key has `columns` columns, one a column; throws
// for a key of another table.
inline QList<QVariant> keyParts(const EngineKey& key, qsizetype columns)
{
    QList<QVariant> parts = key.parts();
    if (parts.size() != columns)
        throw EDatabaseError(QStringLiteral("The key %1 is not a key of this table, whose key has "
                                            "%2 columns.")
                                 .arg(key.toString())
                                 .arg(columns));
    return parts;
}

// `a ASC, b ASC` for the key's column expressions, or each descending.
inline QString orderByKey(const QStringList& expressions, bool descending)
{
    QStringList order;
    for (const QString& expression : expressions)
        order.append(expression + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    return order.join(QStringLiteral(", "));
}

} // namespace Vesk
