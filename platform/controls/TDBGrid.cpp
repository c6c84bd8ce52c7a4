#include "TDBGrid.h"

TDBGrid::TDBGrid(QWidget* parent) : TCustomDBGrid(parent) {}
