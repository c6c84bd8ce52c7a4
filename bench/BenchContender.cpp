/*
 * Shared contender helpers: memory and time readings, an event-pumping wait, and synthetic key and
 * wheel input sent directly to widgets.
 */
#include "BenchContender.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <sys/resource.h>

long peakResidentKb()
{
    // On Linux ru_maxrss is the process's lifetime peak resident set, in kilobytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void waitUntil(const std::function<bool()>& done)
{
    // Each turn serves events for at most 5 ms before done is checked again.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void sendWheelNotchDown(QWidget* viewport)
{
    const QPointF local(viewport->width() / 2.0, viewport->height() / 2.0);
    // 120 eighths of a degree is one standard notch; its negative y scrolls down.
    QWheelEvent wheel(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

void showActive(QWidget& window, QWidget* focus)
{
    window.resize(406, 319);
    window.show();
    window.activateWindow();
    focus->setFocus();
}
