#pragma once

// Input delivered as the window system delivers it, for the widget tests: a wheel event to the
// window, which hands it to the widget under the pointer and on to its parents; the parts of a
// scroll bar, to click where a user would.

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

// Turns the wheel: angleDelta with the pointer at `at` in `widget`, delivered as the window
// system's input is, through the widget's window. Returns whether it ended up accepted.
inline bool turnWheel(QWidget* widget, QPoint at, QPoint angleDelta,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier,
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

// Where a part of the scroll bar (its thumb, groove, arrows, the page above or below the
// thumb) is drawn, in the bar's coordinates.
inline QRect scrollBarPart(QScrollBar* bar, QStyle::SubControl part)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// Counts the wheel events that reach a widget (as its event filter).
class WheelCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        return false;
    }
};
