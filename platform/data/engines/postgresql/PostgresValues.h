#pragma once

#include <QVariant>

namespace Vesk {

class PostgresResult;

// A value as the dataset keeps it: integers as qint64, floating point as double, bytes as
// QByteArray, and everything else (numeric included, which must stay exact) as its text.
QVariant postgresValue(const PostgresResult& result, int row, int column);

} // namespace Vesk
