#pragma once

#include "EngineKey.h"
#include "VeskDataExport.h"

#include <QList>
#include <QVariant>

namespace Vesk {

// One record as an engine returns it. The key identifies the record for as long as it exists
// and orders the table: records are always read in ascending key order.
struct VESK_DATA_EXPORT EngineRecord
{
    EngineKey key;
    // One value per field, in field order: null, qint64, double, QString or QByteArray.
    QList<QVariant> values;

    // A hash of the values: tells this record from another one that took over its key after
    // it was deleted (SQLite gives a new record the highest key again).
    quint64 fingerprint() const;
};

} // namespace Vesk
