#include "TCustomDBGrid.h"

#include "DBGridAccessible.h"
#include "DBGridInplaceEdit.h"
#include "Exception.h"
#include "TApplication.h"
#include "TCustomDBGridSupport.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"
#include "TGridRows.h"
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

// The grid's input: moving and selecting, keys, the mouse, the wheel, the focus.

namespace Vesk {

// ---- moving and selecting ----

void TCustomDBGrid::moveToPosition(qint64 position)
{
    TDataSet* data = DataSet();
    const qint64 distance = position - data->CurrentPosition();
    if (distance != 0)
        data->MoveBy(clampToInt(distance));
}

std::optional<EngineKey> TCustomDBGrid::currentKey() const
{
    const TDataSet* data = DataSet();
    if (!data || !data->Active() || data->IsEmpty())
        return std::nullopt;
    return data->GetBookmark().key;
}

void TCustomDBGrid::selectRange(EngineKey fromKey, EngineKey toKey, bool selected)
{
    // By key: positions may count from either end until the count is known, keys mean the
    // same records throughout.
    if (fromKey > toKey)
        std::swap(fromKey, toKey);
    const TKeyRange range{fromKey, toKey};
    if (!selected) {
        m_selectedRows.SelectRange(range, false);
        return;
    }
    // A short stretch, read in one page, is selected record by record, each known by what it
    // holds, as a click selects one; a longer one is one range of keys, whatever its length,
    // and nothing in between is read.
    constexpr int ShortStretch = 1024;
    const QList<TBookmark> records = DataSet()->ReadBookmarks(fromKey, ShortStretch + 1);
    if (records.size() <= ShortStretch || *records.back().key > toKey)
        m_selectedRows.SelectEach(range, records);
    else
        m_selectedRows.SelectRange(range, true);
}

void TCustomDBGrid::extendSelectionTo(const std::optional<EngineKey>& previousKey)
{
    // The records from the anchor to the current one are selected; records of the previous
    // range that the move left outside it (moving back, or jumping across the anchor) are let
    // go.
    const std::optional<EngineKey> current = currentKey();
    if (!current)
        return;
    const EngineKey previous = previousKey.value_or(*current);
    const EngineKey anchor = m_anchor.value_or(previous);
    m_anchor = anchor;
    const EngineKey first = std::min(anchor, *current);
    const EngineKey last = std::max(anchor, *current);
    if (previous > last)
        selectRange(last.justAfter(), previous, false);
    else if (previous < first)
        selectRange(previous, first.justBefore(), false);
    selectRange(first, last, true);
}

int TCustomDBGrid::moveRows(qint64 distance, bool extend)
{
    TDataSet* data = DataSet();
    // A record being edited is posted first, so the selection starts from where it is then.
    data->CheckBrowseMode();
    const std::optional<EngineKey> previous = currentKey();
    const bool multi = m_options & dgMultiSelect;
    if (multi && !extend)
        m_selectedRows.Clear();
    const int moved = data->MoveBy(clampToInt(distance));
    if (multi && extend)
        extendSelectionTo(previous);
    else
        m_anchor = currentKey();
    return moved;
}

void TCustomDBGrid::goFirstOrLast(bool last, bool extend)
{
    TDataSet* data = DataSet();
    const std::optional<EngineKey> previous = currentKey();
    const bool multi = m_options & dgMultiSelect;
    if (multi && !extend)
        m_selectedRows.Clear();
    if (last)
        data->Last();
    else
        data->First();
    if (multi && extend)
        extendSelectionTo(previous);
    else
        m_anchor = currentKey();
}

void TCustomDBGrid::moveColumn(int delta)
{
    m_selectedColumn = std::clamp(m_selectedColumn + delta, 0, std::max(0, ColumnCount() - 1));
    // Keep the selected column in view.
    const TRect cell = CellRect(0, m_selectedColumn);
    QScrollBar* horizontal = horizontalScrollBar();
    const int left = (m_options & dgIndicator) ? IndicatorWidth + 1 : 0;
    if (cell.left() < left)
        horizontal->setValue(horizontal->value() - (left - cell.left()));
    else if (cell.right() >= viewport()->width())
        horizontal->setValue(horizontal->value() + cell.right() - viewport()->width() + 1);
    viewport()->update();
}

void TCustomDBGrid::clickRow(qint64 position, int column, Qt::KeyboardModifiers modifiers)
{
    const std::optional<EngineKey> previous = currentKey();
    moveToPosition(position);
    if (column >= 0)
        m_selectedColumn = column;
    if (m_options & dgMultiSelect) {
        if (modifiers & Qt::ControlModifier) {
            m_selectedRows.SetCurrentRowSelected(!m_selectedRows.CurrentRowSelected());
            m_anchor = currentKey();
        } else if (modifiers & Qt::ShiftModifier) {
            extendSelectionTo(previous);
        } else {
            m_selectedRows.Clear();
            m_selectedRows.SetCurrentRowSelected(true);
            m_anchor = currentKey();
        }
    }
    viewport()->update();
}

void TCustomDBGrid::DeleteSelection()
{
    TDataSet* data = DataSet();
    if (m_readOnly || !m_dataLink->Active() || data->IsEmpty())
        return;
    if (!data->CanModify())
        throw EDatabaseError(
            QStringLiteral("This database is read-only: records cannot be deleted."));
    const bool selected = !m_selectedRows.IsEmpty();
    const QString question = m_selectedRows.HoldsSeveral()
                                 ? QStringLiteral("Delete all selected records?")
                                 : QStringLiteral("Delete record?");
    // What the user confirms is what the grid shows now: no refresh while the question is up;
    // a change meanwhile makes the deletion refuse itself.
    if (m_options & dgConfirmDelete) {
        const QScopedValueRollback<bool> confirming(m_confirming, true);
        if (Application()->MessageDlg(question, mtConfirmation, mbOK | mbCancel) != mrOK)
            return;
    }
    if (selected)
        m_selectedRows.Delete();
    else
        data->Delete();
}

// ---- input ----

void TCustomDBGrid::checkFileForChanges()
{
    TDataSet* data = DataSet();
    if (m_confirming || m_designMode || !m_dataLink->Active() || data->IsBusy())
        return;
    guarded([&] { data->CheckForChanges(); });
}

bool TCustomDBGrid::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        m_changeCheck->start();
        checkFileForChanges();
    } else if (event->type() == QEvent::WindowDeactivate) {
        m_changeCheck->stop();
    } else if (event->type() == QEvent::Show && isActiveWindow()) {
        m_changeCheck->start();
    }
    // Ctrl+C copies records while the grid has the focus, whatever shortcut the window has;
    // Ctrl+A selects them all when several can be selected.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) ||
            (key->matches(QKeySequence::SelectAll) && (m_options & dgMultiSelect))) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::Wheel) {
        // Whichever part of the grid is under the pointer, its wheel events are taken here,
        // once; one left unhandled goes on to the parents.
        m_wheelFromEditor = nullptr;
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // With row selection there are no cells to tab between: Tab moves the focus on.
        if (tab && (m_options & dgTabs) && !(m_options & dgRowSelect) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TCustomDBGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        wheelOverPart(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::ToolTip)
        return showCellToolTip(static_cast<QHelpEvent*>(event));
    return QAbstractScrollArea::viewportEvent(event);
}

bool TCustomDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Over a scroll bar the wheel is the grid's notch too, not the bar's three lines.
    if (event->type() == QEvent::Wheel &&
        (watched == verticalScrollBar() || watched == horizontalScrollBar())) {
        wheelOverPart(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::Wheel && watched == m_editor) {
        wheelOverEditor(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool TCustomDBGrid::passedOnByApplication(const QWheelEvent* event)
{
    // The application hands a wheel event from the window system to the widget under the
    // pointer and, while it is not accepted, to each parent in turn. Only the first delivery
    // is marked spontaneous; a touchpad's scroll sequence, which the application may keep on
    // one widget, is told by its phase. One sent by the program (sendEvent) goes nowhere else.
    return event->spontaneous() || event->phase() != Qt::NoScrollPhase;
}

void TCustomDBGrid::wheelOverPart(QWheelEvent* event)
{
    // One the application passes on reaches the grid next, which takes it there. So does one
    // coming up from the editor: no longer marked spontaneous here, it is told by its
    // address. One the program sent to this part goes nowhere else, so it is taken here.
    if (event->spontaneous())
        m_wheelFromEditor = nullptr;
    if (passedOnByApplication(event) || event == m_wheelFromEditor)
        event->ignore();
    else
        wheelEvent(event);
}

void TCustomDBGrid::wheelOverEditor(QWheelEvent* event)
{
    // The editor is the grid's: its wheel is the grid's notch, taken where the grid takes
    // the viewport's. On the way there the application hands it to the viewport, which must
    // let it pass.
    if (passedOnByApplication(event)) {
        m_wheelFromEditor = event;
        event->ignore();
    } else {
        wheelEvent(event);
    }
}

void TCustomDBGrid::keyPressEvent(QKeyEvent* event)
{
    NotificationHold hold(this);
    if (handleCopyKey(event))
        return;
    if (event->matches(QKeySequence::SelectAll)) {
        if ((m_options & dgMultiSelect) && m_dataLink->Active() && !DataSet()->IsEmpty())
            m_selectedRows.SelectAll();
        else
            event->ignore();
        return;
    }
    if (!m_dataLink->Active() || (DataSet()->IsEmpty() && !canEditCells())) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    guarded([&] {
        if (!handleEditingKey(event))
            handleKey(event);
    });
}

void TCustomDBGrid::handleKey(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool rowSelect = m_options & dgRowSelect;
    const int key = event->key();
    TDataSet* data = DataSet();
    // An inserted record left unchanged is dropped when the user moves off it.
    const bool blankInsert = data->State() == dsInsert && !data->Modified();
    {
        switch (key) {
        case Qt::Key_Up:
            if (blankInsert) {
                data->Cancel();
                // Back on the record the insert stood before: the one above it is wanted.
                if (!m_appended)
                    moveRows(-1, shift);
                break;
            }
            moveRows(-1, shift);
            break;
        case Qt::Key_Down:
            if (blankInsert) {
                // A blank appended record stays; a blank inserted one gives way to the record
                // it stood before.
                if (!m_appended)
                    data->Cancel();
                break;
            }
            // Down on the last record appends one.
            if (moveRows(1, shift) == 0 && !shift && data->Eof() && canEditCells() &&
                data->CanEdit()) {
                data->Append();
                m_appended = true;
                afterEditorAction();
            }
            break;
        case Qt::Key_PageUp:
            moveRows(-FullVisibleRows(), shift);
            break;
        case Qt::Key_PageDown:
            moveRows(FullVisibleRows(), shift);
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            if (ctrl || rowSelect)
                goFirstOrLast(key == Qt::Key_End, shift);
            else
                moveColumn(key == Qt::Key_End ? ColumnCount() : -ColumnCount());
            break;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int step = key == Qt::Key_Left ? -1 : 1;
            if (rowSelect)
                horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                                step * horizontalScrollBar()->singleStep());
            else
                moveColumn(step);
            break;
        }
        case Qt::Key_Tab:
            moveColumn(shift ? -1 : 1);
            break;
        case Qt::Key_Backtab:
            moveColumn(-1);
            break;
        case Qt::Key_Delete:
            if (ctrl)
                DeleteSelection();
            else
                event->ignore();
            break;
        default:
            event->ignore();
            break;
        }
    }
}

void TCustomDBGrid::mousePressEvent(QMouseEvent* event)
{
    NotificationHold hold(this);
    if (CanFocus() && !m_designMode)
        SetFocus();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const int boundary = columnBoundaryAt(point);
    if (boundary >= 0) {
        m_resizingColumn = boundary;
        m_resizeStartX = point.x();
        m_resizeStartWidth = Column(boundary)->Width();
        return;
    }
    const int row = RowAt(point);
    if (row < 0 || !m_dataLink->Active())
        return;
    guarded([&] {
        qint64 position = m_top + row;
        const int column = ColumnAt(point);
        if (!leaveEditedRecordFor(position, column))
            return;
        if (TGridRows(DataSet()).Fetch(position, 1) == 0)
            return;
        clickRow(position, column, event->modifiers());
        afterEditorAction();
    });
}

void TCustomDBGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_resizingColumn >= 0) {
        Column(m_resizingColumn)
            ->SetWidth(std::max(4, m_resizeStartWidth + point.x() - m_resizeStartX));
        return;
    }
    viewport()->setCursor(columnBoundaryAt(point) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TCustomDBGrid::mouseReleaseEvent(QMouseEvent*)
{
    m_resizingColumn = -1;
}

void TCustomDBGrid::wheelEvent(QWheelEvent* event)
{
    bool handled = false;
    guarded([&] {
        // What is typed into the cell is written before the wheel leaves the record.
        commitEditor();
        handled = handleWheel(event);
    });
    // An unhandled wheel goes on to the parent.
    event->setAccepted(handled);
}

bool TCustomDBGrid::handleWheel(QWheelEvent* event)
{
    const TShiftState shift = ShiftStateFrom(event->modifiers(), event->buttons());
    const TPoint mousePos = event->globalPosition().toPoint();
    const int delta = WheelNotches::verticalDelta(*event);
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, shift, delta, mousePos, handled);
    if (handled)
        return true;
    const int notches = m_wheelNotches.add(delta);
    // Part of a notch is kept towards the next one: the grid's, so no parent acts on it too.
    if (notches == 0)
        return delta != 0;
    bool result = false;
    for (int i = 0; i < std::abs(notches); ++i)
        result = notches < 0 ? WheelStepDown(shift, mousePos) : WheelStepUp(shift, mousePos);
    return result;
}

bool TCustomDBGrid::WheelStepDown(TShiftState Shift, TPoint MousePos)
{
    return defaultWheelStep(OnMouseWheelDown, 1, Shift, MousePos);
}

bool TCustomDBGrid::WheelStepUp(TShiftState Shift, TPoint MousePos)
{
    return defaultWheelStep(OnMouseWheelUp, -1, Shift, MousePos);
}

bool TCustomDBGrid::defaultWheelStep(const TMouseWheelUpDownEvent& event, int direction,
                                     TShiftState shift, const TPoint& mousePos)
{
    bool handled = false;
    if (event)
        event(this, shift, mousePos, handled);
    if (!handled && m_dataLink->Active()) {
        DataSet()->MoveBy(direction);
        handled = true;
    }
    return handled;
}

void TCustomDBGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    if (m_options & dgAlwaysShowEditor)
        guarded([&] { afterEditorAction(); });
}

void TCustomDBGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
    // Another window taking the focus (a message box, say) is no leaving of the grid.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        focusLeftGrid();
}

void TCustomDBGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    syncToCursor();
}

} // namespace Vesk
