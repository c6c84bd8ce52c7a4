/*
 * Converts between the server's text for numeric, date, time and timestamp values and the forms
 * that keys hold. orderedNumeric makes bytes that compare as the numbers do and numericText reads
 * them back, while dateText, timeText and timestampText turn the server's day and microsecond
 * counts since 2000-01-01 into text the server reads.
 */
#include "PostgresOrderedValues.h"

#include <QDate>

namespace Vesk {

namespace {

// The first byte of an ordered numeric: its class, in the server's order.
enum NumericClass : char
{
    MinusInfinity = 1,
    Negative,
    Zero,
    Positive,
    PlusInfinity,
    NotANumber
};

// Ends the digits of a negative number: a shorter digit string is the greater number there.
constexpr char NegativeEnd = char(0xFF);
// Adding 2^31 maps signed order onto unsigned order: an exponent of -2 becomes 0x7FFFFFFE and 3
// becomes 0x80000003, written big-endian so that the bytes compare as the exponents do.
constexpr quint32 ExponentBias = 0x80000000u;

char complementDigit(char digit)
{
    return char('9' - digit + '0');
}

void appendExponent(QByteArray& bytes, qint32 exponent, bool negative)
{
    quint32 biased = quint32(exponent) + ExponentBias;
    // For negative numbers the bits are inverted, so a larger exponent, which means a number
    // further below zero, gives smaller bytes.
    if (negative)
        biased = ~biased;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((biased >> shift) & 0xFF);
}

qint32 readExponent(QByteArrayView bytes, bool negative)
{
    quint32 biased = 0;
    for (int i = 0; i < 4; ++i)
        biased = (biased << 8) | quint8(bytes.at(i));
    if (negative)
        biased = ~biased;
    return qint32(biased - ExponentBias);
}

QByteArray twoDigits(qint64 value)
{
    return QByteArray::number(value).rightJustified(2, '0');
}

constexpr qint64 MicrosecondsPerSecond = 1000000;
constexpr qint64 MicrosecondsPerDay = 86400 * MicrosecondsPerSecond;

QByteArray clockText(qint64 microseconds)
{
    const qint64 seconds = microseconds / MicrosecondsPerSecond;
    const qint64 fraction = microseconds % MicrosecondsPerSecond;
    // Hours do not wrap at 24, so a whole day's microseconds print as 24:00:00.000000, and
    // 3723000001 prints as 01:02:03.000001.
    return twoDigits(seconds / 3600) + ':' + twoDigits(seconds / 60 % 60) + ':' +
           twoDigits(seconds % 60) + '.' + QByteArray::number(fraction).rightJustified(6, '0');
}

// The day 2000-01-01 as a Julian day, the server's epoch for dates and times.
constexpr qint64 EpochJulianDay = 2451545;

struct CivilDate
{
    QByteArray text;
    bool beforeChrist = false;
};

CivilDate civilDate(qint64 days)
{
    // Both the server and QDate use the proleptic Gregorian calendar, without a year 0.
    const QDate date = QDate::fromJulianDay(EpochJulianDay + days);
    const int year = date.year();
    // QDate counts 1 BC as year -1, which is written here as 0001 with the BC flag.
    return {QByteArray::number(year < 0 ? -year : year).rightJustified(4, '0') + '-' +
                twoDigits(date.month()) + '-' + twoDigits(date.day()),
            year < 0};
}

// Rounds toward minus infinity, so -1 microsecond falls on day -1 rather than day 0.
qint64 floorDivide(qint64 value, qint64 by)
{
    const qint64 quotient = value / by;
    return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

QByteArray orderedNumeric(QByteArrayView text)
{
    if (text == "NaN")
        return QByteArray(1, NotANumber);
    if (text == "Infinity")
        return QByteArray(1, PlusInfinity);
    if (text == "-Infinity")
        return QByteArray(1, MinusInfinity);
    const bool negative = text.startsWith('-');
    if (negative || text.startsWith('+'))
        text = text.sliced(1);
    const qsizetype point = text.indexOf('.');
    const QByteArrayView whole = point < 0 ? text : text.first(point);
    const QByteArrayView fraction = point < 0 ? QByteArrayView() : text.sliced(point + 1);
    // The value is 0.DIGITS times ten to the power of `exponent`.
    QByteArray digits = whole.toByteArray() + fraction.toByteArray();
    qsizetype leading = 0;
    while (leading < digits.size() && digits.at(leading) == '0')
        ++leading;
    // For example, "0.0012" gives the digits "00012" with three leading zeros, so the exponent is
    // 1 - 3 = -2 and the digits "12" stand for 0.12 × 10^-2; "123.45" gives exponent 3 and digits
    // "12345".
    const qint32 exponent = qint32(whole.size() - leading);
    digits.remove(0, leading);
    // Trailing zeros are dropped so that 1.5 and 1.50 give the same bytes; numericText then
    // returns the value without its scale.
    while (!digits.isEmpty() && digits.back() == '0')
        digits.chop(1);
    if (digits.isEmpty())
        return QByteArray(1, Zero);
    QByteArray ordered(1, negative ? Negative : Positive);
    appendExponent(ordered, exponent, negative);
    if (!negative)
        return ordered + digits;
    // Complemented digits reverse the order, and NegativeEnd makes -1.2 (digits "87" then 0xFF)
    // sort after -1.23 (digits "876"), as the greater number should.
    for (char& digit : digits)
        digit = complementDigit(digit);
    return ordered + digits + NegativeEnd;
}

QByteArray numericText(QByteArrayView ordered)
{
    switch (ordered.isEmpty() ? char(Zero) : ordered.front()) {
    case NotANumber:
        return "NaN";
    case PlusInfinity:
        return "Infinity";
    case MinusInfinity:
        return "-Infinity";
    case Zero:
        return "0";
    default:
        break;
    }
    const bool negative = ordered.front() == Negative;
    const qint32 exponent = readExponent(ordered.sliced(1, 4), negative);
    QByteArray digits = ordered.sliced(5).toByteArray();
    if (negative) {
        // Removes NegativeEnd before undoing the complement.
        digits.chop(1);
        for (char& digit : digits)
            digit = complementDigit(digit);
    }
    QByteArray text;
    // Exponent -2 with digits "12" gives "0.0012", exponent 5 with "12" gives "12000", and
    // exponent 3 with "12345" gives "123.45".
    if (exponent <= 0)
        text = "0." + QByteArray(-exponent, '0') + digits;
    else if (exponent >= digits.size())
        text = digits + QByteArray(exponent - digits.size(), '0');
    else
        text = digits.first(exponent) + '.' + digits.sliced(exponent);
    return negative ? '-' + text : text;
}

QByteArray dateText(qint64 days)
{
    const CivilDate date = civilDate(days);
    return date.beforeChrist ? date.text + " BC" : date.text;
}

QByteArray timeText(qint64 microseconds)
{
    return clockText(microseconds);
}

QByteArray timestampText(qint64 microseconds, bool withZone)
{
    const qint64 days = floorDivide(microseconds, MicrosecondsPerDay);
    const CivilDate date = civilDate(days);
    // For -1 microsecond the day is -1, which is 1999-12-31, and the clock part is 86399999999
    // microseconds, which prints as 23:59:59.999999.
    QByteArray text = date.text + ' ' + clockText(microseconds - days * MicrosecondsPerDay);
    // The digits are UTC, and the +00 offset makes the server read them as such.
    if (withZone)
        text += "+00";
    return date.beforeChrist ? text + " BC" : text;
}

} // namespace Vesk
