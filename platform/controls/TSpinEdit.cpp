#include "TSpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

namespace Vesk {

namespace {

bool isEnterKey(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// A key that would insert its text. Ctrl and Meta combinations are commands (select all, copy,
// paste, undo...) even though they carry a letter as their text.
bool insertsText(const QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    // The wheel is not ours (see wheelEvent), so it should not take the focus either.
    setFocusPolicy(Qt::StrongFocus);
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::reportValue);
    showValue(0);
}

void TSpinEdit::SetMinValue(int minValue)
{
    m_minValue = minValue;
    limitsChanged();
}

void TSpinEdit::SetMaxValue(int maxValue)
{
    m_maxValue = maxValue;
    limitsChanged();
}

int TSpinEdit::Value() const
{
    return textValue().value_or(m_minValue);
}

void TSpinEdit::SetValue(int value)
{
    showValue(clamped(value));
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const
{
    Q_UNUSED(input);
    Q_UNUSED(pos);
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString& input) const
{
    Q_UNUSED(input);
}

void TSpinEdit::stepBy(int steps)
{
    // 64 bits so that a step past the int range clamps instead of wrapping around.
    showValue(clamped(qint64(Value()) + qint64(steps) * m_increment));
    selectAll();
}

QSize TSpinEdit::sizeHint() const
{
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    const auto advance = [&](int value) {
        return metrics.horizontalAdvance(QString::number(value) + u' ');
    };
    // Two more pixels for the cursor, as Qt's own spin boxes allow.
    const int width = std::max(advance(lowerBound()), advance(upperBound())) + 2;
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize content(width, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    // Only the exact limits disable a direction: any other text, an out-of-range or non-integer
    // one included, can be stepped back into range.
    StepEnabled enabled = StepUpEnabled | StepDownEnabled;
    if (const std::optional<int> value = textValue()) {
        enabled.setFlag(StepUpEnabled, *value != upperBound());
        enabled.setFlag(StepDownEnabled, *value != lowerBound());
    }
    return enabled;
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (isRefused(event))
        refuse(event);
    else
        QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // Before the base class runs, so that editingFinished already sees the value in range. A
    // number beyond the int range is out of range like any other.
    const std::optional<qint64> value = wideTextValue();
    if (value && *value != clamped(*value))
        showValue(clamped(*value));
    QAbstractSpinBox::focusOutEvent(event);
}

void TSpinEdit::wheelEvent(QWheelEvent* event)
{
    // Left unaccepted so that it travels on to the parent, which decides what the wheel does.
    event->ignore();
}

std::optional<int> TSpinEdit::parseInteger(const QString& text)
{
    // toInt() reads the C locale only: ASCII digits after an optional sign, nothing else, and
    // fails rather than wrap when the number is outside the int range.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<qint64> TSpinEdit::wideTextValue() const
{
    const QString text = lineEdit()->text().trimmed();
    const qsizetype digitsFrom = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() <= digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        return value;
    // More digits than 64 bits hold: beyond either end of any limit.
    return text.startsWith(u'-') ? std::numeric_limits<qint64>::min()
                                 : std::numeric_limits<qint64>::max();
}

std::optional<int> TSpinEdit::textValue() const
{
    return parseInteger(lineEdit()->text());
}

int TSpinEdit::lowerBound() const
{
    return hasLimits() ? m_minValue : std::numeric_limits<int>::min();
}

int TSpinEdit::upperBound() const
{
    return hasLimits() ? m_maxValue : std::numeric_limits<int>::max();
}

int TSpinEdit::clamped(qint64 value) const
{
    return int(std::clamp(value, qint64(lowerBound()), qint64(upperBound())));
}

void TSpinEdit::showValue(int value)
{
    lineEdit()->setText(QString::number(value));
}

bool TSpinEdit::isNumberCharacter(QChar c) const
{
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || locale().decimalPoint() == c;
}

// Enter would otherwise finish the edit; a typed character that no number is written with would
// end up in the text.
bool TSpinEdit::isRefused(const QKeyEvent* event) const
{
    if (isEnterKey(event))
        return true;
    const QString text = event->text();
    return insertsText(event) &&
           !std::all_of(text.begin(), text.end(), [this](QChar c) { return isNumberCharacter(c); });
}

void TSpinEdit::refuse(QKeyEvent* event)
{
    QApplication::beep();
    emit Beeped();
    event->accept();
}

void TSpinEdit::limitsChanged()
{
    // The arrows' enabled state and the size hint both depend on the limits.
    updateGeometry();
    update();
    reportValue();
}

void TSpinEdit::reportValue()
{
    const int value = Value();
    if (value == m_reportedValue)
        return;
    m_reportedValue = value;
    emit ValueChanged(value);
}

} // namespace Vesk
