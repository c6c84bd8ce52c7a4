#pragma once

#include "VeskControlsExport.h"

#include "VclTypes.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QWidget>

class QWheelEvent;

namespace Vesk {

// A window built from a stored layout. Besides what a Qt Designer .ui file sets, the layout
// holds, as dynamic properties:
// - on the window, "component:NAME" = ["class=TClass", "Property=value", ...]: a non-visual
//   component, created in the order listed and owned by the window; a value naming another
//   component or control is resolved to it;
// - on the window, "Left" and "Top": where its frame is placed on the screen;
// - on a control, "Anchors" = "akLeft|akTop|akRight|akBottom": the edges that keep their
//   distance to the window's edges when it is resized (akLeft|akTop when absent);
// - on a grid, "Columns" = ["FieldName=f;Title.Caption=t;Alignment=taRightJustify", ...] and
//   "DataSource" = the name of a data source component.
// Wheel input over the window goes to its focused control (a grid, also while the focus is in
// its in-place editor), and at its first activation the window gives the focus to the first
// control in tab order.
class VESK_CONTROLS_EXPORT TForm : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // Runs after the layout is loaded, and before the window is destroyed by Free.
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;

    // The window's background colour.
    TColor Color() const { return m_color; }
    void SetColor(TColor color);

    // Runs OnDestroy, then destroys the window and everything it owns.
    void Free();
    void Close() { close(); }

protected:
    // Applies what the .ui file could not (see above). Call right after setupUi; then bind the
    // handlers and call DoCreate. Errors are reported by the application's handler.
    void LoadLayout();
    // Runs OnCreate, reporting its errors; the window goes on either way.
    void DoCreate();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Anchored
    {
        QWidget* widget;
        bool left, top, right, bottom;
        QRect original;
    };

    void createComponents();
    QObject* createComponent(const QString& name, const QStringList& settings);
    void applyAnchors();
    void applyGridSettings();
    void setPropertyByName(QObject* target, const QString& property, const QString& value);
    QObject* findComponent(const QString& name) const;
    void focusFirstControl();
    // The control holding the focus widget: the widget itself, or the grid it is part of.
    QWidget* focusedControl() const;
    // Sends a wheel event over the window to its focused control; true when it did.
    bool redirectWheel(QWidget* widget, QWheelEvent* wheel);

    // Tells one wheel event from another while the application hands it from widget to widget.
    struct WheelIdentity
    {
        const QEvent* event = nullptr;
        quint64 timestamp = 0;
        QPointF globalPosition;
        QPoint angleDelta;
        bool operator==(const WheelIdentity&) const = default;
    };

    TColor m_color = clBtnFace;
    QList<Anchored> m_anchored;
    QSize m_designClientSize;
    bool m_activated = false;
    bool m_redirectingWheel = false;
    // The last wheel event the focused control got from the application.
    WheelIdentity m_wheelOfFocus;
    bool m_destroyed = false;
};

} // namespace Vesk
