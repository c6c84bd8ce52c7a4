#include "TCustomDBGrid.h"

#include "DBGridCopier.h"
#include "Exception.h"
#include "TApplication.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TGridRows.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QTextDocument>
#include <QToolTip>

// What the grid offers besides painting and input: its signals, its answer to a new font, the
// text of its cells and what is built on that text (copy, tooltips).

namespace Vesk {

void TCustomDBGrid::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Another font changes the height of the rows: how many fit, and the scroll bar.
    if (event->type() == QEvent::FontChange)
        syncToCursor();
}

// ---- signals ----

void TCustomDBGrid::selectionModified()
{
    notifyChanges();
}

void TCustomDBGrid::linkCountChanged()
{
    m_recordsModified = true;
    linkScrolled(0);
}

void TCustomDBGrid::notifyChanges()
{
    if (m_notificationHolds > 0)
        return;
    TDataSet* data = DataSet();
    std::optional<EngineKey> current;
    if (DataLink()->Active() && !data->IsEmpty())
        current = data->GetBookmark().key;
    // The state is taken before anything goes out: a receiver may change it again, and then
    // hears of that change too.
    const bool records = std::exchange(m_recordsModified, false);
    const int column = (m_options & dgRowSelect) ? 0 : m_selectedColumn;
    const std::pair<std::optional<EngineKey>, int> cell(current, column);
    const bool moved = cell != std::exchange(m_notifiedCurrent, cell);
    const std::pair<qint64, quint64> selected(m_selectedRows.KnownCount().value_or(-1),
                                              m_selectedRows.Fingerprint());
    const bool selection = selected != std::exchange(m_notifiedSelection, selected);
    if (records)
        emit recordsChanged();
    if (moved)
        emit currentChanged();
    if (selection)
        emit selectionChanged();
}

// ---- cell texts, copy, tooltips ----

QString TCustomDBGrid::DataCellText(TColumn* Column) const
{
    try {
        const TField* field = Column ? Column->Field() : nullptr;
        return field ? field->DisplayText() : QString();
    } catch (const Exception&) {
        return {};
    }
}

TRect TCustomDBGrid::DataCellTextRect(const TRect& Rect) const
{
    return Rect.adjusted(CellMargin, 0, -CellMargin, 0);
}

QString TCustomDBGrid::CellText(qint64 position, int columnIndex)
{
    TColumn* column = Column(columnIndex);
    if (!column || !DataLink()->Active())
        return {};
    try {
        TDataSet* data = DataSet();
        if (TGridRows(data).Fetch(position, 1) == 0)
            return {};
        TDataSet::ActiveRecordScope scope(data, position);
        return DataCellText(column);
    } catch (const Exception&) {
        return {};
    }
}

void TCustomDBGrid::CopyToClipboard()
{
    DBGridCopier(this).Copy();
}

bool TCustomDBGrid::handleCopyKey(QKeyEvent* event)
{
    if (!event->matches(QKeySequence::Copy))
        return false;
    Application()->Guarded([this] { CopyToClipboard(); });
    return true;
}

bool TCustomDBGrid::showCellToolTip(QHelpEvent* event)
{
    // The whole value of a cell whose text is cut, or shown on one line when it has several.
    constexpr int MaxToolTipChars = 1000;
    const int row = RowAt(event->pos());
    const int columnIndex = ColumnAt(event->pos());
    QString text;
    TRect cell;
    if (row >= 0 && columnIndex >= 0 && !m_loading) {
        cell = CellRect(row, columnIndex);
        text = CellText(m_top + row, columnIndex);
    }
    const QFontMetrics metrics(Column(columnIndex) ? Column(columnIndex)->Font() : font());
    const bool severalLines = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    const bool cut =
        !text.isEmpty() && (severalLines || text.size() > MaxToolTipChars ||
                            metrics.horizontalAdvance(text) > DataCellTextRect(cell).width());
    if (!cut) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QString shown = text.left(MaxToolTipChars);
    if (text.size() > MaxToolTipChars)
        shown += QChar(0x2026);
    // As rich text, escaped: a value is never taken for markup, and long lines wrap.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal),
                       viewport(), cell);
    return true;
}

} // namespace Vesk
