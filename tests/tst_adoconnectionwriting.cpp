// What a connection lets its tables write: an Access file only read, a file another connection
// holds the write lock of read all the same and a delete it blocks given up on, and the modes
// that open a file only for reading.

#include "JetEngine.h"
#include "SqliteEngine.h"
#include "adoconnectionfixture.h"

#include <QElapsedTimer>

using namespace Vesk;

// Each test opens the file through a connection and checks what the engine and its tables allow.
class TestADOConnectionWriting : public QObject, protected ADOConnectionFixture
{
    Q_OBJECT

private slots:
    void init() { enterDirectory(); }
    void cleanup() { leaveDirectory(); }

    void shouldOpenAnAccessFileOnlyForReading();
    void shouldReadWhileAnotherConnectionHoldsTheWriteLock();
    void shouldFailADeleteBlockedByAnotherWriterAndKeepTheData();
    void shouldRefuseDeletesWhenOpenedForReading_data();
    void shouldRefuseDeletesWhenOpenedForReading();
};

void TestADOConnectionWriting::shouldOpenAnAccessFileOnlyForReading()
{
    const QString source = kJetFixtures + QStringLiteral("/test2V2003.mdb");
    // Unlike the data-driven row that skips the Access fixture, this test needs it and fails
    // without it.
    QVERIFY2(QFile::exists(source), qPrintable(QStringLiteral("No Access file at %1").arg(source)));
    const QString file = path(QStringLiteral("database.mdb"));
    QVERIFY(QFile::copy(source, file));
    // The owner may write the copy, so any read-only state must come from the engine, not the file
    // system.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    // Kept to show afterwards that not a byte of the copy was changed.
    const QByteArray content = fileContent(file);

    // Asked for read and write access, it still only reads.
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    // kDemoString names database.mdb, now an Access file, and by the heading comment asks for read
    // and write access.
    connection.Open();
    QVERIFY(connection.Connected());
    QVERIFY(connection.Engine()->isReadOnly());
    QVERIFY2(connection.Engine()->engineName().contains(QLatin1String("Access")),
             qPrintable(connection.Engine()->engineName()));

    // The cast reaches tableNames, which the test needs to find a table in a file whose tables it
    // does not know.
    const auto* jet = dynamic_cast<const JetEngine*>(connection.Engine());
    QVERIFY(jet);
    const QStringList tables = jet->tableNames();
    QVERIFY(!tables.isEmpty());
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(tables.front());
    table.Open();
    QVERIFY(!table.CanModify());
    // Delete is only tried when there is a current record to delete.
    if (!table.IsEmpty()) {
        const qint64 count = table.RecordCount();
        const QString message = databaseError([&] { table.Delete(); });
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        QCOMPARE(table.RecordCount(), count);
    }
    connection.Close();
    // After Close the file must be byte for byte as copied.
    QCOMPARE(fileContent(file), content);
}

void TestADOConnectionWriting::shouldReadWhileAnotherConnectionHoldsTheWriteLock()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3));
    TestDatabase writer(path(QStringLiteral("database.mdb")), false);
    // BEGIN IMMEDIATE takes SQLite's write lock and the update stays uncommitted, so other
    // connections still read the committed rows.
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
    // The first row reads "r1", not the uncommitted value.
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r3"));
    // The rollback releases the lock before the writer is destroyed.
    QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
}

void TestADOConnectionWriting::shouldFailADeleteBlockedByAnotherWriterAndKeepTheData()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 5));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    // The cursor is put on record 2, which the failed delete must not move.
    table.SetRecNo(2);

    TestDatabase writer(path(QStringLiteral("database.mdb")), false);
    // The writer takes the write lock and holds it until the rollback.
    QVERIFY2(writer.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(writer.error()));
    QElapsedTimer waited;
    waited.start();
    const QString message = databaseError([&] { table.Delete(); });
    // The lock was waited out before giving up, not refused at once.
    QVERIFY2(waited.elapsed() >= SqliteEngine::BusyTimeoutMs * 9 / 10,
             qPrintable(QString::number(waited.elapsed())));
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("locked")), qPrintable(message));

    // Counted through the writer's own connection: the file still holds all 5 rows, so nothing of
    // the delete was applied.
    QCOMPARE(writer.number(QStringLiteral("SELECT count(*) FROM main")), 5);
    QCOMPARE(table.RecordCount(), 5);
    QCOMPARE(table.RecNo(), 2);
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r2"));

    // Once the other program lets go, the same delete goes through.
    QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
    // After the rollback the same delete runs on the same record.
    table.Delete();
    QCOMPARE(writer.number(QStringLiteral("SELECT count(*) FROM main")), 4);
    QCOMPARE(writer.number(QStringLiteral("SELECT count(*) FROM main WHERE field1 = 'r2'")), 0);
    // After deleting record 2, the cursor stands on the next one, "r3".
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r3"));
}

void TestADOConnectionWriting::shouldRefuseDeletesWhenOpenedForReading_data()
{
    QTest::addColumn<QString>("mode");
    // The mode goes in as an int, so the column needs no registered type; cmUnknown leaves the
    // decision to the string.
    QTest::addColumn<int>("modeProperty");
    QTest::addColumn<bool>("canModify");

    QTest::newRow("Mode=Read") << QStringLiteral("Read") << int(cmUnknown) << false;
    // Read combined with a sharing flag still opens only for reading.
    QTest::newRow("Mode=Read|Share Deny None")
        << QStringLiteral("Read|Share Deny None") << int(cmUnknown) << false;
    QTest::newRow("Mode property cmRead") << QString() << int(cmRead) << false;
    // A Mode item in the string beats the Mode property set to cmRead.
    QTest::newRow("string overrides the Mode property")
        << QStringLiteral("Share Deny None") << int(cmRead) << true;
    QTest::newRow("Mode=ReadWrite") << QStringLiteral("ReadWrite") << int(cmUnknown) << true;
}

void TestADOConnectionWriting::shouldRefuseDeletesWhenOpenedForReading()
{
    QFETCH(QString, mode);
    QFETCH(int, modeProperty);
    QFETCH(bool, canModify);

    QVERIFY(createSample(QStringLiteral("database.mdb"), 3));
    TADOConnection connection;
    connection.SetConnectionString(
        jetString(mode.isNull() ? QString() : QStringLiteral("Mode=") + mode));
    // The property is set after the string, yet the string still decides where it has a Mode item.
    connection.SetMode(TConnectMode(modeProperty));
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    QCOMPARE(table.CanModify(), canModify);
    // The engine's read-only flag must agree with what the table allows.
    QCOMPARE(connection.Engine()->isReadOnly(), !canModify);

    // Delete is tried in every row; it removes the current record, the first, only when writing is
    // allowed.
    const QString message = databaseError([&] { table.Delete(); });
    // Opened only after the delete, to count what actually reached the file.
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
        // The first record, "r1", is still there and still current.
        QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
    }
}

QTEST_GUILESS_MAIN(TestADOConnectionWriting)

#include "tst_adoconnectionwriting.moc"
