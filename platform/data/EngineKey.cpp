#include "EngineKey.h"

#include <QHash>
#include <QStringList>
#include <cmath>
#include <limits>

namespace Vesk {

namespace {

constexpr qint64 Smallest = std::numeric_limits<qint64>::min();
constexpr qint64 Largest = std::numeric_limits<qint64>::max();

// The kinds of value in the order SQLite sorts them, PostgreSQL's keys being of one kind each.
int kindRank(const QVariant& value)
{
    if (value.isNull())
        return 0;
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return 2;
    case QMetaType::QByteArray:
        return 3;
    default:
        return 1;
    }
}

bool isWholeNumber(const QVariant& value)
{
    return value.metaType().id() != QMetaType::Double && value.metaType().id() != QMetaType::Float;
}

std::strong_ordering compareNumbers(const QVariant& a, const QVariant& b)
{
    if (isWholeNumber(a) && isWholeNumber(b))
        return a.toLongLong() <=> b.toLongLong();
    // SQLite compares an integer with a real by value; the keys of one table rarely mix them.
    const double x = a.toDouble();
    const double y = b.toDouble();
    // NaN above every number and equal to itself, as PostgreSQL sorts it (SQLite stores none).
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) <=> std::isnan(y);
    if (x < y)
        return std::strong_ordering::less;
    if (y < x)
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// UTF-16 compared unit by unit puts the characters outside the Basic Multilingual Plane
// (surrogates, U+D800 to U+DFFF) before U+E000 to U+FFFF; UTF-8 bytes and code points put them
// after. Moving the units above the surrogates down makes the unit order the code point order.
char16_t codePointWeight(char16_t unit)
{
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    if (unit >= 0xD800)
        return char16_t(unit + 0x2000);
    return unit;
}

std::strong_ordering compareTexts(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y)
            return codePointWeight(x) <=> codePointWeight(y);
    }
    return a.size() <=> b.size();
}

std::strong_ordering compareBytes(const QByteArray& a, const QByteArray& b)
{
    const int order = QByteArrayView(a).compare(QByteArrayView(b));
    return order <=> 0;
}

QString partText(const QVariant& part)
{
    if (part.isNull())
        return QStringLiteral("NULL");
    if (part.metaType().id() == QMetaType::QString)
        return QLatin1Char('\'') + part.toString() + QLatin1Char('\'');
    if (part.metaType().id() == QMetaType::QByteArray)
        return QStringLiteral("x'%1'").arg(QString::fromLatin1(part.toByteArray().toHex()));
    return part.toString();
}

} // namespace

std::strong_ordering compareKeyParts(const QVariant& a, const QVariant& b)
{
    const int rankA = kindRank(a);
    const int rankB = kindRank(b);
    if (rankA != rankB)
        return rankA <=> rankB;
    switch (rankA) {
    case 1:
        return compareNumbers(a, b);
    case 2:
        return compareTexts(a.toString(), b.toString());
    case 3:
        return compareBytes(a.toByteArray(), b.toByteArray());
    default:
        return std::strong_ordering::equal;
    }
}

EngineKey EngineKey::fromParts(QList<QVariant> parts)
{
    if (parts.size() == 1 && !parts.front().isNull() && kindRank(parts.front()) == 1 &&
        isWholeNumber(parts.front()))
        return EngineKey(parts.front().toLongLong());
    EngineKey key;
    key.m_parts = std::move(parts);
    return key;
}

EngineKey EngineKey::lowest()
{
    EngineKey key(Smallest);
    key.m_place = Place::Lowest;
    return key;
}

EngineKey EngineKey::highest()
{
    EngineKey key(Largest);
    key.m_place = Place::Highest;
    return key;
}

EngineKey EngineKey::justBefore() const
{
    // Integers are next to each other: the bound is the integer before, a key like any other.
    // Before the smallest one lie other keys still (reals, in SQLite): a bound like any other.
    if (isInteger() && m_integer > Smallest)
        return EngineKey(m_integer - 1);
    // Just before the bound just after a key is that key; a bound just before a key, or an
    // end of all keys, has nothing before it closer than itself.
    if (m_bias > 0)
        return withoutBias();
    if (m_place != Place::Value || m_bias != 0)
        return *this;
    EngineKey bound = *this;
    bound.m_bias = -1;
    return bound;
}

EngineKey EngineKey::justAfter() const
{
    if (isInteger() && m_integer < Largest)
        return EngineKey(m_integer + 1);
    if (m_bias < 0)
        return withoutBias();
    if (m_place != Place::Value || m_bias != 0)
        return *this;
    EngineKey bound = *this;
    bound.m_bias = 1;
    return bound;
}

EngineKey EngineKey::withoutBias() const
{
    EngineKey key = *this;
    key.m_bias = 0;
    return key;
}

qint64 EngineKey::integer() const
{
    return m_parts.isEmpty() ? m_integer : m_parts.front().toLongLong();
}

QList<QVariant> EngineKey::parts() const
{
    if (m_parts.isEmpty())
        return {QVariant::fromValue<qint64>(m_integer)};
    return m_parts;
}

bool EngineKey::isFollowedBy(const EngineKey& next) const
{
    if (isInteger() && next.isInteger())
        return m_integer < Largest && m_integer + 1 == next.m_integer;
    // A key and the bound just after it, or a bound just before a key and that key, have
    // nothing between them.
    return *this != next && (justAfter() == next || next.justBefore() == *this);
}

QString EngineKey::toString() const
{
    if (isLowest())
        return QStringLiteral("(lowest)");
    if (isHighest())
        return QStringLiteral("(highest)");
    QString text;
    if (m_parts.isEmpty()) {
        text = QString::number(m_integer);
    } else {
        QStringList parts;
        for (const QVariant& part : m_parts)
            parts.append(partText(part));
        text = QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (m_bias < 0)
        return QStringLiteral("just before ") + text;
    if (m_bias > 0)
        return QStringLiteral("just after ") + text;
    return text;
}

std::strong_ordering EngineKey::compareGenerally(const EngineKey& a, const EngineKey& b)
{
    if (a.m_place != b.m_place)
        return a.m_place <=> b.m_place;
    if (a.m_place != Place::Value)
        return std::strong_ordering::equal;
    const QList<QVariant> x = a.parts();
    const QList<QVariant> y = b.parts();
    const qsizetype common = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (const auto order = compareKeyParts(x.at(i), y.at(i)); order != 0)
            return order;
    }
    if (x.size() != y.size())
        return x.size() <=> y.size();
    return a.m_bias <=> b.m_bias;
}

size_t qHash(const EngineKey& key, size_t seed)
{
    // Qt's own hashes: an integer would become a key again here and hash itself for ever.
    if (key.isInteger())
        return ::qHash(key.integer(), seed);
    size_t hash = ::qHashMulti(seed, key.bias(), key.isLowest(), key.isHighest());
    for (const QVariant& part : key.parts())
        hash = ::qHashMulti(hash, kindRank(part), part.toString(), part.toByteArray());
    return hash;
}

} // namespace Vesk
