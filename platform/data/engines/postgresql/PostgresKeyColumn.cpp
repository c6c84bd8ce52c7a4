/*
 * Turns one primary-key column into EngineKey parts that order as the server orders its values,
 * and turns those parts back into SQL parameters. make maps the column's base type oid to a Kind,
 * or to null for a type it cannot order. selected() gives the select-list expression; for floats
 * and time-like types it is the hex of the server's binary send form. part() decodes that result
 * column, and parameterText() with parameter() writes a part back as text the server casts to the
 * column's type. earliest, latest and outsideRange give the server's date and time range, so that
 * a bound beyond it can be compared as the nearest end of that range.
 */
#include "PostgresKeyColumn.h"

#include "PostgresConnection.h"
#include "PostgresOrderedValues.h"
#include "PostgresTypeOids.h"
#include "PostgresValues.h"

#include <QtEndian>
#include <bit>
#include <cmath>
#include <limits>

namespace Vesk {

namespace {

// These are the parts for the server's -infinity and infinity; as the qint64 extremes they sort
// below and above every finite date or time.
constexpr qint64 MinusInfinity = std::numeric_limits<qint64>::min();
constexpr qint64 PlusInfinity = std::numeric_limits<qint64>::max();

// The server's range of dates and timestamps (days and microseconds since 2000-01-01): from
// 4714-11-24 BC to 5874897-12-31 and to 294276-12-31 23:59:59.999999.
constexpr qint64 EarliestDay = -2451545;
constexpr qint64 LatestDay = 2145031948;
constexpr qint64 EarliestTimestamp = -211813488000000000;
constexpr qint64 LatestTimestamp = 9223371331199999999;
// This is 24:00:00 in microseconds, the latest value of a time column.
constexpr qint64 MidnightAtEnd = 86400000000;

// The bytes of a value the server's send function wrote, selected as hex.
qint64 bigEndian(const QByteArray& hex)
{
    // A 4-byte value (float4, date) is read as a signed qint32 and sign-extended; any other size
    // is read as 8 bytes. For example, hex "ffffffff" gives -1.
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() == 4)
        return qFromBigEndian<qint32>(bytes.constData());
    return qFromBigEndian<qint64>(bytes.constData());
}

QByteArray floatText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // Seventeen significant digits are enough for every double to round-trip, so the server parses
    // back exactly the value that was read.
    return QByteArray::number(value, 'g', 17);
}

} // namespace

std::optional<PostgresKeyColumn>
PostgresKeyColumn::make(const QString& quotedName, unsigned int baseType,
                        const QString& baseTypeName, bool collatedOtherThanC,
                        std::optional<PostgresLocaleOrder::Provider> provider,
                        const QByteArray& locale)
{
    // The column starts with textInC equal to collatedOtherThanC, so a non-C collated column is
    // compared with COLLATE "C" unless its locale can be opened below.
    auto column = [&](Kind kind, const QString& type) -> std::optional<PostgresKeyColumn> {
        PostgresKeyColumn made(quotedName, kind, type, collatedOtherThanC);
        if (collatedOtherThanC && provider && kind == Kind::Plain) {
            // Ordered as the locale orders it, where this computer has that locale: the key's
            // own index serves that order. Else by code point, which any computer can.
            made.m_localeOrder = PostgresLocaleOrder::open(*provider, locale);
            // When the locale cannot be opened here, the column stays Plain and keeps COLLATE "C".
            if (made.m_localeOrder) {
                made.m_kind = Kind::LocaleText;
                made.m_textInC = false;
            }
        }
        return made;
    };
    switch (baseType) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
        // All three integer widths share one Kind and the bigint cast, so their keys are EngineKey
        // integers.
        return column(Kind::Integer, QStringLiteral("bigint"));
    case BoolOid:
    case ByteaOid:
    case NameOid:
    case TextOid:
    case VarcharOid:
    case UuidOid:
        return column(Kind::Plain, baseTypeName);
    case BpcharOid:
        // Read as text, without the padding that comparisons ignore; cast back to bpchar, as
        // "character" alone would be char(1).
        return column(Kind::Plain, QStringLiteral("bpchar"));
    case Float4Oid:
        return column(Kind::Float4, baseTypeName);
    case Float8Oid:
        return column(Kind::Float8, baseTypeName);
    case NumericOid:
        return column(Kind::Numeric, baseTypeName);
    case DateOid:
        return column(Kind::Date, baseTypeName);
    case TimeOid:
        return column(Kind::Time, baseTypeName);
    case TimestampOid:
        return column(Kind::Timestamp, baseTypeName);
    case TimestampTzOid:
        return column(Kind::TimestampWithZone, baseTypeName);
    // Any other base type returns null, and read() then reports the column as unsupported.
    default:
        return std::nullopt;
    }
}

PostgresKeyColumn::PostgresKeyColumn(QString name, Kind kind, QString type, bool textInC)
    : m_name(std::move(name)), m_kind(kind), m_type(std::move(type)), m_textInC(textInC)
{
}

PostgresKeyColumn PostgresKeyColumn::comparedByCodePoint() const
{
    if (m_kind != Kind::LocaleText)
        return *this;
    // The column is rebuilt as Plain with COLLATE "C", which drops the locale order.
    return PostgresKeyColumn(m_name, Kind::Plain, m_type, true);
}

QByteArray PostgresKeyColumn::localeName() const
{
    return m_localeOrder ? m_localeOrder->name() : QByteArray();
}

bool PostgresKeyColumn::isTimeLike() const
{
    return m_kind == Kind::Date || m_kind == Kind::Time || m_kind == Kind::Timestamp ||
           m_kind == Kind::TimestampWithZone;
}

QString PostgresKeyColumn::selected() const
{
    // The send functions give the server's own binary value, whatever the session's date
    // style, time zone or float digits.
    switch (m_kind) {
    case Kind::Float4:
        return QStringLiteral("encode(float4send(%1), 'hex')").arg(m_name);
    case Kind::Float8:
        return QStringLiteral("encode(float8send(%1), 'hex')").arg(m_name);
    case Kind::Date:
        return QStringLiteral("encode(date_send(%1), 'hex')").arg(m_name);
    case Kind::Time:
        return QStringLiteral("encode(time_send(%1), 'hex')").arg(m_name);
    case Kind::Timestamp:
        return QStringLiteral("encode(timestamp_send(%1), 'hex')").arg(m_name);
    case Kind::TimestampWithZone:
        return QStringLiteral("encode(timestamptz_send(%1), 'hex')").arg(m_name);
    default:
        // Padded text without its padding, under a name other than the column's: a second
        // output column named like the key would make ORDER BY "k" ambiguous.
        return m_type == u"bpchar" ? QStringLiteral("rtrim(%1)").arg(m_name) : m_name;
    }
}

QString PostgresKeyColumn::compared() const
{
    // This expression is used both in ORDER BY and in the compared row value, so both use the same
    // order.
    return m_textInC ? m_name + QStringLiteral(" COLLATE \"C\"") : m_name;
}

QString PostgresKeyColumn::parameter(int number) const
{
    // For example, parameter(3) on a date column gives "$3::date".
    return QStringLiteral("$%1::%2").arg(number).arg(m_type);
}

QString PostgresKeyColumn::arrayType() const
{
    return m_type + QStringLiteral("[]");
}

QVariant PostgresKeyColumn::part(const PostgresResult& result, int row, int column) const
{
    // A null value becomes an invalid QVariant before any Kind-specific decoding.
    if (result.isNull(row, column))
        return {};
    switch (m_kind) {
    case Kind::Integer:
        return QVariant::fromValue<qint64>(result.integer(row, column));
    case Kind::Float4:
    case Kind::Float8: {
        const qint64 bits = bigEndian(result.text(row, column));
        // For float4, the sign-extended value is cast back to qint32 to recover the 32 raw bits
        // before they are reinterpreted as a float.
        double value = m_kind == Kind::Float4 ? double(std::bit_cast<float>(qint32(bits)))
                                              : std::bit_cast<double>(bits);
        // The server holds -0 equal to 0, and every NaN equal to every other.
        if (value == 0)
            value = 0;
        if (std::isnan(value))
            value = std::numeric_limits<double>::quiet_NaN();
        return value;
    }
    case Kind::Numeric:
        return orderedNumeric(result.text(row, column));
    case Kind::Date: {
        // The server's infinite dates are the ends of its 32-bit days.
        const qint64 days = bigEndian(result.text(row, column));
        // The server's infinite dates arrive as INT32_MIN and INT32_MAX and are mapped to the
        // qint64 extremes, keeping them at the ends of the order.
        if (days == std::numeric_limits<qint32>::min())
            return QVariant::fromValue<qint64>(MinusInfinity);
        if (days == std::numeric_limits<qint32>::max())
            return QVariant::fromValue<qint64>(PlusInfinity);
        return QVariant::fromValue<qint64>(days);
    }
    case Kind::Time:
    case Kind::Timestamp:
    case Kind::TimestampWithZone:
        // The value is passed through as sent: microseconds for time and for both timestamp kinds.
        return QVariant::fromValue<qint64>(bigEndian(result.text(row, column)));
    case Kind::LocaleText:
        return m_localeOrder->sortKey(result.text(row, column));
    case Kind::Plain:
        break;
    }
    return postgresValue(result, row, column);
}

QByteArray PostgresKeyColumn::parameterText(const QVariant& part) const
{
    switch (m_kind) {
    case Kind::Integer:
        // Integer parts are written in plain decimal, matching the bigint cast.
        return QByteArray::number(part.toLongLong());
    case Kind::Float4:
    case Kind::Float8:
        return floatText(part.toDouble());
    case Kind::Numeric:
        return numericText(part.toByteArray());
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp:
    case Kind::TimestampWithZone: {
        const qint64 value = part.toLongLong();
        // The infinities are checked before formatting, because dateText, timeText and
        // timestampText receive only finite values here.
        if (value == MinusInfinity)
            return "-infinity";
        if (value == PlusInfinity)
            return "infinity";
        if (m_kind == Kind::Date)
            return dateText(value);
        if (m_kind == Kind::Time)
            return timeText(value);
        return timestampText(value, m_kind == Kind::TimestampWithZone);
    }
    case Kind::LocaleText:
        // A locale sort key is turned back into its original text, which the server then compares
        // in its own collation.
        return PostgresLocaleOrder::textOf(part.toByteArray());
    case Kind::Plain:
        break;
    }
    return postgresParameter(part);
}

qint64 PostgresKeyColumn::earliest() const
{
    switch (m_kind) {
    case Kind::Date:
        return EarliestDay;
    case Kind::Time:
        // The earliest time is midnight, 0 microseconds.
        return 0;
    case Kind::Timestamp:
    case Kind::TimestampWithZone:
        return EarliestTimestamp;
    default:
        return MinusInfinity;
    }
}

qint64 PostgresKeyColumn::latest() const
{
    switch (m_kind) {
    case Kind::Date:
        return LatestDay;
    case Kind::Time:
        return MidnightAtEnd;
    case Kind::Timestamp:
    case Kind::TimestampWithZone:
        return LatestTimestamp;
    default:
        return PlusInfinity;
    }
}

int PostgresKeyColumn::outsideRange(qint64 value) const
{
    // Infinities, and every Kind that is not time-like, are never outside the range.
    if (!isTimeLike() || value == MinusInfinity || value == PlusInfinity)
        return 0;
    if (value < earliest())
        return -1;
    // For example, a date part of -3000000 lies below EarliestDay (-2451545) and gives -1, so
    // compareOutsideRange compares against EarliestDay instead.
    return value > latest() ? 1 : 0;
}

} // namespace Vesk
