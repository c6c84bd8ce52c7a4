#pragma once

#include <QScopedValueRollback>

namespace Vesk::DataSetDetail {

// Runs a read of the table with `busy` set. The table may wait for its records as long work,
// which keeps events going: whatever runs meanwhile reads only the cache.
template <typename Read> auto whileBusy(bool& busy, Read read)
{
    const QScopedValueRollback reading(busy, true);
    return read();
}

} // namespace Vesk::DataSetDetail
