#pragma once

#include "FrameWriter.h"

#include <QByteArray>
#include <QList>

#include <vector>

#include <mdbtools.h>

namespace Vesk::Jet {

// Runs in the reader process: reads the table defined on definitionPage with libmdb and sends
// its fields (all, or those named in `only`) and then its records, each value converted to
// the form the engine shows. `calculated` names the columns (by row_col_num) that hold the
// stored results of calculations. Throws Damage.
void writeTable(MdbHandle* mdb, quint32 pageCount, quint32 definitionPage, const QByteArray& name,
                const QList<QByteArray>& only, const std::vector<int>& calculated,
                FrameWriter& out);

} // namespace Vesk::Jet
