#pragma once

// Conversions between the server's text of key values and forms that compare, byte by byte
// or as integers, the way the server orders the values.

#include <QByteArray>
#include <QByteArrayView>

namespace Vesk {

// A numeric value's text (`-12.50`, `NaN`, `Infinity`) as bytes that compare as the values do:
// minus infinity, negative numbers, zero, positive numbers, infinity, NaN (which the server
// sorts above every number). Values equal as numbers (1.5 and 1.50) get the same bytes.
QByteArray orderedNumeric(QByteArrayView text);
// The text of the value orderedNumeric made these bytes of, in its shortest form (`-12.5`).
QByteArray numericText(QByteArrayView ordered);

// The server's text of a date that is `days` after 2000-01-01 (`2024-02-29`, `0044-03-15 BC`).
QByteArray dateText(qint64 days);
// The text of the time of day `microseconds` after midnight (`24:00:00` included).
QByteArray timeText(qint64 microseconds);
// The text of the timestamp `microseconds` after 2000-01-01 00:00, in UTC with an explicit
// offset when `withZone`, so that it means the same whatever the session's time zone.
QByteArray timestampText(qint64 microseconds, bool withZone);

} // namespace Vesk
