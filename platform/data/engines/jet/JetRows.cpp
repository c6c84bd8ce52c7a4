/*
 * Walks a table's rows through libmdb and reads its memo and OLE values, checking each page's
 * bytes before libmdb or this code relies on them. readDefinition opens a table from its
 * definition page. forEachRow rewinds it, or starts it at a given page, and fetches rows one by
 * one. It runs checkDataPage once for each new page and splits each row into fields, which the
 * caller receives with a key built from page and row. longValue resolves a memo or OLE field:
 * inline, in one other row, or as a chain of rows that longValueRow fetches and bounds-checks. Any
 * inconsistency ends the walk through damaged().
 */
#include "JetRows.h"

#include "JetFile.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace Vesk::Jet {

namespace {

// One piece of a long value (memo or OLE): the bytes of the row that `pointer` names, a page
// number in its upper three bytes and a row of that page in its low byte.
std::string longValueRow(MdbHandle* mdb, quint32 pageCount, quint32 pointer)
{
    // The pointer packs page and row: 0x00001203 is page 0x12 (18), row 3. Page 0 and pages past
    // the file's end are refused before libmdb is asked to read them.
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
    // libmdb's result is still checked: the page must be a data page, and the row must lie within
    // it, so that the copy below never reads past the page buffer.
    if (bytes[0] != DataPage || offset < 0 || size_t(offset) + length > size_t(mdb->fmt->pg_size))
        damaged(printed("a memo or OLE value on page %u is damaged", page));
    return std::string(reinterpret_cast<const char*>(bytes) + offset, length);
}

// Checks the structure of a data page libmdb has just read, before any of its rows is used:
// that it belongs to the table and that its table of rows lies within the page.
void checkDataPage(MdbHandle* mdb, quint32 page, quint32 definitionPage)
{
    const unsigned char* bytes = mdb->pg_buf;
    const int pageSize = int(mdb->fmt->pg_size);
    if (bytes[0] != DataPage || le32(bytes + 4) != definitionPage)
        damaged(printed("data page %u does not belong to the table; the file is damaged", page));
    // Jet 3 pages keep their row count at byte 8 and later formats at byte 12. A table of 2-byte
    // row entries follows the count.
    const int version = mdb->f->jet_version == MDB_VER_JET3 ? 0 : 1;
    const int rowCountOffset = version == 0 ? 8 : 12;
    const quint32 rows = le16(bytes + rowCountOffset);
    // A Jet 4 page of 4096 bytes can list at most (4096 − 14) / 2 = 2041 rows. A larger count
    // would put the table of rows past the page.
    if (rowCountOffset + 2 + 2 * int(rows) > pageSize)
        damaged(printed("data page %u is damaged: it claims %u rows", page, rows));
    constexpr quint32 DeletedRow = 0x8000;
    for (quint32 row = 0; row < rows; ++row) {
        const quint32 entry = le16(bytes + rowCountOffset + 2 + 2 * row);
        // Rows marked deleted are never fetched, so only live rows have their bounds checked.
        if ((entry & DeletedRow) == 0 && !JetFile::rowBounds(bytes, version, pageSize, row))
            damaged(
                printed("data page %u is damaged: its row %u lies outside the page", page, row));
    }
}

} // namespace

std::string longValue(MdbHandle* mdb, quint32 pageCount, const unsigned char* field, int size)
{
    if (size < MDB_MEMO_OVERHEAD)
        return {};
    // The low 30 bits are the stated length. The top bit means the value is stored in the field
    // itself, after the MDB_MEMO_OVERHEAD header bytes, and it is cut to what the field holds.
    const quint32 word = le32(field);
    const size_t length = word & 0x3fffffff;
    if (word & 0x80000000)
        return std::string(reinterpret_cast<const char*>(field) + MDB_MEMO_OVERHEAD,
                           std::min<size_t>(length, size_t(size - MDB_MEMO_OVERHEAD)));
    quint32 pointer = le32(field + 4);
    // The value lies in the one row that the pointer names, cut to the stated length.
    if (word & 0x40000000) {
        std::string value = longValueRow(mdb, pageCount, pointer);
        value.resize(std::min(value.size(), length));
        return value;
    }
    if (word & 0xc0000000)
        return {};
    std::string value;
    // The reservation is capped at 1 MiB, so a damaged, huge stated length does not allocate up
    // front.
    value.reserve(std::min<size_t>(length, 1 << 20));
    // Each row of the chain starts with a 4-byte pointer to the next row, and the rest is data.
    // Each pass adds at least one byte until the length is reached, so a chain that loops back on
    // itself still ends.
    while (pointer != 0 && value.size() < length) {
        const std::string row = longValueRow(mdb, pageCount, pointer);
        if (row.size() <= 4)
            break;
        pointer = le32(reinterpret_cast<const unsigned char*>(row.data()));
        value.append(row, 4, std::min(row.size() - 4, length - value.size()));
    }
    return value;
}

MdbTableDef* readDefinition(MdbHandle* mdb, quint32 definitionPage, const QByteArray& name)
{
    auto* entry = static_cast<MdbCatalogEntry*>(g_malloc0(sizeof(MdbCatalogEntry)));
    entry->mdb = mdb;
    entry->object_type = MDB_TABLE;
    entry->table_pg = definitionPage;
    // snprintf truncates a name longer than object_name and always terminates it.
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
    // The bound is the smaller of the declared column count and the columns actually read, so a
    // definition that claims more columns is never indexed past the array.
    const guint count = std::min<guint>(table->num_cols, table->columns->len);
    for (guint i = 0; i < count; ++i) {
        if (::strcasecmp(columnAt(table, i)->name, name) == 0)
            return int(i);
    }
    return -1;
}

void forEachRow(
    MdbHandle* mdb, MdbTableDef* table, quint32 definitionPage, quint32 firstPage,
    const std::function<void(qint64, const std::vector<MdbField>&, const std::vector<int>&)>& visit)
{
    const guint columnCount = std::min<guint>(table->num_cols, table->columns->len);
    // Each row is split into its fields here, because libmdb's own binding turns an empty text
    // and a null alike into "".
    std::vector<MdbField> fields(std::max<guint>(table->num_cols, 1));
    std::vector<int> fieldOfColumn(columnCount);
    mdb_rewind_table(table);
    if (firstPage > 0) {
        // The walk is made to have begun just before firstPage: libmdb goes on from the
        // table's next data page after the current one.
        table->cur_pg_num = 1;
        table->cur_row = 0;
        table->cur_phys_pg = firstPage - 1;
        // When no data page of the table lies at or after firstPage, the walk ends without rows.
        if (!mdb_read_next_dpg(table))
            return;
    }
    quint32 checkedPage = 0;
    while (mdb_fetch_row(table)) {
        // Rows of the same page follow one another, so each page is checked once, when the walk
        // first reaches it.
        if (table->cur_phys_pg != checkedPage) {
            checkedPage = table->cur_phys_pg;
            checkDataPage(mdb, checkedPage, definitionPage);
        }
        int start = 0;
        size_t length = 0;
        // mdb_fetch_row has already moved cur_row past the row it fetched, so the current row is
        // cur_row − 1.
        if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0)
            damaged(printed("row %u of data page %u is damaged", table->cur_row - 1, checkedPage));
        // The mask leaves only the offset bits of the row's start.
        start &= RowOffsetMask;
        const int cracked = mdb_crack_row(table, start, length, fields.data());
        if (cracked < 0)
            damaged(printed("row %u of data page %u cannot be split into its fields; the page is "
                            "damaged",
                            table->cur_row - 1, checkedPage));
        // Fields that libmdb reports for column numbers outside the columns read are dropped. A
        // column that the row does not hold keeps −1.
        std::fill(fieldOfColumn.begin(), fieldOfColumn.end(), -1);
        for (int i = 0; i < std::min<int>(cracked, int(fields.size())); ++i) {
            if (fields[i].colnum >= 0 && guint(fields[i].colnum) < columnCount)
                fieldOfColumn[fields[i].colnum] = i;
        }
        // Page 37, row 5 gives the key 37 × 65536 + 5 = 2424837. Keys therefore rise in page
        // order, and within a page in row order.
        visit(qint64(checkedPage) << 16 | qint64(table->cur_row - 1), fields, fieldOfColumn);
    }
}

} // namespace Vesk::Jet
