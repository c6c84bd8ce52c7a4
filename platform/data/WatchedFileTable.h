#pragma once

#include "DataEngine.h"

namespace Vesk {

// Gives a table of an engine that cannot tell whether its file changed (a read-only reader
// that loads a table when it opens) a change counter: the file's modification time, size and
// inode. When they change, the table is opened again from the file at its next read, so that
// a refresh shows what the file holds now; a file rewritten with other columns in the table
// says so through layoutChanged.
class WatchedFileTable : public EngineTable
{
public:
    WatchedFileTable(DataEngine* engine, QString tableName, QByteArray nativePath,
                     std::unique_ptr<EngineTable> table);

    QStringList fieldNames() const override { return m_table->fieldNames(); }
    bool canModify() const override { return m_table->canModify(); }
    QString readOnlyReason() const override { return m_table->readOnlyReason(); }
    QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip,
                                     int count) override;
    QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                      int count) override;
    std::optional<EngineRecord> fetchKey(qint64 key) override;
    std::optional<KeySpan> keySpan() override { return current().keySpan(); }
    qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) override;
    QList<qint64> deleteKeys(const QList<qint64>& keys) override;
    std::unique_ptr<EngineTableScanner> openScanner() override;
    void interrupt() override { m_table->interrupt(); }
    std::optional<qint64> changeCounter() override;
    bool tracksChanges() const override { return true; }
    bool layoutChanged() override;

    // The file's modification time, size and inode in one number; null when it cannot be read.
    static std::optional<qint64> fileStamp(const QByteArray& nativePath);

private:
    EngineTable& current();

    DataEngine* m_engine;
    QString m_name;
    QByteArray m_nativePath;
    std::unique_ptr<EngineTable> m_table;
    // The fields of the table as first read, which the dataset made its fields from.
    QStringList m_openedFields;
    std::optional<qint64> m_stamp;
    bool m_stale = false;
};

} // namespace Vesk
