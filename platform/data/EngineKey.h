#pragma once

#include "VeskDataExport.h"

#include <QList>
#include <QVariant>
#include <compare>
#include <optional>

namespace Vesk {

// What identifies a record of a table and orders the table: a rowid, or the values of the
// columns of its primary key, in their order. Records are read in ascending key order, and the
// order below is the one the engine's ORDER BY gives: parts are compared one after another,
// nulls before numbers, numbers (by value) before text (by code point, as SQLite's BINARY and
// PostgreSQL's "C" collation compare it) before bytes (byte by byte).
//
// Most tables are keyed by one integer, which is kept inline: such a key costs no allocation
// and compares as fast as the integer itself.
//
// Besides the keys of records, a key can stand for a bound: the lowest and the highest key
// of any table (a range over all records), and the point just before or just after a key
// (where a range cut around one record ends or starts again). For integers those are the
// neighbouring integers, so that engines keyed by integers only ever see plain integers.
class VESK_DATA_EXPORT EngineKey
{
public:
    constexpr EngineKey() = default;
    // An integer key (a rowid): the common case. Implicit, as an integer is a key.
    constexpr EngineKey(qint64 integer) : m_integer(integer) {}
    // A key of one or more column values (null, qint64, double, QString or QByteArray). One
    // integer part makes an integer key.
    static EngineKey fromParts(QList<QVariant> parts);
    // Below and above the key of any record.
    static EngineKey lowest();
    static EngineKey highest();

    // The bound between this key and the one before it, or the one after it: no record's key
    // lies between the two. For integers, the integer before or after (but for the smallest
    // and largest, which other kinds of value lie beyond).
    EngineKey justBefore() const;
    EngineKey justAfter() const;

    bool isLowest() const { return m_place == Place::Lowest; }
    bool isHighest() const { return m_place == Place::Highest; }
    // A record's key of one integer (not a bound between keys, nor the lowest or highest).
    bool isInteger() const { return m_place == Place::Value && m_parts.isEmpty() && m_bias == 0; }
    // The integer of an integer key; for the lowest and highest key, the smallest and largest
    // integer, so that engines keyed by integers can take any bound as an integer.
    qint64 integer() const;
    // The values, one per key column; an integer key has one.
    QList<QVariant> parts() const;
    qsizetype partCount() const { return m_parts.isEmpty() ? 1 : m_parts.size(); }
    // -1 for a bound just before the key's values, +1 for one just after, 0 for the key itself.
    int bias() const { return m_bias; }
    // The key without its bias: the values it stands next to.
    EngineKey withoutBias() const;

    // Whether no key lies strictly between this key and `next` (which follows it).
    bool isFollowedBy(const EngineKey& next) const;

    // For messages and test output.
    QString toString() const;

    friend bool operator==(const EngineKey& a, const EngineKey& b)
    {
        return a.m_place == b.m_place && a.m_bias == b.m_bias && a.m_integer == b.m_integer &&
               a.m_parts == b.m_parts;
    }
    friend std::strong_ordering operator<=>(const EngineKey& a, const EngineKey& b)
    {
        if (a.m_place == Place::Value && b.m_place == Place::Value && a.m_parts.isEmpty() &&
            b.m_parts.isEmpty()) {
            if (const auto order = a.m_integer <=> b.m_integer; order != 0)
                return order;
            return a.m_bias <=> b.m_bias;
        }
        return compareGenerally(a, b);
    }

private:
    enum class Place : qint8
    {
        Lowest,
        Value,
        Highest
    };
    static std::strong_ordering compareGenerally(const EngineKey& a, const EngineKey& b);

    qint64 m_integer = 0;
    // The parts of a key that is not one integer; empty for an integer key.
    QList<QVariant> m_parts;
    Place m_place = Place::Value;
    qint8 m_bias = 0;
};

// The integer of a bound given to an engine keyed by integers, if any.
inline std::optional<qint64> integerOf(const std::optional<EngineKey>& key)
{
    return key ? std::optional<qint64>(key->integer()) : std::nullopt;
}

VESK_DATA_EXPORT size_t qHash(const EngineKey& key, size_t seed = 0);

// Compares two key parts in the order described above.
VESK_DATA_EXPORT std::strong_ordering compareKeyParts(const QVariant& a, const QVariant& b);

} // namespace Vesk
