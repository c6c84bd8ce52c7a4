#pragma once
// What the PostgreSQL tests share: the throwaway cluster that tests/postgres/cluster.sh starts
// for the test run, and a session of the test's own on it.
#include <QFile>
#include <QProcess>
#include <QString>
#include <csignal>
#include <libpq-fe.h>

namespace Vesk {

// The socket folder of the test cluster, from the state file named by VESK_PG_STATE.
inline QString socketFolder()
{
    QFile state(qEnvironmentVariable("VESK_PG_STATE"));
    if (!state.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(state.readAll()).trimmed();
}

// A session of the test's own, as another program on the same server would have.
class OtherSession
{
public:
    explicit OtherSession(const QString& folder)
    {
        const QByteArray info = "host=" + folder.toUtf8() + " user=vesk dbname=vesk";
        m_conn = PQconnectdb(info.constData());
    }
    ~OtherSession() { PQfinish(m_conn); }
    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }

    // Runs statements; empty on success, else the server's message.
    QString exec(const QString& sql)
    {
        PGresult* result = PQexec(m_conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        QString error;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            error = QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        return error;
    }
    QString value(const QString& sql)
    {
        PGresult* result = PQexec(m_conn, sql.toUtf8().constData());
        const QString text =
            PQntuples(result) > 0 ? QString::fromUtf8(PQgetvalue(result, 0, 0)) : QString();
        PQclear(result);
        return text;
    }

private:
    PGconn* m_conn = nullptr;
};

// Stops a server process (SIGSTOP) for as long as it lives, as a server that hangs would.
class StoppedProcess
{
public:
    explicit StoppedProcess(int pid) : m_pid(pid)
    {
        m_stopped = pid > 0 && kill(pid, SIGSTOP) == 0;
    }
    ~StoppedProcess()
    {
        if (m_stopped)
            kill(m_pid, SIGCONT);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool isStopped() const { return m_stopped; }

private:
    int m_pid;
    bool m_stopped = false;
};

// Stops the test cluster's server (pg_ctl stop -m fast), or starts it again; false on failure.
inline bool controlServer(const QString& command)
{
    QProcess process;
    process.start(QStringLiteral("bash"),
                  {QStringLiteral(VESK_SOURCE_DIR "/tests/postgres/cluster.sh"), command,
                   qEnvironmentVariable("VESK_PG_STATE")});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace Vesk
