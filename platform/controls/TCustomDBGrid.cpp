#include "TCustomDBGrid.h"

#include "TCustomDBGridSupport.h"

#include "DBGridAccessible.h"
#include "Exception.h"
#include "TApplication.h"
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

namespace Vesk {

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
    // whether they did, and shows what the file holds now. While the window is inactive it
    // asks nothing; activating the window asks at once.
    m_changeCheck = new QTimer(this);
    m_changeCheck->setObjectName(QStringLiteral("fileChangeCheck"));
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
    placeEditor();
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
    if (!canEditCells())
        hideEditor();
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
    m_selectedRows.RecordsChanged();
    syncToCursor();
}

void TCustomDBGrid::linkScrolled(int distance)
{
    // The current row moves on the screen by as much as the cursor moved, as far as the rows
    // shown allow; syncToCursor keeps it in view.
    m_currentRow =
        int(std::clamp<qint64>(qint64(m_currentRow) + distance, INT_MIN / 2, INT_MAX / 2));
    syncToCursor();
    editorFollowsRecord();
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
    if (!data || !data->Active() || m_selectedRows.IsEmpty())
        return;
    for (const EngineKey& key : data->LastDeletedKeys())
        m_selectedRows.Select(TBookmark{key, std::nullopt}, false);
    for (const TKeyRange& range : data->LastDeletedRanges())
        m_selectedRows.SelectRange(range, false);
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
        // A record being inserted takes a row of its own.
        if (const std::optional<qint64> end = TGridRows(data).EndRow())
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
    placeEditor();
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
        // Until the count is in, the engine's estimate gives the bar about its final size.
        const qint64 estimatedLast = data->EstimatedRecordCount().value_or(0) - 1;
        if (!first && !end) {
            // Read afresh around the current record, its place not counted yet: the bar
            // stays where it was until the count comes in.
            keepBar = true;
        } else if (first && end) {
            last = *end - *first - 1;
            value = current - *first;
        } else if (first) {
            value = current - *first;
            last = std::max(value + ahead, estimatedLast);
        } else {
            last = std::max({ahead, *end - current + ahead, estimatedLast});
            value = last - (*end - current - 1);
        }
    }
    // A count that takes long, or could not be taken, leaves the bar on the estimate, and the
    // bar says so.
    const bool active = m_dataLink->Active();
    const QString failure = active ? data->CountFailure() : QString();
    if (!failure.isEmpty())
        vertical->setToolTip(tr("About %L1 records; the exact count could not be taken: %2")
                                 .arg(data->EstimatedRecordCount().value_or(0))
                                 .arg(failure));
    else if (active && data->IsCountTakingLong())
        vertical->setToolTip(tr("About %L1 records; the exact count is still being taken.")
                                 .arg(data->EstimatedRecordCount().value_or(0)));
    else
        vertical->setToolTip(QString());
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
    // Where the thumb stays after a drag that landed by key: the record's number is not known
    // until the count comes in.
    std::optional<int> thumbKeptAt;
    guarded([&] {
        // What is typed into the cell is written before the record is left.
        commitEditor();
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
            const qint64 position = vertical->sliderPosition();
            const int maximum = vertical->maximum();
            if (!data->IsRecordCountKnown() && !data->EstimatedRecordCount()) {
                // The bar spans the records read so far: the move stays among them.
                data->MoveBy(clampToInt(position - vertical->value()));
                break;
            }
            // Lands at once where the thumb is: exactly where that is a short walk, else by
            // key, exact when the count and the index get there.
            data->MoveToFraction(maximum == 0 ? 0.0 : double(position) / maximum);
            thumbKeptAt = int(position);
            break;
        }
        default:
            break;
        }
    });
    // The bar shows where the cursor went, not where the action alone would have put it.
    updateScrollBars();
    if (thumbKeptAt && !DataSet()->IsRecordCountKnown())
        vertical->setValue(*thumbKeptAt);
    vertical->setSliderPosition(vertical->value());
}

void TCustomDBGrid::scrollContentsBy(int, int)
{
    placeEditor();
    viewport()->update();
}

} // namespace Vesk
