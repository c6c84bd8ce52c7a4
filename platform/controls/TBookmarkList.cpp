#include "TBookmarkList.h"

#include "TCustomDBGrid.h"

namespace Vesk {

namespace {

// Spreads a key over all 64 bits, so that the exclusive or of the keys' hashes changes with
// any key that comes or goes.
quint64 keyHash(qint64 key)
{
    quint64 x = quint64(key) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

TBookmarkList::TBookmarkList(TCustomDBGrid* grid) : m_grid(grid) {}

TDataSet* TBookmarkList::dataSet() const
{
    return m_grid->DataSet();
}

QList<TBookmark> TBookmarkList::Items() const
{
    QList<TBookmark> items;
    items.reserve(qsizetype(m_keys.size()));
    for (qint64 key : m_keys)
        items.append(TBookmark{key});
    return items;
}

bool TBookmarkList::Contains(const TBookmark& bookmark) const
{
    return !bookmark.IsNull() && m_keys.count(*bookmark.key) > 0;
}

bool TBookmarkList::CurrentRowSelected() const
{
    const TDataSet* data = dataSet();
    if (!data || !data->Active() || m_keys.empty())
        return false;
    const EngineRecord* record = data->ActiveRecord();
    return record && m_keys.count(record->key) > 0;
}

void TBookmarkList::SetCurrentRowSelected(bool selected)
{
    const TDataSet* data = dataSet();
    if (!data || !data->Active())
        return;
    if (const EngineRecord* record = data->ActiveRecord())
        Select({record->key}, selected);
}

void TBookmarkList::Select(const TBookmark& bookmark, bool selected)
{
    if (bookmark.IsNull())
        return;
    const bool changedNow =
        selected ? m_keys.insert(*bookmark.key).second : m_keys.erase(*bookmark.key) > 0;
    if (changedNow) {
        m_fingerprint ^= keyHash(*bookmark.key);
        changed();
    }
}

void TBookmarkList::Clear()
{
    if (m_keys.empty())
        return;
    m_keys.clear();
    m_fingerprint = 0;
    changed();
}

void TBookmarkList::Delete()
{
    TDataSet* data = dataSet();
    if (!data || m_keys.empty())
        return;
    data->DeleteRecords(Items());
    // Only after the transaction succeeded: a failed delete keeps the selection as it was.
    m_keys.clear();
    m_fingerprint = 0;
    changed();
}

void TBookmarkList::changed()
{
    m_grid->viewport()->update();
    m_grid->selectionModified();
}

} // namespace Vesk
