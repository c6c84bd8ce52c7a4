#pragma once

#include "FrameWriter.h"

#include <QByteArray>
#include <QList>

#include <vector>

#include <mdbtools.h>

namespace Vesk::Jet {

// A hidden table that may hold the values of a complex column: f_<id>_<column>.
struct FlatTable
{
    QByteArray name;
    quint32 definitionPage = 0;
};

// Runs in the reader process: reads the table defined on definitionPage with libmdb, from its
// first data page or from the first one at or after firstPage (when not 0), and sends its fields
// (all, or those named in `only`) and then its records, each with its key and each value
// converted to the form the engine shows. `calculated` names the columns (by row_col_num) that
// hold the stored results of calculations; `flatTables`, the hidden tables the values of
// attachment, multi-value and version-history columns may be in. Throws Damage.
void writeTable(MdbHandle* mdb, quint32 pageCount, quint32 definitionPage, quint32 firstPage,
                const QByteArray& name, const QList<QByteArray>& only,
                const std::vector<int>& calculated, const std::vector<FlatTable>& flatTables,
                FrameWriter& out);

} // namespace Vesk::Jet
