// Opening a database file never blocks and never loses the file's name: what is not a regular
// file is refused from its status, and paths reach the engines as the file system's bytes.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "testdatabase.h"

#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Vesk;

namespace {

const QString PlainMain = QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                                         "INSERT INTO main VALUES ('first', 1), ('second', 2);");

// What stands at database.mdb.
enum class Thing
{
    Fifo,
    LinkToFifo,
    Socket,
    Device,
    Directory,
    LinkLoop,
    DanglingLink,
};

// Binds a Unix socket at path; the descriptor stays open for the test's life.
int bindSocket(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

// Opens table main of the database named by path (relative to the current folder) through the
// connection string, and returns its record count, or the error's message.
QString openAndCount(const QString& path)
{
    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(path));
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    QString result;
    const QString error = databaseError([&] {
        table.Open();
        result = QString::number(table.RecordCount());
    });
    return error.isNull() ? result : error;
}

} // namespace

Q_DECLARE_METATYPE(Thing)

class TestDatabaseFile : public QObject
{
    Q_OBJECT

private slots:
    void shouldRefuseWhatIsNotARegularFileWithoutOpeningIt_data();
    void shouldRefuseWhatIsNotARegularFileWithoutOpeningIt();
    void shouldOpenInAFolderWhoseNameIsNotUtf8();
};

void TestDatabaseFile::shouldRefuseWhatIsNotARegularFileWithoutOpeningIt_data()
{
    QTest::addColumn<Thing>("thing");
    QTest::addColumn<QString>("reported");

    QTest::newRow("named pipe") << Thing::Fifo << "is a named pipe (FIFO)";
    QTest::newRow("symbolic link to a named pipe") << Thing::LinkToFifo << "is a named pipe";
    QTest::newRow("socket") << Thing::Socket << "is a socket";
    QTest::newRow("device") << Thing::Device << "is a character device";
    QTest::newRow("directory") << Thing::Directory << "is a directory";
    QTest::newRow("symbolic link loop") << Thing::LinkLoop << "symbolic links form a loop";
    QTest::newRow("dangling symbolic link")
        << Thing::DanglingLink << "symbolic link to a file that does not exist";
}

void TestDatabaseFile::shouldRefuseWhatIsNotARegularFileWithoutOpeningIt()
{
    QFETCH(Thing, thing);
    QFETCH(QString, reported);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("database.mdb")));
    const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other")));
    int socket = -1;
    switch (thing) {
    case Thing::Fifo:
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        break;
    case Thing::LinkToFifo:
        QCOMPARE(::mkfifo(other.constData(), 0600), 0);
        QCOMPARE(::symlink(other.constData(), path.constData()), 0);
        break;
    case Thing::Socket:
        socket = bindSocket(path);
        QVERIFY(socket >= 0);
        break;
    case Thing::Device:
        QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        break;
    case Thing::Directory:
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        break;
    case Thing::LinkLoop:
        QCOMPARE(::symlink(other.constData(), path.constData()), 0);
        QCOMPARE(::symlink(path.constData(), other.constData()), 0);
        break;
    case Thing::DanglingLink:
        QCOMPARE(::symlink(other.constData(), path.constData()), 0);
        break;
    }

    // A blocking open of the pipe would wait here for ever.
    const QString message = openAndCount(QFile::decodeName(path));
    if (socket >= 0)
        ::close(socket);
    QVERIFY2(message.contains(reported), qPrintable(message));
    QVERIFY2(message.contains(QFile::decodeName(path)), qPrintable(message));
}

void TestDatabaseFile::shouldOpenInAFolderWhoseNameIsNotUtf8()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + "/caf\xe9";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    // The test's own connection cannot name the folder through a QString either: it makes the
    // file beside it and moves it in by bytes.
    const QByteArray made = QFile::encodeName(dir.filePath(QStringLiteral("made.mdb")));
    {
        TestDatabase db(QFile::decodeName(made));
        QVERIFY2(db.exec(PlainMain), qPrintable(db.error()));
    }
    QCOMPARE(::rename(made.constData(), (folder + "/database.mdb").constData()), 0);

    char previous[4096];
    QVERIFY(::getcwd(previous, sizeof previous));
    QCOMPARE(::chdir(folder.constData()), 0);
    const QString relative = openAndCount(QStringLiteral("database.mdb"));
    QCOMPARE(::chdir(previous), 0);
    // QTemporaryDir cannot name what is inside either.
    ::unlink((folder + "/database.mdb").constData());
    ::rmdir(folder.constData());
    QCOMPARE(relative, QStringLiteral("2"));
}

QTEST_MAIN(TestDatabaseFile)
#include "tst_databasefile.moc"
