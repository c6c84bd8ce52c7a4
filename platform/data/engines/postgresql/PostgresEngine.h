#pragma once

#include "VeskDataExport.h"

#include "DataEngine.h"
#include "PostgresSettings.h"

namespace Vesk {

class PostgresConnection;

// A table on a PostgreSQL server, reached through libpq. Records are keyed and ordered by the
// table's primary key, of any number of columns (a table without a primary key, or with one of
// a type whose order this program cannot follow, is shown read-only, in storage order); pages
// are read by key, never by offsets over the whole table, and the exact count runs on a
// connection of its own.
class VESK_DATA_EXPORT PostgresEngine : public DataEngine
{
public:
    // Connects; throws EDatabaseError with libpq's reason.
    PostgresEngine(const PostgresSettings& settings, EngineAccess access);
    ~PostgresEngine() override;

    QString engineName() const override { return QStringLiteral("PostgreSQL"); }
    bool isReadOnly() const override { return m_readOnly; }
    std::unique_ptr<EngineTable> openTable(const QString& tableName) override;

private:
    bool m_readOnly;
    std::shared_ptr<PostgresConnection> m_connection;
};

} // namespace Vesk
