#pragma once

#include "DataEngine.h"
#include "PostgresTableChanges.h"

#include <memory>

namespace Vesk {

class PostgresConnection;

// A table on a PostgreSQL server that has no primary key (or one this program cannot order by),
// shown read-only. Its records are
// keyed by where they are stored (ctid: block and line, as block * 65536 + line), which
// orders them but may change when the server moves a row, so nothing is ever deleted by it.
// Pages are read in windows of blocks, so that no read sorts the whole table.
class PostgresHeapTable : public EngineTable
{
public:
    // readOnlyReason says why the table is not keyed by its primary key; layout is the digest
    // of the table as it was opened (PostgresLayout).
    PostgresHeapTable(std::shared_ptr<PostgresConnection> connection, const QString& name,
                      const QStringList& fields, QByteArray layout, const QString& readOnlyReason);

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return false; }
    QString readOnlyReason() const override;

    QList<EngineRecord> fetchForward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                     int count) override;
    QList<EngineRecord> fetchBackward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                      int count) override;
    std::optional<EngineRecord> fetchKey(const EngineKey& key) override;
    qint64 countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey) override;
    QList<EngineKey> deleteKeys(const QList<EngineKey>& keys) override;
    std::optional<qint64> changeCounter() override;
    bool tracksChanges() const override { return true; }
    bool layoutChanged() override;
    std::unique_ptr<EngineTableScanner> openScanner() override;

    // The key of a ctid's text "(block,line)", and the ctid text of a key.
    static qint64 keyOfTid(const QByteArray& tid);
    static QByteArray tidOfKey(qint64 key);

private:
    qint64 blockCount();
    QString reading() const;

    std::shared_ptr<PostgresConnection> m_connection;
    QString m_name;
    QString m_table;
    QStringList m_fields;
    QByteArray m_layout;
    QString m_readOnlyReason;
    PostgresTableChanges m_changes;
};

} // namespace Vesk
