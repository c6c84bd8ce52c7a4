#include "PostgresConnection.h"

#include "Exception.h"

#include <libpq-fe.h>

#include <cerrno>
#include <poll.h>
#include <vector>

namespace Vesk {

namespace {

// libpq's messages run over several lines, the later ones guesses at the cause ("This probably
// means the server terminated abnormally before or while processing the request."): the first
// line is the fact.
QString firstLine(const QString& message)
{
    return message.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool hasSucceeded(const pg_result* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

void ignoreNotice(void*, const char*) {}

constexpr qint64 StopCheckMs = 250;
constexpr qint64 HourMs = 60 * 60 * 1000;

qint64 monotonicMs()
{
    // Never 0, which stands for "not asked".
    return std::max<qint64>(1, QDeadlineTimer::current().deadline());
}

} // namespace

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
    return hasSucceeded(m_result);
}

QString PostgresResult::error() const
{
    return QString::fromUtf8(PQresultErrorMessage(m_result)).trimmed();
}

QByteArray PostgresResult::errorCode() const
{
    return QByteArray(PQresultErrorField(m_result, PG_DIAG_SQLSTATE));
}

PostgresServerError::Fields PostgresResult::errorFields() const
{
    const auto field = [this](int code) {
        return QString::fromUtf8(PQresultErrorField(m_result, code)).trimmed();
    };
    return {errorCode(),
            field(PG_DIAG_MESSAGE_PRIMARY),
            field(PG_DIAG_MESSAGE_DETAIL),
            field(PG_DIAG_COLUMN_NAME),
            field(PG_DIAG_CONSTRAINT_NAME),
            field(PG_DIAG_CONTEXT)};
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
    // Without blocking, a statement is waited for with a deadline, and giving a connection up
    // never waits on the server.
    PQsetnonblocking(conn, 1);
    // The server's notices (a trigger's RAISE NOTICE, a warning) would go to standard error:
    // the component logs nothing; what matters to the user comes as an error. The processor
    // stays with the connection through a reset.
    PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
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
    PQsetnonblocking(m_conn, 1);
    takeCancelHandle();
}

int PostgresConnection::serverVersion() const
{
    return m_conn ? PQserverVersion(m_conn) : 0;
}

bool PostgresConnection::isUsable() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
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
    if (!PQsendQueryParams(m_conn, text.constData(), int(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        fail(doing, QString::fromUtf8(PQerrorMessage(m_conn)));
    PostgresResult result(waitForResult(doing));
    if (!result.succeeded())
        failWith(doing, result);
    return result;
}

pg_result* PostgresConnection::waitForResult(const QString& doing)
{
    m_answerBy = m_answerDeadlineSeconds ? QDeadlineTimer(*m_answerDeadlineSeconds * 1000LL)
                                         : QDeadlineTimer(QDeadlineTimer::Forever);
    for (int flushed = PQflush(m_conn); flushed != 0; flushed = PQflush(m_conn)) {
        if (flushed < 0)
            fail(doing, QString::fromUtf8(PQerrorMessage(m_conn)));
        waitForSocket(true, doing);
    }
    // One statement gives one result; should it give more, an error among them wins.
    pg_result* kept = nullptr;
    for (;;) {
        while (PQisBusy(m_conn) && PQstatus(m_conn) == CONNECTION_OK) {
            waitForSocket(false, doing);
            if (!PQconsumeInput(m_conn))
                break;
        }
        if (PQstatus(m_conn) != CONNECTION_OK) {
            PQclear(kept);
            fail(doing, QString::fromUtf8(PQerrorMessage(m_conn)));
        }
        pg_result* next = PQgetResult(m_conn);
        if (!next)
            return kept;
        if (!kept || (hasSucceeded(kept) && !hasSucceeded(next))) {
            PQclear(kept);
            kept = next;
        } else {
            PQclear(next);
        }
    }
}

void PostgresConnection::waitForSocket(bool forWriting, const QString& doing)
{
    pollfd socket{PQsocket(m_conn), short(forWriting ? POLLOUT : POLLIN), 0};
    if (socket.fd < 0)
        fail(doing, QString::fromUtf8(PQerrorMessage(m_conn)));
    for (;;) {
        // Without a deadline, a request to stop from another thread is looked for four times
        // a second.
        const qint64 remaining =
            m_answerBy.isForever() ? StopCheckMs : std::min(m_answerBy.remainingTime(), HourMs);
        const int ready = poll(&socket, 1, int(remaining));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            fail(doing, QString::fromUtf8(strerror(errno)));
        if (ready == 0 && m_answerBy.hasExpired())
            abandon(doing, QStringLiteral("did not answer"), m_answerDeadlineSeconds.value_or(0));
        if (ready == 0 && m_answerBy.isForever() && isStopUnanswered())
            abandon(doing, QStringLiteral("did not answer the request to stop"),
                    m_settings.connectTimeoutSeconds());
    }
}

bool PostgresConnection::isStopUnanswered() const
{
    const qint64 askedAt = m_cancelAskedAtMs;
    return askedAt != 0 &&
           monotonicMs() - askedAt >= qint64(m_settings.connectTimeoutSeconds()) * 1000;
}

void PostgresConnection::abandon(const QString& doing, const QString& unanswered, int seconds)
{
    // A cancel request would go to the same unresponsive server: the connection is closed
    // instead, which the server's session notices as soon as it runs again. What connecting
    // again needs is taken from libpq's copy first, as PQreset would use it.
    m_settings = PostgresSettings::fromConnection(m_conn);
    {
        std::lock_guard lock(m_cancelMutex);
        PQfreeCancel(m_cancel);
        m_cancel = nullptr;
    }
    PQfinish(m_conn);
    m_conn = nullptr;
    throw EDatabaseError(QStringLiteral("The %1 %2 within %3 seconds while %4; the connection "
                                        "was given up. What is shown may be out of date; the "
                                        "next action connects again.")
                             .arg(m_description, unanswered)
                             .arg(seconds)
                             .arg(doing));
}

void PostgresConnection::cancel()
{
    m_cancelAskedAtMs = monotonicMs();
    std::lock_guard lock(m_cancelMutex);
    if (m_cancel) {
        char error[256];
        PQcancel(m_cancel, error, sizeof error);
    }
}

void PostgresConnection::fail(const QString& doing, const QString& reason) const
{
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw EDatabaseError(QStringLiteral("The connection to %1 was lost while %2; what is "
                                            "shown may be out of date, and the next action "
                                            "connects again. Reason: %3")
                                 .arg(m_description, doing, firstLine(reason)));
    throw EDatabaseError(
        QStringLiteral("Error on %1 while %2: %3").arg(m_description, doing, reason.trimmed()));
}

void PostgresConnection::failWith(const QString& doing, const PostgresResult& result) const
{
    const QString error = result.error();
    if (error.isEmpty())
        fail(doing, QString::fromUtf8(PQerrorMessage(m_conn)));
    // An error the server sent, its session still there to go on with.
    if (PQstatus(m_conn) == CONNECTION_OK && !result.errorCode().isEmpty())
        throw PostgresServerError(
            QStringLiteral("Error on %1 while %2: %3").arg(m_description, doing, error),
            result.errorFields());
    fail(doing, error);
}

} // namespace Vesk
