/*
 * Implements one accessible grid cell that stores only its grid, row and column, and answers each
 * query by finding the grid's DBGridAccessible and delegating to it. The grid is held by QPointer,
 * so once it is destroyed every query gives an empty or null answer. Title cells, with a row below
 * zero, report a column-header role and take their text from the column's description.
 */
#include "DBGridAccessibleCell.h"

#include "DBGridAccessible.h"
#include "TCustomDBGrid.h"

#include <QWindow>

namespace Vesk {

DBGridAccessibleCell::DBGridAccessibleCell(TCustomDBGrid* grid, int row, int column)
    : m_grid(grid), m_row(row), m_column(column)
{
}

DBGridAccessible* DBGridAccessibleCell::gridInterface() const
{
    // Looked up afresh on each call rather than cached, so the cell always follows whatever
    // interface Qt holds for the grid.
    return m_grid ? dynamic_cast<DBGridAccessible*>(QAccessible::queryAccessibleInterface(m_grid))
                  : nullptr;
}

bool DBGridAccessibleCell::isValid() const
{
    // A cell becomes invalid once its grid is gone or the columns shrink below its index.
    return gridInterface() && m_column < m_grid->ColumnCount();
}

QWindow* DBGridAccessibleCell::window() const
{
    return m_grid ? m_grid->window()->windowHandle() : nullptr;
}

QAccessibleInterface* DBGridAccessibleCell::parent() const
{
    return gridInterface();
}

QAccessibleInterface* DBGridAccessibleCell::table() const
{
    return gridInterface();
}

QString DBGridAccessibleCell::text(QAccessible::Text type) const
{
    DBGridAccessible* table = gridInterface();
    if (!table || type != QAccessible::Name)
        return {};
    if (isTitle())
        return table->columnDescription(m_column);
    return table->cellText(m_row, m_column);
}

QRect DBGridAccessibleCell::rect() const
{
    DBGridAccessible* table = gridInterface();
    return table ? table->cellScreenRect(m_row, m_column) : QRect();
}

QAccessible::Role DBGridAccessibleCell::role() const
{
    return isTitle() ? QAccessible::ColumnHeader : QAccessible::Cell;
}

QAccessible::State DBGridAccessibleCell::state() const
{
    QAccessible::State state;
    DBGridAccessible* table = gridInterface();
    if (!table)
        return state;
    // An empty screen rect, such as for a data row scrolled away, marks the cell invisible and
    // offscreen.
    if (rect().isEmpty()) {
        state.invisible = true;
        state.offscreen = true;
    }
    if (isTitle())
        return state;
    state.focusable = true;
    state.selectable = bool(m_grid->Options() & dgMultiSelect);
    state.selected = table->isRowSelected(m_row);
    state.focused = table->isCurrent(m_row, m_column);
    return state;
}

void* DBGridAccessibleCell::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

bool DBGridAccessibleCell::isSelected() const
{
    DBGridAccessible* table = gridInterface();
    return table && !isTitle() && table->isRowSelected(m_row);
}

QList<QAccessibleInterface*> DBGridAccessibleCell::columnHeaderCells() const
{
    DBGridAccessible* table = gridInterface();
    QAccessibleInterface* title = table ? table->titleCell(m_column) : nullptr;
    return title ? QList<QAccessibleInterface*>{title} : QList<QAccessibleInterface*>{};
}

} // namespace Vesk
