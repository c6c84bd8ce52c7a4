#pragma once

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

// Turns the wheel: angleDelta with the pointer at `at` in `widget`, delivered as the window
// system's input is, through the widget's window, which hands it to the widget under the
// pointer (a child of `widget` if one is there) and on to the parents while it is not
// accepted. Returns whether it ended up accepted.
inline bool turnWheel(QWidget* widget, QPoint at, QPoint angleDelta,
                      Qt::KeyboardModifiers modifiers = {},
                      Qt::ScrollPhase phase = Qt::NoScrollPhase)
{
    QWidget* window = widget->window();
    const QPointF inWindow = widget->mapTo(window, QPointF(at));
    QWheelEvent event(inWindow, widget->mapToGlobal(QPointF(at)), QPoint(), angleDelta,
                      Qt::NoButton, modifiers, phase, false);
    // Marked as the window system's, as QGuiApplication marks it: only then does the
    // application pass an unaccepted event on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(window->windowHandle(), &event);
    return event.isAccepted();
}
