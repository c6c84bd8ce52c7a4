#pragma once

#include "VeskControlsExport.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPair>
#include <functional>

namespace Vesk {

class TCustomDBGrid;

// What assistive technology sees of a data grid: a table with one row per record and one
// column per grid column, the column titles as its headers. Its children are the title cells
// and the cells of the rows on the screen; any other cell is made when it is asked for
// (cellAt). Only the titles, the cells of the rows on the screen and the focused cell are
// kept: others go when the grid scrolls, so that nothing grows with the rows visited.
// Rows count records from the first: the exact count once it is known, the grid's estimate
// before. The current record's cell in the grid's selected column is focused; the records of
// the multi-selection are selected.
class VESK_CONTROLS_EXPORT DBGridAccessible : public QAccessibleWidget,
                                              public QAccessibleTableInterface
{
public:
    explicit DBGridAccessible(TCustomDBGrid* grid);
    ~DBGridAccessible() override;

    // Makes every data grid of the program answer with this interface; once is enough.
    static void installFactory();
    // Tells assistive technology when the grid's current record, its multi-selection or its
    // records change: a focus event for the current cell, a selection event for the table, a
    // model reset when the records change.
    static void watch(TCustomDBGrid* grid);
    // Where those events go: to assistive technology through Qt while it is active, or to the
    // sink once one is set (how tests listen on a platform without assistive technology).
    using EventSink = std::function<void(QAccessibleEvent* event)>;
    static void SetEventSink(EventSink sink);

    TCustomDBGrid* grid() const;

    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override;
    int rowCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The title cell of a column.
    QAccessibleInterface* titleCell(int column) const;
    // Services of the cells. Rows are the table's; positions the grid's.
    bool isCurrent(int row, int column) const;
    QRect cellScreenRect(int row, int column) const;
    QString cellText(int row, int column) const;
    // Lets go of the cells of rows no longer on the screen, but for the focused one: what
    // assistive technology holds stays as small as the screen however far the grid scrolls.
    void dropCellsOffScreen() const;

private:
    QAccessibleInterface* cell(int row, int column) const;
    qint64 firstRowPosition() const;
    // The visible rows that show records, from the grid's top row.
    int shownRows() const;
    // The rows the viewport has room for, the last maybe partly shown; reads nothing.
    int rowsThatFit() const;
    bool keepsCell(int row, int column) const;
    int rowOfVisibleRow(int visibleRow) const;
    int visibleRowOf(int row) const;
    bool setRowSelected(int row, bool selected);
    void forgetCells();

    // Cells made and not let go of yet, by row (-1 for titles) and column.
    mutable QHash<QPair<int, int>, QAccessible::Id> m_cells;
};

} // namespace Vesk
