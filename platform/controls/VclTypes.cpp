/*
 * Converts between TColor values and Qt colours, with system colours resolved through the
 * application palette, and turns a Qt event's modifiers and mouse buttons into a TShiftState.
 */
#include "VclTypes.h"

#include <QGuiApplication>
#include <QPalette>

namespace Vesk {

QColor ColorToQColor(TColor color)
{
    // Any value with the top bit set is a system colour; one not listed falls back to the
    // palette's Window colour.
    if (color & clSystemColor) {
        const QPalette palette = QGuiApplication::palette();
        switch (color) {
        case clWindow:
            return palette.color(QPalette::Active, QPalette::Base);
        case clWindowText:
            return palette.color(QPalette::Active, QPalette::Text);
        case clHighlight:
            return palette.color(QPalette::Active, QPalette::Highlight);
        case clHighlightText:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        case clBtnFace:
            return palette.color(QPalette::Active, QPalette::Button);
        default:
            return palette.color(QPalette::Active, QPalette::Window);
        }
    }
    // Red sits in the low byte; clNavy 0x800000, for example, yields red 0, green 0, blue 0x80.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

TColor QColorToColor(const QColor& color)
{
    // Alpha is dropped and the top byte stays zero, so the result is never read back as a system
    // colour.
    return TColor(color.red()) | TColor(color.green()) << 8 | TColor(color.blue()) << 16;
}

TShiftState ShiftStateFrom(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    // Only Shift, Alt, Ctrl and the left, right and middle buttons are mapped; other modifiers and
    // buttons are dropped.
    TShiftState state;
    if (modifiers & Qt::ShiftModifier)
        state |= TShiftFlag::ssShift;
    if (modifiers & Qt::AltModifier)
        state |= TShiftFlag::ssAlt;
    if (modifiers & Qt::ControlModifier)
        state |= TShiftFlag::ssCtrl;
    if (buttons & Qt::LeftButton)
        state |= TShiftFlag::ssLeft;
    if (buttons & Qt::RightButton)
        state |= TShiftFlag::ssRight;
    if (buttons & Qt::MiddleButton)
        state |= TShiftFlag::ssMiddle;
    return state;
}

} // namespace Vesk
