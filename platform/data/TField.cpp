/*
 * Reads and writes one column of the dataset's active record, turning stored variants into text
 * and back by the field's declared type; every write goes through the dataset's setFieldValue.
 */
#include "TField.h"

#include "Exception.h"
#include "TDataSet.h"

namespace Vesk {

TField::TField(TDataSet* dataSet, int index, const QString& fieldName, TFieldType dataType,
               bool required)
    : QObject(dataSet), m_dataSet(dataSet), m_index(index), m_fieldName(fieldName),
      m_dataType(dataType), m_required(required)
{
}

QVariant TField::Value() const
{
    const EngineRecord* record = m_dataSet->ActiveRecord();
    // No active record, or a record with fewer values than the field's index needs, reads as null
    // instead of failing.
    if (!record || m_index >= record->values.size())
        return {};
    return record->values.at(m_index);
}

bool TField::IsNull() const
{
    return Value().isNull();
}

QString TField::valueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::Double:
        // Fifteen significant digits: the precision a double holds exactly, without the noise
        // digits of a binary fraction.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QStringLiteral("(binary)");
    default:
        return value.toString();
    }
}

QString TField::AsString() const
{
    return valueText(Value());
}

QString TField::DisplayText() const
{
    QString text = AsString();
    // The handler may rewrite text in place; the third argument is true because this text is for
    // display.
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, true);
    return text;
}

qint64 TField::AsInteger() const
{
    const QVariant value = Value();
    if (value.isNull())
        return 0;
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    bool ok = false;
    // Other values go through their text and the field's own parsing: a string field holding "42"
    // gives 42, while "4x" throws; a numeric field may throw valueFromText's own error first.
    const qint64 number = valueFromText(valueText(value)).toLongLong(&ok);
    if (!ok)
        throw EDatabaseError(QStringLiteral("\"%1\" is not an integer value (field \"%2\").")
                                 .arg(valueText(value), m_fieldName));
    return number;
}

QVariant TField::valueFromText(const QString& text) const
{
    // Whitespace is trimmed first, so " 12 " parses as 12 and text of spaces alone becomes null.
    const QString trimmed = text.trimmed();
    if (m_dataType == ftLargeint || m_dataType == ftFloat) {
        if (trimmed.isEmpty())
            return {};
        bool ok = false;
        if (m_dataType == ftLargeint) {
            const qint64 number = trimmed.toLongLong(&ok);
            if (ok)
                return QVariant::fromValue<qint64>(number);
            throw EDatabaseError(
                QStringLiteral("\"%1\" is not a valid integer value for field \"%2\".")
                    .arg(text, m_fieldName));
        }
        const double number = trimmed.toDouble(&ok);
        if (ok)
            return number;
        throw EDatabaseError(QStringLiteral("\"%1\" is not a valid number for field \"%2\" "
                                            "(use a dot for the decimal point).")
                                 .arg(text, m_fieldName));
    }
    // String and unknown fields keep the text untrimmed.
    return text;
}

void TField::setValue(const QVariant& value)
{
    m_dataSet->setFieldValue(this, value);
}

void TField::SetAsString(const QString& text)
{
    setValue(valueFromText(text));
}

void TField::SetAsInteger(qint64 value)
{
    // The integer is stored as the variant the field's type expects: a string field gets "7", a
    // float field 7.0.
    if (m_dataType == ftString)
        setValue(QString::number(value));
    else if (m_dataType == ftFloat)
        setValue(double(value));
    else
        setValue(QVariant::fromValue<qint64>(value));
}

void TField::Clear()
{
    setValue({});
}

} // namespace Vesk
