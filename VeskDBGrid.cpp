#include "VeskDBGrid.h"

#include "Exception.h"
#include "TDataLink.h"
#include "TDataSet.h"

using namespace Vesk;

TVeskDBGrid::TVeskDBGrid(QWidget* owner)
    : TDBGrid(owner), m_moveByRows(1), m_selectRowColor(clNavy), m_selectRowFontColor(clWhite),
      m_activeRowColor(clBlue), m_activeRowFontColor(clYellow)
{
}

TVeskDBGrid::~TVeskDBGrid() = default;

void TVeskDBGrid::PaintDataCell(const TRect& Rect, int, TColumn* Column, TGridDrawState State)
{
    TCanvas* canvas = Canvas();
    if (State.testFlag(TGridDrawFlag::gdSelected) && Focused()) {
        canvas->Brush.Color = m_selectRowColor;
        canvas->Font.Color = m_selectRowFontColor;
    } else if (SelectedRows().CurrentRowSelected()) {
        canvas->Brush.Color = m_activeRowColor;
        canvas->Font.Color = m_activeRowFontColor;
    } else {
        canvas->Brush.Color = Color();
        canvas->Font.Color = clBlack;
    }
    canvas->FillRect(Rect);
    canvas->TextRect(Rect, Rect.left(), Rect.top(), DataCellText(Column));
}

void TVeskDBGrid::setColour(TColor& colour, TColor value)
{
    if (colour == value)
        return;
    colour = value;
    viewport()->update();
}

QString TVeskDBGrid::DataCellText(TColumn* column) const
{
    // The plain value, not the display text: no display format or text event applies. A value
    // that cannot be read, or a column without a field, shows as an empty cell.
    try {
        const TField* field = column ? column->Field() : nullptr;
        return field ? field->AsString() : QString();
    } catch (const Exception&) {
        return {};
    }
}

bool TVeskDBGrid::WheelStepDown(TShiftState Shift, TPoint MousePos)
{
    return wheelStep(OnMouseWheelDown, 1, Shift, MousePos);
}

bool TVeskDBGrid::WheelStepUp(TShiftState Shift, TPoint MousePos)
{
    return wheelStep(OnMouseWheelUp, -1, Shift, MousePos);
}

bool TVeskDBGrid::wheelStep(const TMouseWheelUpDownEvent& event, qint32 direction,
                            TShiftState shift, const TPoint& mousePos)
{
    bool handled = false;
    if (event)
        event(this, shift, mousePos, handled);
    if (handled)
        return true;
    if (!EnsureFocus())
        return false;
    if (!DataLink()->Active())
        return false;
    // Read after the handler ran: it may have changed the distance of this very notch. The
    // cursor moves through the dataset, so the multi-selection stays as it is.
    const qint64 distance = qint64(m_moveByRows) * direction;
    const int clamped = int(std::clamp<qint64>(distance, INT_MIN, INT_MAX));
    return DataLink()->DataSet()->MoveBy(clamped) != 0;
}

bool TVeskDBGrid::EnsureFocus()
{
    bool result = true;
    if (CanFocus() && !DesignMode()) {
        if (!Focused())
            SetFocus();
        result = Focused();
    }
    return result;
}
