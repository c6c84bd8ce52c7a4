#include "JetComplexColumns.h"

#include "JetDecode.h"
#include "JetRows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vesk::Jet {

namespace {

// A value of a complex column's hidden table as text: a file name, or a value of a list.
std::string fieldText(MdbHandle* mdb, quint32 pageCount, const MdbColumn* column,
                      const MdbField& field)
{
    const int pageSize = int(mdb->fmt->pg_size);
    if (field.is_null || field.start < 0 || field.siz <= 0 || field.siz > pageSize - field.start)
        return {};
    const unsigned char* data = mdb->pg_buf + field.start;
    switch (column->col_type) {
    case MDB_TEXT:
        return jet4TextToUtf8(data, field.siz);
    case MDB_MEMO: {
        const std::string memo = longValue(mdb, pageCount, data, field.siz);
        return jet4TextToUtf8(reinterpret_cast<const unsigned char*>(memo.data()),
                              int(memo.size()));
    }
    case MDB_BYTE:
        return std::to_string(data[0]);
    case MDB_INT:
        return field.siz >= 2 ? std::to_string(qint16(le16(data))) : std::string();
    case MDB_LONGINT:
        return field.siz >= 4 ? std::to_string(qint32(le32(data))) : std::string();
    default:
        return {};
    }
}

// The Modified time of a version of an append-only memo, as stored: days since 1899-12-30.
std::optional<double> versionTime(MdbHandle* mdb, const MdbField& field)
{
    const int pageSize = int(mdb->fmt->pg_size);
    if (field.is_null || field.start < 0 || field.siz < 8 || field.siz > pageSize - field.start)
        return std::nullopt;
    double value;
    std::memcpy(&value, mdb->pg_buf + field.start, sizeof value);
    return value;
}

// How the rows of a hidden table show in the cell of the row they belong to.
struct ComplexLayout
{
    // The column holding the id the table's rows hold, and the column shown.
    int id = -1;
    int value = -1;
    // Set for the version history of an append-only memo: only its latest version is shown,
    // the one with the greatest time in this column (Access's datasheet shows no other).
    int modified = -1;
};

// The columns of a hidden table that holds the values of `column` of table `tableName`: it has
// the columns _<column>, which holds the ids the table's rows hold, and <table>_<column>, the
// hidden row's own id. Attachments show their FileName, multi-value columns their Value, a
// version history the text beside its Modified_<id> column.
std::optional<ComplexLayout> complexLayout(MdbTableDef* flat, const QByteArray& tableName,
                                           const char* column)
{
    const QByteArray idColumn = '_' + QByteArray(column);
    const QByteArray ownIdColumn = tableName + idColumn;
    ComplexLayout layout;
    layout.id = columnNamed(flat, idColumn.constData());
    const int ownId = columnNamed(flat, ownIdColumn.constData());
    if (layout.id < 0 || ownId < 0)
        return std::nullopt;
    layout.value = columnNamed(flat, "FileName");
    if (layout.value < 0)
        layout.value = columnNamed(flat, "Value");
    const guint count = std::min<guint>(flat->num_cols, flat->columns->len);
    for (guint i = 0; layout.value < 0 && i < count; ++i) {
        if (::strncasecmp(columnAt(flat, i)->name, "Modified_", 9) == 0)
            layout.modified = int(i);
    }
    for (guint i = 0; layout.modified >= 0 && layout.value < 0 && i < count; ++i) {
        const int type = columnAt(flat, i)->col_type;
        if (int(i) != layout.id && int(i) != ownId && (type == MDB_MEMO || type == MDB_TEXT))
            layout.value = int(i);
    }
    if (layout.value < 0)
        return std::nullopt;
    return layout;
}

} // namespace

// The values of the complex column `column` of table `tableName`, from the one among
// `flatTables` that holds them. The hidden tables are told apart by their columns, not by
// their names: the catalog cuts a name at 64 characters, which a version history's always
// passes.
std::optional<ComplexValues> complexValues(MdbHandle* mdb, quint32 pageCount,
                                           const QByteArray& tableName, const char* column,
                                           const std::vector<FlatTable>& flatTables)
{
    for (const FlatTable& flat : flatTables) {
        MdbTableDef* table = readDefinition(mdb, flat.definitionPage, flat.name);
        const std::optional<ComplexLayout> layout = complexLayout(table, tableName, column);
        if (!layout)
            continue;
        ComplexValues values;
        std::unordered_map<qint32, double> latest;
        forEachRow(
            mdb, table, flat.definitionPage, 0,
            [&](qint64, const std::vector<MdbField>& fields, const std::vector<int>& fieldOf) {
                if (fieldOf[layout->id] < 0 || fieldOf[layout->value] < 0)
                    return;
                const std::string key =
                    fieldText(mdb, pageCount, columnAt(table, guint(layout->id)),
                              fields[fieldOf[layout->id]]);
                if (key.empty())
                    return;
                const qint32 id = qint32(std::strtol(key.c_str(), nullptr, 10));
                const std::string text =
                    fieldText(mdb, pageCount, columnAt(table, guint(layout->value)),
                              fields[fieldOf[layout->value]]);
                if (layout->modified >= 0) {
                    // Versions come in no particular order; a later one of the same
                    // time counts as the newer.
                    const double time =
                        fieldOf[layout->modified] < 0
                            ? 0.0
                            : versionTime(mdb, fields[fieldOf[layout->modified]]).value_or(0.0);
                    const auto newest = latest.find(id);
                    if (newest == latest.end() || time >= newest->second) {
                        latest[id] = time;
                        values[id] = text;
                    }
                    return;
                }
                std::string& joined = values[id];
                if (!joined.empty())
                    joined += "; ";
                joined += text;
            });
        return values;
    }
    return std::nullopt;
}

} // namespace Vesk::Jet
