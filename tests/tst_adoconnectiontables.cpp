// A connection and the tables open on it: opened and closed again and again, connected by the
// first table that opens, kept for the tables it can open when one fails, closing them when it
// closes, and reading its own file after the current directory changes.

#include "adoconnectionfixture.h"

using namespace Vesk;

// Each test builds a connection and one or more TADOTable objects on it, then checks Connected and
// Active on both sides.
class TestADOConnectionTables : public QObject, protected ADOConnectionFixture
{
    Q_OBJECT

private slots:
    // Each test function gets a fresh directory from the fixture and gives it back afterwards.
    void init() { enterDirectory(); }
    void cleanup() { leaveDirectory(); }

    void shouldIgnoreRepeatedOpensAndCloses();
    void shouldStayDisconnectedUntilAFailedConnectCanSucceed();
    void shouldConnectWhenATableOpens();
    void shouldRefuseATableItCannotOpenAndStayConnected_data();
    void shouldRefuseATableItCannotOpenAndStayConnected();
    void shouldCloseItsTablesWhenItCloses();
    void shouldKeepReadingItsFileAfterTheCurrentDirectoryChanges();
};

void TestADOConnectionTables::shouldIgnoreRepeatedOpensAndCloses()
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
    // Keeping the engine pointer lets later checks tell a kept database from a reconnect.
    DataEngine* const engine = connection.Engine();
    QVERIFY(engine);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    // With 3 rows, Last leaves the cursor on record 3.
    table.Last();
    // Opening an open connection keeps the database it has, and the tables open on it.
    connection.Open();
    connection.SetConnected(true);
    QCOMPARE(connection.Engine(), engine);
    QVERIFY(table.Active());
    // RecNo still being 3 shows the table was not closed and reopened by the repeated Open and
    // SetConnected(true).
    QCOMPARE(table.RecNo(), 3);

    connection.Close();
    QVERIFY(!connection.Connected());
    // Closing drops the engine, and a second SetConnected(false) changes nothing.
    QVERIFY(!connection.Engine());
    connection.SetConnected(false);
    QVERIFY(!connection.Connected());

    QVERIFY(!table.Active());
    // Opening a table on a closed connection connects it again.
    table.Open();
    QVERIFY(connection.Connected());
    QCOMPARE(table.RecordCount(), 3);
}

void TestADOConnectionTables::shouldStayDisconnectedUntilAFailedConnectCanSucceed()
{
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));

    // No file exists yet; the second attempt must fail the same way, so a failure leaves no state
    // behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString message = databaseError([&] { connection.SetConnected(true); });
        QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
        QVERIFY(!connection.Connected());
    }
    // A table open tries to connect too and reports the same missing file.
    const QString message = databaseError([&] { table.Open(); });
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY(!table.Active());
    QVERIFY(table.Fields().isEmpty());
    QVERIFY(!connection.Connected());

    // Once the file is there, the same objects open with no failure remembered from before.
    QVERIFY(createSample(QStringLiteral("database.mdb"), 2));
    table.Open();
    QVERIFY(connection.Connected());
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("r1"));
}

void TestADOConnectionTables::shouldConnectWhenATableOpens()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 4));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    QVERIFY(!connection.Connected());

    // SetActive(true) is expected to connect the connection just as Open does.
    table.SetActive(true);
    QVERIFY(connection.Connected());
    QVERIFY(table.Active());
    QCOMPARE(table.RecordCount(), 4);
}

void TestADOConnectionTables::shouldRefuseATableItCannotOpenAndStayConnected_data()
{
    QTest::addColumn<QString>("tableName");

    // The sample has no table by this name.
    QTest::newRow("missing table") << QStringLiteral("customers");
    // main_view is a view made over main, and only tables are expected to open.
    QTest::newRow("view") << QStringLiteral("main_view");
}

void TestADOConnectionTables::shouldRefuseATableItCannotOpenAndStayConnected()
{
    QFETCH(QString, tableName);

    // The third argument adds a view over main to the sample file.
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3,
                         QStringLiteral("CREATE VIEW main_view AS SELECT * FROM main;")));
    TADOConnection connection;
    connection.SetConnectionString(kDemoString);
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(tableName);

    const QString message = databaseError([&] { table.Open(); });
    // The message quotes the table name in double quotes and also names the file.
    QVERIFY2(message.contains(u'"' + tableName + u'"'), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY(!table.Active());
    QVERIFY(table.Fields().isEmpty());
    // A table that fails to open leaves its connection connected.
    QVERIFY(connection.Connected());

    // The connection stays usable for the tables it can open.
    DataEngine* const engine = connection.Engine();
    TADOTable main;
    main.SetConnection(&connection);
    main.SetTableName(QStringLiteral("main"));
    main.Open();
    // The same engine serves the next table, so the failure did not reconnect.
    QCOMPARE(connection.Engine(), engine);
    QCOMPARE(main.RecordCount(), 3);
}

void TestADOConnectionTables::shouldCloseItsTablesWhenItCloses()
{
    QVERIFY(createSample(QStringLiteral("database.mdb"), 3,
                         QStringLiteral("CREATE TABLE other (a); INSERT INTO other VALUES (1);")));
    // Held in a unique_ptr so the connection can be destroyed partway through while the tables
    // live on.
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

    // Closing the connection closes both tables, and each then reports no fields and 0 records.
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
    // Destroying the connection must close both tables and clear their Connection pointer.
    connection.reset();
    QVERIFY(!main.Active());
    QVERIFY(!other.Active());
    QVERIFY(!main.Connection());
    // With the connection gone, Open fails with "no connection".
    const QString message = databaseError([&] { main.Open(); });
    QVERIFY2(message.contains(QLatin1String("no connection")), qPrintable(message));
}

void TestADOConnectionTables::shouldKeepReadingItsFileAfterTheCurrentDirectoryChanges()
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
    // Changing directory after Open, to one whose database.mdb holds only 2 rows.
    QVERIFY(QDir::setCurrent(path(QStringLiteral("other"))));

    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    table.Open();
    // Getting rows instead of 2 shows the engine still reads the file it opened, even while
    // counting records after the directory change.
    QCOMPARE(table.RecordCount(), rows);
    table.Last();
    QCOMPARE(table.RecNo(), rows);
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(),
             QStringLiteral("r%1").arg(rows));
}

QTEST_GUILESS_MAIN(TestADOConnectionTables)

#include "tst_adoconnectiontables.moc"
