/*
 * Serves an Access table's records to the data engine while a helper process is still reading them
 * into a JetRecordStore. Each fetch picks a store through storeFrom, waits through awaitPassing
 * until the records it needs are there, then reads them by position. A request for the end can
 * start a second reader on the last pages. Its store (m_tail) then answers keys from
 * m_tailFirstKey on, until the main reading reaches them. Waits that do not end at once run as
 * cancellable long work. JetScanner counts and samples keys from the main store.
 */
#include "JetTable.h"

#include "Exception.h"
#include "JetFile.h"
#include "LongWork.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace Vesk::Jet {

namespace {

// This key means "no upper bound" in fetchBackward, which handles it apart, so that key + 1 never
// overflows.
constexpr qint64 NoKey = std::numeric_limits<qint64>::max();

// Counts and indexes the table on the record counter's thread: the count is known once the
// reading has ended.
class JetScanner : public EngineTableScanner
{
public:
    explicit JetScanner(std::shared_ptr<JetRecordStore> store) : m_store(std::move(store)) {}

    qint64 count() override
    {
        // The count is final only once the reading has ended. interrupt() sets the flag and wakes
        // this wait.
        m_store->waitForEnd(m_interrupted);
        if (m_interrupted)
            throw EDatabaseError(QStringLiteral("The count was stopped."));
        return m_store->size();
    }

    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        // Positions are sampled without waiting, from what is stored at the call. With every = 100
        // and 250 records, positions 0, 100 and 200 are visited. A step of at least 1 keeps a zero
        // or negative `every` from looping forever.
        const qint64 step = std::max<qint64>(every, 1);
        const qint64 size = m_store->size();
        for (qint64 position = 0; position < size; position += step) {
            if (cancel || m_interrupted || !visit(position, m_store->keyAt(position)))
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

JetTable::JetTable(const QByteArray& nativePath, const QString& name, quint32 definitionPage,
                   const QStringList& readerOptions)
    : m_nativePath(nativePath), m_path(QFile::decodeName(nativePath)), m_name(name),
      m_definitionPage(definitionPage), m_readerOptions(readerOptions),
      m_store(std::make_shared<JetRecordStore>())
{
    // The empty list asks the reader for every column.
    m_reader = std::make_unique<JetReaderProcess>(nativePath, definitionPage, name, QStringList(),
                                                  m_store, readerOptions);
    waitUntil(
        *m_store, [&] { return m_store->hasFields(); },
        [&](const std::atomic<bool>& cancel) { m_store->waitForFields(cancel); });
    // waitUntil has returned, so the field names are known, or the reading has ended and this
    // returns at once.
    m_fields = m_store->waitForFields();
    // A failure is thrown here only when nothing was read. Otherwise the records read so far stay
    // readable, and awaitPassing reports the failure later.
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

void JetTable::waitUntil(JetRecordStore& store, const std::function<bool()>& done,
                         const std::function<void(const std::atomic<bool>&)>& wait)
{
    // When the condition already holds, no long work is shown.
    if (done())
        return;
    std::atomic<bool> cancel = false;
    RunLongWork(
        QStringLiteral("Reading table \"%1\"…").arg(m_name), [&] { wait(cancel); },
        [&] {
            cancel = true;
            store.wakeAll();
        },
        LongWorkKind::Reading);
    // When the user cancels but the condition came true meanwhile, the result is used and nothing
    // is thrown.
    if (cancel && !done())
        throw EAbort(QStringLiteral("Reading table \"%1\" was cancelled.").arg(m_name));
}

void JetTable::awaitPassing(JetRecordStore& store, qint64 key)
{
    waitUntil(
        store, [&] { return store.hasPassed(key); },
        [&](const std::atomic<bool>& cancel) { store.waitForKeyAbove(key, cancel); });
    // Only a failure of the main store is reported, and only once. After that, fetches get what is
    // there.
    if (&store != m_store.get() || store.state() != JetRecordStore::State::Failed ||
        m_failureReported)
        return;
    // A fetch reaches past what a failed reading read: said once, then what is there is shown.
    const std::optional<qint64> last = store.lastKey();
    // A failed reading whose last key is 70000 throws for a wait on key 70000 or higher. A wait on
    // key 65540 returns, because a record above it is there.
    if (!last || *last <= key) {
        m_failureReported = true;
        throw EDatabaseError(failureMessage(m_path, m_name, store.failure(), store.size()));
    }
}

bool JetTable::tailServes(qint64 key) const
{
    // The tail answers only while the main reading is still going and has not yet passed `key`.
    // After that the main store holds the records too, and it is used.
    return m_tail && key >= m_tailFirstKey && m_tail->state() != JetRecordStore::State::Failed &&
           m_store->state() == JetRecordStore::State::Reading && !m_store->hasPassed(key);
}

JetRecordStore& JetTable::storeFrom(qint64 key)
{
    return tailServes(key) ? *m_tail : *m_store;
}

bool JetTable::pagesLookSound(const JetFile& file, const std::vector<quint32>& pages, qint64 from)
{
    // The records after a damaged page cannot be numbered: the end is then reached by the
    // main reading, which reports the damage when it gets there.
    std::atomic<bool> cancel = false;
    bool sound = true;
    RunLongWork(
        QStringLiteral("Reading table \"%1\"…").arg(m_name),
        [&] {
            try {
                // The check stops at the first page that fails.
                for (size_t i = size_t(from); sound && !cancel && i < pages.size(); ++i)
                    sound = file.isSoundIfDataPageOf(pages[i], m_definitionPage);
            } catch (const Damage&) {
                sound = false;
            }
        },
        [&] { cancel = true; }, LongWorkKind::Reading);
    if (cancel)
        throw EAbort(QStringLiteral("Reading table \"%1\" was cancelled.").arg(m_name));
    return sound;
}

void JetTable::readTheEnd()
{
    // The tail is tried at most once per table, and not at all once the main reading has ended.
    if (m_tailTried || m_store->state() != JetRecordStore::State::Reading)
        return;
    m_tailTried = true;
    std::vector<quint32> pages;
    std::optional<JetFile> file;
    try {
        file.emplace(m_nativePath);
        if (const auto found = file->tablePages(m_definitionPage, "the table"))
            pages = *found;
    } catch (const Damage&) {
        // The main reading comes across the same fault and reports it.
        return;
    } catch (const Encrypted&) {
        return;
    }
    if (pages.empty())
        return;
    // Sorting puts page numbers in key order, as forEachRow's keys are ordered.
    std::sort(pages.begin(), pages.end());
    // As many of the last pages as hold about TailRecords records, going by the pages read so
    // far.
    const std::optional<qint64> last = m_store->lastKey();
    // Example: 10,000 records read from 40 pages give 250 per page, so 2048 records need ceil(2048
    // / 250) = 9 pages. Of 200 pages, the tail starts at pages[191].
    const qint64 pagesRead =
        last ? std::upper_bound(pages.begin(), pages.end(), quint32(*last >> 16)) - pages.begin()
             : 0;
    const qint64 perPage = pagesRead > 0 ? std::max<qint64>(1, m_store->size() / pagesRead) : 1;
    const qint64 tailPages =
        std::clamp<qint64>((TailRecords + perPage - 1) / perPage, 1, qint64(pages.size()));
    const quint32 first = pages[pages.size() - size_t(tailPages)];
    if (qint64(pages.size()) - pagesRead <= tailPages)
        return; // The main reading is about as near.
    // The check starts at the page the main reading is on, because everything from there to the
    // tail must be numberable.
    if (!pagesLookSound(*file, pages, std::max<qint64>(pagesRead - 1, 0)))
        return;
    m_tailFirstKey = qint64(first) << 16;
    m_tail = std::make_shared<JetRecordStore>();
    m_tailReader = std::make_unique<JetReaderProcess>(
        m_nativePath, m_definitionPage, m_name, QStringList(), m_tail,
        m_readerOptions + QStringList{QStringLiteral("--from-page"), QString::number(first)});
}

QList<EngineRecord> JetTable::fetchForward(std::optional<qint64> fromKey, qint64 skip, int count)
{
    QList<EngineRecord> records;
    if (count <= 0)
        return records;
    skip = std::max<qint64>(skip, 0);
    // Keys are never negative.
    qint64 key = std::max<qint64>(fromKey.value_or(0), 0);
    while (records.size() < count) {
        JetRecordStore& store = storeFrom(key);
        // This waits until a record with a key of at least `key` is there, or the reading has
        // ended.
        awaitPassing(store, key - 1);
        qint64 at = store.lowerBound(key);
        const qint64 size = store.size();
        if (at >= size)
            break;
        // The skip is spent across stores. If it uses up all of this store's records from `at` on,
        // the search goes on past its last key.
        const qint64 skipped = std::min(skip, size - at);
        at += skipped;
        skip -= skipped;
        if (at >= size) {
            key = store.keyAt(size - 1) + 1;
            continue;
        }
        for (; at < size && records.size() < count; ++at)
            records.append(store.record(at));
        // `records` cannot be empty here, since at < size and fewer than `count` records were
        // held. The next pass looks for keys after the last one taken, which may have arrived
        // meanwhile.
        key = records.last().key + 1;
    }
    return records;
}

QList<EngineRecord> JetTable::fetchBackward(std::optional<qint64> fromKey, qint64 skip, int count)
{
    QList<EngineRecord> records;
    if (count <= 0 || (fromKey && *fromKey < 0))
        return records;
    // A backward fetch with no key asks for the table's end, so the tail reader may be started for
    // it.
    if (!fromKey)
        readTheEnd();
    skip = std::max<qint64>(skip, 0);
    // The records with keys up to `key` are wanted, the greatest first.
    qint64 key = fromKey.value_or(NoKey);
    while (records.size() < count) {
        JetRecordStore& store = storeFrom(key);
        const bool fromTail = &store == m_tail.get();
        awaitPassing(store, key);
        // The tail holds only the records from its first page on.
        const qint64 floor = fromTail ? store.lowerBound(m_tailFirstKey) : 0;
        // lowerBound(key + 1) is the number of records with keys up to `key`.
        qint64 end = key == NoKey ? store.size() : store.lowerBound(key + 1);
        const qint64 skipped = std::min(skip, std::max<qint64>(end - floor, 0));
        end -= skipped;
        skip -= skipped;
        for (qint64 at = end - 1; at >= floor && records.size() < count; --at)
            records.append(store.record(at));
        if (!fromTail)
            break;
        // On to the records before the tail's, which only the main reading reads.
        key = m_tailFirstKey - 1;
    }
    return records;
}

std::optional<EngineRecord> JetTable::fetchKey(qint64 key)
{
    if (key < 0)
        return std::nullopt;
    JetRecordStore& store = storeFrom(key);
    awaitPassing(store, key);
    const qint64 at = store.lowerBound(key);
    // Only an exact key match counts; a record at a higher key means this key holds no record.
    if (at < store.size() && store.keyAt(at) == key)
        return store.record(at);
    return std::nullopt;
}

qint64 JetTable::countKeys(std::optional<qint64> fromKey, qint64 toKey)
{
    // Keys are never negative, so no key lies below 0.
    if (toKey <= 0)
        return 0;
    // Counts the keys in [fromKey, toKey) in the main store, after waiting until it has passed
    // toKey − 1.
    awaitPassing(*m_store, toKey - 1);
    const qint64 from = fromKey ? m_store->lowerBound(*fromKey) : 0;
    return std::max<qint64>(0, m_store->lowerBound(toKey) - from);
}

QList<qint64> JetTable::deleteKeys(const QList<qint64>&)
{
    // The table always refuses deletion: canModify() returns false.
    throw EDatabaseError(
        QStringLiteral("The Access database \"%1\" is read-only: this program reads Access "
                       "files but never changes them; nothing was deleted from table \"%2\".")
            .arg(m_path, m_name));
}

std::unique_ptr<EngineTableScanner> JetTable::openScanner()
{
    // The scanner shares the main store only, never the tail.
    return std::make_unique<JetScanner>(m_store);
}

} // namespace Vesk::Jet
