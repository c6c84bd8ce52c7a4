/*
 * Holds the records a reader thread sends while other threads wait on them. setFields, append,
 * finish and fail change the store under one mutex, then wake every waiter, and each wait method
 * blocks until its condition holds or its cancel flag is set. Encoded values go into large blocks,
 * while m_records keeps each record's key, block and offset in arrival order; lowerBound bisects
 * them, so it needs keys that ascend. The state leaves Reading only once, and a later finish or
 * fail keeps the first outcome.
 */
#include "JetRecordStore.h"

#include "FrameReader.h"

#include <algorithm>

namespace Vesk::Jet {

void JetRecordStore::setFields(const QStringList& fields)
{
    {
        std::lock_guard lock(m_mutex);
        m_fields = fields;
        m_haveFields = true;
    }
    m_changed.notify_all();
}

void JetRecordStore::append(qint64 key, const char* encoded, qsizetype size)
{
    {
        std::lock_guard lock(m_mutex);
        // A block's bytes never move once written: a new block starts when one is full.
        if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < size) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(std::max(BlockSize, size));
        }
        QByteArray& block = m_blocks.back();
        m_records.push_back({key, quint32(m_blocks.size() - 1), quint32(block.size())});
        block.append(encoded, size);
    }
    m_changed.notify_all();
}

void JetRecordStore::finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Reading)
            m_state = State::Finished;
        // This is also set here so that waitForFields returns even when no field frame ever came.
        m_haveFields = true;
    }
    m_changed.notify_all();
}

void JetRecordStore::fail(const QString& reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Reading) {
            m_state = State::Failed;
            m_failure = reason;
        }
        m_haveFields = true;
    }
    m_changed.notify_all();
}

QStringList JetRecordStore::waitForFields()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_haveFields; });
    return m_fields;
}

void JetRecordStore::waitForFields(const std::atomic<bool>& cancel)
{
    std::unique_lock lock(m_mutex);
    // Unlike the other overload, this may return on cancel before any fields exist.
    m_changed.wait(lock, [&] { return m_haveFields || cancel; });
}

bool JetRecordStore::hasFields() const
{
    std::lock_guard lock(m_mutex);
    return m_haveFields;
}

qint64 JetRecordStore::waitForRecords(qint64 count)
{
    // The flag is never set, so this waits only for the count or the end of reading.
    const std::atomic<bool> never = false;
    return waitForRecords(count, never);
}

qint64 JetRecordStore::waitForRecords(qint64 count, const std::atomic<bool>& cancel)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return qint64(m_records.size()) >= count || m_state != State::Reading || cancel;
    });
    return qint64(m_records.size());
}

void JetRecordStore::waitForEnd(const std::atomic<bool>& cancel)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_state != State::Reading || cancel; });
}

bool JetRecordStore::waitForKeyAbove(qint64 key, const std::atomic<bool>& cancel)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return passedLocked(key) || cancel; });
    // After the reading ends, this is true only if a larger key exists. For example, a store whose
    // last key is 7 answers false for 7 and true for 6.
    return !m_records.empty() && m_records.back().key > key;
}

bool JetRecordStore::hasPassed(qint64 key) const
{
    std::lock_guard lock(m_mutex);
    return passedLocked(key);
}

bool JetRecordStore::passedLocked(qint64 key) const
{
    return m_state != State::Reading || (!m_records.empty() && m_records.back().key > key);
}

void JetRecordStore::wakeAll()
{
    {
        // Taking the lock first means a waiter that saw its predicate false is already waiting, so
        // this wake-up is not lost.
        std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
}

JetRecordStore::State JetRecordStore::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

QString JetRecordStore::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

qint64 JetRecordStore::size() const
{
    std::lock_guard lock(m_mutex);
    return qint64(m_records.size());
}

EngineRecord JetRecordStore::record(qint64 position) const
{
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range for a position past the end.
    const Location at = m_records.at(size_t(position));
    const QByteArray& block = m_blocks[at.block];
    // The bytes stay where they are while the record is decoded: raw data is not copied.
    const QByteArray encoded =
        QByteArray::fromRawData(block.constData() + at.offset, block.size() - at.offset);
    // The view runs to the block's end, and the column count taken from m_fields decides how many
    // values are decoded.
    FrameReader in(encoded, "a stored record is cut short");
    EngineRecord record;
    record.key = at.key;
    const qsizetype columns = m_fields.size();
    record.values.reserve(columns);
    for (qsizetype i = 0; i < columns; ++i)
        record.values.append(in.value());
    return record;
}

qint64 JetRecordStore::keyAt(qint64 position) const
{
    std::lock_guard lock(m_mutex);
    return m_records.at(size_t(position)).key;
}

qint64 JetRecordStore::lowerBound(qint64 key) const
{
    std::lock_guard lock(m_mutex);
    const auto found =
        std::lower_bound(m_records.begin(), m_records.end(), key,
                         [](const Location& record, qint64 wanted) { return record.key < wanted; });
    // This is the index of the first key that is at least key, or size() when there is none.
    return qint64(found - m_records.begin());
}

std::optional<qint64> JetRecordStore::lastKey() const
{
    std::lock_guard lock(m_mutex);
    if (m_records.empty())
        return std::nullopt;
    return m_records.back().key;
}

qint64 JetRecordStore::bytesHeld() const
{
    std::lock_guard lock(m_mutex);
    // Reserved capacity is counted, so this measures the memory taken rather than the bytes
    // stored.
    qint64 bytes = qint64(m_records.capacity() * sizeof(Location));
    for (const QByteArray& block : m_blocks)
        bytes += block.capacity();
    return bytes;
}

} // namespace Vesk::Jet
