#pragma once

#include "DataEngine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace Vesk::Jet {

// The records of a table as the reader sends them, kept in the reader's compact encoding (a
// few bytes a value) rather than as variants, and decoded when asked for. Each record comes with
// its key, where it lies in the file, and keys ascend. One thread appends while others read:
// readers wait for the records they need until they arrive, the reading ends, or they give up.
class JetRecordStore
{
public:
    // How the reading ended.
    enum class State
    {
        Reading,
        Finished,
        Failed
    };

    // Called by the reading thread.
    void setFields(const QStringList& fields);
    void append(qint64 key, const char* encoded, qsizetype size);
    void finish();
    void fail(const QString& reason);

    // Waits until the field names are known or the reading has ended.
    QStringList waitForFields();
    void waitForFields(const std::atomic<bool>& cancel);
    bool hasFields() const;
    // Waits until at least `count` records are there or the reading has ended; returns the
    // number of records there are then.
    qint64 waitForRecords(qint64 count);
    qint64 waitForRecords(qint64 count, const std::atomic<bool>& cancel);
    // Waits until the reading has ended, or until `cancel` is set.
    void waitForEnd(const std::atomic<bool>& cancel);
    // Waits until a record with a key above `key` is there, the reading has ended, or `cancel`
    // is set; returns whether one is there.
    bool waitForKeyAbove(qint64 key, const std::atomic<bool>& cancel);
    // True when a record with a key above `key` is there or the reading has ended: what is
    // there up to `key` is then all there will be.
    bool hasPassed(qint64 key) const;
    // Wakes every waiter, e.g. because a cancel flag was set.
    void wakeAll();

    State state() const;
    // Why the reading failed, once it has.
    QString failure() const;
    qint64 size() const;
    // The record at `position`, which must be below size().
    EngineRecord record(qint64 position) const;
    qint64 keyAt(qint64 position) const;
    // The position of the first record whose key is at least `key` (size() when none is).
    qint64 lowerBound(qint64 key) const;
    // The key of the last record there, if any.
    std::optional<qint64> lastKey() const;
    // Bytes held, for the benchmark's account of memory.
    qint64 bytesHeld() const;

private:
    static constexpr qsizetype BlockSize = 1 << 20;

    struct Location
    {
        qint64 key;
        quint32 block;
        quint32 offset;
    };

    bool passedLocked(qint64 key) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_haveFields = false;
    QStringList m_fields;
    std::vector<QByteArray> m_blocks;
    std::vector<Location> m_records;
    State m_state = State::Reading;
    QString m_failure;
};

} // namespace Vesk::Jet
