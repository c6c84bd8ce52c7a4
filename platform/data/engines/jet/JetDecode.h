#pragma once

#include <QtGlobal>

#include <optional>
#include <string>

// Decoders of the values Jet and ACE store, from their bytes to the text this engine shows.
// They need nothing but the bytes, so that no value goes through a binary floating-point
// number on its way to the screen.
namespace Vesk::Jet {

// A civil date of the proleptic Gregorian calendar.
struct CivilDate
{
    int year = 0;
    int month = 0;
    int day = 0;
};

// The date `days` days after 1970-01-01 (negative: before it).
CivilDate civilFromDays(long long days);

// Formats an Access date (days since 1899-12-30; the fraction, whatever the day's sign, is the
// time of day) as "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" at midnight. Nothing when the value
// is no date of the years 100 to 9999 that Access allows.
std::optional<std::string> accessDateText(double value);

// A Date/Time Extended value (ACE 2019): 42 bytes of text, the days since 0001-01-01 and the
// time of day in units of 100 ns, as "YYYY-MM-DD HH:MM:SS.fffffff", or "YYYY-MM-DD" at
// midnight. Nothing when the bytes are not such a value.
std::optional<std::string> extendedDateText(const unsigned char* data, int size);

// An exact decimal number: `negative`, the magnitude's digits as an integer, and `scale`
// digits after the point, which are all shown ("1.50" at scale 2).
std::string decimalText(bool negative, unsigned __int128 magnitude, int scale);

// A Decimal field as Jet stores it: a sign byte (bit 7 set when negative), then the 96- or
// 128-bit magnitude as four little-endian 32-bit words, the most significant first.
std::optional<std::string> jetDecimalText(const unsigned char* data, int size, int scale);

// A decimal in the 16-byte layout ACE uses for the results of calculated columns: two reserved
// bytes, the scale, the sign byte, then the high 32 and the low 64 bits of the magnitude.
std::optional<std::string> packedDecimalText(const unsigned char* data, int size);

// A Currency value: a count of ten-thousandths, shown with its four decimals.
std::string currencyText(qint64 tenThousandths);

// A Replication ID in the standard form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the first
// three groups are stored little-endian, the last two as they are shown.
std::string guidText(const unsigned char* data);

// Jet 4 and ACE text as UTF-8: UTF-16LE, or, after the marker FF FE, the compressed form in
// which every byte is one character of U+0000..U+00FF and a zero byte switches between that
// and UTF-16LE. Characters outside the Basic Multilingual Plane are surrogate pairs in either.
std::string jet4TextToUtf8(const unsigned char* data, int size);

// The stored result of a calculated column (ACE 2010 and later): a 16-byte header, the
// result's length in 4 bytes, then the result in the form of its type. Sets `data` and `size`
// to the result; false when the bytes are too short for that.
bool unwrapCalculated(const unsigned char*& data, int& size);

} // namespace Vesk::Jet
