#include "JetDecode.h"

#include "JetFormat.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Jet {

namespace {

// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr long long DaysFromYearOneToUnixEpoch = 719162;
constexpr long long TicksPerSecond = 10000000;
constexpr int ExtendedDateSize = 42;
constexpr int CalculatedHeaderSize = 20;

std::string dateTimeText(const CivilDate& date, long long seconds, const char* fraction)
{
    char text[64];
    if (seconds == 0 && !fraction)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%s", date.year, date.month,
                      date.day, int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60),
                      fraction ? fraction : "");
    return text;
}

bool digitsAt(const unsigned char* data, int count, long long& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (data[i] < '0' || data[i] > '9')
            return false;
        value = value * 10 + (data[i] - '0');
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xc0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(char(0xe0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    }
}

} // namespace

CivilDate civilFromDays(long long days)
{
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    date.month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    date.year = int(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

std::optional<std::string> accessDateText(double value)
{
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        return std::nullopt;
    const double whole = std::trunc(value);
    const long long seconds =
        std::min<long long>(std::llround(std::fabs(value - whole) * 86400.0), 86399);
    // 1899-12-30 is day -25569 of the Unix epoch.
    return dateTimeText(civilFromDays(static_cast<long long>(whole) - 25569), seconds, nullptr);
}

std::optional<std::string> extendedDateText(const unsigned char* data, int size)
{
    // "DDDDDDDDDDDDDDDDDDD:TTTTTTTTTTTTTTTTTTT:7" and a closing zero byte.
    long long days = 0;
    long long ticks = 0;
    if (size < ExtendedDateSize - 1 || data[19] != ':' || !digitsAt(data, 19, days) ||
        !digitsAt(data + 20, 19, ticks))
        return std::nullopt;
    if (days > 3652058 || ticks >= 86400 * TicksPerSecond)
        return std::nullopt;
    const CivilDate date = civilFromDays(days - DaysFromYearOneToUnixEpoch);
    if (ticks == 0)
        return dateTimeText(date, 0, nullptr);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%07lld", ticks % TicksPerSecond);
    return dateTimeText(date, ticks / TicksPerSecond, fraction);
}

std::string decimalText(bool negative, unsigned __int128 magnitude, int scale)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    scale = std::clamp(scale, 0, 38);
    if (int(digits.size()) <= scale)
        digits.insert(0, size_t(scale + 1 - int(digits.size())), '0');
    if (scale > 0)
        digits.insert(digits.size() - size_t(scale), 1, '.');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return negative && !zero ? "-" + digits : digits;
}

std::optional<std::string> jetDecimalText(const unsigned char* data, int size, int scale)
{
    if (size < 17)
        return std::nullopt;
    unsigned __int128 magnitude = 0;
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude << 32 | le32(data + 1 + 4 * word);
    return decimalText((data[0] & 0x80) != 0, magnitude, scale);
}

std::optional<std::string> packedDecimalText(const unsigned char* data, int size)
{
    if (size < 16)
        return std::nullopt;
    const unsigned __int128 magnitude =
        (unsigned __int128)le32(data + 4) << 64 | (unsigned __int128)quint64(le64(data + 8));
    return decimalText((data[3] & 0x80) != 0, magnitude, data[2]);
}

std::string currencyText(qint64 tenThousandths)
{
    const bool negative = tenThousandths < 0;
    const quint64 magnitude = negative ? 0 - quint64(tenThousandths) : quint64(tenThousandths);
    return decimalText(negative, magnitude, 4);
}

std::string guidText(const unsigned char* data)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(le32(data)), unsigned(le16(data + 4)), unsigned(le16(data + 6)), data[8],
                  data[9], data[10], data[11], data[12], data[13], data[14], data[15]);
    return text;
}

std::string jet4TextToUtf8(const unsigned char* data, int size)
{
    std::u16string units;
    units.reserve(size_t(std::max(size, 0)));
    // A string that starts with the marker may switch modes: a zero byte, wherever a
    // character would start, switches between them.
    const bool switching = size >= 2 && data[0] == 0xff && data[1] == 0xfe;
    bool compressed = switching;
    int at = switching ? 2 : 0;
    while (at < size) {
        if (switching && data[at] == 0) {
            compressed = !compressed;
            ++at;
        } else if (compressed) {
            units.push_back(char16_t(data[at++]));
        } else if (at + 1 < size) {
            units.push_back(char16_t(data[at] | data[at + 1] << 8));
            at += 2;
        } else {
            break;
        }
    }
    std::string out;
    out.reserve(units.size() * 3);
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (c == 0) {
            break;
        } else if (c >= 0xd800 && c < 0xe000) {
            // A lone surrogate is no character.
            c = 0xfffd;
        }
        appendUtf8(out, c);
    }
    return out;
}

bool unwrapCalculated(const unsigned char*& data, int& size)
{
    if (size < CalculatedHeaderSize)
        return false;
    const quint32 length = le32(data + 16);
    if (length > quint32(size - CalculatedHeaderSize))
        return false;
    data += CalculatedHeaderSize;
    size = int(length);
    return true;
}

} // namespace Vesk::Jet
