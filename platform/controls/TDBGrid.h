#pragma once

#include "VeskControlsExport.h"

#include "TCustomDBGrid.h"

namespace Vesk {

// The data grid with its settings published, so that a stored layout (a Qt Designer .ui
// file) can set them by name.
class VESK_CONTROLS_EXPORT TDBGrid : public TCustomDBGrid
{
    Q_OBJECT
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(TColor FixedColor READ FixedColor WRITE SetFixedColor)
    Q_PROPERTY(QFont TitleFont READ TitleFont WRITE SetTitleFont)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(TDBGridOptions Options READ Options WRITE SetOptions)
public:
    explicit TDBGrid(QWidget* parent = nullptr);
};

} // namespace Vesk
