/*
 * Each grid's paint count rises only after its base class has painted.
 */
#include "BenchGrids.h"

using namespace Vesk;

void PaintCountingVeskGrid::paintEvent(QPaintEvent* event)
{
    TVeskDBGrid::paintEvent(event);
    ++paints;
}

void PaintCountingTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    ++paints;
}
