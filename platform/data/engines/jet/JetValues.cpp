#include "JetValues.h"

#include "JetDecode.h"
#include "JetFile.h"
#include "JetFormat.h"

#include <mdbtools.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace Vesk::Jet {

namespace {

// One piece of a long value (memo or OLE): the bytes of the row that `pointer` names, a page
// number in its upper three bytes and a row of that page in its low byte.
std::string longValueRow(MdbHandle* mdb, quint32 pageCount, quint32 pointer)
{
    const quint32 page = pointer >> 8;
    if (page == 0 || page >= pageCount)
        damaged(printed("a memo or OLE value is said to be on page %u, but the file has %u "
                        "pages; it is truncated or damaged",
                        page, pageCount));
    void* buffer = nullptr;
    int offset = 0;
    size_t length = 0;
    if (mdb_find_pg_row(mdb, int(pointer), &buffer, &offset, &length) != 0 || !buffer)
        damaged(printed("a memo or OLE value on page %u is damaged", page));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (bytes[0] != DataPage || offset < 0 || size_t(offset) + length > size_t(mdb->fmt->pg_size))
        damaged(printed("a memo or OLE value on page %u is damaged", page));
    return std::string(reinterpret_cast<const char*>(bytes) + offset, length);
}

// The whole content of a memo or OLE value whose field holds `field` (the 12-byte reference
// and, for an inline value, the value itself). Follows the chain of pages of a long value, and
// stops at its stated length, at an empty link or at the end of the chain, so that a chain
// that loops ends too.
std::string longValue(MdbHandle* mdb, quint32 pageCount, const unsigned char* field, int size)
{
    if (size < MDB_MEMO_OVERHEAD)
        return {};
    const quint32 word = le32(field);
    const size_t length = word & 0x3fffffff;
    if (word & 0x80000000)
        return std::string(reinterpret_cast<const char*>(field) + MDB_MEMO_OVERHEAD,
                           std::min<size_t>(length, size_t(size - MDB_MEMO_OVERHEAD)));
    quint32 pointer = le32(field + 4);
    if (word & 0x40000000) {
        std::string value = longValueRow(mdb, pageCount, pointer);
        value.resize(std::min(value.size(), length));
        return value;
    }
    if (word & 0xc0000000)
        return {};
    std::string value;
    value.reserve(std::min<size_t>(length, 1 << 20));
    while (pointer != 0 && value.size() < length) {
        const std::string row = longValueRow(mdb, pageCount, pointer);
        if (row.size() <= 4)
            break;
        pointer = le32(reinterpret_cast<const unsigned char*>(row.data()));
        value.append(row, 4, std::min(row.size() - 4, length - value.size()));
    }
    return value;
}

// The values of a complex column (attachments, multi-value), by the id its rows hold, joined
// with "; " as Access shows them in a datasheet.
using ComplexValues = std::unordered_map<qint32, std::string>;

// Large Number (ACE 2016) and Date/Time Extended (ACE 2019): types libmdb does not know.
constexpr int LargeNumberType = 0x13;
constexpr int ExtendedDateType = 0x14;

// Text as UTF-8: Jet 4 and ACE text decoded here, since libmdb turns each half of a character
// outside the Basic Multilingual Plane into "?"; Jet 3's code page as libmdb decodes it.
void writeText(MdbHandle* mdb, FrameWriter& out, const unsigned char* data, size_t size)
{
    if (mdb->f->jet_version != MDB_VER_JET3) {
        const std::string text = jet4TextToUtf8(data, int(size));
        out.text(text.data(), text.size());
        return;
    }
    std::string text(size * 3 + 16, '\0');
    const int length =
        mdb_unicode2ascii(mdb, reinterpret_cast<const char*>(data), size, text.data(), text.size());
    out.text(text.data(), ::strnlen(text.data(), size_t(std::clamp<int>(length, 0, text.size()))));
}

void writeText(MdbHandle* mdb, FrameWriter& out, const std::string& raw)
{
    writeText(mdb, out, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

void writeOptionalText(FrameWriter& out, const std::optional<std::string>& text)
{
    if (text)
        out.text(text->data(), text->size());
    else
        out.null();
}

void writeDouble(FrameWriter& out, const unsigned char* data)
{
    double value;
    std::memcpy(&value, data, sizeof value);
    out.real(value);
}

// Through its shortest decimal form, so that a single 0.1 reads as 0.1, not as the double
// nearest to the single's binary value.
void writeSingle(FrameWriter& out, const unsigned char* data)
{
    float single;
    std::memcpy(&single, data, sizeof single);
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, single);
    double value = single;
    std::from_chars(text, written.ptr, value);
    out.real(value);
}

// The stored result of a calculated column. Its type is the result's, which the column's
// declared type does not always tell: a Decimal result comes in ACE's 16-byte decimal layout,
// a Yes/No in one byte, and a Currency result of a column declared Double in Currency's 8
// bytes. A Currency count below 2^52 ten-thousandths reads as a subnormal double, a negative
// one as NaN: values no calculation stores as a Double, which is how the two are told apart.
void writeCalculated(MdbHandle* mdb, quint32 pageCount, const MdbColumn* column,
                     const unsigned char* data, int size, FrameWriter& out)
{
    std::string memo;
    // A long text result is stored as a memo, also when the column is declared as Text (of
    // size 0, which only a memo has).
    if (column->col_type == MDB_MEMO || (column->col_type == MDB_TEXT && column->col_size == 0)) {
        memo = longValue(mdb, pageCount, data, size);
        data = reinterpret_cast<const unsigned char*>(memo.data());
        size = int(memo.size());
    }
    if (!unwrapCalculated(data, size) || size == 0) {
        out.null();
        return;
    }
    switch (column->col_type) {
    case MDB_TEXT:
    case MDB_MEMO:
        writeText(mdb, out, data, size_t(size));
        return;
    default:
        break;
    }
    switch (size) {
    case 1:
        out.integer(data[0] != 0 ? 1 : 0);
        break;
    case 2:
        out.integer(qint16(le16(data)));
        break;
    case 4:
        if (column->col_type == MDB_LONGINT || column->col_type == MDB_INT ||
            column->col_type == MDB_BYTE)
            out.integer(qint32(le32(data)));
        else
            writeSingle(out, data);
        break;
    case 8: {
        const quint64 bits = quint64(le64(data));
        const unsigned exponent = unsigned(bits >> 52) & 0x7ff;
        if (column->col_type == MDB_MONEY ||
            (column->col_type != MDB_DATETIME && (exponent == 0 || exponent == 0x7ff))) {
            const std::string text = currencyText(le64(data));
            out.text(text.data(), text.size());
        } else if (column->col_type == MDB_DATETIME) {
            double value;
            std::memcpy(&value, data, sizeof value);
            writeOptionalText(out, accessDateText(value));
        } else {
            writeDouble(out, data);
        }
        break;
    }
    case 16:
        writeOptionalText(out, packedDecimalText(data, size));
        break;
    default:
        out.bytes(data, size_t(size));
        break;
    }
}

void writeValue(MdbHandle* mdb, quint32 pageCount, const MdbColumn* column, const MdbField& field,
                bool calculated, const ComplexValues* complex, FrameWriter& out)
{
    // A yes/no field has no data: its null bit is its value.
    if (column->col_type == MDB_BOOL) {
        out.integer(field.is_null ? 0 : 1);
        return;
    }
    const int pageSize = int(mdb->fmt->pg_size);
    if (field.is_null || field.start < 0 || field.siz < 0 || field.start > pageSize ||
        field.siz > pageSize - field.start) {
        out.null();
        return;
    }
    const unsigned char* data = mdb->pg_buf + field.start;
    const int size = field.siz;
    if (calculated) {
        writeCalculated(mdb, pageCount, column, data, size, out);
        return;
    }
    const auto fits = [&](int needed) {
        if (size >= needed)
            return true;
        out.null();
        return false;
    };
    switch (column->col_type) {
    case MDB_BYTE:
        if (fits(1))
            out.integer(data[0]);
        break;
    case MDB_INT:
        if (fits(2))
            out.integer(qint16(le16(data)));
        break;
    case MDB_LONGINT:
        if (fits(4))
            out.integer(qint32(le32(data)));
        break;
    case LargeNumberType:
        if (fits(8))
            out.integer(le64(data));
        break;
    case MDB_MONEY:
        if (fits(8)) {
            const std::string text = currencyText(le64(data));
            out.text(text.data(), text.size());
        }
        break;
    case MDB_FLOAT:
        if (fits(4))
            writeSingle(out, data);
        break;
    case MDB_DOUBLE:
        if (fits(8))
            writeDouble(out, data);
        break;
    case MDB_DATETIME:
        if (fits(8)) {
            double value;
            std::memcpy(&value, data, sizeof value);
            if (const auto text = accessDateText(value))
                out.text(text->data(), text->size());
            else
                out.real(value);
        }
        break;
    case ExtendedDateType:
        writeOptionalText(out, extendedDateText(data, size));
        break;
    case MDB_TEXT:
        writeText(mdb, out, data, size_t(size));
        break;
    case MDB_MEMO:
        writeText(mdb, out, longValue(mdb, pageCount, data, size));
        break;
    case MDB_OLE: {
        const std::string value = longValue(mdb, pageCount, data, size);
        out.bytes(value.data(), value.size());
        break;
    }
    case MDB_REPID:
        if (fits(16)) {
            const std::string guid = guidText(data);
            out.text(guid.data(), guid.size());
        }
        break;
    case MDB_NUMERIC:
        if (fits(17))
            // libmdb's col_prec holds the scale, and its col_scale the precision.
            writeOptionalText(out, jetDecimalText(data, size, column->col_prec));
        break;
    case MDB_COMPLEX:
        // The row holds only the id of its attachments or values, which are rows of a hidden
        // table: shown are their values (attachments: file names), never the id.
        if (complex && fits(4)) {
            const auto found = complex->find(qint32(le32(data)));
            if (found != complex->end())
                out.text(found->second.data(), found->second.size());
            else
                out.null();
        } else {
            out.null();
        }
        break;
    default:
        // Binary data, and any type this code does not know, as the bytes stored.
        out.bytes(data, size_t(size));
        break;
    }
}

// Checks the structure of a data page libmdb has just read, before any of its rows is used:
// that it belongs to the table and that its table of rows lies within the page.
void checkDataPage(MdbHandle* mdb, quint32 page, quint32 definitionPage)
{
    const unsigned char* bytes = mdb->pg_buf;
    const int pageSize = int(mdb->fmt->pg_size);
    if (bytes[0] != DataPage || le32(bytes + 4) != definitionPage)
        damaged(printed("data page %u does not belong to the table; the file is damaged", page));
    const int version = mdb->f->jet_version == MDB_VER_JET3 ? 0 : 1;
    const int rowCountOffset = version == 0 ? 8 : 12;
    const quint32 rows = le16(bytes + rowCountOffset);
    if (rowCountOffset + 2 + 2 * int(rows) > pageSize)
        damaged(printed("data page %u is damaged: it claims %u rows", page, rows));
    constexpr quint32 DeletedRow = 0x8000;
    for (quint32 row = 0; row < rows; ++row) {
        const quint32 entry = le16(bytes + rowCountOffset + 2 + 2 * row);
        if ((entry & DeletedRow) == 0 && !JetFile::rowBounds(bytes, version, pageSize, row))
            damaged(
                printed("data page %u is damaged: its row %u lies outside the page", page, row));
    }
}

// Opens the table defined on definitionPage with a catalog entry of this code's own, without
// the properties libmdb's catalog reader would parse: that reader loops forever on some damaged
// property blocks, and nothing here needs them.
MdbTableDef* readDefinition(MdbHandle* mdb, quint32 definitionPage, const QByteArray& name)
{
    auto* entry = static_cast<MdbCatalogEntry*>(g_malloc0(sizeof(MdbCatalogEntry)));
    entry->mdb = mdb;
    entry->object_type = MDB_TABLE;
    entry->table_pg = definitionPage;
    std::snprintf(entry->object_name, sizeof entry->object_name, "%s", name.constData());
    MdbTableDef* table = mdb_read_table(entry);
    if (!table)
        damaged("mdbtools cannot read the table's definition");
    if (!mdb_read_columns(table))
        damaged("mdbtools cannot read the table's columns");
    return table;
}

const MdbColumn* columnAt(MdbTableDef* table, guint index)
{
    return static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, index));
}

int columnNamed(MdbTableDef* table, const char* name)
{
    const guint count = std::min<guint>(table->num_cols, table->columns->len);
    for (guint i = 0; i < count; ++i) {
        if (::strcasecmp(columnAt(table, i)->name, name) == 0)
            return int(i);
    }
    return -1;
}

// Walks the rows of the table, checking each data page before its rows are used, and calls
// visit with the fields of each row, indexed by column (-1: the row does not hold the column).
void forEachRow(
    MdbHandle* mdb, MdbTableDef* table, quint32 definitionPage,
    const std::function<void(const std::vector<MdbField>&, const std::vector<int>&)>& visit)
{
    const guint columnCount = std::min<guint>(table->num_cols, table->columns->len);
    // Each row is split into its fields here, because libmdb's own binding turns an empty text
    // and a null alike into "".
    std::vector<MdbField> fields(std::max<guint>(table->num_cols, 1));
    std::vector<int> fieldOfColumn(columnCount);
    mdb_rewind_table(table);
    quint32 checkedPage = 0;
    while (mdb_fetch_row(table)) {
        if (table->cur_phys_pg != checkedPage) {
            checkedPage = table->cur_phys_pg;
            checkDataPage(mdb, checkedPage, definitionPage);
        }
        int start = 0;
        size_t length = 0;
        if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0)
            damaged(printed("row %u of data page %u is damaged", table->cur_row - 1, checkedPage));
        start &= RowOffsetMask;
        const int cracked = mdb_crack_row(table, start, length, fields.data());
        if (cracked < 0)
            damaged(printed("row %u of data page %u cannot be split into its fields; the page is "
                            "damaged",
                            table->cur_row - 1, checkedPage));
        std::fill(fieldOfColumn.begin(), fieldOfColumn.end(), -1);
        for (int i = 0; i < std::min<int>(cracked, int(fields.size())); ++i) {
            if (fields[i].colnum >= 0 && guint(fields[i].colnum) < columnCount)
                fieldOfColumn[fields[i].colnum] = i;
        }
        visit(fields, fieldOfColumn);
    }
}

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

// The values of the complex column `column` of table `tableName`, from its hidden table: the
// one among `flatTables` named f_<id>_<column> with the columns _<column>, which holds the ids
// the table's rows hold, and <table>_<column>, the hidden row's own id.
std::optional<ComplexValues> complexValues(MdbHandle* mdb, quint32 pageCount,
                                           const QByteArray& tableName, const char* column,
                                           const std::vector<FlatTable>& flatTables)
{
    const QByteArray suffix = '_' + QByteArray(column);
    const QByteArray ownIdColumn = tableName + suffix;
    for (const FlatTable& flat : flatTables) {
        if (!flat.name.toLower().endsWith(suffix.toLower()))
            continue;
        MdbTableDef* table = readDefinition(mdb, flat.definitionPage, flat.name);
        const int id = columnNamed(table, suffix.constData());
        int value = columnNamed(table, "FileName");
        if (value < 0)
            value = columnNamed(table, "Value");
        if (id < 0 || value < 0 || columnNamed(table, ownIdColumn.constData()) < 0)
            continue;
        ComplexValues values;
        forEachRow(mdb, table, flat.definitionPage,
                   [&](const std::vector<MdbField>& fields, const std::vector<int>& fieldOf) {
                       if (fieldOf[id] < 0 || fieldOf[value] < 0)
                           return;
                       const std::string key = fieldText(mdb, pageCount, columnAt(table, guint(id)),
                                                         fields[fieldOf[id]]);
                       const std::string text = fieldText(
                           mdb, pageCount, columnAt(table, guint(value)), fields[fieldOf[value]]);
                       if (key.empty())
                           return;
                       std::string& joined = values[qint32(std::strtol(key.c_str(), nullptr, 10))];
                       if (!joined.empty())
                           joined += "; ";
                       joined += text;
                   });
        return values;
    }
    return std::nullopt;
}

} // namespace

void writeTable(MdbHandle* mdb, quint32 pageCount, quint32 definitionPage, const QByteArray& name,
                const QList<QByteArray>& only, const std::vector<int>& calculated,
                const std::vector<FlatTable>& flatTables, FrameWriter& out)
{
    MdbTableDef* table = readDefinition(mdb, definitionPage, name);
    const guint columnCount = std::min<guint>(table->num_cols, table->columns->len);
    std::vector<guint> sent;
    for (guint i = 0; i < columnCount; ++i) {
        const MdbColumn* column = columnAt(table, i);
        if (only.isEmpty() || std::any_of(only.begin(), only.end(), [&](const QByteArray& wanted) {
                return ::strcasecmp(wanted.constData(), column->name) == 0;
            }))
            sent.push_back(i);
    }
    // The values of complex columns come first: reading them moves libmdb's page.
    std::vector<std::optional<ComplexValues>> complex(columnCount);
    for (const guint i : sent) {
        if (columnAt(table, i)->col_type == MDB_COMPLEX)
            complex[i] = complexValues(mdb, pageCount, name, columnAt(table, i)->name, flatTables);
    }
    out.tag('F');
    out.u32(table->num_rows);
    out.u32(quint32(sent.size()));
    for (const guint i : sent)
        out.chunk(columnAt(table, i)->name, ::strnlen(columnAt(table, i)->name, MDB_MAX_OBJ_NAME));

    constexpr qint64 FirstRows = 256;
    qint64 rowsSent = 0;
    forEachRow(mdb, table, definitionPage,
               [&](const std::vector<MdbField>& fields, const std::vector<int>& fieldOfColumn) {
                   out.tag('R');
                   for (const guint c : sent) {
                       const MdbColumn* column = columnAt(table, c);
                       const bool isCalculated = std::find(calculated.begin(), calculated.end(),
                                                           column->row_col_num) != calculated.end();
                       if (fieldOfColumn[c] >= 0)
                           writeValue(mdb, pageCount, column, fields[fieldOfColumn[c]],
                                      isCalculated, complex[c] ? &*complex[c] : nullptr, out);
                       else if (column->col_type == MDB_BOOL)
                           // A yes/no column added after the row was written: Access shows No.
                           out.integer(0);
                       else
                           out.null();
                   }
                   // The first rows go out at once, so that they can be shown while the rest is
                   // read.
                   if (++rowsSent == FirstRows)
                       out.flush();
                   else
                       out.flushIfFull();
               });
    out.tag('D');
}

} // namespace Vesk::Jet
