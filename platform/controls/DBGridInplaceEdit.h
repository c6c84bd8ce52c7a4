#pragma once

#include "VeskControlsExport.h"

#include <QLineEdit>
#include <functional>

namespace Vesk {

// The line edit a grid shows over the cell being edited. The keys that move between cells and
// records, post or cancel (Enter, Esc, Tab, Up, Down, Page Up, Page Down) go to the grid first;
// the others edit the text.
class VESK_CONTROLS_EXPORT DBGridInplaceEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DBGridInplaceEdit(QWidget* parent = nullptr);

    // Called with a key the grid may take; true when it took it.
    std::function<bool(QKeyEvent*)> OnGridKey;
    // Called when the editor lost the focus to another widget (not to another window).
    std::function<void()> OnFocusLeft;

    // Whether the grid gets this key before the editor does.
    static bool isGridKey(const QKeyEvent* event);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace Vesk
