#include "JetValues.h"

#include "JetComplexColumns.h"
#include "JetDecode.h"
#include "JetFile.h"
#include "JetFormat.h"
#include "JetRows.h"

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

} // namespace

void writeTable(MdbHandle* mdb, quint32 pageCount, quint32 definitionPage, quint32 firstPage,
                const QByteArray& name, const QList<QByteArray>& only,
                const std::vector<int>& calculated, const std::vector<FlatTable>& flatTables,
                FrameWriter& out)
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
    forEachRow(mdb, table, definitionPage, firstPage,
               [&](qint64 key, const std::vector<MdbField>& fields,
                   const std::vector<int>& fieldOfColumn) {
                   out.tag('R');
                   out.i64(key);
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
