#include "TDataSet.h"

#include "Exception.h"
#include "RecordCounter.h"
#include "TDataSource.h"

#include <QMetaObject>
#include <algorithm>

TDataSet::TDataSet(QObject* owner) : QObject(owner)
{
}

TDataSet::~TDataSet()
{
    // Stop the counting thread before anything it may call back into goes away.
    m_counter.reset();
    for (TDataSource* source : std::as_const(m_sources))
        source->m_dataSet = nullptr;
}

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TDataSet::Open()
{
    if (Active())
        return;
    std::unique_ptr<EngineTable> table = OpenEngineTable();
    const QStringList names = table->fieldNames();
    for (int i = 0; i < names.size(); ++i)
        m_fields.append(new TField(this, i, names.at(i)));
    m_table = std::move(table);
    try {
        reloadCache(0, PageSize);
    } catch (...) {
        Close();
        throw;
    }
    if (m_cache.empty()) {
        learnRecordCount(0);
        becomeEmpty();
    } else {
        setCurrent(0);
        m_bof = true;
        m_eof = false;
        if (!m_recordCount)
            startCounting();
    }
    notify(TDataEvent::ActiveChanged);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    m_counter.reset();
    m_table.reset();
    m_cache.clear();
    m_cacheFirst = 0;
    m_activeOverride = nullptr;
    m_recordCount.reset();
    becomeEmpty();
    qDeleteAll(m_fields);
    m_fields.clear();
    notify(TDataEvent::ActiveChanged);
}

void TDataSet::notify(TDataEvent event, int info)
{
    const QList<TDataSource*> sources = m_sources;
    for (TDataSource* source : sources)
        source->DataEvent(event, info);
}

void TDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(
            QStringLiteral("Cannot perform this operation on a closed dataset%1.")
                .arg(DataSetName().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(DataSetName())));
}

void TDataSet::checkNotEmpty() const
{
    checkActive();
    if (IsEmpty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset."));
}

void TDataSet::startCounting()
{
    m_counter = std::make_unique<RecordCounter>(m_table->openScanner(), [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_counter && m_counter->isCounted() && !m_recordCount) {
                    try {
                        learnRecordCount(m_counter->waitForCount());
                    } catch (const EDatabaseError&) {
                        // Left unknown: the next call that needs the count reports the error.
                    }
                }
            },
            Qt::QueuedConnection);
    });
}

void TDataSet::learnRecordCount(qint64 count)
{
    if (m_recordCount == count)
        return;
    m_recordCount = count;
    notify(TDataEvent::RecordCountChanged);
}

qint64 TDataSet::waitForRecordCount()
{
    if (!m_recordCount) {
        if (!m_counter)
            startCounting();
        learnRecordCount(m_counter->waitForCount());
    }
    return *m_recordCount;
}

qint64 TDataSet::RecordCount()
{
    if (!Active())
        return 0;
    return waitForRecordCount();
}

void TDataSet::setCurrent(qint64 position)
{
    const EngineRecord* record = ResidentRecord(position);
    if (!record)
        throw EDatabaseError(QStringLiteral("Record %1 could not be read: the table may have "
                                            "been changed by another program.")
                                 .arg(position + 1));
    m_position = position;
    m_current = *record;
}

void TDataSet::becomeEmpty()
{
    m_position = -1;
    m_current = {};
    m_bof = m_eof = true;
}

qint64 TDataSet::moveTo(qint64 target)
{
    target = std::max<qint64>(target, 0);
    if (m_recordCount)
        target = std::min(target, *m_recordCount - 1);
    if (EnsureResident(target, 1) == 0) {
        // Past the end, which the fetch has just found.
        target = waitForRecordCount() - 1;
        EnsureResident(target, 1);
    }
    setCurrent(target);
    return target;
}

int TDataSet::MoveBy(int distance)
{
    checkActive();
    if (distance == 0 || IsEmpty())
        return 0;
    const qint64 from = m_position;
    const qint64 wanted = from + distance;
    const qint64 reached = moveTo(wanted);
    m_bof = wanted < 0;
    m_eof = wanted > reached;
    const int moved = int(reached - from);
    if (moved != 0)
        notify(TDataEvent::DataSetScroll, moved);
    return moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

void TDataSet::First()
{
    checkActive();
    if (IsEmpty())
        return;
    const qint64 from = m_position;
    moveTo(0);
    m_bof = true;
    m_eof = false;
    if (from != 0)
        notify(TDataEvent::DataSetScroll, int(std::clamp<qint64>(-from, INT_MIN, INT_MAX)));
}

void TDataSet::Last()
{
    checkActive();
    if (IsEmpty())
        return;
    const qint64 from = m_position;
    const qint64 last = moveTo(waitForRecordCount() - 1);
    m_bof = false;
    m_eof = true;
    if (last != from)
        notify(TDataEvent::DataSetScroll, int(std::clamp<qint64>(last - from, INT_MIN, INT_MAX)));
}

void TDataSet::SetRecNo(qint64 recNo)
{
    checkActive();
    if (IsEmpty())
        return;
    const qint64 from = m_position;
    const qint64 reached = moveTo(recNo - 1);
    m_bof = m_eof = false;
    if (reached != from)
        notify(TDataEvent::DataSetScroll, int(std::clamp<qint64>(reached - from, INT_MIN, INT_MAX)));
}

TField* TDataSet::FindField(const QString& fieldName) const
{
    for (TField* field : m_fields) {
        if (field->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return field;
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& fieldName) const
{
    if (TField* field = FindField(fieldName))
        return field;
    throw EDatabaseError(QStringLiteral("Field \"%1\" not found%2.")
                             .arg(fieldName, DataSetName().isEmpty()
                                                 ? QString()
                                                 : QStringLiteral(" in %1").arg(DataSetName())));
}

TBookmark TDataSet::GetBookmark() const
{
    if (IsEmpty())
        return {};
    return {ActiveRecord()->key};
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark)
{
    if (!Active() || bookmark.IsNull())
        return false;
    return m_table->fetchKey(*bookmark.key).has_value();
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.key == b.key)
        return 0;
    if (a.IsNull())
        return -1;
    if (b.IsNull())
        return 1;
    return *a.key < *b.key ? -1 : 1;
}

qint64 TDataSet::positionOfKey(qint64 key)
{
    for (qint64 position = m_cacheFirst; position < cacheEnd(); ++position) {
        if (m_cache[position - m_cacheFirst].key == key)
            return position;
    }
    const std::optional<RecordAnchor> anchor =
        m_counter ? m_counter->anchorAtOrBeforeKey(key) : std::nullopt;
    if (anchor)
        return anchor->position + m_table->countKeys(anchor->key, key);
    return m_table->countKeys(std::nullopt, key);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    checkActive();
    if (bookmark.IsNull() || !m_table->fetchKey(*bookmark.key))
        throw EDatabaseError(QStringLiteral("Record not found: it may have been deleted."));
    const qint64 from = m_position;
    const qint64 reached = moveTo(positionOfKey(*bookmark.key));
    m_bof = m_eof = false;
    if (reached != from)
        notify(TDataEvent::DataSetScroll, int(std::clamp<qint64>(reached - from, INT_MIN, INT_MAX)));
}

bool TDataSet::CanModify() const
{
    return Active() && m_table->canModify();
}

void TDataSet::Delete()
{
    checkNotEmpty();
    DeleteRecords({GetBookmark()});
}

void TDataSet::DeleteRecords(const QList<TBookmark>& bookmarks)
{
    checkActive();
    if (!m_table->canModify())
        throw EDatabaseError(
            QStringLiteral("This database is read-only: records cannot be deleted."));
    QList<qint64> keys;
    for (const TBookmark& bookmark : bookmarks) {
        if (!bookmark.IsNull())
            keys.append(*bookmark.key);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.isEmpty())
        return;
    // The count must be known and the counting thread done before the table changes, so that
    // the count stays exact and the thread's read lock does not stand in the way of the write.
    waitForRecordCount();
    if (m_counter)
        m_counter->stop();
    QList<qint64> deleted = m_table->deleteKeys(keys);
    std::sort(deleted.begin(), deleted.end());
    afterDeletion(deleted);
}

void TDataSet::afterDeletion(const QList<qint64>& sortedDeletedKeys)
{
    const qint64 currentKey = m_current.key;
    const auto before =
        std::lower_bound(sortedDeletedKeys.begin(), sortedDeletedKeys.end(), currentKey);
    const qint64 target = m_position - (before - sortedDeletedKeys.begin());
    if (m_counter)
        m_counter->adjustForDeletion(sortedDeletedKeys);
    m_cache.clear();
    m_cacheFirst = 0;
    m_activeOverride = nullptr;
    const qint64 remaining = *m_recordCount - sortedDeletedKeys.size();
    m_recordCount = remaining;
    if (remaining <= 0) {
        m_recordCount = 0;
        becomeEmpty();
    } else {
        moveTo(target);
        m_bof = m_eof = false;
    }
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
}

const EngineRecord* TDataSet::ResidentRecord(qint64 position) const
{
    if (position < m_cacheFirst || position >= cacheEnd())
        return nullptr;
    return &m_cache[position - m_cacheFirst];
}

const EngineRecord* TDataSet::ActiveRecord() const
{
    if (m_activeOverride)
        return m_activeOverride;
    return IsEmpty() ? nullptr : &m_current;
}

int TDataSet::EnsureResident(qint64 first, int count)
{
    if (!Active() || count <= 0)
        return 0;
    first = std::max<qint64>(first, 0);
    qint64 end = first + count;
    if (m_recordCount)
        end = std::min(end, *m_recordCount);
    if (end <= first)
        return 0;
    const bool nearCache = !m_cache.empty() && first <= cacheEnd() + CacheLimit / 2 &&
                           end >= m_cacheFirst - CacheLimit / 2;
    if (!nearCache) {
        reloadCache(first, int(end - first));
    } else {
        if (end > cacheEnd())
            extendCacheForward(end);
        if (first < m_cacheFirst)
            extendCacheBackward(first);
    }
    trimCache(first, end);
    const qint64 residentEnd = std::min(end, cacheEnd());
    return int(std::max<qint64>(0, residentEnd - std::max(first, m_cacheFirst)));
}

void TDataSet::extendCacheForward(qint64 until)
{
    while (cacheEnd() < until && (!m_recordCount || cacheEnd() < *m_recordCount)) {
        const int wanted = int(std::max<qint64>(until - cacheEnd(), PageSize));
        // From the last cached key on, skipping that record itself.
        const QList<EngineRecord> records = m_table->fetchForward(m_cache.back().key, 1, wanted);
        for (const EngineRecord& record : records)
            m_cache.push_back(record);
        if (records.size() < wanted) {
            learnRecordCount(cacheEnd());
            break;
        }
    }
}

void TDataSet::extendCacheBackward(qint64 from)
{
    while (m_cacheFirst > from) {
        const int wanted = int(std::min<qint64>(m_cacheFirst, std::max<qint64>(
                                                                  m_cacheFirst - from, PageSize)));
        const QList<EngineRecord> records = m_table->fetchBackward(m_cache.front().key, 1, wanted);
        for (const EngineRecord& record : records)
            m_cache.push_front(record);
        m_cacheFirst -= records.size();
        if (records.size() < wanted) {
            // Fewer records before the cache than its position says: another program deleted
            // some. Renumber so that positions stay those of the table as it is now.
            const qint64 shift = m_cacheFirst;
            m_cacheFirst = 0;
            if (m_position >= 0)
                m_position -= shift;
            break;
        }
    }
}

void TDataSet::reloadCache(qint64 first, int count)
{
    m_activeOverride = nullptr;
    const int wanted = std::max(count, PageSize);
    const QList<EngineRecord> records = fetchAtPosition(first, wanted);
    m_cache.assign(records.begin(), records.end());
    m_cacheFirst = first;
    if (records.size() < wanted && !m_recordCount && !records.isEmpty())
        learnRecordCount(cacheEnd());
}

QList<EngineRecord> TDataSet::fetchAtPosition(qint64 position, int count)
{
    // Walk from the nearest known point: the first record, an indexed anchor, or the last
    // record when the count is known.
    qint64 fromStart = position;
    std::optional<RecordAnchor> anchor =
        m_counter ? m_counter->anchorAtOrBefore(position) : std::nullopt;
    if (anchor && position - anchor->position < fromStart)
        fromStart = position - anchor->position;
    else
        anchor.reset();
    if (m_recordCount) {
        const qint64 end = std::min(position + count, *m_recordCount);
        const qint64 fromEnd = *m_recordCount - end;
        if (fromEnd < fromStart && end > position) {
            QList<EngineRecord> records =
                m_table->fetchBackward(std::nullopt, fromEnd, int(end - position));
            std::reverse(records.begin(), records.end());
            return records;
        }
    }
    if (anchor)
        return m_table->fetchForward(anchor->key, fromStart, count);
    return m_table->fetchForward(std::nullopt, position, count);
}

void TDataSet::trimCache(qint64 keepFirst, qint64 keepEnd)
{
    if (qint64(m_cache.size()) <= CacheLimit)
        return;
    // Drop from whichever side lies farther from the range in use.
    while (qint64(m_cache.size()) > CacheLimit && m_cacheFirst < keepFirst - PageSize) {
        m_cache.pop_front();
        ++m_cacheFirst;
    }
    while (qint64(m_cache.size()) > CacheLimit && cacheEnd() > keepEnd + PageSize)
        m_cache.pop_back();
}

TDataSet::ActiveRecordScope::ActiveRecordScope(TDataSet* dataSet, qint64 position)
    : m_dataSet(dataSet), m_previous(dataSet->m_activeOverride)
{
    if (const EngineRecord* record = dataSet->ResidentRecord(position))
        dataSet->m_activeOverride = record;
}

TDataSet::ActiveRecordScope::~ActiveRecordScope()
{
    m_dataSet->m_activeOverride = m_previous;
}
