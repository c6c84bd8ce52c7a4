#include "TField.h"

#include "TDataSet.h"

namespace Vesk {

TField::TField(TDataSet* dataSet, int index, const QString& fieldName)
    : QObject(dataSet), m_dataSet(dataSet), m_index(index), m_fieldName(fieldName)
{
}

QVariant TField::Value() const
{
    const EngineRecord* record = m_dataSet->ActiveRecord();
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
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, true);
    return text;
}

} // namespace Vesk
