#pragma once

#include "VeskControlsExport.h"

#include "TBookmarkList.h"
#include "TCanvas.h"
#include "TColumn.h"
#include "VclTypes.h"
#include "WheelNotches.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QTimer>
#include <memory>
#include <optional>

class QHelpEvent;
class QKeyEvent;

namespace Vesk {

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class DBGridInplaceEdit;

using TDrawColumnCellEvent = std::function<void(QObject* Sender, const TRect& Rect, int DataCol,
                                                TColumn* Column, TGridDrawState State)>;

// A grid that shows the records of a dataset, one row per record, in columns bound to fields.
// It paints its title row and its visible rows itself; its vertical scroll bar counts records
// (by the dataset's estimate until the count is in). What it asks of the dataset - the rows it
// shows, moves by the keys and the wheel, jumps of the thumb, the record clicked - costs time
// that grows with the distance moved, not with the size of the table, and never waits for the
// background count; deleting and copying many records run as long work with a progress
// dialog. Every data cell is drawn
// the grid's own way and then handed to the virtual PaintDataCell hook, with the dataset's
// active record set to the record of that row.
//
// Besides its events the grid has Qt signals for programs that connect rather than derive:
// currentChanged when another record becomes current (or, when rows are not selected whole,
// another column of its row: the current cell moved), selectionChanged when the
// multi-selection changes or its count, taken in the background, comes in, recordsChanged when the
// records shown change as a whole (opened, closed, deleted, re-read, or their count became known).
// Each user action raises each signal at most once, after the action is complete.
class VESK_CONTROLS_EXPORT TCustomDBGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum TDBGridOption
    {
        dgEditing = 0x0001,             // in-place editing, inserting and appending records
        dgAlwaysShowEditor = 0x0002,    // the editor stays open on the current cell
        dgTitles = 0x0004,              // a title row
        dgIndicator = 0x0008,           // an indicator column marking the current row
        dgColumnResize = 0x0010,        // columns can be resized with the mouse
        dgColLines = 0x0020,            // lines between columns
        dgRowLines = 0x0040,            // lines between rows
        dgTabs = 0x0080,                // Tab moves between columns (not with dgRowSelect)
        dgRowSelect = 0x0100,           // the whole current row is selected
        dgAlwaysShowSelection = 0x0200, // the selection shows while the grid is not focused
        dgConfirmDelete = 0x0400,       // deleting asks first
        dgCancelOnExit = 0x0800,        // leaving the grid cancels an unchanged insert
        dgMultiSelect = 0x1000,         // several rows can be selected
    };
    Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
    Q_FLAG(TDBGridOptions)

    static constexpr TDBGridOptions DefaultOptions = {dgEditing | dgTitles | dgIndicator |
                                                      dgColumnResize | dgColLines | dgRowLines |
                                                      dgTabs | dgConfirmDelete | dgCancelOnExit};
    static constexpr int IndicatorWidth = 11;
    static constexpr int CellMargin = 2;
    // How often the grid asks whether another program changed its table, while its window is
    // active.
    static constexpr int ChangeCheckIntervalMs = 500;

    explicit TCustomDBGrid(QWidget* parent = nullptr);
    ~TCustomDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* dataSource);
    // The dataset of the data source, open or not; null without one.
    TDataSet* DataSet() const;
    TDataLink* DataLink() const;

    // The columns shown. Without columns of its own, the grid shows one per field.
    TColumn* AddColumn();
    void ClearColumns();
    int ColumnCount() const;
    TColumn* Column(int index) const;
    // Called by a column when one of its settings changed.
    void ColumnsChanged();

    TColor Color() const { return m_color; }
    void SetColor(TColor color);
    TColor FixedColor() const { return m_fixedColor; }
    void SetFixedColor(TColor color);
    QFont TitleFont() const { return m_titleFont; }
    void SetTitleFont(const QFont& font);
    bool ReadOnly() const { return m_readOnly; }
    // Made read-only, the grid closes an open editor, dropping what was typed into it.
    void SetReadOnly(bool readOnly);
    TDBGridOptions Options() const { return m_options; }
    void SetOptions(TDBGridOptions options);

    TBookmarkList& SelectedRows() { return m_selectedRows; }
    const TBookmarkList& SelectedRows() const { return m_selectedRows; }

    // While loading from a stored layout the grid shows its Color only.
    void BeginLoading();
    void EndLoading();
    bool IsLoading() const { return m_loading; }
    // A grid placed in a form designer: it does not take the focus on its own.
    bool DesignMode() const { return m_designMode; }
    void SetDesignMode(bool designMode) { m_designMode = designMode; }

    // True while the grid or its in-place editor has the keyboard focus.
    bool Focused() const;
    bool CanFocus() const;
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

    // Geometry, in viewport coordinates.
    int DefaultRowHeight() const;
    int TitleHeight() const;
    // Rows that fit wholly into the data area (at least one).
    int FullVisibleRows() const;
    // The position of the record shown in the first data row.
    qint64 TopPosition() const { return m_top; }
    // The rectangle of the cell in the visible data row (0 = first shown) and column.
    TRect CellRect(int visibleRow, int columnIndex) const;
    TRect TitleRect(int columnIndex) const;
    // The visible data row at a point, or -1.
    int RowAt(const QPoint& point) const;
    int ColumnAt(const QPoint& point) const;
    // The column of the current cell: the one with the focus frame when rows are not selected
    // whole.
    int SelectedIndex() const { return m_selectedColumn; }

    // The text the data cell of the record at position shows in the column, as the grid's
    // painter draws it (before it is cut to the cell); empty when there is no such record or
    // column, or when the value cannot be read. Reads the record when it is not cached.
    QString CellText(qint64 position, int columnIndex);
    // Puts the multi-selected records, or the current record, on the clipboard; see
    // DBGridCopier. What Ctrl+C does.
    void CopyToClipboard();

    TDrawColumnCellEvent OnDrawColumnCell;
    TMouseWheelEvent OnMouseWheel;

    // Deletes the multi-selected records, or the current record, after confirmation.
    void DeleteSelection();

    // In-place editing, with dgEditing (and without dgRowSelect or ReadOnly): typing a
    // character, F2 or Enter opens a line edit over the current cell and puts the dataset into
    // its edit state; a dataset that cannot be written raises its error then and no editor
    // opens. Enter, Tab, Up and Down and a click on another cell post the record, Esc drops the
    // cell's change and a second Esc the record's. Insert inserts a record before the current
    // one, Down on the last record appends one; an inserted record left unchanged is dropped.
    // An integer field takes integers only; an empty cell stores NULL where the field allows
    // it. Errors go to the application's handler and leave the text as typed.
    bool EditorMode() const;
    void SetEditorMode(bool editing);

signals:
    void currentChanged();
    void selectionChanged();
    void recordsChanged();

protected:
    TMouseWheelUpDownEvent OnMouseWheelDown;
    TMouseWheelUpDownEvent OnMouseWheelUp;

    // One step of the mouse wheel, per 120 units of rotation: towards the user (down) or away
    // from the user (up). True when the step counts as handled. The grid's own steps raise the
    // event and, unless a handler set Handled, move the current record by one.
    virtual bool WheelStepDown(TShiftState Shift, TPoint MousePos);
    virtual bool WheelStepUp(TShiftState Shift, TPoint MousePos);
    // Called for every visible data cell after the grid drew it its own way, with the
    // dataset's active record set to the row's record. Raises OnDrawColumnCell.
    virtual void PaintDataCell(const TRect& Rect, int DataCol, TColumn* Column,
                               TGridDrawState State);
    // The grid's own drawing of a data cell.
    void DefaultDrawColumnCell(const TRect& Rect, TColumn* Column, TGridDrawState State);
    // Draws a fixed cell while the grid paints, with gdFixed in State: a title cell (Row -1), or
    // a cell of the indicator column (Column -1; Row -1 for the one beside the titles), which
    // has gdSelected too in the current record's row.
    virtual void DrawFixedCell(const TRect& Rect, int Column, int Row, TGridDrawState State);
    // The canvas cells are drawn on; valid while the grid paints.
    TCanvas* Canvas() const { return m_canvas; }
    // The text a data cell shows, read while the cell's record is active, and the part of the
    // cell it is drawn into: what tooltips and assistive technology report. The grid's own
    // drawing shows the field's display text inside its margins.
    virtual QString DataCellText(TColumn* Column) const;
    virtual TRect DataCellTextRect(const TRect& Rect) const;

    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class GridDataLink;
    friend class GridDataLink;
    friend class TBookmarkList;
    class NotificationHold;

    // Signals: held back while an action runs, so that each goes out once when it is done.
    void selectionModified();
    void notifyChanges();
    void linkCountChanged();
    bool handleCopyKey(QKeyEvent* event);
    bool showCellToolTip(QHelpEvent* event);

    void linkActiveChanged();
    void linkEditingChanged();
    void linkDataChanged();
    void linkScrolled(int distance);
    void linkRenumbered(qint64 shift);
    void checkFileForChanges();
    void syncToCursor();
    void updateScrollBars();
    void scrollBarAction(int action);

    const QList<TColumn*>& shownColumns() const;
    void rebuildFieldColumns();
    int columnsLeft() const;
    int rowPitch() const;
    int columnPitch(const TColumn* column) const;
    int columnBoundaryAt(const QPoint& point) const;

    void paintTitles(QPainter& painter);
    void paintIndicator(QPainter& painter, int rows);
    void paintRows(QPainter& painter);
    void paintRowCells(qint64 position, int visibleRow);
    void paintLines(QPainter& painter, int rows);
    void reportPaintError();

    // Returns how many records the cursor moved.
    int moveRows(qint64 distance, bool extend);
    void moveToPosition(qint64 position);
    void goFirstOrLast(bool last, bool extend);
    std::optional<EngineKey> currentKey() const;
    // Selects or lets go of the records whose keys lie between fromKey and toKey, both
    // included.
    void selectRange(EngineKey fromKey, EngineKey toKey, bool selected);
    // previousKey: the current record's key before the move.
    void extendSelectionTo(const std::optional<EngineKey>& previousKey);
    void clickRow(qint64 position, int column, Qt::KeyboardModifiers modifiers);
    void moveColumn(int delta);
    void pruneSelection();
    // Whether the application hands this wheel event on to the parents while it is not
    // accepted (one from the window system), rather than the program sending it to one widget.
    static bool passedOnByApplication(const QWheelEvent* event);
    // The wheel over a viewport, a scroll bar or the in-place editor.
    void wheelOverPart(QWheelEvent* event);
    void wheelOverEditor(QWheelEvent* event);
    bool handleWheel(QWheelEvent* event);
    bool defaultWheelStep(const TMouseWheelUpDownEvent& event, int direction, TShiftState shift,
                          const TPoint& mousePos);
    // The grid's own keys; throws what the dataset raises.
    void handleKey(QKeyEvent* event);

    // In-place editing.
    bool canEditCells() const;
    TField* selectedField() const;
    // Starts editing the current cell, with `typed` replacing its text when given.
    void showEditor(const QString* typed = nullptr);
    // Opens the editor on the current cell without changing the dataset's state.
    void openEditor();
    void placeEditor();
    void hideEditor();
    // Writes the editor's text into its field when it changed; throws what the field raises.
    void commitEditor();
    // After a key or click handled while editing: the editor follows or closes.
    void afterEditorAction();
    bool editorKey(QKeyEvent* event);
    void editorTextEdited();
    void editorFollowsRecord();
    void focusLeftGrid();
    // A key the grid takes for editing (F2, Enter, Esc, Insert, a character); true when taken.
    bool handleEditingKey(QKeyEvent* event);
    // Before a click on the row at position: writes the editor's text and posts the record
    // being edited; position becomes where the record clicked stands then. False when the
    // click has nothing more to do.
    bool leaveEditedRecordFor(qint64& position, int column);

    std::unique_ptr<GridDataLink> m_dataLink;
    QList<TColumn*> m_columns;
    QList<TColumn*> m_fieldColumns;
    TBookmarkList m_selectedRows;
    TColor m_color = clWindow;
    TColor m_fixedColor = clBtnFace;
    QFont m_titleFont;
    bool m_readOnly = false;
    TDBGridOptions m_options = DefaultOptions;
    bool m_loading = false;
    bool m_designMode = false;

    qint64 m_top = 0;
    int m_currentRow = 0;
    int m_selectedColumn = 0;
    // The key of the record a Shift-extended range starts from. A key, not a position: a jump
    // to an end before the count is known numbers the positions afresh.
    std::optional<EngineKey> m_anchor;
    WheelNotches m_wheelNotches;
    // A wheel event the editor let go, on its way up to the grid through the viewport. Only
    // compared, never read: the event may be gone.
    const QWheelEvent* m_wheelFromEditor = nullptr;
    bool m_syncingScrollBar = false;
    int m_resizingColumn = -1;
    int m_resizeStartX = 0;
    int m_resizeStartWidth = 0;

    DBGridInplaceEdit* m_editor = nullptr;
    // The editor's text when it was opened, and the column it edits.
    QString m_editorOriginal;
    int m_editorColumn = -1;
    // The record being inserted was appended after the last one.
    bool m_appended = false;

    QTimer* m_changeCheck = nullptr;
    bool m_confirming = false;

    TCanvas* m_canvas = nullptr;
    QString m_paintError;
    bool m_paintErrorReported = false;

    int m_notificationHolds = 0;
    bool m_recordsModified = false;
    // The selection's size and fingerprint when selectionChanged last went out.
    // (-1 while the count is not in)
    std::pair<qint64, quint64> m_notifiedSelection{0, 0};
    // The current record's key (none for no record) and the selected column when
    // currentChanged last went out.
    std::pair<std::optional<EngineKey>, int> m_notifiedCurrent{std::nullopt, 0};
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TCustomDBGrid::TDBGridOptions)

using TDBGridOptions = TCustomDBGrid::TDBGridOptions;
inline constexpr auto dgEditing = TCustomDBGrid::dgEditing;
inline constexpr auto dgAlwaysShowEditor = TCustomDBGrid::dgAlwaysShowEditor;
inline constexpr auto dgTitles = TCustomDBGrid::dgTitles;
inline constexpr auto dgIndicator = TCustomDBGrid::dgIndicator;
inline constexpr auto dgColumnResize = TCustomDBGrid::dgColumnResize;
inline constexpr auto dgColLines = TCustomDBGrid::dgColLines;
inline constexpr auto dgRowLines = TCustomDBGrid::dgRowLines;
inline constexpr auto dgTabs = TCustomDBGrid::dgTabs;
inline constexpr auto dgRowSelect = TCustomDBGrid::dgRowSelect;
inline constexpr auto dgAlwaysShowSelection = TCustomDBGrid::dgAlwaysShowSelection;
inline constexpr auto dgConfirmDelete = TCustomDBGrid::dgConfirmDelete;
inline constexpr auto dgCancelOnExit = TCustomDBGrid::dgCancelOnExit;
inline constexpr auto dgMultiSelect = TCustomDBGrid::dgMultiSelect;

} // namespace Vesk
