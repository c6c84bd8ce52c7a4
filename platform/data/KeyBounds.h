#pragma once

// How an engine compares a key column list with a bound (EngineKey), shared by the engines that
// build SQL. Internal to the engines.

#include "EngineKey.h"

#include <QString>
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

} // namespace Vesk
