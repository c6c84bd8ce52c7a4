#pragma once

#include "JetFormat.h"

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

#include <mdbtools.h>

// Walking a table's rows with libmdb, in the reader process: every page and row checked
// before libmdb uses it.
namespace Vesk::Jet {

// The whole content of a memo or OLE value whose field holds `field` (the 12-byte reference
// and, for an inline value, the value itself). Follows the chain of pages of a long value, and
// stops at its stated length, at an empty link or at the end of the chain, so that a chain
// that loops ends too.
std::string longValue(MdbHandle* mdb, quint32 pageCount, const unsigned char* field, int size);

// Opens the table defined on definitionPage with a catalog entry of this code's own, without
// the properties libmdb's catalog reader would parse: that reader loops forever on some damaged
// property blocks, and nothing here needs them.
MdbTableDef* readDefinition(MdbHandle* mdb, quint32 definitionPage, const QByteArray& name);

const MdbColumn* columnAt(MdbTableDef* table, guint index);
// The index of the column of that name (compared without regard to case), or -1.
int columnNamed(MdbTableDef* table, const char* name);

// Walks the rows of the table from its first data page, or from its first one at or after
// firstPage, checking each data page before its rows are used, and calls visit with the row's
// key (its page times 65536 plus its row on that page) and its fields, indexed by column (-1:
// the row does not hold the column).
void forEachRow(MdbHandle* mdb, MdbTableDef* table, quint32 definitionPage, quint32 firstPage,
                const std::function<void(qint64, const std::vector<MdbField>&,
                                         const std::vector<int>&)>& visit);

} // namespace Vesk::Jet
