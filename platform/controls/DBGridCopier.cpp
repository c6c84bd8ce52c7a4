#include "DBGridCopier.h"

#include "Exception.h"
#include "TApplication.h"
#include "TCustomDBGrid.h"
#include "TDataSet.h"
#include "TGridRows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <limits>

namespace Vesk {

namespace {

// Records read at most by one query; the reads adapt to how dense the selection is.
constexpr int PageSize = 512;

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
    const TBookmarkList& selection = m_grid->SelectedRows();
    const std::optional<qint64> selected = selection.KnownCount();
    if (!selected) {
        // Counting goes on in the background; the user interface does not wait for it.
        Application()->MessageDlg(
            QStringLiteral("The selected records are still being counted. Nothing was copied; "
                           "try again in a moment."),
            mtInformation, mbOK);
        return false;
    }
    if (*selected > MaxRecords) {
        const QLocale locale;
        Application()->MessageDlg(
            QStringLiteral("%1 records are selected: at most %2 can be copied at once. "
                           "Nothing was copied.")
                .arg(locale.toString(*selected), locale.toString(MaxRecords)),
            mtInformation, mbOK);
        return false;
    }
    QList<TKeyRange> ranges = selection.Ranges();
    if (selection.IsEmpty()) {
        const TBookmark current = data->GetBookmark();
        if (current.IsNull())
            return false;
        ranges = {TKeyRange{*current.key, *current.key}};
    }
    // Reading and formatting run off this thread: a table another program holds locked, or a
    // hundred thousand records, keep the window going, with the dialog of long work.
    const qint64 expected = std::max<qint64>(1, *selected);
    QString plain;
    QString html;
    try {
        TGridRows(data).RunReadingWork(
            QStringLiteral("Copying records…"), [&](const TGridRows::RowReader& read) {
                const QList<QStringList> rows = readRows(read, ranges, expected);
                if (rows.isEmpty())
                    return;
                plain = PlainText(rows);
                html = Html(rows);
            });
    } catch (const EAbort&) {
        return false; // cancelled: the clipboard keeps what it held
    }
    if (plain.isEmpty())
        return false;
    auto* mime = new QMimeData;
    mime->setText(plain);
    mime->setHtml(html);
    QGuiApplication::clipboard()->setMimeData(mime);
    return true;
}

QList<QStringList> DBGridCopier::readRows(const TGridRows::RowReader& read,
                                          const QList<TKeyRange>& ranges, qint64 expected) const
{
    // The ranges are in table order. One read from the next wanted key returns the records up
    // to the page's last key; those of them that lie in a range are copied. A dense selection
    // is read a full page at a time, a sparse one a few records at a time.
    QList<QStringList> rows;
    rows.reserve(qsizetype(expected));
    qsizetype range = 0;
    EngineKey next = ranges.isEmpty() ? EngineKey() : ranges.front().first;
    int pageSize = PageSize;
    while (range < ranges.size()) {
        const QList<TGridRow> page = read(next, pageSize);
        if (page.isEmpty())
            break;
        int hits = 0;
        for (const TGridRow& record : page) {
            while (range < ranges.size() && record.key > ranges.at(range).last)
                ++range;
            if (range == ranges.size())
                break;
            if (record.key >= ranges.at(range).first) {
                rows.append(texts(record));
                ++hits;
            }
        }
        const EngineKey lastRead = page.last().key;
        if (page.size() < pageSize ||
            (lastRead.isInteger() && lastRead.integer() == std::numeric_limits<qint64>::max()))
            break; // the table ends here
        while (range < ranges.size() && ranges.at(range).last <= lastRead)
            ++range;
        if (range == ranges.size())
            break;
        next = std::max(ranges.at(range).first, lastRead.justAfter());
        pageSize = hits * 2 >= pageSize ? PageSize : std::max(1, pageSize / 4);
    }
    return rows;
}

QStringList DBGridCopier::texts(const TGridRow& row) const
{
    QStringList values;
    values.reserve(m_fieldIndexes.size());
    // A column without a field, or a field the record lacks, copies as an empty value.
    for (const int index : m_fieldIndexes)
        values.append(index >= 0 ? row.texts.value(index) : QString());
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
