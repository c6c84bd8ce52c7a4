/*
 * Constructs the published data grid, passing its parent straight to TCustomDBGrid.
 */
#include "TDBGrid.h"

namespace Vesk {

TDBGrid::TDBGrid(QWidget* parent) : TCustomDBGrid(parent) {}

} // namespace Vesk
