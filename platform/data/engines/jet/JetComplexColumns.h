#pragma once

#include "JetValues.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <mdbtools.h>

// Attachment, multi-value and version-history columns, in the reader process: a row holds only
// an id, and the values are rows of a hidden table.
namespace Vesk::Jet {

// The text of a complex column by the id its rows hold: the values joined with "; " as Access
// shows them in a datasheet (attachments: their file names), or a version history's latest.
using ComplexValues = std::unordered_map<qint32, std::string>;

// The values of the complex column `column` of table `tableName`, from the one among
// `flatTables` that holds them; nothing when none does.
std::optional<ComplexValues> complexValues(MdbHandle* mdb, quint32 pageCount,
                                           const QByteArray& tableName, const char* column,
                                           const std::vector<FlatTable>& flatTables);

} // namespace Vesk::Jet
