#include "JetEngine.h"
#include "jetfixture.h"
#include "testdatabase.h"

#include <QDateTime>
#include <climits>

namespace {

// Renames a table of a Jet 4 file. The catalog's row holds the name as plain UTF-16; it is
// overwritten with the new name in Jet 4's compressed form (0xFF 0xFE, then one byte a
// character) and padded with zero bytes, which that form reads as switches of its mode: the
// row keeps its length and reads the new name. Only pages of the catalog (data pages of the
// table defined on page 2) are touched, and the old name must be there exactly once.
bool renameJet4Table(QByteArray& file, const QString& from, const QByteArray& to)
{
    const QByteArray old(reinterpret_cast<const char*>(from.utf16()), from.size() * 2);
    const QByteArray renamed = QByteArray("\xff\xfe") + to;
    if (pageSizeOf(file) != 4096 || renamed.size() > old.size())
        return false;
    qsizetype found = -1;
    for (qsizetype page = 0; page + 4096 <= file.size(); page += 4096) {
        if (file.at(page) != 0x01 || file.mid(page + 4, 4) != QByteArray("\x02\0\0\0", 4))
            continue;
        for (qsizetype at = file.indexOf(old, page); at >= 0 && at + old.size() <= page + 4096;
             at = file.indexOf(old, at + 1)) {
            if (found >= 0)
                return false;
            found = at;
        }
    }
    if (found < 0)
        return false;
    file.replace(found, old.size(), renamed + QByteArray(old.size() - renamed.size(), '\0'));
    return true;
}

} // namespace

// Access files are only read: changes are refused and the file keeps its bytes, its time and
// its directory, whatever mode the connection asks for; a table the file lacks is refused by
// name; the demo's own connection string opens such a file.
class TestJetReadOnly : public QObject, private JetFixture
{
    Q_OBJECT

private slots:
    void init() { enter(); }
    void cleanup() { leave(); }

    void shouldRefuseChangesAndLeaveTheFileAlone_data();
    void shouldRefuseChangesAndLeaveTheFileAlone();
    void shouldRefuseTablesItDoesNotHave_data();
    void shouldRefuseTablesItDoesNotHave();
    void shouldOpenTheDemoDatabaseMadeFromAnAccessFile();
};

void TestJetReadOnly::shouldRefuseChangesAndLeaveTheFileAlone_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QString>("mode");

    QTest::newRow("Jet 3, opened for writing")
        << kJet3 << QStringLiteral("Table1") << QStringLiteral("Share Deny None");
    QTest::newRow("Jet 4, opened for writing")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << QStringLiteral("ReadWrite");
    QTest::newRow("Jet 4, opened for reading")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << QStringLiteral("Read");
    QTest::newRow("Jet 4 with a database password")
        << kJet4Password << QStringLiteral("Table1") << QStringLiteral("Share Exclusive");
}

void TestJetReadOnly::shouldRefuseChangesAndLeaveTheFileAlone()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(QString, mode);

    QVERIFY(copyFixture(fixture));
    const QString file = path(QStringLiteral("database.mdb"));
    // Back-dated, so that a write in the same clock tick as the copy would still show.
    {
        QFile touched(file);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                    QFileDevice::FileModificationTime));
    }
    QVERIFY(QFileInfo(file).isWritable());
    const QByteArray before = fixtureContent(fixture);
    const QDateTime modified = QFileInfo(file).lastModified();
    const QStringList entries = listing(m_dir->path());

    {
        TableOnFile opened(connectionString(QStringLiteral("database.mdb;Mode=")) + mode,
                           tableName);
        TADOConnection& connection = opened.connection;
        TADOTable& table = opened.table;
        table.Open();
        QVERIFY(connection.Engine()->isReadOnly());
        QVERIFY(!table.CanModify());
        QCOMPARE(listing(m_dir->path()), entries);

        const qint64 count = table.RecordCount();
        const QString message = databaseError([&] { table.Delete(); });
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        QCOMPARE(table.RecordCount(), count);
        QCOMPARE(table.RecNo(), 1);

        // The engine's own refusal, below the dataset's, names the file and the table.
        const std::unique_ptr<EngineTable> engineTable = connection.Engine()->openTable(tableName);
        const QString refused = databaseError([&] { engineTable->deleteKeys({0}); });
        QVERIFY2(refused.contains(QLatin1String("read-only")) &&
                     refused.contains(QLatin1String("database.mdb")) && refused.contains(tableName),
                 qPrintable(refused));
        QCOMPARE(engineTable->countKeys(std::nullopt, LLONG_MAX), table.RecordCount());
    }

    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == before);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
    QCOMPARE(listing(m_dir->path()), entries);
}

void TestJetReadOnly::shouldRefuseTablesItDoesNotHave_data()
{
    QTest::addColumn<QString>("tableName");

    QTest::newRow("missing table") << QStringLiteral("main");
    QTest::newRow("a name with a quote") << QStringLiteral("Table1\"; DROP TABLE Table1");
}

void TestJetReadOnly::shouldRefuseTablesItDoesNotHave()
{
    QFETCH(QString, tableName);

    QVERIFY(copyFixture(kJet4Password));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOTable& table = opened.table;
    const QString message = databaseError([&] { table.Open(); });
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY2(message.contains(u'"' + tableName + u'"'), qPrintable(message));
    QVERIFY(!table.Active());

    // The connection stays usable.
    table.SetTableName(QStringLiteral("Table1"));
    table.Open();
    QCOMPARE(table.RecordCount(), 3);
}

void TestJetReadOnly::shouldOpenTheDemoDatabaseMadeFromAnAccessFile()
{
    // The demo's own path: "database.mdb" in the current directory, an Access file with a
    // table named main (the password file's Table1, renamed in its catalog).
    QByteArray file = fixtureContent(kJet4Password);
    QVERIFY(renameJet4Table(file, QStringLiteral("Table1"), "main"));
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));

    QCOMPARE(kDemoString.size(), 143);
    TableOnFile opened(kDemoString, QStringLiteral("main"));
    TADOConnection& connection = opened.connection;
    TADOTable& table = opened.table;
    table.Open();
    QVERIFY(connection.Connected());
    QVERIFY(connection.Engine()->isReadOnly());
    QCOMPARE(dynamic_cast<JetEngine*>(connection.Engine())->tableNames(),
             QStringList{QStringLiteral("main")});
    QCOMPARE(table.RecordCount(), 3);
    QCOMPARE(table.FieldByName(QStringLiteral("Data"))->AsString(), QStringLiteral("One"));
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("ID"))->AsString(), QStringLiteral("3"));
    QCOMPARE(table.FieldByName(QStringLiteral("Data"))->AsString(), QStringLiteral("Three"));
    QVERIFY(!table.CanModify());
    const QString message = databaseError([&] { table.Delete(); });
    QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));

    // The old name is gone from the catalog.
    TADOTable old;
    old.SetConnection(&connection);
    old.SetTableName(QStringLiteral("Table1"));
    QVERIFY(databaseError([&] { old.Open(); }).contains(QLatin1String("has no table")));
}

QTEST_GUILESS_MAIN(TestJetReadOnly)

#include "tst_jetreadonly.moc"
