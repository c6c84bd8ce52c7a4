#include "JetRecordStore.h"

#include "FrameReader.h"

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

void JetRecordStore::append(const char* encoded, qsizetype size)
{
    {
        std::lock_guard lock(m_mutex);
        // A block's bytes never move once written: a new block starts when one is full.
        if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < size) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(std::max(BlockSize, size));
        }
        QByteArray& block = m_blocks.back();
        m_records.push_back({quint32(m_blocks.size() - 1), quint32(block.size())});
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

qint64 JetRecordStore::waitForRecords(qint64 count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock,
                   [&] { return qint64(m_records.size()) >= count || m_state != State::Reading; });
    return qint64(m_records.size());
}

void JetRecordStore::waitForEnd(const std::atomic<bool>& cancel)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_state != State::Reading || cancel; });
}

void JetRecordStore::wakeAll()
{
    {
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
    const Location at = m_records.at(size_t(position));
    const QByteArray& block = m_blocks[at.block];
    // The bytes stay where they are while the record is decoded: raw data is not copied.
    const QByteArray encoded =
        QByteArray::fromRawData(block.constData() + at.offset, block.size() - at.offset);
    FrameReader in(encoded, "a stored record is cut short");
    EngineRecord record;
    record.key = position;
    const qsizetype columns = m_fields.size();
    record.values.reserve(columns);
    for (qsizetype i = 0; i < columns; ++i)
        record.values.append(in.value());
    return record;
}

qint64 JetRecordStore::bytesHeld() const
{
    std::lock_guard lock(m_mutex);
    qint64 bytes = qint64(m_records.capacity() * sizeof(Location));
    for (const QByteArray& block : m_blocks)
        bytes += block.capacity();
    return bytes;
}

} // namespace Vesk::Jet
