#pragma once

#include "VeskControlsExport.h"

#include "TDataSet.h"

#include <QList>
#include <map>

namespace Vesk {

class TCustomDBGrid;

// The records of a grid's multi-selection, by bookmark, in key order. Bookmarks identify
// records, so the selection survives scrolling and the deletion of other records. Each key is
// kept with the fingerprint of the record selected: a record another program put in under the
// same key after deleting the selected one is not selected.
class VESK_CONTROLS_EXPORT TBookmarkList
{
public:
    explicit TBookmarkList(TCustomDBGrid* grid);

    int Count() const { return int(m_keys.size()); }
    QList<TBookmark> Items() const;
    bool Contains(const TBookmark& bookmark) const;

    // Whether the dataset's active record is selected: the current record, or the record of
    // the row being painted.
    bool CurrentRowSelected() const;
    void SetCurrentRowSelected(bool selected);
    void Select(const TBookmark& bookmark, bool selected);
    void Clear();
    // Deletes every selected record from the dataset in one transaction and clears the list.
    // When the dataset refuses because the table changed, the records that are gone leave the
    // list and the error goes on.
    void Delete();

    // A hash of the selected keys, kept as they come and go: a selection cleared and built
    // again as it was has the same fingerprint.
    quint64 Fingerprint() const { return m_fingerprint; }

private:
    TDataSet* dataSet() const;
    void changed();

    TCustomDBGrid* m_grid;
    // key -> fingerprint of the selected record
    std::map<qint64, std::optional<quint64>> m_keys;
    quint64 m_fingerprint = 0;
};

} // namespace Vesk
