// Opening a database by a connection string: the demo's file in the current directory, a
// file that is missing or not a database, named in the message, strings it cannot use, and
// passwords that the string it shows while connected leaves out.

#include "ConnectionString.h"
#include "adoconnectionfixture.h"

#include <QProcess>

using namespace Vesk;

namespace {

// Every name in the directory, hidden ones included: what a failed open must leave alone.
QStringList listing(const QString& dir)
{
    // NoDotAndDotDot keeps "." and ".." out, and sorting by name lets two listings of the same
    // directory compare equal with QCOMPARE whatever order the file system returns them in.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes that look like nothing in particular, the same on every run.

enum class Entry
{
    // Nothing is made at the path, so the file named in the connection string does not exist.
    Missing,
    // A directory is made with the file's name, so the path exists but is no file.
    Directory,
    // A file is written with the row's content column, which may be empty.
    File
};

} // namespace

// Registering the enum lets QTest::addColumn<Entry> and QFETCH carry it through the data table.
Q_DECLARE_METATYPE(Entry)

class TestADOConnection : public QObject, protected ADOConnectionFixture
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after every test function, once per data row, so each
    // row starts in a directory of its own.
    void init() { enterDirectory(); }
    void cleanup() { leaveDirectory(); }

    void shouldOpenTheDemoDatabaseFromTheCurrentDirectory();
    void shouldFailToConnectNamingTheFile_data();
    void shouldFailToConnectNamingTheFile();
    void shouldRefuseConnectionStringsItCannotUse_data();
    void shouldRefuseConnectionStringsItCannotUse();
    void shouldHidePasswordsWhileConnected_data();
    void shouldHidePasswordsWhileConnected();
};

void TestADOConnection::shouldOpenTheDemoDatabaseFromTheCurrentDirectory()
{
    // The tool named by the build macro writes database.mdb with 300 rows into the current
    // directory, the one the demo string's relative file name points at.
    QProcess mkdb;
    mkdb.start(QStringLiteral(VESK_MKDB),
               {QStringLiteral("--rows"), QStringLiteral("300"), QStringLiteral("database.mdb")});
    QVERIFY(mkdb.waitForFinished());
    QVERIFY2(mkdb.exitCode() == 0, mkdb.readAllStandardError().constData());
    // Opened with create false, so a missing file fails here instead of becoming an empty
    // database; the expected values are read straight through SQLite, apart from the code under
    // test.
    TestDatabase file(path(QStringLiteral("database.mdb")), false);
    const QStringList field1 = file.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid"));
    QVERIFY2(file.error().isEmpty(), qPrintable(file.error()));

    // Fails if the demo connection string changes length at all.
    QCOMPARE(kDemoString.size(), 143);
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    connection.Open();
    QVERIFY(connection.Connected());
    QVERIFY(connection.Engine());
    // A file made by the tool opens for writing, unlike an Access file.
    QVERIFY(!connection.Engine()->isReadOnly());

    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    // The count, the first row and the last row must match what SQLite returned in rowid order.
    QCOMPARE(table.RecordCount(), qint64(field1.size()));
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), field1.front());
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), field1.back());

    // The same string in another directory looks for the file there.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("elsewhere")));
    // The relative file name is resolved against the current directory when Open runs, so the same
    // string now points at a file that does not exist.
    QVERIFY(QDir::setCurrent(path(QStringLiteral("elsewhere"))));
    TADOConnection other;
    other.SetConnectionString(kDemoString);
    // databaseError gives a null string when nothing is thrown, so contains() then fails and the
    // test reports it.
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

    // Each reason must appear in the message, compared without regard to case.
    const QStringList notADatabase{QStringLiteral("not a database")};
    // A file that carries the Jet signature must be reported as an Access or Jet file, with both
    // words in the message, not as something that is not a database.
    const QStringList access{QStringLiteral("Access"), QStringLiteral("Jet")};
    QTest::newRow("missing file") << Entry::Missing << QByteArray()
                                  << QStringList{QStringLiteral("does not exist")};
    QTest::newRow("directory") << Entry::Directory << QByteArray()
                               << QStringList{QStringLiteral("directory")};
    QTest::newRow("text file") << Entry::File
                               << QByteArray("Notes for the meeting:\n- bring the invoices\n")
                               << notADatabase;
    // noise gives the same 8192 bytes on every run, so a failing row can be repeated.
    QTest::newRow("random bytes") << Entry::File << noise(8192) << notADatabase;
    QTest::newRow("empty file") << Entry::File << QByteArray() << notADatabase;
    // The 16-byte header text plus 4080 bytes of noise makes a 4096-byte file.
    QTest::newRow("SQLite header over garbage")
        << Entry::File << QByteArray("SQLite format 3\0", 16) + noise(4080) << notADatabase;
    // The 20 signature bytes plus 8172 bytes of noise make 8192 in all.
    QTest::newRow("Jet signature over garbage")
        << Entry::File << QByteArray("\0\1\0\0Standard Jet DB\0", 20) + noise(8172) << access;
    // A real Access file whose end is missing, as after an interrupted copy.
    const QByteArray access2003 = fileContent(kJetFixtures + QStringLiteral("/test2V2003.mdb"));
    // The row is added only when the Access fixture could be read, so the test still runs without
    // it.
    if (!access2003.isEmpty())
        QTest::newRow("Access file cut short") << Entry::File << access2003.left(4096) << access;
}

void TestADOConnection::shouldFailToConnectNamingTheFile()
{
    QFETCH(Entry, entry);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, reasons);

    const QString file = path(QStringLiteral("database.mdb"));
    // Entry::Missing falls through both branches and leaves the path empty.
    if (entry == Entry::Directory) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("database.mdb")));
    } else if (entry == Entry::File) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // out goes out of scope at the end of this branch, which closes the file before the
        // listing is taken and Open runs.
        QCOMPARE(out.write(content), content.size());
    }
    // Taken after setup, so only what Open itself creates or removes shows up in the comparison.
    const QStringList before = listing(m_dir->path());

    TADOConnection connection;
    connection.SetConnectionString(jetString());
    const QString message = databaseError([&] { connection.Open(); });
    // A null message means no EDatabaseError was thrown; an empty message comes back as "" and
    // still counts as a failure to open.
    QVERIFY2(!message.isNull(), "Open did not fail");
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    for (const QString& reason : reasons)
        QVERIFY2(message.contains(reason, Qt::CaseInsensitive), qPrintable(message));
    QVERIFY(!connection.Connected());
    // A failed Open must leave no engine attached to the connection.
    QVERIFY(!connection.Engine());

    // Nothing was created beside it, and the file itself is untouched.
    QCOMPARE(listing(m_dir->path()), before);
    // The content is compared byte for byte, which shows Open wrote nothing into the file it
    // refused.
    if (entry == Entry::File)
        QCOMPARE(fileContent(file), content);
}

void TestADOConnection::shouldRefuseConnectionStringsItCannotUse_data()
{
    QTest::addColumn<QString>("connectionString");
    // malformed says whether the failure must arrive as EConnectionStringError or as another
    // database error.
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<QString>("reason");

    // A provider the connection does not handle must be named in the message.
    QTest::newRow("unknown provider")
        << QStringLiteral("Provider=SQLOLEDB.1;Data Source=database.mdb") << false
        << QStringLiteral("SQLOLEDB.1");
    QTest::newRow("no data source")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin") << false
        << QStringLiteral("Data Source");
    // A Data Source of only a space is expected to count as missing.
    QTest::newRow("empty data source")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source= ;Mode=Share Deny None")
        << false << QStringLiteral("Data Source");
    QTest::newRow("unknown mode") << jetString(QStringLiteral("Mode=Sometimes")) << false
                                  << QStringLiteral("Sometimes");
    // The string cannot be parsed at all, so this is one of the malformed rows.
    QTest::newRow("unterminated quote") << jetString(QStringLiteral("Extended Properties=\"abc"))
                                        << true << QStringLiteral("quote");
    // The second item has no '=', so the string cannot be split into keys and values.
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
    // The inner handler only notes the type and rethrows, so databaseError still gets the message.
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
    // Strings that cannot be parsed must fail as EConnectionStringError; strings that parse but
    // cannot be used must fail some other way.
    QCOMPARE(threwMalformed, malformed);
    QVERIFY(!connection.Connected());
    QVERIFY(!connection.Engine());
    QCOMPARE(listing(m_dir->path()), before);
}

void TestADOConnection::shouldHidePasswordsWhileConnected_data()
{
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<bool>("hidden");

    // Pwd is expected to be hidden just as Password is.
    QTest::newRow("Password, not persisted")
        << jetString(QStringLiteral("Password=s3cret;Persist Security Info=False")) << true;
    QTest::newRow("Pwd, not persisted")
        << jetString(QStringLiteral("Pwd=s3cret;Persist Security Info=False")) << true;
    QTest::newRow("Jet database password, not persisted")
        << jetString(QStringLiteral("Jet OLEDB:Database Password=s3cret;Persist Security "
                                    "Info=False"))
        << true;
    // With Persist Security Info absent, the password is still expected to be hidden.
    QTest::newRow("Persist Security Info left out")
        << jetString(QStringLiteral("Password=s3cret")) << true;
    QTest::newRow("persisted") << jetString(
                                      QStringLiteral("Password=s3cret;Persist Security Info=True"))
                               << false;
    // The keys match without regard to case: "true" and "PASSWORD" still count as persisted.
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
    // Before Open the string comes back exactly as it was set.
    QCOMPARE(connection.ConnectionString(), connectionString);

    connection.Open();
    const QString shown = connection.ConnectionString();
    // While connected the shown string loses the password unless security info is persisted.
    QCOMPARE(shown.contains(QLatin1String("s3cret")), !hidden);
    // What is left still names the provider and the file.
    const ::ConnectionString parsed = ::ConnectionString::parse(shown);
    QCOMPARE(parsed.value(QStringLiteral("Provider")).value_or(QString()),
             TADOConnection::JetProvider);
    QCOMPARE(parsed.value(QStringLiteral("Data Source")).value_or(QString()),
             QStringLiteral("database.mdb"));

    // The string as it was given is kept and connects again.
    connection.Close();
    // After Close the original string, password included, is back.
    QCOMPARE(connection.ConnectionString(), connectionString);
    connection.Open();
    QVERIFY(connection.Connected());
    // Reopening hides the password again, so hiding it does not depend on the first Open.
    QCOMPARE(connection.ConnectionString().contains(QLatin1String("s3cret")), !hidden);
}

// QTEST_GUILESS_MAIN gives a main with a core application and no GUI.
QTEST_GUILESS_MAIN(TestADOConnection)

#include "tst_adoconnection.moc"
