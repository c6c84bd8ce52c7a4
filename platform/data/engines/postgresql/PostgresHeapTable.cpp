/*
 * Serves a table that has no usable key read-only, keying each row by its physical position: a
 * ctid "(block,line)" maps to block * 65536 + line and back. Pages are read forward or backward
 * through windows of blocks that start at 8 and double up to 65536, and a skip is used up by
 * counting the rows in a window rather than reading them. HeapQueries holds the block count and
 * ranged count for both the table and its scanner. The scanner runs on connection settings of its
 * own and visits every `every`-th key in ctid order. Deleting throws with the read-only reason.
 */
#include "PostgresHeapTable.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresLayout.h"
#include "PostgresValues.h"

namespace Vesk {

namespace {

constexpr qint64 LinesPerBlock = 65536;
// Blocks read by the first window of a walk; each next window is twice as wide, up to the
// largest, so that a short read stays short and a long one takes few statements.
constexpr qint64 FirstWindowBlocks = 8;
constexpr qint64 LargestWindowBlocks = 65536;

qint64 blockOf(qint64 key)
{
    // Integer division: keys 0 to 65535 all fall in block 0.
    return key / LinesPerBlock;
}

qint64 wider(qint64 window)
{
    // Successive windows are 8, 16, 32, and so on up to 65536 blocks, which then repeats.
    return std::min(window * 2, LargestWindowBlocks);
}

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// What both the table and its scanner ask of the server.
struct HeapQueries
{
    // The connection and table are references, so a HeapQueries is built per call and must not
    // outlive what it was given.
    PostgresConnection& connection;
    const QString& table;
    QString doing;

    qint64 blockCount() const
    {
        // The relation's size in bytes divided by the server's block size; for example 81920 bytes
        // of 8192-byte blocks gives 10 blocks, whose keys lie below 10 * 65536.
        return connection
            .exec(QStringLiteral("SELECT pg_relation_size($1::regclass) / "
                                 "current_setting('block_size')::bigint"),
                  {table.toUtf8()}, doing)
            .integer(0, 0);
    }

    // The records whose ctid lies in [low, high).
    qint64 countBetween(qint64 low, qint64 high) const
    {
        // Both ends are turned into tids, so low is included and high is not.
        return connection
            .exec(QStringLiteral("SELECT count(*) FROM %1 WHERE ctid >= $1::tid AND "
                                 "ctid < $2::tid")
                      .arg(table),
                  {PostgresHeapTable::tidOfKey(low), PostgresHeapTable::tidOfKey(high)}, doing)
            .integer(0, 0);
    }
};

class PostgresHeapScanner : public EngineTableScanner
{
public:
    PostgresHeapScanner(const PostgresSettings& settings, const QString& table)
        : m_connection(settings, PostgresConnection::When::AtFirstStatement), m_table(table)
    {
    }

    qint64 count() override
    {
        return m_connection
            .exec(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {},
                  QStringLiteral("counting the records"))
            .integer(0, 0);
    }

    qint64 countBefore(const EngineKey& key) override
    {
        // Counts the rows whose ctid sorts before the key's tid, which is the key's position in
        // ctid order.
        return m_connection
            .exec(QStringLiteral("SELECT count(*) FROM %1 WHERE ctid < $1::tid").arg(m_table),
                  {PostgresHeapTable::tidOfKey(key.integer())},
                  QStringLiteral("counting the records"))
            .integer(0, 0);
    }

    // `position` counts rows across all windows, so with every = 100 the visitor sees positions 0,
    // 100, 200, …; a visitor returning false ends the walk.
    void scanKeys(qint64 every, const std::function<bool(qint64, const EngineKey&)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        const HeapQueries queries{m_connection, m_table, QStringLiteral("reading the keys")};
        const qint64 blocks = queries.blockCount();
        qint64 position = 0;
        // The block advances by the current window before the window doubles, giving the ranges
        // [0,8), [8,24), [24,56) and so on.
        for (qint64 block = 0, window = FirstWindowBlocks; block < blocks && !cancel;
             block += window, window = wider(window)) {
            const PostgresResult keys = m_connection.exec(
                QStringLiteral("SELECT ctid FROM %1 WHERE ctid >= $1::tid AND ctid < $2::tid "
                               "ORDER BY ctid")
                    .arg(m_table),
                {PostgresHeapTable::tidOfKey(block * LinesPerBlock),
                 PostgresHeapTable::tidOfKey((block + window) * LinesPerBlock)},
                queries.doing);
            // Cancellation is checked between rows as well as between windows, so a wide window
            // can be left part-way.
            for (int row = 0; row < keys.rows() && !cancel; ++row, ++position) {
                if (position % every == 0 &&
                    !visit(position, PostgresHeapTable::keyOfTid(keys.text(row, 0))))
                    return;
            }
        }
    }

    void interrupt() override { m_connection.cancel(); }

private:
    PostgresConnection m_connection;
    QString m_table;
};

} // namespace

PostgresHeapTable::PostgresHeapTable(std::shared_ptr<PostgresConnection> connection,
                                     const QString& name, const QStringList& fields,
                                     QByteArray layout, const QString& readOnlyReason)
    : m_connection(std::move(connection)), m_name(name), m_table(postgresIdentifier(name)),
      m_fields(fields), m_layout(std::move(layout)), m_readOnlyReason(readOnlyReason),
      m_changes(m_connection, m_table)
{
}

QString PostgresHeapTable::readOnlyReason() const
{
    return m_readOnlyReason;
}

// For "(12,7)" the comma is at index 3: the block is mid(1, 2) = "12" and the line is mid(4, 1) =
// "7", so the key is 12 * 65536 + 7 = 786439.
qint64 PostgresHeapTable::keyOfTid(const QByteArray& tid)
{
    // "(block,line)"
    const qsizetype comma = tid.indexOf(',');
    const qint64 block = tid.mid(1, comma - 1).toLongLong();
    const qint64 line = tid.mid(comma + 1, tid.size() - comma - 2).toLongLong();
    return block * LinesPerBlock + line;
}

// The inverse of keyOfTid: 786439 gives "(12,7)".
QByteArray PostgresHeapTable::tidOfKey(qint64 key)
{
    return '(' + number(key / LinesPerBlock) + ',' + number(key % LinesPerBlock) + ')';
}

QString PostgresHeapTable::reading() const
{
    return QStringLiteral("reading table \"%1\"").arg(m_name);
}

qint64 PostgresHeapTable::blockCount()
{
    return HeapQueries{*m_connection, m_table, reading()}.blockCount();
}

namespace {

EngineRecord heapRecord(const PostgresResult& result, int row)
{
    EngineRecord record;
    // Column 0 is the ctid selected ahead of `*`, so the table's own fields start at column 1.
    record.key = PostgresHeapTable::keyOfTid(result.text(row, 0));
    record.values.reserve(result.columns() - 1);
    for (int column = 1; column < result.columns(); ++column)
        record.values.append(postgresValue(result, row, column));
    return record;
}

} // namespace

QList<EngineRecord> PostgresHeapTable::fetchForward(const std::optional<EngineKey>& fromKey,
                                                    qint64 skip, int count)
{
    QList<EngineRecord> records;
    const HeapQueries queries{*m_connection, m_table, reading()};
    // With nothing asked for, the block count is not read and the loop below never runs.
    const qint64 blocks = count > 0 ? queries.blockCount() : 0;
    const QString sql = QStringLiteral("SELECT ctid, * FROM %1 WHERE ctid >= $1::tid AND ctid < "
                                       "$2::tid ORDER BY ctid LIMIT $3 OFFSET $4")
                            .arg(m_table);
    // Without a key, or with a negative one, reading starts at key 0.
    qint64 low = std::max<qint64>(0, integerOf(fromKey).value_or(0));
    for (qint64 window = FirstWindowBlocks; records.size() < count && blockOf(low) < blocks;
         window = wider(window)) {
        // The window runs from `low` to a block boundary, so a start mid-block shortens the first
        // window: low 786439 (block 12) with window 8 gives high = 20 * 65536.
        const qint64 high = (blockOf(low) + window) * LinesPerBlock;
        if (skip > 0) {
            const qint64 inWindow = queries.countBetween(low, high);
            // A window holding no more rows than are left to skip is passed over unread: skip 10
            // with 4 rows leaves 6 for the next window, which is then read with OFFSET 6 if it
            // holds more.
            if (inWindow <= skip) {
                skip -= inWindow;
                low = high;
                continue;
            }
        }
        // LIMIT asks only for the records still missing.
        const PostgresResult result = m_connection->exec(
            sql, {tidOfKey(low), tidOfKey(high), number(count - records.size()), number(skip)},
            reading());
        // The offset has been spent in this window, so later windows are read from their start.
        skip = 0;
        for (int row = 0; row < result.rows(); ++row)
            records.append(heapRecord(result, row));
        low = high;
    }
    return records;
}

QList<EngineRecord> PostgresHeapTable::fetchBackward(const std::optional<EngineKey>& fromKey,
                                                     qint64 skip, int count)
{
    QList<EngineRecord> records;
    const HeapQueries queries{*m_connection, m_table, reading()};
    const qint64 blocks = count > 0 ? queries.blockCount() : 0;
    const QString sql = QStringLiteral("SELECT ctid, * FROM %1 WHERE ctid >= $1::tid AND ctid < "
                                       "$2::tid ORDER BY ctid DESC LIMIT $3 OFFSET $4")
                            .arg(m_table);
    // [low, end): end is past the last key still to read.
    qint64 end =
        std::min(blocks * LinesPerBlock, fromKey ? fromKey->integer() + 1 : blocks * LinesPerBlock);
    for (qint64 window = FirstWindowBlocks; records.size() < count && end > 0;
         window = wider(window)) {
        // Windows are aligned to blocks below `end`: end just past (12,7) with window 8 gives low
        // at block 5, so the range is [5 * 65536, 786440), read in descending ctid order.
        const qint64 low = std::max<qint64>(0, blockOf(end - 1) - window + 1) * LinesPerBlock;
        if (skip > 0) {
            const qint64 inWindow = queries.countBetween(low, end);
            if (inWindow <= skip) {
                skip -= inWindow;
                end = low;
                continue;
            }
        }
        const PostgresResult result = m_connection->exec(
            sql, {tidOfKey(low), tidOfKey(end), number(count - records.size()), number(skip)},
            reading());
        skip = 0;
        for (int row = 0; row < result.rows(); ++row)
            records.append(heapRecord(result, row));
        end = low;
    }
    return records;
}

std::optional<EngineRecord> PostgresHeapTable::fetchKey(const EngineKey& key)
{
    // Matches the exact tid only; a row updated since has a new ctid, so its old key finds
    // nothing.
    const PostgresResult result = m_connection->exec(
        QStringLiteral("SELECT ctid, * FROM %1 WHERE ctid = $1::tid").arg(m_table),
        {tidOfKey(key.integer())}, reading());
    if (result.rows() == 0)
        return std::nullopt;
    return heapRecord(result, 0);
}

qint64 PostgresHeapTable::countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey)
{
    // Counts the range [fromKey or 0, toKey).
    return HeapQueries{*m_connection, m_table, reading()}.countBetween(
        integerOf(fromKey).value_or(0), toKey.integer());
}

QList<EngineKey> PostgresHeapTable::deleteKeys(const QList<EngineKey>&)
{
    // Always throws: without a key no row can be told apart for deletion.
    throw EDatabaseError(readOnlyReason() + QStringLiteral(" Nothing was deleted."));
}

std::optional<qint64> PostgresHeapTable::changeCounter()
{
    // Nothing is ever deleted or written here: every change counted is another session's.
    return m_changes.poll(reading());
}

bool PostgresHeapTable::layoutChanged()
{
    // Given a primary key, or recreated, the table is opened anew.
    return PostgresLayout::changedSince(m_layout, *m_connection, m_table, m_name, reading());
}

std::unique_ptr<EngineTableScanner> PostgresHeapTable::openScanner()
{
    // The scanner gets settings for another connection, so its long counts and walks do not hold
    // the table's connection.
    return std::make_unique<PostgresHeapScanner>(m_connection->settingsForAnotherConnection(),
                                                 m_table);
}

} // namespace Vesk
