#pragma once

#include "PostgresServerError.h"
#include "PostgresSettings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace Vesk {

// The result of one statement; frees itself.
class PostgresResult
{
public:
    explicit PostgresResult(pg_result* result) : m_result(result) {}
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept : m_result(other.m_result)
    {
        other.m_result = nullptr;
    }
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;
    PostgresResult& operator=(PostgresResult&&) = delete;

    // Whether the statement ran; error() says why not, errorCode() is its SQLSTATE.
    bool succeeded() const;
    QString error() const;
    QByteArray errorCode() const;
    // The server's fields of the error, when the statement failed.
    PostgresServerError::Fields errorFields() const;
    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QByteArray text(int row, int column) const;
    // The type of a column, as the server's type oid.
    unsigned int type(int column) const;
    qint64 integer(int row, int column) const { return text(row, column).toLongLong(); }

private:
    pg_result* m_result;
};

// One connection to a PostgreSQL server, used by one thread at a time. Statements always go
// with their values as bound parameters. A connection found broken is made again before the
// next statement, so that after a server restart the next action of the user works again.
// Once connected, the connection keeps no secret of its own: libpq holds what it needs to
// connect again.
class PostgresConnection
{
public:
    enum class When
    {
        Now,
        // At the first statement, on the thread that runs it.
        AtFirstStatement
    };

    // Connects, waiting at most the settings' connect timeout; throws EDatabaseError.
    explicit PostgresConnection(const PostgresSettings& settings, When when = When::Now);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement; `doing` names it in the error, e.g. "reading table \"main\"". An
    // error the server answered with is a PostgresServerError.
    PostgresResult exec(const QString& sql, const QList<QByteArray>& parameters,
                        const QString& doing);
    // Asks the server to stop the statement running on this connection; from any thread.
    // Without an answer deadline, a server that has not answered within the connect timeout
    // after that is given up as if the deadline had passed: a statement that may run long can
    // still always be stopped.
    void cancel();
    // How long exec waits for the server's answer before it gives the connection up (the next
    // statement connects again); none waits as long as the statement runs. A server that
    // stopped answering, with the network still up, would otherwise hold the caller forever.
    // Forgets an earlier cancel().
    void setAnswerDeadline(std::optional<int> seconds)
    {
        m_answerDeadlineSeconds = seconds;
        m_cancelAskedAtMs = 0;
    }
    std::optional<int> answerDeadline() const { return m_answerDeadlineSeconds; }

    // Lets the connection wait as long as its statements run, until the end of the scope:
    // for work off the user-interface thread that may take long, and that Cancel can stop.
    class WithoutAnswerDeadline
    {
    public:
        explicit WithoutAnswerDeadline(PostgresConnection& connection)
            : m_connection(connection), m_deadline(connection.answerDeadline())
        {
            m_connection.setAnswerDeadline(std::nullopt);
        }
        ~WithoutAnswerDeadline() { m_connection.setAnswerDeadline(m_deadline); }
        WithoutAnswerDeadline(const WithoutAnswerDeadline&) = delete;
        WithoutAnswerDeadline& operator=(const WithoutAnswerDeadline&) = delete;

    private:
        PostgresConnection& m_connection;
        std::optional<int> m_deadline;
    };

    // The server's version as a number, e.g. 150004; 0 when not connected.
    int serverVersion() const;
    // Whether the connection is up, as far as libpq knows without asking the server.
    bool isUsable() const;
    const QString& describe() const { return m_description; }
    // What a second connection to the same database needs, taken from this live one.
    PostgresSettings settingsForAnotherConnection() const;

private:
    void connect();
    void reconnectIfBroken();
    void takeCancelHandle();
    pg_result* waitForResult(const QString& doing);
    void waitForSocket(bool forWriting, const QString& doing);
    bool isStopUnanswered() const;
    [[noreturn]] void abandon(const QString& doing, const QString& unanswered, int seconds);
    [[noreturn]] void fail(const QString& doing, const QString& reason) const;
    [[noreturn]] void failWith(const QString& doing, const PostgresResult& result) const;

    PostgresSettings m_settings;
    QString m_description;
    pg_conn* m_conn = nullptr;
    std::mutex m_cancelMutex;
    pg_cancel* m_cancel = nullptr;
    std::optional<int> m_answerDeadlineSeconds;
    QDeadlineTimer m_answerBy;
    // When cancel() was last asked, in milliseconds of the monotonic clock; 0 for not since
    // the deadline was last set.
    std::atomic<qint64> m_cancelAskedAtMs{0};
};

} // namespace Vesk
