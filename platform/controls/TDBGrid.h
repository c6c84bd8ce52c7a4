#pragma once

#include "VeskControlsExport.h"

#include "TCustomDBGrid.h"

namespace Vesk {

// The data grid with its settings published, so that a stored layout (a Qt Designer .ui
// file) can set them by name. Each TColor property has a QColor twin in Qt's naming
// (gridColor, fixedColor), the one Qt Designer edits with its colour picker; both name the
// same setting, and stored layouts may use either. A system colour reads as the palette's.
class VESK_CONTROLS_EXPORT TDBGrid : public TCustomDBGrid
{
    Q_OBJECT
    Q_PROPERTY(TColor Color READ Color WRITE SetColor DESIGNABLE false)
    Q_PROPERTY(TColor FixedColor READ FixedColor WRITE SetFixedColor DESIGNABLE false)
    Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor)
    Q_PROPERTY(QColor fixedColor READ fixedColor WRITE setFixedColor)
    Q_PROPERTY(QFont TitleFont READ TitleFont WRITE SetTitleFont)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(TDBGridOptions Options READ Options WRITE SetOptions)
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    QColor gridColor() const { return ColorToQColor(Color()); }
    void setGridColor(const QColor& color) { SetColor(QColorToColor(color)); }
    QColor fixedColor() const { return ColorToQColor(FixedColor()); }
    void setFixedColor(const QColor& color) { SetFixedColor(QColorToColor(color)); }
};

} // namespace Vesk
