#pragma once

#include <QString>

namespace Vesk {

class PostgresResult;

// The number a table on the server answers changeCounter with, from what the catalog and the
// cumulative statistics hold for it: the rows every session inserted, updated and deleted
// (pg_stat_user_tables), its storage file, and the digest of its layout (PostgresLayout).
//
// The statistics are added to by every session, committed or not, when its transaction ends
// (within about a second while it stays busy, up to ten when it falls idle right after
// writing; a range delete checks the rows themselves for that): cheap to read, and they move
// whenever another session changed the table. Not chosen: a snapshot of running
// transactions, which moves for every write anywhere on the server and would recount all the
// time. A rolled-back change moves them too, which only costs a refresh. The storage file
// joins in as TRUNCATE leaves the statistics alone, the layout as adding, dropping or renaming
// a column or changing the primary key writes no row. Statistics turned off on the server
// (track_counts) leave TRUNCATE, DROP, changes of the layout and this program's own changes
// to follow.
class PostgresChangeCounter
{
public:
    // The select list of the counter's parts (three columns) for the pg_class row named `row`.
    static QString partsOf(const QString& row);
    // The counter from the parts read from `column` on, leaving out the rows this session
    // changed itself (ownChanges), which the grid has taken in already.
    static qint64 fromParts(const PostgresResult& result, int column, qint64 ownChanges);
    // What the counter reads for a table that is gone; one recreated reads anew.
    static constexpr qint64 Gone = -1;
};

} // namespace Vesk
