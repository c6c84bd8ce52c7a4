#include "TCustomDBGrid.h"

#include "DBGridInplaceEdit.h"
#include "Exception.h"
#include "TCustomDBGridSupport.h"
#include "TDataSet.h"
#include "TField.h"
#include "TGridRows.h"

#include <QApplication>
#include <QKeyEvent>

// The grid's in-place editing: the editor over the current cell, the keys and clicks that
// open it, post and cancel, inserting and appending records.

namespace Vesk {

bool TCustomDBGrid::Focused() const
{
    return hasFocus() || (m_editor && m_editor->hasFocus());
}

bool TCustomDBGrid::canEditCells() const
{
    return (m_options & dgEditing) && !(m_options & dgRowSelect) && !m_readOnly && !m_designMode &&
           !m_loading && m_dataLink->Active();
}

TField* TCustomDBGrid::selectedField() const
{
    const TColumn* column = Column(m_selectedColumn);
    return column ? column->Field() : nullptr;
}

void TCustomDBGrid::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    // What was typed is dropped, as Esc drops it: a grid that may not edit writes nothing more.
    if (!canEditCells())
        hideEditor();
}

bool TCustomDBGrid::EditorMode() const
{
    return m_editor && m_editor->isVisible();
}

void TCustomDBGrid::SetEditorMode(bool editing)
{
    if (editing == EditorMode())
        return;
    if (editing)
        showEditor();
    else
        hideEditor();
}

bool TCustomDBGrid::handleEditingKey(QKeyEvent* event)
{
    if (!canEditCells())
        return false;
    TDataSet* data = DataSet();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    switch (event->key()) {
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!plain)
            return false;
        showEditor();
        return true;
    case Qt::Key_Escape:
        // Esc without an editor drops the changes of the whole record.
        if (data->State() == dsBrowse)
            return false;
        data->Cancel();
        return true;
    case Qt::Key_Insert:
        if (!plain || (modifiers & Qt::ShiftModifier))
            return false;
        data->Insert();
        m_appended = false;
        afterEditorAction();
        return true;
    default:
        break;
    }
    const QString text = event->text();
    if (!plain || text.isEmpty() || !text.front().isPrint())
        return false;
    showEditor(&text);
    return true;
}

void TCustomDBGrid::showEditor(const QString* typed)
{
    if (!canEditCells())
        return;
    if (EditorMode()) {
        // Open already, only without the focus (after a click on a title, say): what it holds
        // stays.
        m_editor->setFocus(Qt::OtherFocusReason);
        if (typed)
            m_editor->insert(*typed);
        return;
    }
    TField* field = selectedField();
    if (!field)
        return;
    TDataSet* data = DataSet();
    if (field->Value().typeId() == QMetaType::QByteArray)
        throw EDatabaseError(QStringLiteral("Field \"%1\" holds binary data, which cannot be "
                                            "edited as text.")
                                 .arg(field->FieldName()));
    if (data->State() == dsBrowse) {
        // Raises for a database that cannot be written: no editor opens then.
        const bool wasEmpty = data->IsEmpty();
        data->Edit();
        if (wasEmpty)
            m_appended = true;
    }
    openEditor();
    if (typed) {
        m_editor->setText(*typed);
        m_editor->end(false);
    }
}

void TCustomDBGrid::openEditor()
{
    if (!m_editor) {
        m_editor = new DBGridInplaceEdit(viewport());
        // Its wheel is the grid's, as the viewport's is.
        m_editor->installEventFilter(this);
        m_editor->OnGridKey = [this](QKeyEvent* event) { return editorKey(event); };
        m_editor->OnFocusLeft = [this] { focusLeftGrid(); };
        connect(m_editor, &QLineEdit::textEdited, this, &TCustomDBGrid::editorTextEdited);
    }
    const TField* field = selectedField();
    const TColumn* column = Column(m_selectedColumn);
    m_editorColumn = m_selectedColumn;
    m_editorOriginal = field ? field->AsString() : QString();
    m_editor->setText(m_editorOriginal);
    if (column)
        m_editor->setFont(column->Font());
    placeEditor();
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->selectAll();
}

void TCustomDBGrid::placeEditor()
{
    if (!m_editor || m_editorColumn < 0 || !m_dataLink->Active())
        return;
    const qint64 row = DataSet()->CurrentPosition() - m_top;
    const TRect cell = CellRect(clampToInt(row), m_editorColumn);
    if (cell.isNull() || row < 0 || row > FullVisibleRows()) {
        m_editor->setGeometry(QRect());
        return;
    }
    m_editor->setGeometry(cell);
}

void TCustomDBGrid::hideEditor()
{
    if (!m_editor || m_editor->isHidden())
        return;
    // The grid takes the focus back first: hiding a focused editor would pass it on.
    if (m_editor->hasFocus())
        setFocus(Qt::OtherFocusReason);
    m_editor->hide();
    m_editorColumn = -1;
    viewport()->update();
}

void TCustomDBGrid::commitEditor()
{
    if (!EditorMode())
        return;
    const QString text = m_editor->text();
    const TColumn* column = Column(m_editorColumn);
    TField* field = column ? column->Field() : nullptr;
    if (text == m_editorOriginal || !field)
        return;
    TDataSet* data = DataSet();
    if (data->State() == dsBrowse)
        data->Edit();
    // An empty cell is NULL where the field allows it; a required field keeps empty text (or
    // says it needs a value).
    if (text.isEmpty() && !field->Required())
        field->Clear();
    else
        field->SetAsString(text);
    m_editorOriginal = text;
}

void TCustomDBGrid::afterEditorAction()
{
    TDataSet* data = DataSet();
    const bool keepOpen = (m_options & dgAlwaysShowEditor) && canEditCells() && data->CanEdit() &&
                          !data->IsEmpty() && Focused();
    if (keepOpen)
        openEditor();
    else
        hideEditor();
}

bool TCustomDBGrid::editorKey(QKeyEvent* event)
{
    NotificationHold hold(this);
    TDataSet* data = DataSet();
    bool taken = true;
    guarded([&] {
        switch (event->key()) {
        case Qt::Key_Escape:
            // The first Esc drops what was typed into the cell, the next one the record.
            if (m_editor->text() != m_editorOriginal) {
                m_editor->setText(m_editorOriginal);
                if (m_options & dgAlwaysShowEditor)
                    m_editor->selectAll();
                else
                    hideEditor();
            } else {
                data->Cancel();
                afterEditorAction();
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            commitEditor();
            data->CheckBrowseMode();
            afterEditorAction();
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (!(m_options & dgTabs)) {
                taken = false;
                break;
            }
            commitEditor();
            data->CheckBrowseMode();
            moveColumn(event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier)
                           ? -1
                           : 1);
            afterEditorAction();
            break;
        default:
            commitEditor();
            handleKey(event);
            afterEditorAction();
            break;
        }
    });
    return taken;
}

void TCustomDBGrid::editorTextEdited()
{
    TDataSet* data = DataSet();
    if (!m_dataLink->Active() || data->State() != dsBrowse)
        return;
    // An editor that stays open starts editing the record with the first change.
    if (!Application()->Guarded([&] { data->Edit(); })) {
        m_editor->setText(m_editorOriginal);
        hideEditor();
    }
}

void TCustomDBGrid::focusLeftGrid()
{
    const QWidget* now = QApplication::focusWidget();
    if (now && (now == this || isAncestorOf(now)))
        return;
    if (!m_dataLink->Active())
        return;
    TDataSet* data = DataSet();
    guarded([&] {
        commitEditor();
        if ((m_options & dgCancelOnExit) && data->State() == dsInsert && !data->Modified())
            data->Cancel();
    });
    if (!(m_options & dgAlwaysShowEditor))
        hideEditor();
}

bool TCustomDBGrid::leaveEditedRecordFor(qint64& position, int column)
{
    TDataSet* data = DataSet();
    commitEditor();
    if (data->State() == dsBrowse)
        return true;
    if (position == data->CurrentPosition()) {
        // Another cell of the record being edited: the record is posted, and stays current.
        data->CheckBrowseMode();
        if (column >= 0)
            m_selectedColumn = column;
        afterEditorAction();
        viewport()->update();
        return false;
    }
    // Posting may move records (an insert goes where its key puts it): the record clicked is
    // found again by its key.
    const std::optional<TBookmark> clicked = TGridRows(data).BookmarkAt(position);
    if (!clicked)
        return false;
    data->CheckBrowseMode();
    data->GotoBookmark(TBookmark{clicked->key, std::nullopt});
    position = data->CurrentPosition();
    return true;
}

void TCustomDBGrid::linkEditingChanged()
{
    // A record inserted takes a row of its own; the indicator shows the state.
    syncToCursor();
    TDataSet* data = DataSet();
    if (data->State() != dsBrowse)
        return;
    // A selected record the user changed stays selected as it is now: its old fingerprint
    // would have it taken for another program's record.
    const TBookmark current = data->GetBookmark();
    if (!current.IsNull() && m_selectedRows.Contains(TBookmark{current.key, std::nullopt}) &&
        !m_selectedRows.Contains(current))
        m_selectedRows.Select(current, true);
    editorFollowsRecord();
}

void TCustomDBGrid::editorFollowsRecord()
{
    if (!EditorMode())
        return;
    // Posted, cancelled or moved by other means than the editor's own keys: the editor shows
    // what the current record holds now, or closes.
    if (m_options & dgAlwaysShowEditor) {
        const TField* field = selectedField();
        m_editorOriginal = field ? field->AsString() : QString();
        m_editor->setText(m_editorOriginal);
        placeEditor();
    } else {
        hideEditor();
    }
}

} // namespace Vesk
