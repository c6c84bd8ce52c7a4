#include "TBookmarkList.h"

#include "Exception.h"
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
    for (const auto& [key, fingerprint] : m_keys)
        items.append(TBookmark{key, fingerprint});
    return items;
}

bool TBookmarkList::Contains(const TBookmark& bookmark) const
{
    if (bookmark.IsNull())
        return false;
    const auto found = m_keys.find(*bookmark.key);
    return found != m_keys.end() &&
           (!found->second || !bookmark.fingerprint || *found->second == *bookmark.fingerprint);
}

bool TBookmarkList::CurrentRowSelected() const
{
    const TDataSet* data = dataSet();
    if (!data || !data->Active() || m_keys.empty())
        return false;
    const EngineRecord* record = data->ActiveRecord();
    return record && Contains(TBookmark{record->key, record->fingerprint()});
}

void TBookmarkList::SetCurrentRowSelected(bool selected)
{
    const TDataSet* data = dataSet();
    if (!data || !data->Active())
        return;
    if (const EngineRecord* record = data->ActiveRecord())
        Select(TBookmark{record->key, record->fingerprint()}, selected);
}

void TBookmarkList::Select(const TBookmark& bookmark, bool selected)
{
    if (bookmark.IsNull())
        return;
    bool keyCameOrWent = false;
    bool changedNow = false;
    if (!selected) {
        keyCameOrWent = changedNow = m_keys.erase(*bookmark.key) > 0;
    } else {
        const auto [at, inserted] = m_keys.try_emplace(*bookmark.key, bookmark.fingerprint);
        keyCameOrWent = inserted;
        changedNow = inserted || at->second != bookmark.fingerprint;
        at->second = bookmark.fingerprint;
    }
    if (keyCameOrWent)
        m_fingerprint ^= keyHash(*bookmark.key);
    if (changedNow)
        changed();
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
    try {
        data->DeleteRecords(Items());
    } catch (const ERecordsChanged& error) {
        for (qint64 key : error.StaleKeys()) {
            if (m_keys.erase(key) > 0)
                m_fingerprint ^= keyHash(key);
        }
        changed();
        throw;
    }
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
