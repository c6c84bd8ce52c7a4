// How the connection string reaches libpq, and connecting to servers that are there, or there
// but silent. The server is the throwaway cluster of tests/postgres/cluster.sh.
#include "ConnectionString.h"
#include "Exception.h"
#include "PostgresSettings.h"
#include "TADOConnection.h"
#include "postgressession.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Vesk;

namespace {

// A Unix socket that the kernel lets clients connect to, but that never reads or answers.
class SilentSocket
{
public:
    explicit SilentSocket(const QString& path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The test is ">=", so the copied name always leaves at least one zero byte at the end of
        // sun_path, which was zero-initialised; if the socket failed or the path is too long, the
        // constructor returns with m_listening still false.
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // listen with a backlog of 4 lets the kernel finish a client's connect and queue it with
        // no accept call, so the client is connected and then waits for a reply that never comes.
        m_listening = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      listen(m_fd, 4) == 0;
    }
    ~SilentSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // Copying is deleted so that only one object ever closes the descriptor.
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool isListening() const { return m_listening; }

private:
    // Negative when socket() failed; the destructor then skips close.
    int m_fd;
    bool m_listening = false;
};

} // namespace

class TestPostgresConnection : public QObject
{
    Q_OBJECT
private slots:
    void shouldTranslateTheConnectionString_data();
    void shouldTranslateTheConnectionString();
    void shouldOpenWithTheHostAndDatabaseAliases();
    void shouldGiveUpConnectingAfterTheConnectTimeout();
};

// Each row names a libpq keyword and the single value expected for it. Rows that give only the
// server string check defaults: connect_timeout 10, keepalives 1 and tcp_user_timeout 30000.
void TestPostgresConnection::shouldTranslateTheConnectionString_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("value");
    const QString server = QStringLiteral("Provider=PostgreSQL;Host=db.example;Port=5433;");
    QTest::newRow("Host") << server << "host"
                          << "db.example";
    QTest::newRow("Port") << server << "port"
                          << "5433";
    // A Data Source of "db.example:6000" is split at the colon into host db.example and port 6000.
    QTest::newRow("Data Source's port") << "Provider=PostgreSQL;Data Source=db.example:6000"
                                        << "port"
                                        << "6000";
    QTest::newRow("Data Source's host") << "Provider=PostgreSQL;Data Source=db.example:6000"
                                        << "host"
                                        << "db.example";
    QTest::newRow("Database") << server + "Database=sales"
                              << "dbname"
                              << "sales";
    QTest::newRow("Initial Catalog") << server + "Initial Catalog=sales"
                                     << "dbname"
                                     << "sales";
    QTest::newRow("sslmode") << server + "sslmode=verify-full"
                             << "sslmode"
                             << "verify-full";
    // Connect Timeout=3 is passed on as connect_timeout 3, in place of the default of 10.
    QTest::newRow("Connect Timeout") << server + "Connect Timeout=3"
                                     << "connect_timeout"
                                     << "3";
    QTest::newRow("default connect timeout") << server << "connect_timeout"
                                             << "10";
    QTest::newRow("keepalives by default") << server << "keepalives"
                                           << "1";
    QTest::newRow("unacknowledged data limited by default") << server << "tcp_user_timeout"
                                                            << "30000";
    QTest::newRow("keepalives as given") << server + "keepalives=0"
                                         << "keepalives"
                                         << "0";
}

// Every value given for the keyword is collected, so the comparison with a one-item list fails if
// the keyword is missing or appears twice.
void TestPostgresConnection::shouldTranslateTheConnectionString()
{
    QFETCH(QString, connection);
    QFETCH(QString, keyword);
    QFETCH(QString, value);
    const PostgresSettings settings =
        PostgresSettings::fromConnectionString(ConnectionString::parse(connection));
    QStringList found;
    for (const PostgresSettings::Setting& setting : settings.settings()) {
        if (setting.first == keyword.toUtf8())
            found.append(QString::fromUtf8(setting.second));
    }
    QCOMPARE(found, QStringList{value});
}

// Host and Database are the aliases under test, with Host given socketFolder() and Port 5432 for
// the test cluster.
void TestPostgresConnection::shouldOpenWithTheHostAndDatabaseAliases()
{
    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(
        QStringLiteral("Provider=PostgreSQL;Host=%1;Port=5432;Database=vesk;User ID=vesk")
            .arg(socketFolder()));
    connection.Open();
    QVERIFY(connection.Connected());
}

// libpq takes a host that is a folder path as the folder of a Unix socket and looks there for the
// file .s.PGSQL.5432. Data Source here names the temporary folder, so libpq connects to the silent
// socket and waits for no more than the 2 seconds of Connect Timeout.
void TestPostgresConnection::shouldGiveUpConnectingAfterTheConnectTimeout()
{
    // A socket that takes the connection but never answers, as a server that hangs would.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const SilentSocket silent(folder.filePath(QStringLiteral(".s.PGSQL.5432")));
    QVERIFY(silent.isListening());
    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(
        QStringLiteral("Provider=PostgreSQL;Data Source=%1;Database=vesk;User ID=vesk;"
                       "Connect Timeout=2")
            .arg(folder.path()));
    try {
        connection.Open();
        // This line is reached only if Open returned without throwing.
        QFAIL("connected to a server that never answered");
    } catch (const EDatabaseError& error) {
        // The message must name the timeout and the folder, so that the user can tell which server
        // did not answer.
        QVERIFY2(error.Message().contains(QStringLiteral("timeout")), qPrintable(error.Message()));
        QVERIFY2(error.Message().contains(folder.path()), qPrintable(error.Message()));
    }
    // After the failed attempt the connection stays closed.
    QVERIFY(!connection.Connected());
}

QTEST_GUILESS_MAIN(TestPostgresConnection)
#include "tst_postgresconnection.moc"
