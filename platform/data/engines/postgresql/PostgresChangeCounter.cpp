/*
 * Builds the three-column select list that partsOf gives for a pg_class row, then folds those
 * columns, read back, into one counter in fromParts: the row count, the storage file and the
 * layout digest.
 */
#include "PostgresChangeCounter.h"

#include "PostgresConnection.h"
#include "PostgresLayout.h"

namespace Vesk {

QString PostgresChangeCounter::partsOf(const QString& row)
{
    return QStringLiteral("pg_stat_get_tuples_inserted(%1.oid) + "
                          "pg_stat_get_tuples_updated(%1.oid) + "
                          "pg_stat_get_tuples_deleted(%1.oid), pg_relation_filenode(%1.oid), %2")
        .arg(row, PostgresLayout::digestOf(row + QStringLiteral(".oid")));
}

qint64 PostgresChangeCounter::fromParts(const PostgresResult& result, int column, qint64 ownChanges)
{
    // Takes out this session's own inserts, updates and deletes, so its own writes do not move the
    // counter.
    const qint64 changes = result.integer(0, column) - ownChanges;
    // The filenode goes 40 bits up: changes 5 and filenode 1 give 5 ^ 2^40, keeping them apart
    // before the layout bits are XORed in.
    return changes ^ (result.integer(0, column + 1) << 40) ^
           PostgresLayout::bitsOf(result.text(0, column + 2));
}

} // namespace Vesk
