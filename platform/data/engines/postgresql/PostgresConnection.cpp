#include "PostgresConnection.h"

#include "Exception.h"

#include <libpq-fe.h>

#include <vector>

namespace Vesk {

PostgresResult::~PostgresResult()
{
    PQclear(m_result);
}

int PostgresResult::rows() const
{
    return PQntuples(m_result);
}

int PostgresResult::columns() const
{
    return PQnfields(m_result);
}

bool PostgresResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

QByteArray PostgresResult::text(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

bool PostgresResult::succeeded() const
{
    const ExecStatusType status = PQresultStatus(m_result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

QString PostgresResult::error() const
{
    return QString::fromUtf8(PQresultErrorMessage(m_result)).trimmed();
}

QByteArray PostgresResult::errorCode() const
{
    return QByteArray(PQresultErrorField(m_result, PG_DIAG_SQLSTATE));
}

unsigned int PostgresResult::type(int column) const
{
    return PQftype(m_result, column);
}

PostgresConnection::PostgresConnection(const PostgresSettings& settings, When when)
    : m_settings(settings), m_description(settings.describe())
{
    if (when == When::Now)
        connect();
}

PostgresConnection::~PostgresConnection()
{
    {
        std::lock_guard lock(m_cancelMutex);
        PQfreeCancel(m_cancel);
        m_cancel = nullptr;
    }
    PQfinish(m_conn);
}

void PostgresConnection::connect()
{
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    bool encodingGiven = false;
    for (const PostgresSettings::Setting& setting : m_settings.settings()) {
        keywords.push_back(setting.first.constData());
        values.push_back(setting.second.constData());
        encodingGiven = encodingGiven || setting.first == "client_encoding";
    }
    if (!encodingGiven) {
        keywords.push_back("client_encoding");
        values.push_back("UTF8");
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is only a name, never read as settings of its own.
    pg_conn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString reason = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        throw EDatabaseError(QStringLiteral("Cannot connect to %1: %2").arg(m_description, reason));
    }
    m_conn = conn;
    m_settings.forgetSecrets();
    takeCancelHandle();
}

void PostgresConnection::takeCancelHandle()
{
    std::lock_guard lock(m_cancelMutex);
    PQfreeCancel(m_cancel);
    m_cancel = PQgetCancel(m_conn);
}

void PostgresConnection::reconnectIfBroken()
{
    if (!m_conn) {
        connect();
        return;
    }
    if (PQstatus(m_conn) == CONNECTION_OK)
        return;
    // The same settings, password included, as libpq kept them from the first connect.
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw EDatabaseError(
            QStringLiteral("Cannot connect to %1 again: %2")
                .arg(m_description, QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
    takeCancelHandle();
}

PostgresSettings PostgresConnection::settingsForAnotherConnection() const
{
    return m_conn ? PostgresSettings::fromConnection(m_conn) : m_settings;
}

PostgresResult PostgresConnection::exec(const QString& sql, const QList<QByteArray>& parameters,
                                        const QString& doing)
{
    reconnectIfBroken();
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const QByteArray& parameter : parameters)
        values.push_back(parameter.isNull() ? nullptr : parameter.constData());
    const QByteArray text = sql.toUtf8();
    PostgresResult result(PQexecParams(m_conn, text.constData(), int(values.size()), nullptr,
                                       values.data(), nullptr, nullptr, 0));
    if (!result.succeeded())
        fail(doing, result.error().isEmpty() ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()
                                             : result.error());
    return result;
}

void PostgresConnection::cancel()
{
    std::lock_guard lock(m_cancelMutex);
    if (m_cancel) {
        char error[256];
        PQcancel(m_cancel, error, sizeof error);
    }
}

void PostgresConnection::fail(const QString& doing, const QString& reason) const
{
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw EDatabaseError(QStringLiteral("The connection to %1 was lost while %2: %3. What "
                                            "is shown may be out of date; the next action "
                                            "connects again.")
                                 .arg(m_description, doing, reason));
    throw EDatabaseError(
        QStringLiteral("Error on %1 while %2: %3").arg(m_description, doing, reason));
}

} // namespace Vesk
