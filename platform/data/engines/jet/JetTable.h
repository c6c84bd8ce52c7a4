#pragma once

#include "DataEngine.h"
#include "JetReaderProcess.h"
#include "JetRecordStore.h"

#include <memory>

namespace Vesk::Jet {

// A table of an Access file, read by a helper program while it is in use: its records are the
// table's rows in their stored order, keyed by their zero-based position in that order. A
// fetch waits only for the records it asks for; the count, for the end of the reading. When the
// reading fails partway (a damaged page), the records read before stay readable, and the first
// fetch that reaches past them reports the failure, naming the file and the table.
class JetTable : public EngineTable
{
public:
    // `readerOptions` go to the helper program (see vesk-jet-reader).
    JetTable(const QString& path, const QString& name, quint32 definitionPage,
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

private:
    // The number of records there are up to `wanted`, waiting for them as long as they are
    // being read. Reports a failed reading the first time a fetch reaches past its end.
    qint64 recordsUpTo(qint64 wanted);

    QString m_path;
    QString m_name;
    std::shared_ptr<JetRecordStore> m_store;
    std::unique_ptr<JetReaderProcess> m_reader;
    QStringList m_fields;
    bool m_failureReported = false;
};

} // namespace Vesk::Jet
