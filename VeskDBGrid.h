#pragma once

#include "TDBGrid.h"
#include "VeskDBGridExport.h"

// A data grid that paints every data cell itself, in one of three colour schemes chosen per
// row, and moves the record cursor by MoveByRows records per notch of the mouse wheel.
//
// - The current row, while the grid has the keyboard focus: SelectRowColor with
//   SelectRowFontColor.
// - Rows of the multi-selection: ActiveRowColor with ActiveRowFontColor.
// - Every other row: the grid's Color with black text.
//
// Before each wheel move the grid raises OnMouseWheelDown or OnMouseWheelUp, so a host can
// veto the move (Handled) or change MoveByRows for the very notch being processed.
//
// A colour set at run time shows at once. Each TColor property has a QColor twin in Qt's
// naming (activeRowColor, ...), the one Qt Designer edits with its colour picker; both name
// the same setting, and stored layouts may use either.
class VESK_DBGRID_EXPORT TVeskDBGrid : public Vesk::TDBGrid
{
    Q_OBJECT
    Q_PROPERTY(int MoveByRows READ MoveByRows WRITE SetMoveByRows)
    Q_PROPERTY(
        Vesk::TColor ActiveRowColor READ ActiveRowColor WRITE SetActiveRowColor DESIGNABLE false)
    Q_PROPERTY(Vesk::TColor ActiveRowFontColor READ ActiveRowFontColor WRITE SetActiveRowFontColor
                   DESIGNABLE false)
    Q_PROPERTY(
        Vesk::TColor SelectRowColor READ SelectRowColor WRITE SetSelectRowColor DESIGNABLE false)
    Q_PROPERTY(Vesk::TColor SelectRowFontColor READ SelectRowFontColor WRITE SetSelectRowFontColor
                   DESIGNABLE false)
    Q_PROPERTY(QColor activeRowColor READ activeRowColor WRITE setActiveRowColor)
    Q_PROPERTY(QColor activeRowFontColor READ activeRowFontColor WRITE setActiveRowFontColor)
    Q_PROPERTY(QColor selectRowColor READ selectRowColor WRITE setSelectRowColor)
    Q_PROPERTY(QColor selectRowFontColor READ selectRowFontColor WRITE setSelectRowFontColor)
public:
    explicit TVeskDBGrid(QWidget* owner = nullptr);
    ~TVeskDBGrid() override;

    // Records per wheel notch; zero and negative values are taken as they are.
    qint32 MoveByRows() const { return m_moveByRows; }
    void SetMoveByRows(qint32 value) { m_moveByRows = value; }
    Vesk::TColor ActiveRowColor() const { return m_activeRowColor; }
    void SetActiveRowColor(Vesk::TColor value) { setColour(m_activeRowColor, value); }
    Vesk::TColor ActiveRowFontColor() const { return m_activeRowFontColor; }
    void SetActiveRowFontColor(Vesk::TColor value) { setColour(m_activeRowFontColor, value); }
    Vesk::TColor SelectRowColor() const { return m_selectRowColor; }
    void SetSelectRowColor(Vesk::TColor value) { setColour(m_selectRowColor, value); }
    Vesk::TColor SelectRowFontColor() const { return m_selectRowFontColor; }
    void SetSelectRowFontColor(Vesk::TColor value) { setColour(m_selectRowFontColor, value); }

    // The same colours as Qt colours; a system colour reads as the palette's colour.
    QColor activeRowColor() const { return Vesk::ColorToQColor(m_activeRowColor); }
    void setActiveRowColor(const QColor& value) { SetActiveRowColor(Vesk::QColorToColor(value)); }
    QColor activeRowFontColor() const { return Vesk::ColorToQColor(m_activeRowFontColor); }
    void setActiveRowFontColor(const QColor& value)
    {
        SetActiveRowFontColor(Vesk::QColorToColor(value));
    }
    QColor selectRowColor() const { return Vesk::ColorToQColor(m_selectRowColor); }
    void setSelectRowColor(const QColor& value) { SetSelectRowColor(Vesk::QColorToColor(value)); }
    QColor selectRowFontColor() const { return Vesk::ColorToQColor(m_selectRowFontColor); }
    void setSelectRowFontColor(const QColor& value)
    {
        SetSelectRowFontColor(Vesk::QColorToColor(value));
    }

    using Vesk::TCustomDBGrid::OnMouseWheelDown;
    using Vesk::TCustomDBGrid::OnMouseWheelUp;

protected:
    bool WheelStepDown(Vesk::TShiftState Shift, Vesk::TPoint MousePos) override;
    bool WheelStepUp(Vesk::TShiftState Shift, Vesk::TPoint MousePos) override;
    void PaintDataCell(const Vesk::TRect& Rect, int DataCol, Vesk::TColumn* Column,
                       Vesk::TGridDrawState State) override;
    // The field's plain value, drawn from the cell's very corner.
    QString DataCellText(Vesk::TColumn* Column) const override;
    Vesk::TRect DataCellTextRect(const Vesk::TRect& Rect) const override { return Rect; }

private:
    bool wheelStep(const Vesk::TMouseWheelUpDownEvent& event, qint32 direction,
                   Vesk::TShiftState shift, const Vesk::TPoint& mousePos);
    bool EnsureFocus();
    void setColour(Vesk::TColor& colour, Vesk::TColor value);

    qint32 m_moveByRows;
    Vesk::TColor m_selectRowColor;
    Vesk::TColor m_selectRowFontColor;
    Vesk::TColor m_activeRowColor;
    Vesk::TColor m_activeRowFontColor;
};
