#pragma once

#include "VeskControlsExport.h"

#include "TDataSet.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <map>

namespace Vesk {

class TCustomDBGrid;

// The records of a grid's multi-selection, as sorted ranges of keys apart from each other:
// selecting a stretch of the table, or all of it, costs one range however many records it
// holds, and whether a record is selected costs a lookup among the ranges. Bookmarks identify
// records, so the selection survives scrolling and the deletion of other records.
//
// A record selected on its own is kept with its fingerprint: a record another program put in
// under the same key after deleting the selected one is not selected. A range is the records
// in it as they are; it remembers the dataset's change stamp when it was made, and Delete
// refuses it when the table changed since, so that no record the user has not seen is deleted.
//
// The number of selected records in ranges is counted in the background; KnownCount tells it
// without waiting once it is in, and the grid's selectionChanged goes out when it comes.
class VESK_CONTROLS_EXPORT TBookmarkList
{
public:
    explicit TBookmarkList(TCustomDBGrid* grid);

    // The exact number of selected records that exist. Waits for the background count when
    // ranges are selected and it is not in yet (the grid itself asks KnownCount instead).
    qint64 Count() const;
    // The exact number when known: always with no ranges, otherwise once counted.
    std::optional<qint64> KnownCount() const;
    // Nothing is selected: no range and no record. Costs nothing.
    bool IsEmpty() const { return m_entries.empty(); }
    // Whether the selection may hold more than one record, known without counting.
    bool HoldsSeveral() const;

    // The bookmarks of every selected record, in key order. Reads the records of the ranges
    // from the table: costs time and memory that grow with the selection.
    QList<TBookmark> Items() const;
    // The selection as ranges of keys, in key order; a record selected on its own is a range of
    // one key.
    QList<TKeyRange> Ranges() const;
    bool Contains(const TBookmark& bookmark) const;

    // Whether the dataset's active record is selected: the current record, or the record of
    // the row being painted.
    bool CurrentRowSelected() const;
    void SetCurrentRowSelected(bool selected);
    void Select(const TBookmark& bookmark, bool selected);
    // Selects, or lets go of, every record whose key lies in the range, also records that
    // come into it later.
    void SelectRange(const TKeyRange& range, bool selected);
    // Selects the records given (those of the range, read a moment ago) one by one, with their
    // fingerprints, in place of whatever the range held.
    void SelectEach(const TKeyRange& range, const QList<TBookmark>& records);
    // Selects every record of the table: one range over all keys.
    void SelectAll();
    void Clear();
    // Deletes every selected record from the dataset in one transaction and clears the list.
    // When the dataset refuses because the table changed, the records that are gone leave the
    // list, the ranges stay as the table shows them now, and the error goes on.
    void Delete();

    // A hash of the selection, kept as ranges and records come and go: a selection cleared and
    // built again as it was has the same fingerprint.
    quint64 Fingerprint() const { return m_fingerprint; }

    // The table's records changed (deleted, re-read): counts taken before are no longer true.
    void RecordsChanged();

private:
    struct Entry
    {
        EngineKey last;
        // A record selected on its own: counted as one without asking, and known by its
        // fingerprint where given.
        bool single = false;
        std::optional<quint64> fingerprint;
        // The dataset's change stamp when the range was made.
        std::optional<qint64> stamp;
    };
    using Entries = std::map<EngineKey, Entry>;

    TDataSet* dataSet() const;
    Entries::const_iterator entryAt(const EngineKey& key) const;
    void insertEntry(const EngineKey& first, const Entry& entry);
    void eraseEntry(Entries::iterator at);
    // Takes the keys of the range out of every entry, cutting those that reach beyond it.
    void cutOut(const TKeyRange& range);
    void mergeAround(const EngineKey& first);
    void restampRanges();
    void startCount() const;
    void countArrived(quint64 generation) const;
    void changed();

    TCustomDBGrid* m_grid;
    // first key -> the rest of the entry; the entries never overlap.
    Entries m_entries;
    quint64 m_fingerprint = 0;
    qint64 m_singles = 0;
    qint64 m_ranges = 0;
    // A range came or went since the last count was started.
    bool m_rangesChanged = false;

    // The background count of the records in ranges: what is known of the ranges as they are,
    // kept by the asking functions too.
    mutable QPointer<TDataSet> m_countingDataSet;
    mutable QMetaObject::Connection m_countConnection;
    mutable quint64 m_countGeneration = 0;
    mutable std::optional<qint64> m_rangesCount;
};

} // namespace Vesk
