#pragma once

#include "TGridRows.h"
#include "VeskControlsExport.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace Vesk {

class TCustomDBGrid;

// Puts records of a grid on the clipboard: the multi-selected records, or the current record
// when none is selected, one line per record in table order, the grid's visible columns as
// the fields' plain values (AsString). The clipboard gets tab-separated text, and an HTML table
// for spreadsheets and word processors.
//
// A copy of more than MaxRecords records is refused with one message and copies nothing; so is a
// copy asked for before the background count of the selection is in.
// Records are read a page at a time on a thread of long work (TGridRows::RunReadingWork): past
// half a second a progress dialog shows, and its Cancel leaves the clipboard as it was.
class VESK_CONTROLS_EXPORT DBGridCopier
{
public:
    static constexpr int MaxRecords = 100000;

    explicit DBGridCopier(TCustomDBGrid* grid);

    // True when the records went onto the clipboard.
    bool Copy();

    // Tab-separated lines. A value holding a tab, a line break or a double quote is put in
    // double quotes, its quotes doubled, as spreadsheets read it.
    static QString PlainText(const QList<QStringList>& rows);
    static QString Html(const QList<QStringList>& rows);

private:
    // The rows of the records whose keys lie in the ranges (ascending, apart); `expected` of
    // them are known to exist. Runs on the thread of the long work: it reads only through
    // `read` and this copier's field indexes.
    QList<QStringList> readRows(const TGridRows::RowReader& read, const QList<TKeyRange>& ranges,
                                qint64 expected) const;

    // The texts of the visible columns.
    QStringList texts(const TGridRow& row) const;

    QPointer<TCustomDBGrid> m_grid;
    // The fields of the visible columns, by index: -1 for a column without a field.
    QList<int> m_fieldIndexes;
};

} // namespace Vesk
