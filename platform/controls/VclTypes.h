#pragma once

#include "VeskControlsExport.h"

#include <QColor>
#include <QFlags>
#include <QPoint>
#include <QRect>
#include <QtGlobal>
#include <functional>

class QObject;

namespace Vesk {

// A colour as 0x00BBGGRR: red in the low byte. Values with the high byte 0x80 name a colour of
// the system (the application palette) instead.
using TColor = quint32;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clGray = 0x808080;

inline constexpr TColor clSystemColor = 0x80000000;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;

// The colour to paint with: a system colour is looked up in the application palette.
VESK_CONTROLS_EXPORT QColor ColorToQColor(TColor color);
// The colour as 0x00BBGGRR, from an opaque Qt colour.
VESK_CONTROLS_EXPORT TColor QColorToColor(const QColor& color);

using TPoint = QPoint;
using TRect = QRect;

enum class TShiftFlag
{
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
};
Q_DECLARE_FLAGS(TShiftState, TShiftFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// The modifier keys and mouse buttons of a Qt input event.
VESK_CONTROLS_EXPORT TShiftState ShiftStateFrom(Qt::KeyboardModifiers modifiers,
                                                Qt::MouseButtons buttons = {});

enum class TGridDrawFlag
{
    gdSelected = 0x01, // the cell lies in the grid's selection
    gdFocused = 0x02,  // the cell has the focus frame
    gdFixed = 0x04,    // a title or indicator cell
};
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

enum TAlignment
{
    taLeftJustify,
    taRightJustify,
    taCenter
};

// Events are bound methods: one slot, assigned or empty.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseWheelUpDownEvent =
    std::function<void(QObject* Sender, TShiftState Shift, const TPoint& MousePos, bool& Handled)>;
using TMouseWheelEvent = std::function<void(QObject* Sender, TShiftState Shift, int WheelDelta,
                                            const TPoint& MousePos, bool& Handled)>;

} // namespace Vesk
