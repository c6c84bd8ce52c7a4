#include "PostgresEngine.h"

#include "Exception.h"
#include "PostgresConnection.h"
#include "PostgresHeapTable.h"
#include "PostgresKey.h"
#include "PostgresKeyedTable.h"

namespace Vesk {

PostgresEngine::PostgresEngine(const PostgresSettings& settings, EngineAccess access)
    : m_readOnly(access == EngineAccess::ReadOnly),
      m_connection(std::make_shared<PostgresConnection>(settings))
{
}

PostgresEngine::~PostgresEngine() = default;

std::unique_ptr<EngineTable> PostgresEngine::openTable(const QString& tableName)
{
    const QString doing = QStringLiteral("opening table \"%1\"").arg(tableName);
    const QByteArray name = tableName.toUtf8();
    const PostgresResult table =
        m_connection->exec(QStringLiteral("SELECT c.oid, c.relkind FROM pg_class c "
                                          "WHERE c.oid = to_regclass(quote_ident($1))"),
                           {name}, doing);
    if (table.rows() == 0)
        throw EDatabaseError(
            QStringLiteral("The %1 has no table \"%2\".").arg(m_connection->describe(), tableName));
    const QByteArray oid = table.text(0, 0);
    const QByteArray kind = table.text(0, 1);
    if (kind != "r" && kind != "p")
        throw EDatabaseError(QStringLiteral("\"%1\" on %2 is not a table; it cannot be opened as "
                                            "a table.")
                                 .arg(tableName, m_connection->describe()));

    const PostgresResult columns = m_connection->exec(
        QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 "
                       "AND NOT attisdropped ORDER BY attnum"),
        {oid}, doing);
    QStringList fields;
    for (int row = 0; row < columns.rows(); ++row)
        fields.append(QString::fromUtf8(columns.text(row, 0)));

    QString unsupported;
    std::optional<PostgresKey> key = PostgresKey::read(*m_connection, oid, doing, unsupported);
    if (!key) {
        // Without a key that orders the records as this program does, the table is shown
        // in storage order, which nothing can be deleted by.
        const QString reason =
            unsupported.isEmpty()
                ? QStringLiteral("The table \"%1\" on %2 has no primary key, so its records "
                                 "cannot be told apart safely: it is shown read-only.")
                      .arg(tableName, m_connection->describe())
                : QStringLiteral("The table \"%1\" on %2 has a primary key column (%3) of a type "
                                 "this program cannot order its records by: it is shown "
                                 "read-only.")
                      .arg(tableName, m_connection->describe(), unsupported);
        return std::make_unique<PostgresHeapTable>(m_connection, tableName, fields, reason);
    }
    return std::make_unique<PostgresKeyedTable>(m_connection, tableName, fields, std::move(*key),
                                                !m_readOnly);
}

QString PostgresEngine::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace Vesk
