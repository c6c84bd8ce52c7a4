#include "WheelNotches.h"

#include <QGuiApplication>
#include <QWheelEvent>

namespace Vesk {

int WheelNotches::verticalDelta(const QWheelEvent& event)
{
    return verticalDelta(event.angleDelta(), event.modifiers(),
                         QGuiApplication::platformName() == QLatin1String("xcb"));
}

int WheelNotches::verticalDelta(QPoint angleDelta, Qt::KeyboardModifiers modifiers,
                                bool platformSwapsAxesUnderAlt)
{
    if (platformSwapsAxesUnderAlt && (modifiers & Qt::AltModifier))
        angleDelta = angleDelta.transposed();
    return angleDelta.y();
}

int WheelNotches::add(int delta)
{
    // In 64 bits: the rest plus any int delta cannot overflow there, and the notches of one
    // event always fit an int again.
    const qint64 sum = qint64(m_rest) + delta;
    const qint64 notches = sum / Notch;
    m_rest = int(sum - notches * Notch);
    return int(notches);
}

} // namespace Vesk
