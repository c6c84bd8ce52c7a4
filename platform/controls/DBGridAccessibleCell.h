#pragma once

#include "VeskControlsExport.h"

#include <QAccessibleInterface>
#include <QPointer>

namespace Vesk {

class DBGridAccessible;
class TCustomDBGrid;

// One cell of a data grid as assistive technology sees it: a data cell with the text the grid
// shows, or (row -1) a column's title. It holds its place only, and asks the grid for
// everything else when asked.
class VESK_CONTROLS_EXPORT DBGridAccessibleCell : public QAccessibleInterface,
                                                  public QAccessibleTableCellInterface
{
public:
    DBGridAccessibleCell(TCustomDBGrid* grid, int row, int column);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    DBGridAccessible* gridInterface() const;
    bool isTitle() const { return m_row < 0; }

    QPointer<TCustomDBGrid> m_grid;
    int m_row;
    int m_column;
};

} // namespace Vesk
