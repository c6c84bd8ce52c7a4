#include "TCustomDBGrid.h"

#include "DBGridAccessible.h"
#include "Exception.h"
#include "TApplication.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace Vesk {

// Tells the grid what happens to its dataset.
class TCustomDBGrid::GridDataLink : public TDataLink
{
public:
    explicit GridDataLink(TCustomDBGrid* grid) : m_grid(grid) {}

protected:
    void ActiveChanged() override { m_grid->linkActiveChanged(); }
    void DataSetChanged() override { m_grid->linkDataChanged(); }
    void DataSetScrolled(int distance) override { m_grid->linkScrolled(distance); }
    void RecordCountChanged() override { m_grid->linkCountChanged(); }
    void PositionsRenumbered(qint64 shift) override { m_grid->linkRenumbered(shift); }

private:
    TCustomDBGrid* m_grid;
};

namespace {

// Runs a handler's work, handing any error to the application's handler.
void guarded(const std::function<void()>& work)
{
    Application()->Guarded(work);
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

} // namespace

// Holds the grid's signals back while it lives; the outermost hold sends what is due.
class TCustomDBGrid::NotificationHold
{
public:
    explicit NotificationHold(TCustomDBGrid* grid) : m_grid(grid) { ++m_grid->m_notificationHolds; }
    ~NotificationHold()
    {
        if (--m_grid->m_notificationHolds == 0)
            guarded([this] { m_grid->notifyChanges(); });
    }
    NotificationHold(const NotificationHold&) = delete;
    NotificationHold& operator=(const NotificationHold&) = delete;

private:
    TCustomDBGrid* m_grid;
};

TCustomDBGrid::TCustomDBGrid(QWidget* parent)
    : QAbstractScrollArea(parent), m_dataLink(std::make_unique<GridDataLink>(this)),
      m_selectedRows(this), m_titleFont(font())
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->installEventFilter(this);
    horizontalScrollBar()->installEventFilter(this);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            &TCustomDBGrid::scrollBarAction);
    // Other programs may write to the file: while the window is active the grid asks, cheaply,
    // whether they did, and shows what the file holds now.
    m_changeCheck = new QTimer(this);
    m_changeCheck->setInterval(ChangeCheckIntervalMs);
    connect(m_changeCheck, &QTimer::timeout, this, &TCustomDBGrid::checkFileForChanges);
    updateScrollBars();
    DBGridAccessible::installFactory();
    DBGridAccessible::watch(this);
}

TCustomDBGrid::~TCustomDBGrid()
{
    // Letting go of the data source is no news for anyone: the grid is going.
    blockSignals(true);
    m_dataLink->SetDataSource(nullptr);
    qDeleteAll(m_columns);
    qDeleteAll(m_fieldColumns);
}

TDataSource* TCustomDBGrid::DataSource() const
{
    return m_dataLink->DataSource();
}

void TCustomDBGrid::SetDataSource(TDataSource* dataSource)
{
    m_dataLink->SetDataSource(dataSource);
    // The source may go before the grid does.
    if (dataSource)
        connect(dataSource, &QObject::destroyed, this, [this, dataSource] {
            if (DataSource() == dataSource)
                SetDataSource(nullptr);
        });
}

TDataSet* TCustomDBGrid::DataSet() const
{
    return m_dataLink->DataSet();
}

TDataLink* TCustomDBGrid::DataLink() const
{
    return m_dataLink.get();
}

TColumn* TCustomDBGrid::AddColumn()
{
    auto* column = new TColumn(this);
    m_columns.append(column);
    ColumnsChanged();
    return column;
}

void TCustomDBGrid::ClearColumns()
{
    qDeleteAll(m_columns);
    m_columns.clear();
    rebuildFieldColumns();
    ColumnsChanged();
}

int TCustomDBGrid::ColumnCount() const
{
    return int(shownColumns().size());
}

TColumn* TCustomDBGrid::Column(int index) const
{
    const QList<TColumn*>& columns = shownColumns();
    return index >= 0 && index < columns.size() ? columns.at(index) : nullptr;
}

const QList<TColumn*>& TCustomDBGrid::shownColumns() const
{
    return m_columns.isEmpty() ? m_fieldColumns : m_columns;
}

void TCustomDBGrid::rebuildFieldColumns()
{
    qDeleteAll(m_fieldColumns);
    m_fieldColumns.clear();
    if (!m_columns.isEmpty() || !m_dataLink->Active())
        return;
    for (const TField* field : DataSet()->Fields()) {
        auto* column = new TColumn(this);
        column->SetFieldName(field->FieldName());
        m_fieldColumns.append(column);
    }
}

void TCustomDBGrid::ColumnsChanged()
{
    m_selectedColumn = std::clamp(m_selectedColumn, 0, std::max(0, ColumnCount() - 1));
    updateScrollBars();
    viewport()->update();
}

void TCustomDBGrid::SetColor(TColor color)
{
    m_color = color;
    viewport()->update();
}

void TCustomDBGrid::SetFixedColor(TColor color)
{
    m_fixedColor = color;
    viewport()->update();
}

void TCustomDBGrid::SetTitleFont(const QFont& font)
{
    m_titleFont = font;
    updateScrollBars();
    viewport()->update();
}

void TCustomDBGrid::SetOptions(TDBGridOptions options)
{
    NotificationHold hold(this);
    if (!(options & dgMultiSelect))
        m_selectedRows.Clear();
    m_options = options;
    syncToCursor();
}

void TCustomDBGrid::BeginLoading()
{
    m_loading = true;
    viewport()->update();
}

void TCustomDBGrid::EndLoading()
{
    m_loading = false;
    syncToCursor();
}

bool TCustomDBGrid::CanFocus() const
{
    return isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus;
}

// ---- geometry ----

int TCustomDBGrid::DefaultRowHeight() const
{
    return QFontMetrics(font()).height() + 3;
}

int TCustomDBGrid::TitleHeight() const
{
    if (!(m_options & dgTitles))
        return 0;
    return QFontMetrics(m_titleFont).height() + 3 + ((m_options & dgRowLines) ? 1 : 0);
}

int TCustomDBGrid::rowPitch() const
{
    return DefaultRowHeight() + ((m_options & dgRowLines) ? 1 : 0);
}

int TCustomDBGrid::columnPitch(const TColumn* column) const
{
    return column->Width() + ((m_options & dgColLines) ? 1 : 0);
}

int TCustomDBGrid::columnsLeft() const
{
    const int indicator = (m_options & dgIndicator) ? IndicatorWidth + 1 : 0;
    return indicator - horizontalScrollBar()->value();
}

int TCustomDBGrid::FullVisibleRows() const
{
    return std::max(1, (viewport()->height() - TitleHeight()) / rowPitch());
}

TRect TCustomDBGrid::CellRect(int visibleRow, int columnIndex) const
{
    const QList<TColumn*>& columns = shownColumns();
    int x = columnsLeft();
    for (int i = 0; i < columnIndex && i < columns.size(); ++i) {
        if (columns.at(i)->Visible())
            x += columnPitch(columns.at(i));
    }
    const TColumn* column = Column(columnIndex);
    if (!column || !column->Visible())
        return {};
    const int y = TitleHeight() + visibleRow * rowPitch();
    return TRect(x, y, column->Width(), DefaultRowHeight());
}

TRect TCustomDBGrid::TitleRect(int columnIndex) const
{
    TRect cell = CellRect(0, columnIndex);
    if (cell.isNull())
        return cell;
    return TRect(cell.left(), 0, cell.width(), TitleHeight() - ((m_options & dgRowLines) ? 1 : 0));
}

int TCustomDBGrid::RowAt(const QPoint& point) const
{
    const int y = point.y() - TitleHeight();
    if (y < 0)
        return -1;
    return y / rowPitch();
}

int TCustomDBGrid::ColumnAt(const QPoint& point) const
{
    const QList<TColumn*>& columns = shownColumns();
    int x = columnsLeft();
    for (int i = 0; i < columns.size(); ++i) {
        if (!columns.at(i)->Visible())
            continue;
        const int pitch = columnPitch(columns.at(i));
        if (point.x() >= x && point.x() < x + pitch)
            return i;
        x += pitch;
    }
    return -1;
}

int TCustomDBGrid::columnBoundaryAt(const QPoint& point) const
{
    if (!(m_options & dgColumnResize) || point.y() >= TitleHeight())
        return -1;
    const QList<TColumn*>& columns = shownColumns();
    int x = columnsLeft();
    for (int i = 0; i < columns.size(); ++i) {
        if (!columns.at(i)->Visible())
            continue;
        x += columnPitch(columns.at(i));
        if (std::abs(point.x() - x) <= 3)
            return i;
    }
    return -1;
}

// ---- data link ----

void TCustomDBGrid::linkActiveChanged()
{
    NotificationHold hold(this);
    m_recordsModified = true;
    m_top = 0;
    m_currentRow = 0;
    m_anchor.reset();
    m_selectedRows.Clear();
    m_paintErrorReported = false;
    rebuildFieldColumns();
    syncToCursor();
}

void TCustomDBGrid::linkDataChanged()
{
    NotificationHold hold(this);
    m_recordsModified = true;
    m_anchor.reset();
    m_paintErrorReported = false;
    pruneSelection();
    syncToCursor();
}

void TCustomDBGrid::linkScrolled(int distance)
{
    // The current row moves on the screen by as much as the cursor moved, as far as the rows
    // shown allow; syncToCursor keeps it in view.
    m_currentRow =
        int(std::clamp<qint64>(qint64(m_currentRow) + distance, INT_MIN / 2, INT_MAX / 2));
    syncToCursor();
}

void TCustomDBGrid::linkRenumbered(qint64)
{
    // The selection's anchor is a key: it stays on its record whatever the numbering.
    m_recordsModified = true;
    syncToCursor();
}

void TCustomDBGrid::pruneSelection()
{
    // Deleted records leave the selection; asking the dataset which ones went costs nothing,
    // where checking every selected bookmark would cost a query each.
    TDataSet* data = DataSet();
    if (!data || !data->Active() || m_selectedRows.Count() == 0)
        return;
    for (qint64 key : data->LastDeletedKeys())
        m_selectedRows.Select(TBookmark{key, std::nullopt}, false);
}

void TCustomDBGrid::syncToCursor()
{
    TDataSet* data = DataSet();
    if (m_dataLink->Active() && !data->IsEmpty()) {
        // The grid keeps the row the current record is shown in, not the position of its top
        // row: positions may be renumbered, the row on the screen stays.
        const qint64 current = data->CurrentPosition();
        const int rows = FullVisibleRows();
        qint64 row = std::clamp<qint64>(m_currentRow, 0, rows - 1);
        // No empty rows at the bottom while there are records above the top to show instead.
        if (const std::optional<qint64> end = data->EndPosition())
            row = std::max(row, rows - (*end - current));
        if (const std::optional<qint64> first = data->FirstPosition())
            row = std::min(row, current - *first);
        m_currentRow = int(std::max<qint64>(0, row));
        m_top = current - m_currentRow;
    } else {
        m_top = 0;
        m_currentRow = 0;
    }
    updateScrollBars();
    viewport()->update();
    notifyChanges();
}

void TCustomDBGrid::updateScrollBars()
{
    m_syncingScrollBar = true;
    QScrollBar* vertical = verticalScrollBar();
    TDataSet* data = DataSet();
    // The bar's value is the current record's number; until the count is in, the bar reaches a
    // little past the current record (or, after a jump to the end, stands at its bottom).
    qint64 last = 0;
    qint64 value = 0;
    bool keepBar = false;
    if (m_dataLink->Active() && !data->IsEmpty()) {
        const qint64 current = data->CurrentPosition();
        const std::optional<qint64> first = data->FirstPosition();
        const std::optional<qint64> end = data->EndPosition();
        const qint64 ahead = 2 * FullVisibleRows();
        if (!first && !end) {
            // Read afresh around the current record, its place not counted yet: the bar
            // stays where it was until the count comes in.
            keepBar = true;
        } else if (first && end) {
            last = *end - *first - 1;
            value = current - *first;
        } else if (first) {
            value = current - *first;
            last = value + ahead;
        } else {
            last = std::max<qint64>(ahead, *end - current + ahead);
            value = last - (*end - current - 1);
        }
    }
    // Counts past the bar's int range are scaled.
    if (!keepBar) {
        const int maximum = clampToInt(std::min<qint64>(last, INT_MAX));
        vertical->setRange(0, maximum);
        vertical->setPageStep(FullVisibleRows());
        vertical->setValue(clampToInt(last <= INT_MAX ? value : value * maximum / last));
    }

    int width = (m_options & dgIndicator) ? IndicatorWidth + 1 : 0;
    for (const TColumn* column : shownColumns()) {
        if (column->Visible())
            width += columnPitch(column);
    }
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, width - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(20);
    m_syncingScrollBar = false;
}

void TCustomDBGrid::scrollBarAction(int action)
{
    if (!m_dataLink->Active())
        return;
    QScrollBar* vertical = verticalScrollBar();
    guarded([&] {
        TDataSet* data = DataSet();
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            data->MoveBy(1);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            data->MoveBy(-1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            data->MoveBy(FullVisibleRows());
            break;
        case QAbstractSlider::SliderPageStepSub:
            data->MoveBy(-FullVisibleRows());
            break;
        case QAbstractSlider::SliderToMinimum:
            data->First();
            break;
        case QAbstractSlider::SliderToMaximum:
            data->Last();
            break;
        case QAbstractSlider::SliderMove: {
            const qint64 last = data->RecordCount() - 1;
            const qint64 position = vertical->sliderPosition();
            const int maximum = vertical->maximum();
            data->SetRecNo(
                1 + (last <= INT_MAX || maximum == 0 ? position : position * last / maximum));
            break;
        }
        default:
            break;
        }
    });
    // The bar shows where the cursor went, not where the action alone would have put it.
    updateScrollBars();
    vertical->setSliderPosition(vertical->value());
}

void TCustomDBGrid::scrollContentsBy(int, int)
{
    viewport()->update();
}

// ---- painting ----

void TCustomDBGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ColorToQColor(m_color));
    if (m_loading)
        return;
    TCanvas canvas(&painter);
    m_canvas = &canvas;
    paintTitles(painter);
    if (m_dataLink->Active()) {
        try {
            paintRows(painter);
        } catch (const Exception& error) {
            // Reported after painting, once: a message box from inside a paint event would
            // paint again behind itself and report again.
            m_paintError = error.Message();
            QTimer::singleShot(0, this, &TCustomDBGrid::reportPaintError);
        }
    }
    m_canvas = nullptr;
}

void TCustomDBGrid::reportPaintError()
{
    if (m_paintErrorReported || m_paintError.isEmpty())
        return;
    m_paintErrorReported = true;
    Application()->ShowException(m_paintError);
}

void TCustomDBGrid::paintTitles(QPainter& painter)
{
    if (!(m_options & dgTitles))
        return;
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
    if (Column < 0) {
        // A cell of the indicator column: a small triangle points at the current row.
        painter->fillRect(Rect, fixed);
        if (State.testFlag(TGridDrawFlag::gdSelected)) {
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
    if (Row >= 0)
        return;
    const TColumn* column = this->Column(Column);
    m_canvas->Font.Assign(m_titleFont);
    m_canvas->Font.Color = clWindowText;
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
    const int rowsThatFit = (viewport()->height() - TitleHeight() + rowPitch() - 1) / rowPitch();
    const int rows = data->EnsureResident(m_top, rowsThatFit);
    for (int row = 0; row < rows; ++row)
        paintRowCells(m_top + row, row);
    paintLines(painter, rows);
    paintIndicator(painter, rows);
}

void TCustomDBGrid::paintRowCells(qint64 position, int visibleRow)
{
    TDataSet* data = DataSet();
    const bool currentRow = position == data->CurrentPosition();
    TDataSet::ActiveRecordScope scope(data, position);
    const QRect visible = viewport()->rect();
    for (int i = 0; i < ColumnCount(); ++i) {
        TColumn* column = Column(i);
        const TRect rect = CellRect(visibleRow, i);
        if (rect.isNull() || !rect.intersects(visible))
            continue;
        TGridDrawState state;
        if (currentRow && ((m_options & dgRowSelect) || i == m_selectedColumn))
            state |= TGridDrawFlag::gdSelected;
        if (currentRow && i == m_selectedColumn && hasFocus())
            state |= TGridDrawFlag::gdFocused;
        m_canvas->Font.Assign(column->Font());
        m_canvas->Painter()->save();
        DefaultDrawColumnCell(rect, column, state);
        PaintDataCell(rect, i, column, state);
        m_canvas->Painter()->restore();
    }
}

void TCustomDBGrid::DefaultDrawColumnCell(const TRect& Rect, TColumn* Column, TGridDrawState State)
{
    const bool showSelection = hasFocus() || (m_options & dgAlwaysShowSelection);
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
    int right = columnsLeft();
    for (const TColumn* column : shownColumns()) {
        if (column->Visible())
            right += columnPitch(column);
    }
    const int bottom = TitleHeight() + rows * rowPitch();
    if (m_options & dgRowLines) {
        for (int row = 0; row < rows; ++row) {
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
            painter.drawLine(x - 1, TitleHeight(), x - 1, bottom - 1);
        }
    }
}

void TCustomDBGrid::paintIndicator(QPainter& painter, int rows)
{
    if (!(m_options & dgIndicator))
        return;
    const QColor fixed = ColorToQColor(m_fixedColor);
    painter.fillRect(QRect(0, 0, IndicatorWidth, viewport()->height()), fixed);
    painter.setPen(fixed.darker(140));
    painter.drawLine(IndicatorWidth, 0, IndicatorWidth, viewport()->height());
    if (m_options & dgTitles)
        DrawFixedCell(TRect(0, 0, IndicatorWidth, TitleHeight()), -1, -1, TGridDrawFlag::gdFixed);
    const qint64 current = DataSet()->CurrentPosition() - m_top;
    for (int row = 0; row < rows; ++row) {
        TGridDrawState state = TGridDrawFlag::gdFixed;
        if (row == current)
            state |= TGridDrawFlag::gdSelected;
        DrawFixedCell(
            TRect(0, TitleHeight() + row * rowPitch(), IndicatorWidth, DefaultRowHeight()), -1, row,
            state);
    }
}

// ---- moving and selecting ----

void TCustomDBGrid::moveToPosition(qint64 position)
{
    TDataSet* data = DataSet();
    const qint64 distance = position - data->CurrentPosition();
    if (distance != 0)
        data->MoveBy(clampToInt(distance));
}

std::optional<qint64> TCustomDBGrid::currentKey() const
{
    const TDataSet* data = DataSet();
    if (!data || !data->Active() || data->IsEmpty())
        return std::nullopt;
    return data->GetBookmark().key;
}

void TCustomDBGrid::selectRange(qint64 fromKey, qint64 toKey, bool selected)
{
    // By key, read page by page from the table: positions may count from either end until the
    // count is known, keys mean the same record throughout.
    TDataSet* data = DataSet();
    if (fromKey > toKey)
        std::swap(fromKey, toKey);
    constexpr int Chunk = 1024;
    std::optional<qint64> next = fromKey;
    while (next) {
        const QList<EngineRecord> records = data->ReadRecords(*next, Chunk);
        next.reset();
        for (const EngineRecord& record : records) {
            if (record.key > toKey)
                return;
            m_selectedRows.Select({record.key, record.fingerprint()}, selected);
        }
        if (records.size() == Chunk && records.back().key < toKey)
            next = records.back().key + 1;
    }
}

void TCustomDBGrid::extendSelectionTo(std::optional<qint64> previousKey)
{
    // The records from the anchor to the current one are selected; records of the previous
    // range that the move left outside it (moving back, or jumping across the anchor) are let
    // go.
    const std::optional<qint64> current = currentKey();
    if (!current)
        return;
    const qint64 previous = previousKey.value_or(*current);
    const qint64 anchor = m_anchor.value_or(previous);
    m_anchor = anchor;
    const qint64 first = std::min(anchor, *current);
    const qint64 last = std::max(anchor, *current);
    if (previous > last)
        selectRange(last + 1, previous, false);
    else if (previous < first)
        selectRange(previous, first - 1, false);
    selectRange(first, last, true);
}

void TCustomDBGrid::moveRows(qint64 distance, bool extend)
{
    TDataSet* data = DataSet();
    const std::optional<qint64> previous = currentKey();
    const bool multi = m_options & dgMultiSelect;
    if (multi && !extend)
        m_selectedRows.Clear();
    data->MoveBy(clampToInt(distance));
    if (multi && extend)
        extendSelectionTo(previous);
    else
        m_anchor = currentKey();
}

void TCustomDBGrid::goFirstOrLast(bool last, bool extend)
{
    TDataSet* data = DataSet();
    const std::optional<qint64> previous = currentKey();
    const bool multi = m_options & dgMultiSelect;
    if (multi && !extend)
        m_selectedRows.Clear();
    if (last)
        data->Last();
    else
        data->First();
    if (multi && extend)
        extendSelectionTo(previous);
    else
        m_anchor = currentKey();
}

void TCustomDBGrid::moveColumn(int delta)
{
    m_selectedColumn = std::clamp(m_selectedColumn + delta, 0, std::max(0, ColumnCount() - 1));
    // Keep the selected column in view.
    const TRect cell = CellRect(0, m_selectedColumn);
    QScrollBar* horizontal = horizontalScrollBar();
    const int left = (m_options & dgIndicator) ? IndicatorWidth + 1 : 0;
    if (cell.left() < left)
        horizontal->setValue(horizontal->value() - (left - cell.left()));
    else if (cell.right() >= viewport()->width())
        horizontal->setValue(horizontal->value() + cell.right() - viewport()->width() + 1);
    viewport()->update();
}

void TCustomDBGrid::clickRow(qint64 position, int column, Qt::KeyboardModifiers modifiers)
{
    const std::optional<qint64> previous = currentKey();
    moveToPosition(position);
    if (column >= 0)
        m_selectedColumn = column;
    if (m_options & dgMultiSelect) {
        if (modifiers & Qt::ControlModifier) {
            m_selectedRows.SetCurrentRowSelected(!m_selectedRows.CurrentRowSelected());
            m_anchor = currentKey();
        } else if (modifiers & Qt::ShiftModifier) {
            extendSelectionTo(previous);
        } else {
            m_selectedRows.Clear();
            m_selectedRows.SetCurrentRowSelected(true);
            m_anchor = currentKey();
        }
    }
    viewport()->update();
}

void TCustomDBGrid::DeleteSelection()
{
    TDataSet* data = DataSet();
    if (m_readOnly || !m_dataLink->Active() || data->IsEmpty())
        return;
    if (!data->CanModify())
        throw EDatabaseError(
            QStringLiteral("This database is read-only: records cannot be deleted."));
    const int selected = m_selectedRows.Count();
    const QString question = selected >= 2 ? QStringLiteral("Delete all selected records?")
                                           : QStringLiteral("Delete record?");
    // What the user confirms is what the grid shows now: no refresh while the question is up;
    // a change meanwhile makes the deletion refuse itself.
    if (m_options & dgConfirmDelete) {
        const QScopedValueRollback<bool> confirming(m_confirming, true);
        if (Application()->MessageDlg(question, mtConfirmation, mbOK | mbCancel) != mrOK)
            return;
    }
    if (selected > 0)
        m_selectedRows.Delete();
    else
        data->Delete();
}

// ---- input ----

void TCustomDBGrid::checkFileForChanges()
{
    TDataSet* data = DataSet();
    if (m_confirming || m_designMode || !m_dataLink->Active() || data->IsBusy())
        return;
    guarded([&] { data->CheckForChanges(); });
}

bool TCustomDBGrid::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        m_changeCheck->start();
        checkFileForChanges();
    } else if (event->type() == QEvent::WindowDeactivate) {
        m_changeCheck->stop();
    } else if (event->type() == QEvent::Show && isActiveWindow()) {
        m_changeCheck->start();
    }
    // Ctrl+C copies records while the grid has the focus, whatever shortcut the window has.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        // Whichever part of the grid is under the pointer, its wheel events are taken here,
        // once; one left unhandled goes on to the parents.
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // With row selection there are no cells to tab between: Tab moves the focus on.
        if (tab && (m_options & dgTabs) && !(m_options & dgRowSelect) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TCustomDBGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        wheelOverPart(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::ToolTip)
        return showCellToolTip(static_cast<QHelpEvent*>(event));
    return QAbstractScrollArea::viewportEvent(event);
}

bool TCustomDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Over a scroll bar the wheel is the grid's notch too, not the bar's three lines.
    if (event->type() == QEvent::Wheel &&
        (watched == verticalScrollBar() || watched == horizontalScrollBar())) {
        wheelOverPart(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TCustomDBGrid::wheelOverPart(QWheelEvent* event)
{
    // The application hands a wheel event from the window system to the widget under the
    // pointer and, while it is not accepted, to each parent in turn: the grid comes next, and
    // takes it there. Only the first delivery is marked spontaneous; a touchpad's scroll
    // sequence, which the application may keep on one widget, is told by its phase. One sent
    // by the program to this part (sendEvent) goes nowhere else, so it is taken here.
    if (event->spontaneous() || event->phase() != Qt::NoScrollPhase)
        event->ignore();
    else
        wheelEvent(event);
}

void TCustomDBGrid::keyPressEvent(QKeyEvent* event)
{
    NotificationHold hold(this);
    if (handleCopyKey(event))
        return;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool rowSelect = m_options & dgRowSelect;
    const int key = event->key();
    if (!m_dataLink->Active() || DataSet()->IsEmpty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    guarded([&] {
        switch (key) {
        case Qt::Key_Up:
            moveRows(-1, shift);
            break;
        case Qt::Key_Down:
            moveRows(1, shift);
            break;
        case Qt::Key_PageUp:
            moveRows(-FullVisibleRows(), shift);
            break;
        case Qt::Key_PageDown:
            moveRows(FullVisibleRows(), shift);
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            if (ctrl || rowSelect)
                goFirstOrLast(key == Qt::Key_End, shift);
            else
                moveColumn(key == Qt::Key_End ? ColumnCount() : -ColumnCount());
            break;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int step = key == Qt::Key_Left ? -1 : 1;
            if (rowSelect)
                horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                                step * horizontalScrollBar()->singleStep());
            else
                moveColumn(step);
            break;
        }
        case Qt::Key_Tab:
            moveColumn(shift ? -1 : 1);
            break;
        case Qt::Key_Backtab:
            moveColumn(-1);
            break;
        case Qt::Key_Delete:
            if (ctrl)
                DeleteSelection();
            else
                event->ignore();
            break;
        default:
            event->ignore();
            break;
        }
    });
}

void TCustomDBGrid::mousePressEvent(QMouseEvent* event)
{
    NotificationHold hold(this);
    if (CanFocus() && !m_designMode)
        SetFocus();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const int boundary = columnBoundaryAt(point);
    if (boundary >= 0) {
        m_resizingColumn = boundary;
        m_resizeStartX = point.x();
        m_resizeStartWidth = Column(boundary)->Width();
        return;
    }
    const int row = RowAt(point);
    if (row < 0 || !m_dataLink->Active())
        return;
    guarded([&] {
        const qint64 position = m_top + row;
        if (DataSet()->EnsureResident(position, 1) == 0)
            return;
        clickRow(position, ColumnAt(point), event->modifiers());
    });
}

void TCustomDBGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_resizingColumn >= 0) {
        Column(m_resizingColumn)
            ->SetWidth(std::max(4, m_resizeStartWidth + point.x() - m_resizeStartX));
        return;
    }
    viewport()->setCursor(columnBoundaryAt(point) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TCustomDBGrid::mouseReleaseEvent(QMouseEvent*)
{
    m_resizingColumn = -1;
}

void TCustomDBGrid::wheelEvent(QWheelEvent* event)
{
    bool handled = false;
    guarded([&] { handled = handleWheel(event); });
    // An unhandled wheel goes on to the parent.
    event->setAccepted(handled);
}

bool TCustomDBGrid::handleWheel(QWheelEvent* event)
{
    const TShiftState shift = ShiftStateFrom(event->modifiers(), event->buttons());
    const TPoint mousePos = event->globalPosition().toPoint();
    const int delta = WheelNotches::verticalDelta(*event);
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, shift, delta, mousePos, handled);
    if (handled)
        return true;
    const int notches = m_wheelNotches.add(delta);
    bool result = false;
    for (int i = 0; i < std::abs(notches); ++i)
        result = notches < 0 ? WheelStepDown(shift, mousePos) : WheelStepUp(shift, mousePos);
    return result;
}

bool TCustomDBGrid::WheelStepDown(TShiftState Shift, TPoint MousePos)
{
    return defaultWheelStep(OnMouseWheelDown, 1, Shift, MousePos);
}

bool TCustomDBGrid::WheelStepUp(TShiftState Shift, TPoint MousePos)
{
    return defaultWheelStep(OnMouseWheelUp, -1, Shift, MousePos);
}

bool TCustomDBGrid::defaultWheelStep(const TMouseWheelUpDownEvent& event, int direction,
                                     TShiftState shift, const TPoint& mousePos)
{
    bool handled = false;
    if (event)
        event(this, shift, mousePos, handled);
    if (!handled && m_dataLink->Active()) {
        DataSet()->MoveBy(direction);
        handled = true;
    }
    return handled;
}

void TCustomDBGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TCustomDBGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TCustomDBGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    syncToCursor();
}

} // namespace Vesk
