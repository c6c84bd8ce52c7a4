#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace Vesk {

class PostgresResult;

// A value as the dataset keeps it: integers as qint64, floating point as double, bytes as
// QByteArray, and everything else (numeric included, which must stay exact) as its text.
QVariant postgresValue(const PostgresResult& result, int row, int column);

// Quotes text as an SQL identifier: any text, quotes and semicolons included, stays a name.
QString postgresIdentifier(const QString& name);

// A value as a bound parameter's text, for the server to read as the type it is cast to:
// null stays null (SQL NULL), bytes in bytea's hex format, numbers in full precision.
QByteArray postgresParameter(const QVariant& value);

} // namespace Vesk
