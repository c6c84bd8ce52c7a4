/*
 * Maps grid rows to dataset positions around a record being inserted, which takes a row at the
 * current position without being stored, and turns the records read by long reading work into rows
 * of text. Each call asks the dataset for its state afresh.
 */
#include "TGridRows.h"

#include "TField.h"

#include <algorithm>

namespace Vesk {

bool TGridRows::inserting() const
{
    return m_dataSet->State() == dsInsert;
}

qint64 TGridRows::storedPosition(qint64 position) const
{
    // Example: while inserting at position 5, grid row 8 is stored position 7, and rows up to 5
    // map unchanged; callers handle row 5 itself, which is the inserted record.
    return inserting() && position > m_dataSet->CurrentPosition() ? position - 1 : position;
}

int TGridRows::Fetch(qint64 first, int count)
{
    if (!inserting() || first > m_dataSet->CurrentPosition())
        return m_dataSet->EnsureResident(storedPosition(first), count);
    // The stored rows from first on, and the inserted record's row among them where they reach
    // it.
    const int stored = m_dataSet->EnsureResident(first, count);
    const qint64 inserted = m_dataSet->CurrentPosition() - first;
    // Example: with first 3 and current 5, two stored rows (3 and 4) reach the inserted row,
    // giving three rows; a single stored row leaves a gap, so only one counts.
    return inserted <= stored ? std::min(count, stored + 1) : stored;
}

bool TGridRows::IsAvailable(qint64 position) const
{
    if (inserting() && position == m_dataSet->CurrentPosition())
        return true;
    return m_dataSet->ResidentRecord(storedPosition(position)) != nullptr;
}

std::optional<TBookmark> TGridRows::BookmarkAt(qint64 position)
{
    if (inserting() && position == m_dataSet->CurrentPosition())
        return std::nullopt;
    const qint64 stored = storedPosition(position);
    // A position past the last stored record reads nothing and gives no bookmark.
    if (m_dataSet->EnsureResident(stored, 1) == 0)
        return std::nullopt;
    const EngineRecord* record = m_dataSet->ResidentRecord(stored);
    return TBookmark{record->key, record->fingerprint()};
}

std::optional<qint64> TGridRows::PositionOf(RowKey key)
{
    if (!m_dataSet->Active())
        return std::nullopt;
    const std::optional<qint64> stored = m_dataSet->knownPositionOfKey(key);
    // Counted from the index, a key no record has gives the place of the record after it.
    if (!stored || m_dataSet->EnsureResident(*stored, 1) == 0 ||
        m_dataSet->ResidentRecord(*stored)->key != key)
        return std::nullopt;
    if (!inserting() || *stored < m_dataSet->CurrentPosition())
        return stored;
    // A stored record at or after the inserted row shows one row further down.
    return *stored + 1;
}

std::optional<qint64> TGridRows::EndRow() const
{
    const std::optional<qint64> end = m_dataSet->EndPosition();
    if (!end || !inserting())
        return end;
    // The inserted record adds one row at the end.
    return *end + 1;
}

void TGridRows::RunReadingWork(const QString& label,
                               const std::function<void(const RowReader&)>& work)
{
    m_dataSet->RunReadingWork(label, [&](const TDataSet::RecordReader& read) {
        // Turned into texts on the work's thread too: a hundred thousand rows cost the window
        // nothing.
        const RowReader rows = [&](RowKey fromKey, int count) {
            QList<TGridRow> page;
            for (const EngineRecord& record : read(fromKey, count)) {
                TGridRow row{record.key, {}};
                row.texts.reserve(record.values.size());
                for (const QVariant& value : record.values)
                    row.texts.append(TField::valueText(value));
                page.append(std::move(row));
            }
            return page;
        };
        work(rows);
    });
}

} // namespace Vesk
