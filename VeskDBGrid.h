#pragma once

#include "TDBGrid.h"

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
class TVeskDBGrid : public TDBGrid
{
    Q_OBJECT
    Q_PROPERTY(int MoveByRows READ MoveByRows WRITE SetMoveByRows)
    Q_PROPERTY(TColor ActiveRowColor READ ActiveRowColor WRITE SetActiveRowColor)
    Q_PROPERTY(TColor ActiveRowFontColor READ ActiveRowFontColor WRITE SetActiveRowFontColor)
    Q_PROPERTY(TColor SelectRowColor READ SelectRowColor WRITE SetSelectRowColor)
    Q_PROPERTY(TColor SelectRowFontColor READ SelectRowFontColor WRITE SetSelectRowFontColor)
public:
    explicit TVeskDBGrid(QWidget* owner = nullptr);
    ~TVeskDBGrid() override;

    // Records per wheel notch; zero and negative values are taken as they are.
    qint32 MoveByRows() const { return m_moveByRows; }
    void SetMoveByRows(qint32 value) { m_moveByRows = value; }
    TColor ActiveRowColor() const { return m_activeRowColor; }
    void SetActiveRowColor(TColor value) { m_activeRowColor = value; }
    TColor ActiveRowFontColor() const { return m_activeRowFontColor; }
    void SetActiveRowFontColor(TColor value) { m_activeRowFontColor = value; }
    TColor SelectRowColor() const { return m_selectRowColor; }
    void SetSelectRowColor(TColor value) { m_selectRowColor = value; }
    TColor SelectRowFontColor() const { return m_selectRowFontColor; }
    void SetSelectRowFontColor(TColor value) { m_selectRowFontColor = value; }

    using TCustomDBGrid::OnMouseWheelDown;
    using TCustomDBGrid::OnMouseWheelUp;

protected:
    bool WheelStepDown(TShiftState Shift, TPoint MousePos) override;
    bool WheelStepUp(TShiftState Shift, TPoint MousePos) override;
    void PaintDataCell(const TRect& Rect, int DataCol, TColumn* Column,
                       TGridDrawState State) override;

private:
    bool wheelStep(const TMouseWheelUpDownEvent& event, qint32 direction, TShiftState shift,
                   const TPoint& mousePos);
    bool EnsureFocus();
    QString cellText(const TColumn* column) const;

    qint32 m_moveByRows;
    TColor m_selectRowColor;
    TColor m_selectRowFontColor;
    TColor m_activeRowColor;
    TColor m_activeRowFontColor;
};
