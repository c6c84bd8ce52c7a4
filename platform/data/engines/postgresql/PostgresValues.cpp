/*
 * Converts between the server's text-format values and the dataset's QVariants. postgresValue
 * picks a conversion by the column's type oid, postgresParameter turns a QVariant into the text of
 * a bound parameter, and postgresIdentifier double-quotes names. Bytes travel in bytea's hex form
 * both ways.
 */
#include "PostgresValues.h"

#include "PostgresConnection.h"
#include "PostgresTypeOids.h"

namespace Vesk {

namespace {

QByteArray unescapeBytea(const QByteArray& text)
{
    // The hex output format: "\x" followed by two hex digits a byte.
    if (text.startsWith("\\x"))
        return QByteArray::fromHex(text.mid(2));
    // Text that does not start with "\x" comes back unchanged.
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
        // Booleans arrive as "t" or "f"; anything but "t" becomes "False".
        return text == "t" ? QStringLiteral("True") : QStringLiteral("False");
    case ByteaOid:
        return unescapeBytea(text);
    default:
        return QString::fromUtf8(text);
    }
}

QByteArray postgresParameter(const QVariant& value)
{
    if (value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return "\\x" + value.toByteArray().toHex();
    case QMetaType::Double:
        // Seventeen significant digits bring any double back exactly: 0.1 is sent as
        // "0.10000000000000001", which the server reads back as the same value.
        return QByteArray::number(value.toDouble(), 'g', 17);
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QByteArray::number(value.toLongLong());
    default:
        return value.toString().toUtf8();
    }
}

QString postgresIdentifier(const QString& name)
{
    QString quoted = name;
    // Embedded quotes are doubled, so a"b becomes "a""b" and stays one name.
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace Vesk
