#include "PostgresValues.h"

#include "PostgresConnection.h"

namespace Vesk {

namespace {

// Type oids of the server's built-in types this engine reads as numbers or bytes.
enum TypeOid : unsigned int
{
    BoolOid = 16,
    ByteaOid = 17,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    Float4Oid = 700,
    Float8Oid = 701,
};

QByteArray unescapeBytea(const QByteArray& text)
{
    // The hex output format: "\x" followed by two hex digits a byte.
    if (text.startsWith("\\x"))
        return QByteArray::fromHex(text.mid(2));
    return text;
}

} // namespace

QVariant postgresValue(const PostgresResult& result, int row, int column)
{
    if (result.isNull(row, column))
        return {};
    const QByteArray text = result.text(row, column);
    switch (result.type(column)) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
        return QVariant::fromValue<qint64>(text.toLongLong());
    case Float4Oid:
    case Float8Oid:
        return text.toDouble();
    case BoolOid:
        return text == "t" ? QStringLiteral("True") : QStringLiteral("False");
    case ByteaOid:
        return unescapeBytea(text);
    default:
        return QString::fromUtf8(text);
    }
}

} // namespace Vesk
