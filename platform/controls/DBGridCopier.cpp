#include "DBGridCopier.h"

#include "TApplication.h"
#include "TCustomDBGrid.h"
#include "TDataSet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QProgressDialog>
#include <QScopeGuard>

namespace Vesk {

namespace {

// Records read at most by one query; the reads adapt to how dense the selection is.
constexpr int PageSize = 512;
// The progress dialog waits this long before it shows: short copies never see it.
constexpr int ProgressDelayMs = 500;

QString quotedForSpreadsheet(const QString& value)
{
    if (!value.contains(QLatin1Char('\t')) && !value.contains(QLatin1Char('\n')) &&
        !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('"')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

DBGridCopier::DBGridCopier(TCustomDBGrid* grid) : m_grid(grid)
{
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        const TColumn* column = grid->Column(i);
        if (column->Visible()) {
            const TField* field = column->Field();
            m_fieldIndexes.append(field ? field->Index() : -1);
        }
    }
}

bool DBGridCopier::Copy()
{
    TDataSet* data = m_grid->DataSet();
    if (!data || !data->Active() || data->IsEmpty() || m_fieldIndexes.isEmpty())
        return false;
    const int selected = m_grid->SelectedRows().Count();
    if (selected > MaxRecords) {
        const QLocale locale;
        Application()->MessageDlg(
            QStringLiteral("%1 records are selected: at most %2 can be copied at once. "
                           "Nothing was copied.")
                .arg(locale.toString(selected), locale.toString(MaxRecords)),
            mtInformation, mbOK);
        return false;
    }
    QList<QStringList> rows;
    if (!readRows(keysToCopy(), rows) || rows.isEmpty())
        return false;
    auto* mime = new QMimeData;
    mime->setText(PlainText(rows));
    mime->setHtml(Html(rows));
    QGuiApplication::clipboard()->setMimeData(mime);
    return true;
}

QList<qint64> DBGridCopier::keysToCopy() const
{
    QList<qint64> keys;
    const QList<TBookmark> bookmarks = m_grid->SelectedRows().Count() > 0
                                           ? m_grid->SelectedRows().Items()
                                           : QList<TBookmark>{m_grid->DataSet()->GetBookmark()};
    keys.reserve(bookmarks.size());
    for (const TBookmark& bookmark : bookmarks) {
        if (!bookmark.IsNull())
            keys.append(*bookmark.key);
    }
    return keys;
}

bool DBGridCopier::readRows(const QList<qint64>& keys, QList<QStringList>& rows) const
{
    // The dialog belongs to the grid's window, which may go while the dialog lets events
    // through; whatever is left of it goes with the copy.
    QPointer<QProgressDialog> progress;
    const auto dropProgress = qScopeGuard([&] { delete progress; });
    const bool showsProgress = keys.size() > PageSize;
    if (showsProgress) {
        progress =
            new QProgressDialog(QStringLiteral("Copying records..."), QStringLiteral("Cancel"), 0,
                                int(keys.size()), m_grid->window());
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(ProgressDelayMs);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(0);
    }
    // The keys are in table order. One read from the next wanted key returns the records up
    // to the page's last key; every wanted key in that stretch that the page lacks is gone.
    // A dense selection is read a full page at a time, a sparse one a few records at a time.
    qsizetype wanted = 0;
    int pageSize = PageSize;
    rows.reserve(keys.size());
    while (wanted < keys.size()) {
        // Asked anew each time: the dialog lets events through, and the data may have gone.
        TDataSet* data = m_grid ? m_grid->DataSet() : nullptr;
        if (!data || !data->Active())
            return false;
        const QList<EngineRecord> page = data->ReadRecords(keys.at(wanted), pageSize);
        if (page.isEmpty())
            break;
        int hits = 0;
        qsizetype record = 0;
        while (wanted < keys.size() && keys.at(wanted) <= page.last().key) {
            while (record < page.size() && page.at(record).key < keys.at(wanted))
                ++record;
            if (record < page.size() && page.at(record).key == keys.at(wanted)) {
                rows.append(texts(page.at(record)));
                ++hits;
            }
            ++wanted;
        }
        if (page.size() < pageSize)
            break; // the table ends here: the keys left are gone
        pageSize = hits * 2 >= pageSize ? PageSize : std::max(1, pageSize / 4);
        if (showsProgress) {
            if (progress)
                progress->setValue(int(wanted));
            if (!progress || progress->wasCanceled())
                return false;
        }
    }
    return true;
}

QStringList DBGridCopier::texts(const EngineRecord& record) const
{
    QStringList values;
    values.reserve(m_fieldIndexes.size());
    // A column without a field, or a field the record lacks, copies as an empty value.
    for (const int index : m_fieldIndexes)
        values.append(index >= 0 ? TField::valueText(record.values.value(index)) : QString());
    return values;
}

QString DBGridCopier::PlainText(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += QLatin1Char('\t');
            text += quotedForSpreadsheet(row.at(i));
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QString DBGridCopier::Html(const QList<QStringList>& rows)
{
    QString html = QStringLiteral("<table>\n");
    for (const QStringList& row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString& value : row)
            html += QStringLiteral("<td>") + value.toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n");
    return html;
}

} // namespace Vesk
