/*
 * Paints the data grid's viewport in layers: a background fill, the title band, then, while the
 * data link is active, the fetched rows, the grid lines and the indicator column, in that order.
 * Later layers draw over earlier ones. m_canvas points at a canvas on paintEvent's stack, so
 * DrawFixedCell and DefaultDrawColumnCell may run only inside a paint. Each row's cells are
 * painted with that row's record made active for their duration, so field texts read there belong
 * to that row. An exception from the rows is caught and shown once, later, from a zero-delay
 * timer.
 */
#include "TCustomDBGrid.h"

#include "DBGridAccessible.h"
#include "Exception.h"
#include "TApplication.h"
#include "TCustomDBGridSupport.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"
#include "TGridRows.h"
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

// The grid's painting: titles, data cells through the PaintDataCell hook, lines, indicator.

namespace Vesk {

// ---- painting ----

void TCustomDBGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    // The background is filled before the loading check, so a grid that is still loading shows
    // only its colour.
    painter.fillRect(viewport()->rect(), ColorToQColor(m_color));
    if (m_loading)
        return;
    TCanvas canvas(&painter);
    // The canvas lives on this stack frame; everything painted below reaches it through m_canvas.
    m_canvas = &canvas;
    paintTitles(painter);
    if (m_dataLink->Active()) {
        try {
            // An error here also skips the lines and indicator, which paintRows draws after the
            // cells.
            paintRows(painter);
        } catch (const Exception& error) {
            // Reported after painting, once: a message box from inside a paint event would
            // paint again behind itself and report again.
            m_paintError = error.Message();
            QTimer::singleShot(0, this, &TCustomDBGrid::reportPaintError);
        }
    }
    // Cleared so that nothing reaches the canvas once this frame has ended.
    m_canvas = nullptr;
}

void TCustomDBGrid::reportPaintError()
{
    // Nothing here clears m_paintErrorReported, so after one message later paint errors are not
    // shown again; an empty message shows nothing.
    if (m_paintErrorReported || m_paintError.isEmpty())
        return;
    m_paintErrorReported = true;
    Application()->ShowException(m_paintError);
}

void TCustomDBGrid::paintTitles(QPainter& painter)
{
    if (!(m_options & dgTitles))
        return;
    // The band spans the full viewport width, so the area right of the last title takes the fixed
    // colour too.
    painter.fillRect(QRect(0, 0, viewport()->width(), TitleHeight()), ColorToQColor(m_fixedColor));
    for (int i = 0; i < ColumnCount(); ++i) {
        const TRect rect = TitleRect(i);
        if (!rect.isNull())
            DrawFixedCell(rect, i, -1, TGridDrawFlag::gdFixed);
    }
}

void TCustomDBGrid::DrawFixedCell(const TRect& Rect, int Column, int Row, TGridDrawState State)
{
    QPainter* painter = m_canvas->Painter();
    const QColor fixed = ColorToQColor(m_fixedColor);
    // A negative Column means the indicator strip; with Row -1 it is the title corner, which
    // paintIndicator passes without gdSelected, so that corner is only filled.
    if (Column < 0) {
        // A cell of the indicator column: a small triangle points at the current row, an
        // I-beam marks a record being edited, an asterisk one being inserted.
        painter->fillRect(Rect, fixed);
        const TDataSetState state = DataSet() ? DataSet()->State() : dsInactive;
        // The I-beam is centred in the strip and on the row: with Rect.top() 20 and a row height
        // of 18, y is 29 and the bar runs from 25 to 33, with 4-pixel serifs.
        if (Row >= 0 && State.testFlag(TGridDrawFlag::gdSelected) && state == dsEdit) {
            const int x = Rect.left() + IndicatorWidth / 2;
            const int y = Rect.top() + DefaultRowHeight() / 2;
            painter->save();
            painter->setPen(ColorToQColor(clWindowText));
            painter->drawLine(x, y - 4, x, y + 4);
            painter->drawLine(x - 2, y - 4, x + 2, y - 4);
            painter->drawLine(x - 2, y + 4, x + 2, y + 4);
            painter->restore();
        } else if (Row >= 0 && State.testFlag(TGridDrawFlag::gdSelected) && state == dsInsert) {
            painter->save();
            painter->setPen(ColorToQColor(clWindowText));
            painter->drawText(Rect, Qt::AlignCenter, QStringLiteral("*"));
            painter->restore();
        } else if (State.testFlag(TGridDrawFlag::gdSelected)) {
            // A right-pointing triangle 4 pixels wide and 8 tall, 3 pixels in from the strip's
            // left edge.
            const int y = Rect.top() + DefaultRowHeight() / 2;
            const QPoint triangle[] = {
                {Rect.left() + 3, y - 4}, {Rect.left() + 3, y + 4}, {Rect.left() + 7, y}};
            painter->save();
            painter->setBrush(ColorToQColor(clWindowText));
            painter->setPen(Qt::NoPen);
            painter->drawPolygon(triangle, 3);
            painter->restore();
        }
        return;
    }
    // Data cells of real columns are not drawn here; only their titles are.
    if (Row >= 0)
        return;
    const TColumn* column = this->Column(Column);
    m_canvas->Font.Assign(m_titleFont);
    m_canvas->Font.Color = clWindowText;
    // Title text always takes clWindowText, whatever colour the title font carries.
    m_canvas->AlignedTextRect(Rect, CellMargin, column->Title().Alignment(),
                              column->TitleCaption());
    // A raised edge, so that the title cells read as buttons.
    painter->setPen(fixed.lighter(130));
    painter->drawLine(Rect.topLeft(), Rect.topRight());
    painter->drawLine(Rect.topLeft(), Rect.bottomLeft());
    painter->setPen(fixed.darker(140));
    painter->drawLine(Rect.bottomLeft(), Rect.bottomRight());
    painter->drawLine(Rect.topRight(), Rect.bottomRight());
}

void TCustomDBGrid::paintRows(QPainter& painter)
{
    TDataSet* data = DataSet();
    // Rounded up so a partly visible last row still counts: a 200-pixel viewport with a 20-pixel
    // title and a pitch of 19 gives (180 + 18) / 19 = 10 rows.
    const int rowsThatFit = (viewport()->height() - TitleHeight() + rowPitch() - 1) / rowPitch();
    // A record being inserted is among them, in a row of its own.
    const int rows = TGridRows(data).Fetch(m_top, rowsThatFit);
    // Near the end of the data, rows may be fewer than rowsThatFit; row n shows position m_top +
    // n.
    for (int row = 0; row < rows; ++row)
        paintRowCells(m_top + row, row);
    paintLines(painter, rows);
    paintIndicator(painter, rows);
}

void TCustomDBGrid::paintRowCells(qint64 position, int visibleRow)
{
    TDataSet* data = DataSet();
    // Taken before the scope below moves the active record.
    const bool currentRow = position == data->CurrentPosition();
    // For the scope's lifetime, the record at position is the active one that field texts are read
    // from.
    TDataSet::ActiveRecordScope scope(data, position);
    const QRect visible = viewport()->rect();
    for (int i = 0; i < ColumnCount(); ++i) {
        TColumn* column = Column(i);
        const TRect rect = CellRect(visibleRow, i);
        // Cells scrolled out of the viewport are skipped.
        if (rect.isNull() || !rect.intersects(visible))
            continue;
        TGridDrawState state;
        // With dgRowSelect every cell of the current row is selected; otherwise only the one in
        // the selected column is. Only that cell is marked focused, and only while the grid has
        // focus.
        if (currentRow && ((m_options & dgRowSelect) || i == m_selectedColumn))
            state |= TGridDrawFlag::gdSelected;
        if (currentRow && i == m_selectedColumn && Focused())
            state |= TGridDrawFlag::gdFocused;
        m_canvas->Font.Assign(column->Font());
        // The save and restore bracket both drawings, so pen or brush changes made by the default
        // drawing or by a handler do not carry into the next cell.
        m_canvas->Painter()->save();
        DefaultDrawColumnCell(rect, column, state);
        // The hook runs after the default drawing, so a handler draws on top of it.
        PaintDataCell(rect, i, column, state);
        m_canvas->Painter()->restore();
    }
}

void TCustomDBGrid::DefaultDrawColumnCell(const TRect& Rect, TColumn* Column, TGridDrawState State)
{
    // The current cell is highlighted only while the grid is focused or dgAlwaysShowSelection is
    // set. A row marked in a multi-selection is highlighted regardless of focus.
    const bool showSelection = Focused() || (m_options & dgAlwaysShowSelection);
    const bool highlight = (State.testFlag(TGridDrawFlag::gdSelected) && showSelection) ||
                           ((m_options & dgMultiSelect) && m_selectedRows.CurrentRowSelected());
    m_canvas->Brush.Color = highlight ? clHighlight : m_color;
    m_canvas->Font.Color = highlight ? clHighlightText : clWindowText;
    m_canvas->FillRect(Rect);
    QString text;
    try {
        if (const TField* field = Column->Field())
            text = field->DisplayText();
    } catch (const Exception&) {
        // A value that cannot be shown leaves its cell empty; painting goes on.
    }
    m_canvas->AlignedTextRect(Rect, CellMargin, Column->Alignment(), text);
    // The dotted focus frame takes the text colour and is pulled in one pixel at the right and
    // bottom to stay inside the cell. Row-select mode draws none.
    if (State.testFlag(TGridDrawFlag::gdFocused) && !(m_options & dgRowSelect)) {
        QPainter* painter = m_canvas->Painter();
        painter->save();
        painter->setPen(QPen(ColorToQColor(m_canvas->Font.Color), 1, Qt::DotLine));
        painter->drawRect(Rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

void TCustomDBGrid::PaintDataCell(const TRect& Rect, int DataCol, TColumn* Column,
                                  TGridDrawState State)
{
    if (OnDrawColumnCell)
        OnDrawColumnCell(this, Rect, DataCol, Column, State);
}

void TCustomDBGrid::paintLines(QPainter& painter, int rows)
{
    const QColor line = ColorToQColor(clSilver);
    painter.setPen(line);
    // right ends at the last visible column, so row lines stop there.
    int right = columnsLeft();
    for (const TColumn* column : shownColumns()) {
        if (column->Visible())
            right += columnPitch(column);
    }
    // Column lines stop at the last fetched row, leaving the area below the records bare.
    const int bottom = TitleHeight() + rows * rowPitch();
    if (m_options & dgRowLines) {
        for (int row = 0; row < rows; ++row) {
            // Each row line lies just below the row's content: with a title height of 20, a pitch
            // of 19 and a row height of 18, the lines fall at y 38, 57 and so on.
            const int y = TitleHeight() + row * rowPitch() + DefaultRowHeight();
            painter.drawLine(0, y, right - 1, y);
        }
    }
    if (m_options & dgColLines) {
        int x = columnsLeft();
        for (const TColumn* column : shownColumns()) {
            if (!column->Visible())
                continue;
            x += columnPitch(column);
            // Drawn on the last pixel of each column's pitch.
            painter.drawLine(x - 1, TitleHeight(), x - 1, bottom - 1);
        }
    }
}

void TCustomDBGrid::paintIndicator(QPainter& painter, int rows)
{
    if (!(m_options & dgIndicator))
        return;
    const QColor fixed = ColorToQColor(m_fixedColor);
    // The strip is painted over whatever the cells drew at the left, the full viewport height.
    painter.fillRect(QRect(0, 0, IndicatorWidth, viewport()->height()), fixed);
    painter.setPen(fixed.darker(140));
    painter.drawLine(IndicatorWidth, 0, IndicatorWidth, viewport()->height());
    if (m_options & dgTitles)
        DrawFixedCell(TRect(0, 0, IndicatorWidth, TitleHeight()), -1, -1, TGridDrawFlag::gdFixed);
    // The current row as an offset from m_top; if it falls outside 0..rows-1, no row is marked.
    const qint64 current = DataSet()->CurrentPosition() - m_top;
    for (int row = 0; row < rows; ++row) {
        TGridDrawState state = TGridDrawFlag::gdFixed;
        if (row == current)
            state |= TGridDrawFlag::gdSelected;
        // Each indicator cell is one row height tall, placed at that row's pitch.
        DrawFixedCell(
            TRect(0, TitleHeight() + row * rowPitch(), IndicatorWidth, DefaultRowHeight()), -1, row,
            state);
    }
}

} // namespace Vesk
