#pragma once

#include "VeskDataExport.h"

#include "TDataSet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace Vesk {

// The key a row is known by: the bookmark's, whatever type that is.
using RowKey = decltype(TBookmark::key)::value_type;

// One row as long work reads it: its key and the text of every field, in field order, as a
// field's AsString shows it.
struct VESK_DATA_EXPORT TGridRow
{
    RowKey key{};
    QStringList texts;
};

// What a grid asks of a dataset about the rows it shows, and nothing more: which of them are
// there, which record each one is, where a record stands. The cache, the keyset and the
// engine's records stay behind it, so the grid never depends on how the dataset reads.
//
// Rows are numbered by the dataset's positions (see TDataSet::CurrentPosition), counted as a
// grid shows them: while a record is inserted it takes a row of its own at the current
// position, and the stored records from there on stand one row further. The fields read the
// record of a row inside a TDataSet::ActiveRecordScope, which counts rows the same way.
//
// A view, cheap to make where it is needed; it holds no state of its own.
class VESK_DATA_EXPORT TGridRows
{
public:
    explicit TGridRows(TDataSet* dataSet) : m_dataSet(dataSet) {}

    // Reads the rows [first, first + count) as far as they exist and returns how many of them,
    // from first on, there are now. Costs time that grows with count and with the distance
    // from the rows read last, never with the table, and never waits for the count. Positions
    // are not renumbered meanwhile, so the rows asked for are the rows painted.
    int Fetch(qint64 first, int count);
    // Whether the record of a row is read already, so that its fields show it without reading.
    bool IsAvailable(qint64 position) const;
    // The bookmark of the stored record in a row, reading it if need be; null for a row that
    // does not exist and for the row of a record being inserted.
    std::optional<TBookmark> BookmarkAt(qint64 position);
    // The row of the record with that key where it is known without waiting: a record read
    // lately, or one near a key of the background index (read to make sure it is there). Null
    // otherwise, and for a key no record has: no table is walked.
    std::optional<qint64> PositionOf(RowKey key);
    // The row past the last, where known, the row of a record being inserted included.
    std::optional<qint64> EndRow() const;

    // How long work reads rows: up to `count` of them from the first whose key is at least
    // fromKey, in key order, from the table as it is now.
    using RowReader = std::function<QList<TGridRow>(RowKey fromKey, int count)>;
    // Runs `work` on a thread of long work with a reader of the table, as
    // TDataSet::RunReadingWork does (a progress dialog past half a second, Cancel raising
    // EAbort here); the rows the grid shows stay as read meanwhile. `work` must touch nothing
    // of the user interface.
    void RunReadingWork(const QString& label, const std::function<void(const RowReader&)>& work);

private:
    bool inserting() const;
    // The position among the stored records of the stored record in a row.
    qint64 storedPosition(qint64 position) const;

    TDataSet* m_dataSet;
};

} // namespace Vesk
