#include "ConnectionString.h"
#include "JetEngine.h"
#include "SqliteEngine.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "testdatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Vesk;

namespace {

// The connection string the demo program opens its database with.
const QString kDemoString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

// The real Access files kept beside the repository.
const QString kJetFixtures = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet");

QString jetString(const QString& extra = {})
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=database.mdb;") + extra;
}

// Every name in the directory, hidden ones included: what a failed open must leave alone.
QStringList listing(const QString& dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that look like nothing in particular, the same on every run.

enum class Entry
{
    Missing,
    Directory,
    File
};

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestADOConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldOpenTheDemoDatabaseFromTheCurrentDirectory();
    void shouldFailToConnectNamingTheFile_data();
    void shouldFailToConnectNamingTheFile();
    void shouldOpenAnAccessFileOnlyForReading();
    void shouldRefuseConnectionStringsItCannotUse_data();
    void shouldRefuseConnectionStringsItCannotUse();
    void shouldIgnoreRepeatedOpensAndCloses();
    void shouldStayDisconnectedUntilAFailedConnectCanSucceed();
    void shouldConnectWhenATableOpens();
    void shouldRefuseATableItCannotOpenAndStayConnected_data();
    void shouldRefuseATableItCannotOpenAndStayConnected();
    void shouldCloseItsTablesWhenItCloses();
    void shouldKeepReadingItsFileAfterTheCurrentDirectoryChanges();
    void shouldHidePasswordsWhileConnected_data();
    void shouldHidePasswordsWhileConnected();
    void shouldReadWhileAnotherConnectionHoldsTheWriteLock();
    void shouldFailADeleteBlockedByAnotherWriterAndKeepTheData();
    void shouldRefuseDeletesWhenOpenedForReading_data();
    void shouldRefuseDeletesWhenOpenedForReading();

private:
    // Writes `name` in the temporary directory: a table main (field1 TEXT, field2 INTEGER) of
    // `rows` records, field1 'r1', 'r2', ...
    bool createSample(const QString& name, int rows, const QString& extraSql = {});
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void TestADOConnection::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Every test works in its own directory, where "database.mdb" is read from.
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestADOConnection::cleanup()
{
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

bool TestADOConnection::createSample(const QString& name, int rows, const QString& extraSql)
{
    TestDatabase db(path(name));
    const bool ok =
        db.exec(QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 WHERE %1 > 0 UNION ALL "
                               "SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO main SELECT 'r' || i, i FROM n;")
                    .arg(rows)) &&
        db.exec(extraSql);
    if (!ok)
        qWarning("Cannot create %s: %s", qPrintable(name), qPrintable(db.error()));
    return ok;
}

void TestADOConnection::shouldOpenTheDemoDatabaseFromTheCurrentDirectory()
{
    QProcess mkdb;
    mkdb.start(QStringLiteral(VESK_MKDB),
               {QStringLiteral("--rows"), QStringLiteral("300"), QStringLiteral("database.mdb")});
    QVERIFY(mkdb.waitForFinished());
    QVERIFY2(mkdb.exitCode() == 0, mkdb.readAllStandardError().constData());
    TestDatabase file(path(QStringLiteral("database.mdb")), false);
    const QStringList field1 = file.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid"));
    QVERIFY2(file.error().isEmpty(), qPrintable(file.error()));

    QCOMPARE(kDemoString.size(), 143);
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    connection.Open();
    QVERIFY(connection.Connected());
    QVERIFY(connection.Engine());
    QVERIFY(!connection.Engine()->isReadOnly());

    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    QCOMPARE(table.RecordCount(), qint64(field1.size()));
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), field1.front());
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), field1.back());

    // The same string in another directory looks for the file there.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("elsewhere")));
    QVERIFY(QDir::setCurrent(path(QStringLiteral("elsewhere"))));
    TADOConnection other;
    other.SetConnectionString(kDemoString);
    const QString message = databaseError([&] { other.Open(); });
    QVERIFY2(message.contains(QLatin1String("database.mdb")) &&
                 message.contains(QLatin1String("does not exist")),
             qPrintable(message));
    QVERIFY(!other.Connected());
}

void TestADOConnection::shouldFailToConnectNamingTheFile_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("reasons");

    const QStringList notADatabase{QStringLiteral("not a database")};
    const QStringList access{QStringLiteral("Access"), QStringLiteral("Jet")};
    QTest::newRow("missing file") << Entry::Missing << QByteArray()
                                  << QStringList{QStringLiteral("does not exist")};
    QTest::newRow("directory") << Entry::Directory << QByteArray()
                               << QStringList{QStringLiteral("directory")};
    QTest::newRow("text file") << Entry::File
                               << QByteArray("Notes for the meeting:\n- bring the invoices\n")
                               << notADatabase;
    QTest::newRow("random bytes") << Entry::File << noise(8192) << notADatabase;
    QTest::newRow("empty file") << Entry::File << QByteArray() << notADatabase;
    QTest::newRow("SQLite header over garbage")
        << Entry::File << QByteArray("SQLite format 3\0", 16) + noise(4080) << notADatabase;
    QTest::newRow("Jet signature over garbage")
        << Entry::File << QByteArray("\0\1\0\0Standard Jet DB\0", 20) + noise(8172) << access;
    // A real Access file whose end is missing, as after an interrupted copy.
    const QByteArray access2003 = fileContent(kJetFixtures + QStringLiteral("/test2V2003.mdb"));
    if (!access2003.isEmpty())
        QTest::newRow("Access file cut short") << Entry::File << access2003.left(4096) << access;
}

void TestADOConnection::shouldFailToConnectNamingTheFile()
{
    QFETCH(Entry, entry);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, reasons);

    const QString file = path(QStringLiteral("database.mdb"));
    if (entry == Entry::Directory) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("database.mdb")));
    } else if (entry == Entry::File) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(content), content.size());
    }
    const QStringList before = listing(m_dir->path());

    TADOConnection connection;
    connection.SetConnectionString(jetString());
    const QString message = databaseError([&] { connection.Open(); });
    QVERIFY2(!message.isNull(), "Open did not fail");
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    for (const QString& reason : reasons)
        QVERIFY2(message.contains(reason, Qt::CaseInsensitive), qPrintable(message));
    QVERIFY(!connection.Connected());
    QVERIFY(!connection.Engine());

    // Nothing was created beside it, and the file itself is untouched.
    QCOMPARE(listing(m_dir->path()), before);
    if (entry == Entry::File)
        QCOMPARE(fileContent(file), content);
}

void TestADOConnection::shouldOpenAnAccessFileOnlyForReading()
{
    const QString source = kJetFixtures + QStringLiteral("/test2V2003.mdb");
    QVERIFY2(QFile::exists(source), qPrintable(QStringLiteral("No Access file at %1").arg(source)));
    const QString file = path(QStringLiteral("database.mdb"));
    QVERIFY(QFile::copy(source, file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray content = fileContent(file);

    // Asked for read and write access, it still only reads.
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    connection.Open();
    QVERIFY(connection.Connected());
    QVERIFY(connection.Engine()->isReadOnly());
    QVERIFY2(connection.Engine()->engineName().contains(QLatin1String("Access")),
             qPrintable(connection.Engine()->engineName()));

    const auto* jet = dynamic_cast<const JetEngine*>(connection.Engine());
    QVERIFY(jet);
    const QStringList tables = jet->tableNames();
    QVERIFY(!tables.isEmpty());
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(tables.front());
    table.Open();
    QVERIFY(!table.CanModify());
    if (!table.IsEmpty()) {
        const qint64 count = table.RecordCount();
        const QString message = databaseError([&] { table.Delete(); });
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        QCOMPARE(table.RecordCount(), count);
    }
    connection.Close();
    QCOMPARE(fileContent(file), content);
}

void TestADOConnection::shouldRefuseConnectionStringsItCannotUse_data()
{
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown provider")
        << QStringLiteral("Provider=SQLOLEDB.1;Data Source=database.mdb") << false
        << QStringLiteral("SQLOLEDB.1");
    QTest::newRow("no data source")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin") << false
        << QStringLiteral("Data Source");
    QTest::newRow("empty data source")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source= ;Mode=Share Deny None")
        << false << QStringLiteral("Data Source");
    QTest::newRow("unknown mode") << jetString(QStringLiteral("Mode=Sometimes")) << false
                                  << QStringLiteral("Sometimes");
    QTest::newRow("unterminated quote") << jetString(QStringLiteral("Extended Properties=\"abc"))
                                        << true << QStringLiteral("quote");
    QTest::newRow("item without '='") << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;"
                                                        "database.mdb")
                                      << true << QStringLiteral("'='");
}

void TestADOConnection::shouldRefuseConnectionStringsItCannotUse()
{
    QFETCH(QString, connectionString);
    QFETCH(bool, malformed);
    QFETCH(QString, reason);

    // A good database is there, so that only the string can be at fault.
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3));
    const QStringList before = listing(m_dir->path());

    TADOConnection connection;
    connection.SetConnectionString(connectionString);
    bool threwMalformed = false;
    const QString message = databaseError([&] {
        try {
            connection.Open();
        } catch (const EConnectionStringError&) {
            threwMalformed = true;
            throw;
        }
    });
    QVERIFY2(!message.isNull(), "Open did not fail");
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(threwMalformed, malformed);
    QVERIFY(!connection.Connected());
    QVERIFY(!connection.Engine());
    QCOMPARE(listing(m_dir->path()), before);
}

void TestADOConnection::shouldIgnoreRepeatedOpensAndCloses()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);

    // Closing a connection that was never open does nothing.
    connection.SetConnected(false);
    connection.Close();
    QVERIFY(!connection.Connected());

    connection.SetConnected(true);
    QVERIFY(connection.Connected());
    DataEngine* const engine = connection.Engine();
    QVERIFY(engine);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    table.Last();
    // Opening an open connection keeps the database it has, and the tables open on it.
    connection.Open();
    connection.SetConnected(true);
    QCOMPARE(connection.Engine(), engine);
    QVERIFY(table.Active());
    QCOMPARE(table.RecNo(), 3);

    connection.Close();
    QVERIFY(!connection.Connected());
    QVERIFY(!connection.Engine());
    connection.SetConnected(false);
    QVERIFY(!connection.Connected());

    QVERIFY(!table.Active());
    table.Open();
    QVERIFY(connection.Connected());
    QCOMPARE(table.RecordCount(), 3);
}

void TestADOConnection::shouldStayDisconnectedUntilAFailedConnectCanSucceed()
{
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));

    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString message = databaseError([&] { connection.SetConnected(true); });
        QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
        QVERIFY(!connection.Connected());
    }
    const QString message = databaseError([&] { table.Open(); });
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY(!table.Active());
    QVERIFY(table.Fields().isEmpty());
    QVERIFY(!connection.Connected());

    QVERIFY(createSample(QStringLiteral("database.mdb"), 2));
    table.Open();
    QVERIFY(connection.Connected());
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
}

void TestADOConnection::shouldConnectWhenATableOpens()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 4));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    QVERIFY(!connection.Connected());

    table.SetActive(true);
    QVERIFY(connection.Connected());
    QVERIFY(table.Active());
    QCOMPARE(table.RecordCount(), 4);
}

void TestADOConnection::shouldRefuseATableItCannotOpenAndStayConnected_data()
{
    QTest::addColumn<QString>("tableName");

    QTest::newRow("missing table") << QStringLiteral("customers");
    QTest::newRow("view") << QStringLiteral("main_view");
}

void TestADOConnection::shouldRefuseATableItCannotOpenAndStayConnected()
{
    QFETCH(QString, tableName);

    QVERIFY(createSample(QStringLiteral("database.mdb"), 3,
                         QStringLiteral("CREATE VIEW main_view AS SELECT * FROM main;")));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(tableName);

    const QString message = databaseError([&] { table.Open(); });
    QVERIFY2(message.contains(u'"' + tableName + u'"'), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY(!table.Active());
    QVERIFY(table.Fields().isEmpty());
    QVERIFY(connection.Connected());

    // The connection stays usable for the tables it can open.
    DataEngine* const engine = connection.Engine();
    TADOTable main;
    main.SetConnection(&connection);
    main.SetTableName(QStringLiteral("main"));
    main.Open();
    QCOMPARE(connection.Engine(), engine);
    QCOMPARE(main.RecordCount(), 3);
}

void TestADOConnection::shouldCloseItsTablesWhenItCloses()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3,
                         QStringLiteral("CREATE TABLE other (a); INSERT INTO other VALUES (1);")));
    auto connection = std::make_unique<TADOConnection>();
    connection->SetConnectionString(kDemoString);
    TADOTable main;
    main.SetConnection(connection.get());
    main.SetTableName(QStringLiteral("main"));
    TADOTable other;
    other.SetConnection(connection.get());
    other.SetTableName(QStringLiteral("other"));
    main.Open();
    other.Open();

    connection->Close();
    QVERIFY(!connection->Connected());
    for (TADOTable* table : {&main, &other}) {
        QVERIFY(!table->Active());
        QVERIFY(table->Fields().isEmpty());
        QCOMPARE(table->RecordCount(), 0);
    }

    // Reopened, the tables read again; a destroyed connection closes them and lets them go.
    main.Open();
    other.Open();
    QVERIFY(connection->Connected());
    QCOMPARE(main.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
    connection.reset();
    QVERIFY(!main.Active());
    QVERIFY(!other.Active());
    QVERIFY(!main.Connection());
    const QString message = databaseError([&] { main.Open(); });
    QVERIFY2(message.contains(QLatin1String("no connection")), qPrintable(message));
}

void TestADOConnection::shouldKeepReadingItsFileAfterTheCurrentDirectoryChanges()
{
    // More records than one page, so that opening the table counts them in the background.
    const int rows = TDataSet::PageSize * 4;
    QVERIFY(createSample(QStringLiteral("database.mdb"), rows));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    connection.Open();

    // Another directory with another file of the same name: the open connection must not
    // start reading that one.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("other")));
    QVERIFY(createSample(QStringLiteral("other/database.mdb"), 2));
    QVERIFY(QDir::setCurrent(path(QStringLiteral("other"))));

    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    QCOMPARE(table.RecordCount(), rows);
    table.Last();
    QCOMPARE(table.RecNo(), rows);
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(),
             QStringLiteral("r%1").arg(rows));
}

void TestADOConnection::shouldHidePasswordsWhileConnected_data()
{
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<bool>("hidden");

    QTest::newRow("Password, not persisted")
        << jetString(QStringLiteral("Password=s3cret;Persist Security Info=False")) << true;
    QTest::newRow("Pwd, not persisted")
        << jetString(QStringLiteral("Pwd=s3cret;Persist Security Info=False")) << true;
    QTest::newRow("Jet database password, not persisted")
        << jetString(QStringLiteral("Jet OLEDB:Database Password=s3cret;Persist Security "
                                    "Info=False"))
        << true;
    QTest::newRow("Persist Security Info left out")
        << jetString(QStringLiteral("Password=s3cret")) << true;
    QTest::newRow("persisted") << jetString(
                                      QStringLiteral("Password=s3cret;Persist Security Info=True"))
                               << false;
    QTest::newRow("persisted, lower case")
        << jetString(QStringLiteral("Persist Security Info=true;PASSWORD=s3cret")) << false;
}

void TestADOConnection::shouldHidePasswordsWhileConnected()
{
    QFETCH(QString, connectionString);
    QFETCH(bool, hidden);

    QVERIFY(createSample(QStringLiteral("database.mdb"), 2));
    TADOConnection connection;
    connection.SetConnectionString(connectionString);
    QCOMPARE(connection.ConnectionString(), connectionString);

    connection.Open();
    const QString shown = connection.ConnectionString();
    QCOMPARE(shown.contains(QLatin1String("s3cret")), !hidden);
    // What is left still names the provider and the file.
    const ::ConnectionString parsed = ::ConnectionString::parse(shown);
    QCOMPARE(parsed.value(QStringLiteral("Provider")).value_or(QString()),
             TADOConnection::JetProvider);
    QCOMPARE(parsed.value(QStringLiteral("Data Source")).value_or(QString()),
             QStringLiteral("database.mdb"));

    // The string as it was given is kept and connects again.
    connection.Close();
    QCOMPARE(connection.ConnectionString(), connectionString);
    connection.Open();
    QVERIFY(connection.Connected());
    QCOMPARE(connection.ConnectionString().contains(QLatin1String("s3cret")), !hidden);
}

void TestADOConnection::shouldReadWhileAnotherConnectionHoldsTheWriteLock()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3));
    TestDatabase writer(path(QStringLiteral("database.mdb")), false);
    QVERIFY2(writer.exec(QStringLiteral("BEGIN IMMEDIATE;"
                                        "UPDATE main SET field1 = 'uncommitted' WHERE rowid = 1")),
             qPrintable(writer.error()));

    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    connection.Open();
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    QCOMPARE(table.RecordCount(), 3);
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r3"));
    QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
}

void TestADOConnection::shouldFailADeleteBlockedByAnotherWriterAndKeepTheData()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 5));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    table.SetRecNo(2);

    TestDatabase writer(path(QStringLiteral("database.mdb")), false);
    QVERIFY2(writer.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(writer.error()));
    QElapsedTimer waited;
    waited.start();
    const QString message = databaseError([&] { table.Delete(); });
    // The lock was waited out before giving up, not refused at once.
    QVERIFY2(waited.elapsed() >= SqliteEngine::BusyTimeoutMs * 9 / 10,
             qPrintable(QString::number(waited.elapsed())));
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("locked")), qPrintable(message));

    QCOMPARE(writer.number(QStringLiteral("SELECT count(*) FROM main")), 5);
    QCOMPARE(table.RecordCount(), 5);
    QCOMPARE(table.RecNo(), 2);
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r2"));

    // Once the other program lets go, the same delete goes through.
    QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
    table.Delete();
    QCOMPARE(writer.number(QStringLiteral("SELECT count(*) FROM main")), 4);
    QCOMPARE(writer.number(QStringLiteral("SELECT count(*) FROM main WHERE field1 = 'r2'")), 0);
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r3"));
}

void TestADOConnection::shouldRefuseDeletesWhenOpenedForReading_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("modeProperty");
    QTest::addColumn<bool>("canModify");

    QTest::newRow("Mode=Read") << QStringLiteral("Read") << int(cmUnknown) << false;
    QTest::newRow("Mode=Read|Share Deny None")
        << QStringLiteral("Read|Share Deny None") << int(cmUnknown) << false;
    QTest::newRow("Mode property cmRead") << QString() << int(cmRead) << false;
    QTest::newRow("string overrides the Mode property")
        << QStringLiteral("Share Deny None") << int(cmRead) << true;
    QTest::newRow("Mode=ReadWrite") << QStringLiteral("ReadWrite") << int(cmUnknown) << true;
}

void TestADOConnection::shouldRefuseDeletesWhenOpenedForReading()
{
    QFETCH(QString, mode);
    QFETCH(int, modeProperty);
    QFETCH(bool, canModify);

    QVERIFY(createSample(QStringLiteral("database.mdb"), 3));
    TADOConnection connection;
    connection.SetConnectionString(
        jetString(mode.isNull() ? QString() : QStringLiteral("Mode=") + mode));
    connection.SetMode(TConnectMode(modeProperty));
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    QCOMPARE(table.CanModify(), canModify);
    QCOMPARE(connection.Engine()->isReadOnly(), !canModify);

    const QString message = databaseError([&] { table.Delete(); });
    TestDatabase file(path(QStringLiteral("database.mdb")), false);
    const qint64 left = file.number(QStringLiteral("SELECT count(*) FROM main"));
    if (canModify) {
        QVERIFY2(message.isNull(), qPrintable(message));
        QCOMPARE(left, 2);
        QCOMPARE(table.RecordCount(), 2);
    } else {
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        QCOMPARE(left, 3);
        QCOMPARE(table.RecordCount(), 3);
        QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
    }
}

QTEST_GUILESS_MAIN(TestADOConnection)

#include "tst_adoconnection.moc"
