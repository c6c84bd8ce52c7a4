// Opening a database file never blocks and never loses the file's name: what is not a regular
// file is refused from its status, and paths reach the engines as the file system's bytes.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "testdatabase.h"

#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Vesk;

namespace {

const QString PlainMain = QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                                         "INSERT INTO main VALUES ('first', 1), ('second', 2);");

// Why SQLite cannot write.
enum class Obstacle
{
    ReadOnlyFolder,
    ReadOnlyHotJournal,
    WalWithoutShm,
};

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
Q_DECLARE_METATYPE(Obstacle)

class TestDatabaseFile : public QObject
{
    Q_OBJECT

private slots:
    void shouldRefuseWhatIsNotARegularFileWithoutOpeningIt_data();
    void shouldRefuseWhatIsNotARegularFileWithoutOpeningIt();
    void shouldOpenInAFolderWhoseNameIsNotUtf8_data();
    void shouldOpenInAFolderWhoseNameIsNotUtf8();
    void shouldNameTheRealCauseWhenSqliteCannotWrite_data();
    void shouldNameTheRealCauseWhenSqliteCannotWrite();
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

void TestDatabaseFile::shouldOpenInAFolderWhoseNameIsNotUtf8_data()
{
    QTest::addColumn<QString>("accessFile"); // empty: a SQLite file made here
    QTest::addColumn<QString>("count");

    QTest::newRow("SQLite file") << QString() << QStringLiteral("2");
    // The Access engine's helper program is given the path too.
    QTest::newRow("Access file") << QStringLiteral(VESK_SOURCE_DIR
                                                   "/tests/data/jet-main/main-V2003-100.mdb")
                                 << QStringLiteral("100");
}

void TestDatabaseFile::shouldOpenInAFolderWhoseNameIsNotUtf8()
{
    QFETCH(QString, accessFile);
    QFETCH(QString, count);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + "/caf\xe9";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    // The test's own connection cannot name the folder through a QString either: it makes the
    // file beside it and moves it in by bytes.
    const QByteArray made = QFile::encodeName(dir.filePath(QStringLiteral("made.mdb")));
    if (accessFile.isEmpty()) {
        TestDatabase db(QFile::decodeName(made));
        QVERIFY2(db.exec(PlainMain), qPrintable(db.error()));
    } else {
        QVERIFY(QFile::copy(accessFile, QFile::decodeName(made)));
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
    QCOMPARE(relative, count);
}

void TestDatabaseFile::shouldNameTheRealCauseWhenSqliteCannotWrite_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<bool>("opens"); // else the message comes at opening, not at deleting
    QTest::addColumn<QString>("reported");

    QTest::newRow("folder read-only") << Obstacle::ReadOnlyFolder << true
                                      << "is read-only; SQLite needs to create its journal "
                                         "file beside the database";
    QTest::newRow("hot journal, file read-only")
        << Obstacle::ReadOnlyHotJournal << false << "must be rolled back";
    QTest::newRow("WAL file without its -shm, folder read-only")
        << Obstacle::WalWithoutShm << false << "-shm\" is missing";
}

void TestDatabaseFile::shouldNameTheRealCauseWhenSqliteCannotWrite()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(bool, opens);
    QFETCH(QString, reported);

    // Root may write anywhere: the database is opened as the user nobody, in a folder of
    // root's that nobody may only read.
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY2(::geteuid() != 0 || nobody, "running as root and there is no user nobody");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("database.mdb"));
    {
        TestDatabase db(path);
        QVERIFY2(db.exec(PlainMain), qPrintable(db.error()));
        if (obstacle == Obstacle::WalWithoutShm)
            QVERIFY2(db.exec(QStringLiteral("PRAGMA journal_mode = WAL")), qPrintable(db.error()));
    }
    if (obstacle == Obstacle::ReadOnlyHotJournal) {
        // A copy of the file and its journal taken in the middle of a change: what a program
        // killed there leaves.
        // A small cache makes SQLite write changed pages into the file before the end, which
        // first makes the journal hot.
        const QString source = dir.filePath(QStringLiteral("source.db"));
        QVERIFY(QFile::rename(path, source));
        TestDatabase writer(source, false);
        QVERIFY2(writer.exec(QStringLiteral(
                     "CREATE TABLE filler (x); INSERT INTO filler WITH RECURSIVE n(i) AS "
                     "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                     "SELECT randomblob(500) FROM n; PRAGMA cache_size = 2;"
                     "BEGIN; DELETE FROM filler; DELETE FROM main;")),
                 qPrintable(writer.error()));
        QVERIFY(QFile::copy(source, path));
        QVERIFY(
            QFile::copy(source + QStringLiteral("-journal"), path + QStringLiteral("-journal")));
        QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
    }
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(),
                     obstacle == Obstacle::ReadOnlyHotJournal ? 0444 : 0666),
             0);
    const bool switched = ::geteuid() == 0;
    if (switched)
        QCOMPARE(::seteuid(nobody->pw_uid), 0);

    QString message;
    {
        TADOConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(
            QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(path));
        TADOTable table;
        table.SetConnection(&connection);
        table.SetTableName(QStringLiteral("main"));
        const QString opening = databaseError([&] { table.Open(); });
        message = opening.isNull() ? databaseError([&] { table.Delete(); }) : opening;
        if (opening.isNull() != opens)
            qWarning("opening: %s", qPrintable(opening));
    }
    if (switched)
        QCOMPARE(::seteuid(0), 0);
    QVERIFY2(message.contains(reported), qPrintable(message));
    QVERIFY2(message.contains(path), qPrintable(message));
    TestDatabase check(path, false);
    QCOMPARE(check.number(QStringLiteral("SELECT count(*) FROM main")), 2);
}

QTEST_MAIN(TestDatabaseFile)
#include "tst_databasefile.moc"
