/*
 * A frameless line edit, hidden until the grid places it, that hands navigation and commit keys to
 * the grid's OnGridKey before using them itself. It reports through OnFocusLeft when the focus
 * goes to another widget.
 */
#include "DBGridInplaceEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace Vesk {

DBGridInplaceEdit::DBGridInplaceEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    hide();
}

bool DBGridInplaceEdit::isGridKey(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool DBGridInplaceEdit::event(QEvent* event)
{
    // Tab would move the focus before keyPressEvent sees it; Esc could close a dialog the
    // grid sits on.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && OnGridKey &&
            OnGridKey(key))
            return true;
    }
    // Accepting the override keeps Esc from being taken as a shortcut, so it arrives as a key
    // press and keyPressEvent can offer it to the grid.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void DBGridInplaceEdit::keyPressEvent(QKeyEvent* event)
{
    if (isGridKey(event) && OnGridKey && OnGridKey(event))
        return;
    QLineEdit::keyPressEvent(event);
}

void DBGridInplaceEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Switching windows or opening a popup also takes the focus, but those leave the edit open, so
    // OnFocusLeft is not called for them.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason &&
        OnFocusLeft)
        OnFocusLeft();
}

} // namespace Vesk
