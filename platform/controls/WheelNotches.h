#pragma once

#include "VeskControlsExport.h"

#include <QPoint>
#include <Qt>

class QWheelEvent;

namespace Vesk {

// Turns the rotation of the vertical mouse wheel into whole notches of 120 units. Fine-grained
// deltas (touchpads, free-spinning wheels) add up until they make a notch; what is left over
// after an event is always less than one notch, whatever the deltas were.
class VESK_CONTROLS_EXPORT WheelNotches
{
public:
    static constexpr int Notch = 120;

    // The vertical rotation an event carries, positive away from the user. X11 hands Qt a
    // vertical wheel turned with Alt held as a horizontal one (and a horizontal one as
    // vertical); that is undone here, so a vertical wheel is vertical with any key held, and a
    // horizontal wheel or a sideways swipe carries no vertical rotation.
    static int verticalDelta(const QWheelEvent& event);
    static int verticalDelta(QPoint angleDelta, Qt::KeyboardModifiers modifiers,
                             bool platformSwapsAxesUnderAlt);

    // Adds a delta and returns the whole notches completed: positive away from the user.
    int add(int delta);
    // The rotation not yet making a notch, in (-Notch, Notch).
    int rest() const { return m_rest; }

private:
    int m_rest = 0;
};

} // namespace Vesk
