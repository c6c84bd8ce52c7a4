/*
 * Binds a dataset to one named table of a TADOConnection. The table registers itself with its
 * connection, which keeps a list of the datasets open on it. Opening checks the connection and the
 * name, connects the connection, and asks its engine for the table.
 */
#include "TADOTable.h"

#include "DataEngine.h"
#include "Exception.h"
#include "TADOConnection.h"

namespace Vesk {

TADOTable::TADOTable(QObject* owner) : TDataSet(owner) {}

TADOTable::~TADOTable()
{
    // Closes before leaving the connection, so the table is never open without being registered.
    Close();
    if (m_connection)
        m_connection->removeDataSet(this);
}

void TADOTable::SetConnection(TADOConnection* connection)
{
    if (connection == m_connection)
        return;
    // An open table read from the old connection's engine, so it is closed before switching.
    Close();
    if (m_connection)
        m_connection->removeDataSet(this);
    m_connection = connection;
    if (m_connection)
        m_connection->addDataSet(this);
}

void TADOTable::SetTableName(const QString& tableName)
{
    if (Active())
        throw EDatabaseError(
            QStringLiteral("Cannot change the table name of an open table; close it first."));
    m_tableName = tableName;
}

std::unique_ptr<EngineTable> TADOTable::OpenEngineTable()
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("%1: no connection.").arg(DataSetName()));
    if (m_tableName.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: no table name.").arg(DataSetName()));
    // Connects a closed connection first; if that throws, the table stays closed.
    m_connection->Open();
    return m_connection->Engine()->openFollowedTable(m_tableName);
}

QString TADOTable::DataSetName() const
{
    // Example: an unnamed object over Orders is called table "Orders" in messages.
    return objectName().isEmpty() ? QStringLiteral("table \"%1\"").arg(m_tableName) : objectName();
}

} // namespace Vesk
