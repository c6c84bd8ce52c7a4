#pragma once

#include "VeskControlsExport.h"

#include <QAbstractSpinBox>
#include <optional>

namespace Vesk {

// A spin box for integers whose text is free-form. Typing is limited to the characters a number
// is written with (anything else beeps), but pasted text is taken as it is, and Value() reads
// the integer the text holds without clamping it. Only when the box loses focus is an integer
// outside [MinValue, MaxValue] brought back into range.
//
// The limits apply only while MaxValue > MinValue; equal limits (0 and 0 by convention) mean
// "no limits", in which case the whole int range is allowed.
//
// The box ignores the mouse wheel so that the wheel reaches the window it sits in.
class VESK_CONTROLS_EXPORT TSpinEdit : public QAbstractSpinBox
{
    Q_OBJECT
    // Declared in the order a form should apply them: Value is clamped by the limits set before.
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Value READ Value WRITE SetValue NOTIFY ValueChanged)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // Changing a limit leaves the text alone; it is clamped at the next focus loss or step.
    int MinValue() const { return m_minValue; }
    void SetMinValue(int minValue);
    int MaxValue() const { return m_maxValue; }
    void SetMaxValue(int maxValue);

    // The integer the trimmed text holds (a leading sign allowed), unclamped; MinValue when the
    // text is not an integer in the int range.
    int Value() const;
    // Shows value clamped into the limits.
    void SetValue(int value);

    // The amount one arrow click or Up/Down key adds or subtracts.
    int Increment() const { return m_increment; }
    void SetIncrement(int increment) { m_increment = increment; }

    // Any text is acceptable and left as it is: pasted text must not be rejected or rewritten.
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    // Steps from Value() by steps * Increment and shows the result clamped into the limits.
    void stepBy(int steps) override;

    // Wide enough for the longer of the two limits.
    QSize sizeHint() const override;

signals:
    void ValueChanged(int value);
    // Emitted each time a refused key makes the box beep.
    void Beeped();

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    static std::optional<int> parseInteger(const QString& text);
    std::optional<int> textValue() const;
    // The integer the text holds, as far as 64 bits reach (saturated beyond).
    std::optional<qint64> wideTextValue() const;
    bool hasLimits() const { return m_maxValue > m_minValue; }
    int lowerBound() const;
    int upperBound() const;
    int clamped(qint64 value) const;
    void showValue(int value);
    bool isNumberCharacter(QChar c) const;
    bool isRefused(const QKeyEvent* event) const;
    void refuse(QKeyEvent* event);
    void limitsChanged();
    void reportValue();

    int m_minValue = 0;
    int m_maxValue = 100;
    int m_increment = 1;
    // The value last announced by ValueChanged, to emit only on a real change.
    int m_reportedValue = 0;
};

} // namespace Vesk
