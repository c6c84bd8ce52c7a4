/*
 * Exposes a data grid to assistive technology as a table whose rows are records counted from the
 * first, with cells made on request and cached by row and column. Row numbers are turned into and
 * out of the grid's record positions through firstRowPosition, so every cell service, selection
 * query and child index depends on it. A factory installed once answers for grids, and watch turns
 * the grid's signals into focus, selection and model-reset events. Those events go to a test sink
 * when one is set, otherwise through Qt. Cached cells are registered with QAccessible and deleted
 * when they leave the screen, when the model changes and when the table interface is destroyed.
 */
#include "DBGridAccessible.h"

#include "DBGridAccessibleCell.h"
#include "Exception.h"
#include "TCustomDBGrid.h"
#include "TDataSet.h"
#include "TGridRows.h"

#include <QApplication>
#include <QTimer>
#include <mutex>

namespace Vesk {

namespace {

QAccessibleInterface* gridFactory(const QString& className, QObject* object)
{
    // Asked once per class of the object's ancestry, most derived first.
    if (className != QLatin1String(TCustomDBGrid::staticMetaObject.className()))
        return nullptr;
    // A subclass of the grid first gets nullptr under its own class name, then this interface when
    // its TCustomDBGrid ancestry is asked about.
    auto* grid = qobject_cast<TCustomDBGrid*>(object);
    return grid ? new DBGridAccessible(grid) : nullptr;
}

// Yields the dataset only when it is open and holds at least one record; callers treat nullptr as
// an empty table.
TDataSet* openDataSet(const TCustomDBGrid* grid)
{
    TDataSet* data = grid->DataSet();
    return data && data->Active() && !data->IsEmpty() ? data : nullptr;
}

// The bookmark of the record at a position: its key with the fingerprint of what it holds.
std::optional<TBookmark> bookmarkAt(TDataSet* data, qint64 position)
{
    // A failing read, meaning any platform Exception, yields no bookmark, so selection queries
    // answer "not selected" instead of throwing into Qt.
    try {
        return TGridRows(data).BookmarkAt(position);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Function-local static, so the sink exists on first use; an empty std::function means no sink is
// set.
DBGridAccessible::EventSink& eventSink()
{
    static DBGridAccessible::EventSink sink;
    return sink;
}

bool listened()
{
    // Events are built only when someone listens: either a sink set by tests or an active Qt
    // accessibility layer.
    return eventSink() || QAccessible::isActive();
}

void send(QAccessibleEvent* event)
{
    if (eventSink())
        eventSink()(event);
    else
        QAccessible::updateAccessibility(event);
}

void sendFocusToCurrentCell(TCustomDBGrid* grid)
{
    // No event is sent while the grid lacks the keyboard focus; the cell reported is whatever
    // focusChild computes from the current record and the selected column.
    if (!listened() || !grid->hasFocus())
        return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    if (QAccessibleInterface* cell = table ? table->focusChild() : nullptr) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        send(&event);
    }
}

void sendSelectionChanged(TCustomDBGrid* grid)
{
    if (!listened())
        return;
    QAccessibleEvent event(grid, QAccessible::SelectionWithin);
    send(&event);
}

void sendRecordsChanged(TCustomDBGrid* grid)
{
    // Rows are numbered anew: records went, or the count arrived. The cells made so far go,
    // whether anyone listens or not.
    QAccessibleTableModelChangeEvent event(grid, QAccessibleTableModelChangeEvent::ModelReset);
    // queryAccessibleInterface may create the interface through the factory; its table interface
    // is this class, whose modelChange deletes the cached cells.
    if (QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid))
        table->tableInterface()->modelChange(&event);
    if (listened())
        send(&event);
}

} // namespace

DBGridAccessible::DBGridAccessible(TCustomDBGrid* grid)
    : QAccessibleWidget(grid, QAccessible::Table)
{
}

// Deletes every registered cell, so no cell outlives the table interface it asks for data.
DBGridAccessible::~DBGridAccessible()
{
    forgetCells();
}

void DBGridAccessible::installFactory()
{
    // std::call_once keeps repeated calls from any thread from installing gridFactory more than
    // once.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(gridFactory); });
}

void DBGridAccessible::watch(TCustomDBGrid* grid)
{
    // Each connection uses the grid as its context object, so Qt drops it when the grid is
    // destroyed.
    QObject::connect(grid, &TCustomDBGrid::currentChanged, grid, [grid] {
        // The grid may have scrolled: the cells of rows gone from the screen go first.
        if (auto* table =
                dynamic_cast<DBGridAccessible*>(QAccessible::queryAccessibleInterface(grid)))
            table->dropCellsOffScreen();
        sendFocusToCurrentCell(grid);
    });
    QObject::connect(grid, &TCustomDBGrid::selectionChanged, grid,
                     [grid] { sendSelectionChanged(grid); });
    QObject::connect(grid, &TCustomDBGrid::recordsChanged, grid,
                     [grid] { sendRecordsChanged(grid); });
    // The grid gaining the focus: the current cell is what a screen reader should read. Sent
    // once control is back in the event loop, after the platform's focus event for the grid
    // itself, which would otherwise take its place.
    QObject::connect(qApp, &QApplication::focusChanged, grid, [grid](QWidget*, QWidget* now) {
        // Compared against the newly focused widget only, so focus moving to a child of the grid
        // does not trigger this.
        if (now == grid)
            QTimer::singleShot(0, grid, [grid] { sendFocusToCurrentCell(grid); });
    });
}

void DBGridAccessible::SetEventSink(EventSink sink)
{
    // Replaces any previous sink; passing an empty function sends events through Qt again.
    eventSink() = std::move(sink);
}

TCustomDBGrid* DBGridAccessible::grid() const
{
    // The static_cast holds because the constructor only ever receives a TCustomDBGrid as the
    // widget.
    return static_cast<TCustomDBGrid*>(widget());
}

QAccessible::State DBGridAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // Multi-selectability follows the grid's dgMultiSelect option and is read afresh on every
    // call.
    state.multiSelectable = bool(grid()->Options() & dgMultiSelect);
    return state;
}

void* DBGridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// ---- rows and positions ----

qint64 DBGridAccessible::firstRowPosition() const
{
    const TDataSet* data = openDataSet(grid());
    if (!data)
        return 0;
    // Table row r stands at position first + r; for example, first 10 and row 3 give position 13.
    if (const std::optional<qint64> first = data->FirstPosition())
        return *first;
    // After a jump to the end, before the count: the estimate counts back from the end.
    if (const std::optional<qint64> end = data->EndPosition())
        return *end - rowCount();
    // When only the end is known, end 1000 with a rowCount of 40 gives 960; with neither bound
    // known, the current record is row 0.
    return data->CurrentPosition();
}

int DBGridAccessible::rowCount() const
{
    const TDataSet* data = openDataSet(grid());
    if (!data)
        return 0;
    // Until the count is in, as many as the scroll bar reckons with: the engine's estimate,
    // or a little past the current record where that is more.
    const qint64 current = data->CurrentPosition();
    // ahead is two screens of fully visible rows past the current record.
    const qint64 ahead = 2 * grid()->FullVisibleRows();
    const qint64 estimated = data->EstimatedRecordCount().value_or(0);
    const std::optional<qint64> first = data->FirstPosition();
    const std::optional<qint64> end = data->EndPosition();
    qint64 rows = 0;
    // With both bounds known the count is exact, with end taken as one past the last position.
    // Example with only first known: first 0, current 99, ahead 40, estimate 100 gives max(140,
    // 100) = 140. With only end known: end 1000, current 990, ahead 40 gives at least 51.
    if (first && end)
        rows = *end - *first;
    else if (first)
        rows = std::max(current - *first + 1 + ahead, estimated);
    else if (end)
        rows = std::max({ahead + 1, *end - current + ahead + 1, estimated});
    else
        rows = 1 + ahead;
    // Clamped because Qt's table interface counts rows in int.
    return int(std::min<qint64>(rows, INT_MAX));
}

int DBGridAccessible::columnCount() const
{
    return grid()->ColumnCount();
}

int DBGridAccessible::rowsThatFit() const
{
    const TCustomDBGrid* view = grid();
    const int bottom = view->viewport()->height() - 1;
    // The bottom pixel row of the viewport is hit-tested, and the visible row under it plus one is
    // the count; a viewport no taller than the title band fits no data rows.
    return bottom < view->TitleHeight() ? 0 : view->RowAt(QPoint(0, bottom)) + 1;
}

int DBGridAccessible::shownRows() const
{
    TDataSet* data = openDataSet(grid());
    const int fit = rowsThatFit();
    if (!data || fit == 0)
        return 0;
    try {
        // Asks TGridRows about up to fit rows from the grid's top position and takes the int it
        // returns as the shown rows; a read error counts as no rows shown.
        return TGridRows(data).Fetch(grid()->TopPosition(), fit);
    } catch (const Exception&) {
        return 0;
    }
}

int DBGridAccessible::rowOfVisibleRow(int visibleRow) const
{
    // Example: top position 120, first position 100 and visible row 2 give table row 22.
    return int(grid()->TopPosition() + visibleRow - firstRowPosition());
}

int DBGridAccessible::visibleRowOf(int row) const
{
    // Inverse of rowOfVisibleRow: rows above the screen all map to -1 and large values saturate,
    // so callers test both < 0 and >= shownRows.
    return int(std::clamp<qint64>(row + firstRowPosition() - grid()->TopPosition(), -1, INT_MAX));
}

// ---- children ----

int DBGridAccessible::childCount() const
{
    const int titles = (grid()->Options() & dgTitles) ? columnCount() : 0;
    return titles + shownRows() * columnCount();
}

QAccessibleInterface* DBGridAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || columns == 0)
        return nullptr;
    const int titles = (grid()->Options() & dgTitles) ? columns : 0;
    if (index < titles)
        return titleCell(index);
    // Children are the title cells first, then shown rows left to right. With 3 columns and
    // titles, child 7 is visible row 1, column 1.
    const int visibleRow = (index - titles) / columns;
    if (visibleRow >= shownRows())
        return nullptr;
    return cell(rowOfVisibleRow(visibleRow), (index - titles) % columns);
}

int DBGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // const_cast is needed only to reach tableCellInterface, which is non-const; a cell of another
    // table gives -1.
    auto* cellInterface = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!cellInterface || cellInterface->table() != this)
        return -1;
    const int columns = columnCount();
    const int titles = (grid()->Options() & dgTitles) ? columns : 0;
    const int column = cellInterface->columnIndex();
    // Title cells carry row -1 and are indexed by column alone.
    if (cellInterface->rowIndex() < 0)
        return column < titles ? column : -1;
    const int visibleRow = visibleRowOf(cellInterface->rowIndex());
    if (visibleRow < 0 || visibleRow >= shownRows())
        return -1;
    return titles + visibleRow * columns + column;
}

QAccessibleInterface* DBGridAccessible::childAt(int x, int y) const
{
    // x and y are global screen coordinates, as Qt passes them to childAt.
    const QPoint point = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!grid()->viewport()->rect().contains(point))
        return nullptr;
    const int column = grid()->ColumnAt(point);
    if (column < 0)
        return nullptr;
    // A point in the title band asks for the title cell even when titles are hidden; titleCell
    // returns nullptr then.
    if (point.y() < grid()->TitleHeight())
        return titleCell(column);
    const int visibleRow = grid()->RowAt(point);
    return visibleRow < shownRows() ? cell(rowOfVisibleRow(visibleRow), column) : nullptr;
}

QAccessibleInterface* DBGridAccessible::focusChild() const
{
    const TDataSet* data = openDataSet(grid());
    if (!data || columnCount() == 0)
        return nullptr;
    // The current record's position minus the first row's position is its table row; the column is
    // the grid's selected column.
    return cell(int(data->CurrentPosition() - firstRowPosition()), grid()->SelectedIndex());
}

QAccessibleInterface* DBGridAccessible::titleCell(int column) const
{
    if (!(grid()->Options() & dgTitles) || column < 0 || column >= columnCount())
        return nullptr;
    return cell(-1, column);
}

QAccessibleInterface* DBGridAccessible::cellAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return cell(row, column);
}

QAccessibleInterface* DBGridAccessible::cell(int row, int column) const
{
    const QPair<int, int> place(row, column);
    // A cached Id whose interface Qt has already deleted falls through and is replaced below.
    if (const auto known = m_cells.constFind(place); known != m_cells.cend()) {
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(*known))
            return existing;
    }
    // A client asking for row after row without the grid scrolling: past two screens'
    // worth, the cells away from the screen go before another is made.
    const qsizetype screenCells = qsizetype(rowsThatFit() + 2) * columnCount();
    // With 20 rows fitting and 5 columns, screenCells is 110, so the sweep starts once more than
    // 220 cells are cached.
    if (m_cells.size() > 2 * screenCells)
        dropCellsOffScreen();
    auto* made = new DBGridAccessibleCell(grid(), row, column);
    // Registering hands the cell to QAccessible; m_cells keeps only its Id, and deletion goes
    // through deleteAccessibleInterface.
    m_cells.insert(place, QAccessible::registerAccessibleInterface(made));
    return made;
}

bool DBGridAccessible::keepsCell(int row, int column) const
{
    if (row < 0)
        return true; // a title: always on the screen
    const TDataSet* data = openDataSet(grid());
    if (!data)
        return false;
    // top is the table row of the grid's first visible row. Rows within rowsThatFit of it are
    // kept, and so is the focused cell wherever it lies.
    const int top = rowOfVisibleRow(0);
    if (row >= top && row - top < rowsThatFit())
        return true;
    return column == grid()->SelectedIndex() && row == data->CurrentPosition() - firstRowPosition();
}

void DBGridAccessible::dropCellsOffScreen() const
{
    // erase returns the following iterator, so the loop advances by hand only when a cell is kept.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (keepsCell(it.key().first, it.key().second)) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(*it);
        it = m_cells.erase(it);
    }
}

void DBGridAccessible::forgetCells()
{
    // Deletes through QAccessible, so its registry drops each Id before the hash is cleared.
    for (const QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
    m_cells.clear();
}

void DBGridAccessible::modelChange(QAccessibleTableModelChangeEvent*)
{
    // Rows are numbered anew: cells made before may stand for other records now.
    forgetCells();
}

// ---- what the cells ask ----

bool DBGridAccessible::isCurrent(int row, int column) const
{
    const TDataSet* data = openDataSet(grid());
    // Matches both the selected column and the current record's table row, the same test
    // focusChild uses.
    return data && column == grid()->SelectedIndex() &&
           data->CurrentPosition() == firstRowPosition() + row;
}

QRect DBGridAccessible::cellScreenRect(int row, int column) const
{
    // Title cells use row -1 directly; a data row outside the shown rows gets an empty rect, which
    // the cell reports as invisible and offscreen.
    const int visibleRow = row < 0 ? -1 : visibleRowOf(row);
    if (row >= 0 && (visibleRow < 0 || visibleRow >= shownRows()))
        return {};
    const QRect local = row < 0 ? grid()->TitleRect(column) : grid()->CellRect(visibleRow, column);
    // Clipped to the viewport, so a partly scrolled cell reports only its visible part before
    // mapping to global coordinates.
    const QRect shown = local & grid()->viewport()->rect();
    return shown.isEmpty() ? QRect()
                           : QRect(grid()->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QString DBGridAccessible::cellText(int row, int column) const
{
    // The table row is turned into a dataset position before the grid is asked for the text.
    return grid()->CellText(firstRowPosition() + row, column);
}

// ---- selection ----

QString DBGridAccessible::columnDescription(int column) const
{
    const TColumn* shown = grid()->Column(column);
    // A column index the grid doesn't have gives an empty description.
    return shown ? shown->TitleCaption() : QString();
}

bool DBGridAccessible::isRowSelected(int row) const
{
    TDataSet* data = openDataSet(grid());
    // An empty multi-selection answers at once, without reading any record.
    if (!data || grid()->SelectedRows().IsEmpty())
        return false;
    // The selection is held by bookmark, so membership is decided by the record at this row, not
    // by the row number.
    const std::optional<TBookmark> bookmark = bookmarkAt(data, firstRowPosition() + row);
    return bookmark && grid()->SelectedRows().Contains(*bookmark);
}

int DBGridAccessible::selectedRowCount() const
{
    // Never waited for: until the background count is in, the selected rows on the screen,
    // and the selection is announced again when the count comes.
    const std::optional<qint64> known = grid()->SelectedRows().KnownCount();
    if (!known)
        return int(selectedRows().size());
    return int(std::min<qint64>(*known, INT_MAX));
}

int DBGridAccessible::selectedCellCount() const
{
    // Multiplied in 64 bits: 30 million rows times 100 columns would overflow int before the
    // clamp.
    return int(std::min<qint64>(qint64(selectedRowCount()) * columnCount(), INT_MAX));
}

QList<int> DBGridAccessible::selectedRows() const
{
    // The selected rows on the screen: listing every selected record would cost time that
    // grows with the selection, and a screen reader reads what is shown.
    QList<int> rows;
    const int shown = shownRows();
    for (int visibleRow = 0; visibleRow < shown; ++visibleRow) {
        const int row = rowOfVisibleRow(visibleRow);
        if (isRowSelected(row))
            rows.append(row);
    }
    return rows;
}

QList<QAccessibleInterface*> DBGridAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    for (const int row : selectedRows()) {
        // Every cell of each selected row is made and cached, which can grow m_cells until the
        // next sweep in cell.
        for (int column = 0; column < columnCount(); ++column)
            cells.append(cell(row, column));
    }
    return cells;
}

bool DBGridAccessible::selectRow(int row)
{
    return setRowSelected(row, true);
}

bool DBGridAccessible::unselectRow(int row)
{
    return setRowSelected(row, false);
}

bool DBGridAccessible::setRowSelected(int row, bool selected)
{
    TDataSet* data = openDataSet(grid());
    // Refused without multi-select and for rows outside rowCount, which may still be an estimate.
    if (!data || !(grid()->Options() & dgMultiSelect) || row < 0 || row >= rowCount())
        return false;
    const std::optional<TBookmark> bookmark = bookmarkAt(data, firstRowPosition() + row);
    if (!bookmark)
        return false;
    // Reports success once the bookmark list has been told, whatever the record's state was
    // before.
    grid()->SelectedRows().Select(*bookmark, selected);
    return true;
}

} // namespace Vesk
