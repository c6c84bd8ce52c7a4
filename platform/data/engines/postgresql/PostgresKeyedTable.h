#pragma once

#include "DataEngine.h"
#include "PostgresKey.h"

#include <memory>

namespace Vesk {

class PostgresConnection;

// A table on a PostgreSQL server with a primary key: keyed, ordered and paged by it, whatever
// its type and number of columns (see PostgresKey). Pages are read by key, never by offsets
// over the whole table; deletes are one transaction.
class PostgresKeyedTable : public EngineTable
{
public:
    PostgresKeyedTable(std::shared_ptr<PostgresConnection> connection, const QString& name,
                       const QStringList& fields, PostgresKey key, bool canModify);

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return m_canModify; }

    QList<EngineRecord> fetchForward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                     int count) override;
    QList<EngineRecord> fetchBackward(const std::optional<EngineKey>& fromKey, qint64 skip,
                                      int count) override;
    std::optional<EngineRecord> fetchKey(const EngineKey& key) override;
    std::optional<KeySpan> keySpan() override;
    qint64 countKeys(const std::optional<EngineKey>& fromKey, const EngineKey& toKey) override;
    QList<EngineKey> deleteKeys(const QList<EngineKey>& keys) override;
    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records, std::optional<qint64>,
                                const std::atomic<bool>& cancel) override;
    void interrupt() override;
    std::unique_ptr<EngineTableScanner> openScanner() override;

private:
    QList<EngineRecord> fetch(const QString& comparison, bool descending,
                              const std::optional<EngineKey>& fromKey, qint64 skip, int count);
    EngineRecord record(const PostgresResult& result, int row) const;
    std::optional<EngineKey> endKey(bool last);
    QList<EngineKey> deleteSingles(const QList<EngineKey>& keys, const QString& doing);
    void checkModifiable() const;
    void rollback();
    QString reading() const;
    QString select() const;

    std::shared_ptr<PostgresConnection> m_connection;
    QString m_name;
    QString m_table;
    QStringList m_fields;
    PostgresKey m_key;
    bool m_canModify;
};

} // namespace Vesk
