#pragma once

#include "DataEngine.h"
#include "JetReaderProcess.h"
#include "JetRecordStore.h"

#include <functional>
#include <memory>
#include <vector>

namespace Vesk::Jet {

class JetFile;

// A table of an Access file, read by a helper program while it is in use: its records are the
// table's rows in their stored order, keyed by where they lie in the file (page and row), so
// that a key never changes while the table is read. A fetch waits only for the records it asks
// for; the count, for the end of the reading. The end of the table is asked for before the
// reading gets there (Ctrl+End): a second helper reads the table's last pages, so that the last
// records are there at once, unless a page on the way fails the reader's checks (the records
// after it could not be numbered). A wait that is not over at once runs as long work, which the
// user can cancel (EAbort). When the reading fails partway (a damaged page, a helper that hangs),
// the records read before stay readable, and the first fetch that reaches past them reports
// the failure, naming the file and the table.
class JetTable : public EngineTable
{
public:
    // The path is the file system's bytes; `readerOptions` go to the helper program (see
    // vesk-jet-reader).
    JetTable(const QByteArray& nativePath, const QString& name, quint32 definitionPage,
             const QStringList& readerOptions = {});
    ~JetTable() override;

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return false; }
    QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip,
                                     int count) override;
    QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                      int count) override;
    std::optional<EngineRecord> fetchKey(qint64 key) override;
    qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) override;
    QList<qint64> deleteKeys(const QList<qint64>& keys) override;
    std::unique_ptr<EngineTableScanner> openScanner() override;

    // The message of a failed reading.
    static QString failureMessage(const QString& path, const QString& name, const QString& reason,
                                  qint64 recordsRead);

    // Records the last pages are read for when the end is asked for early.
    static constexpr qint64 TailRecords = 2048;

private:
    // Waits until `done` holds, through `wait`, which must return once `cancel` is set after
    // `store` was woken. Throws EAbort when the user cancels.
    void waitUntil(JetRecordStore& store, const std::function<bool()>& done,
                   const std::function<void(const std::atomic<bool>& cancel)>& wait);
    // Waits until `store` holds a record with a key above `key`, or its reading has ended.
    // Reports a failure of the main reading the first time a fetch reaches past its end.
    void awaitPassing(JetRecordStore& store, qint64 key);
    // The store that holds the records from `key` on: the main one, unless the end is being
    // read separately and the main reading has not got to `key` yet.
    JetRecordStore& storeFrom(qint64 key);
    bool tailServes(qint64 key) const;
    // Starts reading the last pages, unless the main reading is about as near to them or a
    // page on the way there is damaged.
    void readTheEnd();
    // Whether the table's pages from pages[from] on pass the reader's checks.
    bool pagesLookSound(const JetFile& file, const std::vector<quint32>& pages, qint64 from);

    QByteArray m_nativePath;
    // The path as messages show it.
    QString m_path;
    QString m_name;
    quint32 m_definitionPage;
    QStringList m_readerOptions;
    std::shared_ptr<JetRecordStore> m_store;
    std::unique_ptr<JetReaderProcess> m_reader;
    // The reading of the last pages, from the key m_tailFirstKey on.
    std::shared_ptr<JetRecordStore> m_tail;
    std::unique_ptr<JetReaderProcess> m_tailReader;
    qint64 m_tailFirstKey = 0;
    bool m_tailTried = false;
    QStringList m_fields;
    bool m_failureReported = false;
};

} // namespace Vesk::Jet
