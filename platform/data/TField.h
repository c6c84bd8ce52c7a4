#pragma once

#include "VeskDataExport.h"

#include <QObject>
#include <QVariant>
#include <functional>

namespace Vesk {

class TDataSet;
class TField;

// What kind of values a field holds, as its table declares it. ftUnknown takes any value.
enum TFieldType
{
    ftUnknown,
    ftString,
    ftLargeint,
    ftFloat
};

// Lets a host change the text a field shows; `DisplayText` tells whether the text is for display.
using TFieldGetTextEvent = std::function<void(TField* Sender, QString& Text, bool DisplayText)>;

// One field of a dataset. Its value is always that of the dataset's active record: the current
// record, or the record a data link has made active for the duration of a call.
class VESK_DATA_EXPORT TField : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ FieldName)
public:
    TField(TDataSet* dataSet, int index, const QString& fieldName, TFieldType dataType = ftUnknown,
           bool required = false);

    const QString& FieldName() const { return m_fieldName; }
    int Index() const { return m_index; }
    TDataSet* DataSet() const { return m_dataSet; }
    TFieldType DataType() const { return m_dataType; }
    // True when the field must have a value: it never stores NULL.
    bool Required() const { return m_required; }

    // The stored value: null, qint64, double, QString or QByteArray.
    QVariant Value() const;
    bool IsNull() const;
    // The plain value as text: empty for null, numbers in their plain form, binary data as a
    // placeholder. No text event applies.
    QString AsString() const;
    // The text the grid's own drawing shows: AsString, unless OnGetText changes it.
    QString DisplayText() const;
    // The value as an integer; 0 for null. Throws EDatabaseError when it is not an integer.
    qint64 AsInteger() const;

    // Set a value of the record being edited or inserted (see TDataSet::Edit). Text is read
    // as the field's type asks: an integer field takes integers only, a number field numbers
    // (with a dot for the decimal point), blank text NULL; other fields take the text as it
    // is. Throws EDatabaseError, and leaves the value as it was, for text of the wrong kind,
    // for NULL in a required field, and outside editing.
    void SetAsString(const QString& text);
    void SetAsInteger(qint64 value);
    // Sets the value to NULL.
    void Clear();

    TFieldGetTextEvent OnGetText;

    // The text of a stored value, as AsString gives it.
    static QString valueText(const QVariant& value);

private:
    TDataSet* m_dataSet;
    QVariant valueFromText(const QString& text) const;
    void setValue(const QVariant& value);

    int m_index;
    QString m_fieldName;
    TFieldType m_dataType;
    bool m_required;
};

} // namespace Vesk
