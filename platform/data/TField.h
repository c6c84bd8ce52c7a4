#pragma once

#include "VeskDataExport.h"

#include <QObject>
#include <QVariant>
#include <functional>

namespace Vesk {

class TDataSet;
class TField;

// Lets a host change the text a field shows; `DisplayText` tells whether the text is for display.
using TFieldGetTextEvent = std::function<void(TField* Sender, QString& Text, bool DisplayText)>;

// One field of a dataset. Its value is always that of the dataset's active record: the current
// record, or the record a data link has made active for the duration of a call.
class VESK_DATA_EXPORT TField : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ FieldName)
public:
    TField(TDataSet* dataSet, int index, const QString& fieldName);

    const QString& FieldName() const { return m_fieldName; }
    int Index() const { return m_index; }
    TDataSet* DataSet() const { return m_dataSet; }

    // The stored value: null, qint64, double, QString or QByteArray.
    QVariant Value() const;
    bool IsNull() const;
    // The plain value as text: empty for null, numbers in their plain form, binary data as a
    // placeholder. No text event applies.
    QString AsString() const;
    // The text the grid's own drawing shows: AsString, unless OnGetText changes it.
    QString DisplayText() const;

    TFieldGetTextEvent OnGetText;

    // The text of a stored value, as AsString gives it.
    static QString valueText(const QVariant& value);

private:
    TDataSet* m_dataSet;
    int m_index;
    QString m_fieldName;
};

} // namespace Vesk
