#include "JetTable.h"

#include "Exception.h"

#include <algorithm>
#include <limits>

namespace Vesk::Jet {

namespace {

// Counts and indexes the table on the record counter's thread: the count is known once the
// reading has ended; the keys are the positions.
class JetScanner : public EngineTableScanner
{
public:
    explicit JetScanner(std::shared_ptr<JetRecordStore> store) : m_store(std::move(store)) {}

    qint64 count() override
    {
        m_store->waitForEnd(m_interrupted);
        if (m_interrupted)
            throw EDatabaseError(QStringLiteral("The count was stopped."));
        return m_store->size();
    }

    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        const qint64 step = std::max<qint64>(every, 1);
        const qint64 size = m_store->size();
        for (qint64 position = 0; position < size; position += step) {
            if (cancel || m_interrupted || !visit(position, position))
                return;
        }
    }

    void interrupt() override
    {
        m_interrupted = true;
        m_store->wakeAll();
    }

private:
    std::shared_ptr<JetRecordStore> m_store;
    std::atomic<bool> m_interrupted = false;
};

} // namespace

JetTable::JetTable(const QString& path, const QString& name, quint32 definitionPage,
                   const QStringList& readerOptions)
    : m_path(path), m_name(name), m_store(std::make_shared<JetRecordStore>())
{
    m_reader = std::make_unique<JetReaderProcess>(path, definitionPage, name, QStringList(),
                                                  m_store, readerOptions);
    m_fields = m_store->waitForFields();
    if (m_store->state() == JetRecordStore::State::Failed && m_store->size() == 0)
        throw EDatabaseError(failureMessage(m_path, m_name, m_store->failure(), 0));
}

JetTable::~JetTable() = default;

QString JetTable::failureMessage(const QString& path, const QString& name, const QString& reason,
                                 qint64 recordsRead)
{
    QString message = QStringLiteral("Cannot read table \"%2\" of the Access database \"%1\": %3.")
                          .arg(path, name, reason);
    if (recordsRead > 0)
        message += QStringLiteral(" Only its first %1 records can be shown.").arg(recordsRead);
    return message;
}

qint64 JetTable::recordsUpTo(qint64 wanted)
{
    const qint64 there = m_store->waitForRecords(wanted);
    if (there < wanted && !m_failureReported && m_store->state() == JetRecordStore::State::Failed) {
        m_failureReported = true;
        throw EDatabaseError(failureMessage(m_path, m_name, m_store->failure(), there));
    }
    return std::min(there, wanted);
}

QList<EngineRecord> JetTable::fetchForward(std::optional<qint64> fromKey, qint64 skip, int count)
{
    // Keys are positions, so the first key at least fromKey is fromKey itself.
    const qint64 first = std::max<qint64>(fromKey.value_or(0), 0) + std::max<qint64>(skip, 0);
    QList<EngineRecord> records;
    if (count <= 0)
        return records;
    const qint64 end = recordsUpTo(first + count);
    for (qint64 i = first; i < end; ++i)
        records.append(m_store->record(i));
    return records;
}

QList<EngineRecord> JetTable::fetchBackward(std::optional<qint64> fromKey, qint64 skip, int count)
{
    const qint64 size = recordsUpTo(fromKey ? std::max<qint64>(*fromKey + 1, 0)
                                            : std::numeric_limits<qint64>::max());
    const qint64 last = fromKey ? std::min<qint64>(*fromKey, size - 1) : size - 1;
    QList<EngineRecord> records;
    skip = std::max<qint64>(skip, 0);
    if (count <= 0 || last < 0 || skip > last)
        return records;
    const qint64 start = last - skip;
    const qint64 end = std::max<qint64>(-1, start - count);
    for (qint64 i = start; i > end; --i)
        records.append(m_store->record(i));
    return records;
}

std::optional<EngineRecord> JetTable::fetchKey(qint64 key)
{
    if (key < 0 || recordsUpTo(key + 1) <= key)
        return std::nullopt;
    return m_store->record(key);
}

qint64 JetTable::countKeys(std::optional<qint64> fromKey, qint64 toKey)
{
    const qint64 from = std::max<qint64>(fromKey.value_or(0), 0);
    const qint64 to = recordsUpTo(std::max<qint64>(toKey, 0));
    return std::max<qint64>(0, to - from);
}

QList<qint64> JetTable::deleteKeys(const QList<qint64>&)
{
    throw EDatabaseError(
        QStringLiteral("The Access database \"%1\" is read-only: this program reads Access "
                       "files but never changes them; nothing was deleted from table \"%2\".")
            .arg(m_path, m_name));
}

std::unique_ptr<EngineTableScanner> JetTable::openScanner()
{
    return std::make_unique<JetScanner>(m_store);
}

} // namespace Vesk::Jet
