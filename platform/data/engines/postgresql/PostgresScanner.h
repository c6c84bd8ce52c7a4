#pragma once

#include "DataEngine.h"
#include "PostgresConnection.h"

namespace Vesk {

// Counts and indexes the keys of a PostgreSQL table on a connection of its own, made on the
// scanner's thread at its first statement, so that the user never waits for it.
class PostgresScanner : public EngineTableScanner
{
public:
    // How long the count may run on the server.
    static constexpr int CountTimeoutSeconds = 30 * 60;

    // `table` and `key` are quoted identifiers.
    PostgresScanner(const PostgresSettings& settings, const QString& table, const QString& key);

    qint64 count() override;
    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override;
    qint64 countRange(qint64 first, qint64 last) override;
    void interrupt() override { m_connection.cancel(); }

private:
    PostgresConnection m_connection;
    QString m_table;
    QString m_key;
};

} // namespace Vesk
