#pragma once

#include "VeskDBGrid.h"

#include <QTableView>

using namespace Vesk;

// The two grids measured, each telling when it has painted.
class PaintCountingVeskGrid : public TVeskDBGrid
{
    Q_OBJECT
public:
    using TVeskDBGrid::TVeskDBGrid;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PaintCountingTableView : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};
