// The grid's data components on a real PostgreSQL server: the throwaway cluster that
// tests/postgres/cluster.sh starts for the test run, reached through its Unix socket.
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TField.h"
#include "heldcount.h"
#include "keyedwalk.h"
#include "postgressession.h"

#include "ConnectionString.h"
#include "PostgresEngine.h"
#include "PostgresSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <unistd.h>

using namespace Vesk;

namespace {

constexpr int Records = 3000;
// The role that must sign in with a password (the cluster's pg_hba.conf says so).
const QString PasswordRole = QStringLiteral("vesk_login");
const QString RolePassword = QStringLiteral("s3cret-word");
const QString HostileName = QStringLiteral("we\"ird'; DROP TABLE main; --");

} // namespace

class TestPostgresEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldReadRecordsInKeyOrder_data();
    void shouldReadRecordsInKeyOrder();
    void shouldShowValuesOfEveryCommonType();
    void shouldOpenATableWithAnyName();
    void shouldShowATableWithoutAPrimaryKeyReadOnly_data();
    void shouldShowATableWithoutAPrimaryKeyReadOnly();
    void shouldRefuse_data();
    void shouldRefuse();
    void shouldPageSelectAndDeleteByAnyPrimaryKey_data();
    void shouldPageSelectAndDeleteByAnyPrimaryKey();
    void shouldShowATableWithAKeyItCannotOrderReadOnly();
    void shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer_data();
    void shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer();
    void shouldLandTheThumbOnTheFirstRecordByTextKeysBeforeTheCount();
    void shouldLandTheThumbByDateAndTimeKeysBeforeTheCount_data();
    void shouldLandTheThumbByDateAndTimeKeysBeforeTheCount();
    void shouldNeverShowThePassword();
    void shouldPageByKey_data();
    void shouldPageByKey();
    void shouldDeleteInOneTransaction();
    void shouldPrintNothingOfTheServersNotices();
    void shouldDeleteRangesWithTheRecordsInOneTransaction();
    void shouldDeleteNothingWhenAnotherSessionHoldsARecord();
    void shouldReconnectAfterTheConnectionWasLost_data();
    void shouldReconnectAfterTheConnectionWasLost();

private:
    QString connectionString(const QString& extra = {}) const;
    void openMain();

    QString m_folder;
    std::unique_ptr<OtherSession> m_other;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

void TestPostgresEngine::initTestCase()
{
    m_folder = socketFolder();
    QVERIFY2(!m_folder.isEmpty(),
             "no test cluster: VESK_PG_STATE must name cluster.sh's state file");
    m_other = std::make_unique<OtherSession>(m_folder);
    QVERIFY2(m_other->ok(), "cannot reach the test cluster");
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS main; DROP ROLE IF EXISTS %1; "
                                          "CREATE ROLE %1 LOGIN PASSWORD '%2';"
                                          "DROP DOMAIN IF EXISTS code CASCADE;"
                                          "CREATE DOMAIN code AS varchar(12) "
                                          "CHECK (VALUE <> '');"
                                          "CREATE COLLATION IF NOT EXISTS english "
                                          "(provider = libc, locale = 'en_US.UTF-8');"
                                          "CREATE COLLATION IF NOT EXISTS upper_first "
                                          "(provider = icu, locale = 'en-u-kf-upper');")
                               .arg(PasswordRole, RolePassword)),
             QString());
}

void TestPostgresEngine::init()
{
    QCOMPARE(
        m_other->exec(
            QStringLiteral("DROP TABLE IF EXISTS main;"
                           "CREATE TABLE main (id bigint PRIMARY KEY, field1 text, field2 integer);"
                           "INSERT INTO main SELECT i * 3, 'Row ' || i, i - 1000 "
                           "FROM generate_series(1, %1) AS i;"
                           "GRANT SELECT, DELETE ON main TO %2;")
                .arg(Records)
                .arg(PasswordRole)),
        QString());
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
}

void TestPostgresEngine::cleanup()
{
    m_table.reset();
    m_connection.reset();
}

QString TestPostgresEngine::connectionString(const QString& extra) const
{
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=vesk;User ID=vesk%2")
        .arg(m_folder, extra);
}

void TestPostgresEngine::openMain()
{
    m_connection->SetConnectionString(connectionString());
    m_table->Open();
}

void TestPostgresEngine::shouldReadRecordsInKeyOrder_data()
{
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("field1");
    QTest::addColumn<QString>("field2");
    QTest::newRow("first") << 1 << "Row 1"
                           << "-999";
    QTest::newRow("middle") << 1500 << "Row 1500"
                            << "500";
    QTest::newRow("last") << Records << "Row 3000"
                          << "2000";
}

void TestPostgresEngine::shouldReadRecordsInKeyOrder()
{
    QFETCH(int, recNo);
    QFETCH(QString, field1);
    QFETCH(QString, field2);
    openMain();
    QCOMPARE(m_table->RecordCount(), Records);
    m_table->SetRecNo(recNo);
    QCOMPARE(m_table->RecNo(), recNo);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), field1);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field2"))->AsString(), field2);
    // Moving from there goes by key, also backwards.
    m_table->Last();
    QCOMPARE(m_table->FieldByName(QStringLiteral("id"))->AsString(), QString::number(3 * Records));
    QCOMPARE(m_table->MoveBy(-(Records - 1)), -(Records - 1));
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("Row 1"));
}

void TestPostgresEngine::shouldShowValuesOfEveryCommonType()
{
    QCOMPARE(
        m_other->exec(QStringLiteral(
            "DROP TABLE IF EXISTS typed;"
            "CREATE TABLE typed (k integer PRIMARY KEY, n numeric(30,10), f double precision,"
            " b boolean, t text, d date, bytes bytea);"
            "INSERT INTO typed VALUES (1, 12345678901234567890.0123456789, 1.5, true,"
            " 'Grüße ☃ 😀', '1765-03-01', '\\x00ff'), (2, NULL, NULL, false, '', NULL, NULL);")),
        QString());
    m_connection->SetConnectionString(connectionString());
    m_table->SetTableName(QStringLiteral("typed"));
    m_table->Open();
    auto text = [&](const char* field) {
        return m_table->FieldByName(QString::fromLatin1(field))->AsString();
    };
    QCOMPARE(text("n"), QStringLiteral("12345678901234567890.0123456789"));
    QCOMPARE(text("f"), QStringLiteral("1.5"));
    QCOMPARE(text("b"), QStringLiteral("True"));
    QCOMPARE(text("t"), QStringLiteral("Grüße ☃ 😀"));
    QCOMPARE(text("d"), QStringLiteral("1765-03-01"));
    QCOMPARE(m_table->FieldByName(QStringLiteral("bytes"))->Value().toByteArray(),
             QByteArray("\x00\xff", 2));
    m_table->Next();
    QCOMPARE(text("n"), QString());
    QVERIFY(m_table->FieldByName(QStringLiteral("n"))->Value().isNull());
    QCOMPARE(text("b"), QStringLiteral("False"));
}

void TestPostgresEngine::shouldOpenATableWithAnyName()
{
    QString quoted = HostileName;
    quoted.replace(u'"', QStringLiteral("\"\""));
    QCOMPARE(m_other->exec(QStringLiteral("CREATE TABLE \"%1\" (k bigint PRIMARY KEY, v text);"
                                          "INSERT INTO \"%1\" VALUES (7, 'seven');")
                               .arg(quoted)),
             QString());
    m_connection->SetConnectionString(connectionString());
    m_table->SetTableName(HostileName);
    m_table->Open();
    QCOMPARE(m_table->RecordCount(), 1);
    QCOMPARE(m_table->FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("seven"));
    m_table->DeleteRecords({m_table->GetBookmark()});
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(quoted)),
             QStringLiteral("0"));
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main")), QString::number(Records));
    m_other->exec(QStringLiteral("DROP TABLE \"%1\"").arg(quoted));
}

// The records of table "heap": i from 1 to HeapInserted without the multiples of 7, which were
// deleted after the insert (their dead rows stay in the blocks between the live ones).
constexpr int HeapInserted = 20000;
constexpr int HeapRecords = HeapInserted - HeapInserted / 7;

int heapValueAt(int recNo)
{
    // Six live rows in every seven.
    return (recNo - 1) / 6 * 7 + (recNo - 1) % 6 + 1;
}

void TestPostgresEngine::shouldShowATableWithoutAPrimaryKeyReadOnly_data()
{
    QTest::addColumn<int>("recNo");
    QTest::newRow("first") << 1;
    QTest::newRow("in the first blocks") << 100;
    QTest::newRow("middle") << HeapRecords / 2;
    QTest::newRow("last") << HeapRecords;
}

void TestPostgresEngine::shouldShowATableWithoutAPrimaryKeyReadOnly()
{
    QFETCH(int, recNo);
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS heap;"
                                          "CREATE TABLE heap (field1 text, field2 integer);"
                                          "INSERT INTO heap SELECT 'Row ' || i, i "
                                          "FROM generate_series(1, %1) AS i;"
                                          "DELETE FROM heap WHERE field2 % 7 = 0;")
                               .arg(HeapInserted)),
             QString());
    m_connection->SetConnectionString(connectionString());
    m_table->SetTableName(QStringLiteral("heap"));
    m_table->Open();
    QVERIFY(!m_table->CanModify());
    QCOMPARE(m_table->RecordCount(), HeapRecords);
    m_table->SetRecNo(recNo);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field2"))->AsString(),
             QString::number(heapValueAt(recNo)));
    // Forwards and backwards from there, in storage order.
    m_table->Last();
    QCOMPARE(m_table->FieldByName(QStringLiteral("field2"))->AsString(),
             QString::number(heapValueAt(HeapRecords)));
    QCOMPARE(m_table->MoveBy(-(HeapRecords - recNo)), -(HeapRecords - recNo));
    QCOMPARE(m_table->FieldByName(QStringLiteral("field2"))->AsString(),
             QString::number(heapValueAt(recNo)));
    QCOMPARE(m_table->MoveBy(1 - recNo), 1 - recNo);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("Row 1"));

    // Records kept apart only by where they are stored are never deleted.
    try {
        m_table->DeleteRecords({m_table->GetBookmark()});
        QFAIL("deleted from a table without a primary key");
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("has no primary key")),
                 qPrintable(error.Message()));
    }
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM heap")),
             QString::number(HeapRecords));
    m_other->exec(QStringLiteral("DROP TABLE heap"));
}

void TestPostgresEngine::shouldRefuse_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown key") << ";Colour=blue"
                                 << "main"
                                 << "key \"Colour\" is not known";
    QTest::newRow("no such database") << ";Database=nowhere"
                                      << "main"
                                      << "Cannot connect to database \"nowhere\"";
    // libpq's own settings reach libpq as given: it judges them.
    QTest::newRow("sslmode passed on") << ";sslmode=bogus"
                                       << "main"
                                       << "sslmode";
    // Port names the socket file in the folder: no server there.
    QTest::newRow("Port alias") << ";Port=5999"
                                << "main"
                                << ".s.PGSQL.5999";
    QTest::newRow("no such table") << ""
                                   << "missing"
                                   << "has no table \"missing\"";
}

void TestPostgresEngine::shouldRefuse()
{
    QFETCH(QString, extra);
    QFETCH(QString, table);
    QFETCH(QString, message);
    m_connection->SetConnectionString(connectionString(extra));
    m_table->SetTableName(table);
    try {
        m_table->Open();
        QFAIL("the table opened");
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(message), qPrintable(error.Message()));
    }
    QVERIFY(!m_table->Active());
}

void TestPostgresEngine::shouldPageSelectAndDeleteByAnyPrimaryKey_data()
{
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("settings");
    // Text keys whose code point order differs from their UTF-16 order (U+FF21 before an
    // emoji), and upper case before lower case as collation "C" has it.
    QTest::newRow("text key") << "k text PRIMARY KEY"
                              << "CASE i % 4 WHEN 0 THEN 'x' || chr(65313) WHEN 1 THEN 'x' || "
                                 "chr(128512) WHEN 2 THEN 'B' ELSE 'a' END || i AS k"
                              << "k COLLATE \"C\"" << QString();
    // The test cluster's default collation is C.UTF-8, which orders by code point as "C"
    // does, and its index serves that order.
    QTest::newRow("text key in C.utf8")
        << "k text COLLATE \"C.utf8\" PRIMARY KEY"
        << "CASE i % 3 WHEN 0 THEN chr(65313) WHEN 1 THEN chr(128512) ELSE 'b' END || i AS k"
        << "k COLLATE \"C\"" << QString();
    // A language's collation of the C library: ordered as this computer's locale orders it
    // (case, accents and punctuation second), which the key's index serves.
    const QString words = QStringLiteral(
        "(ARRAY['B', 'a', '_', 'é', 'E', 'e ', 'Ä', 'z', 'co-op', 'coop', 'ß', 'ss'])[1 + i % "
        "12] || (i / 12)");
    QTest::newRow("text key in a language's collation")
        << "k text COLLATE english PRIMARY KEY" << words + " AS k"
        << "k COLLATE english" << QString();
    QTest::newRow("char(n) key in a language's collation")
        << "k char(12) COLLATE english PRIMARY KEY" << words + " AS k"
        << "k::char(12) COLLATE english" << QString();
    QTest::newRow("integer and text in a language's collation")
        << "a integer, b varchar(20) COLLATE english, PRIMARY KEY (a, b)"
        << "i % 5 AS a, " + words + " AS b"
        << "a, b COLLATE english" << QString();
    // ICU's collations, the same way: a collator of the locale's name and its sort keys.
    QTest::newRow("text key in an ICU collation")
        << "k text COLLATE \"en-x-icu\" PRIMARY KEY" << words + " AS k"
        << "k COLLATE \"en-x-icu\"" << QString();
    QTest::newRow("text key in an ICU collation with options")
        << "k text COLLATE upper_first PRIMARY KEY" << words + " AS k"
        << "k COLLATE upper_first" << QString();
    QTest::newRow("two-column key") << "a integer, b varchar(8), PRIMARY KEY (a, b)"
                                    << "i % 7 AS a, 'v' || i AS b"
                                    << "a, b COLLATE \"C\"" << QString();
    QTest::newRow("uuid key") << "k uuid PRIMARY KEY"
                              << "md5(i::text)::uuid AS k"
                              << "k" << QString();
    // Values of every size and sign, long fractions, and the special values at the ends.
    QTest::newRow("numeric key")
        << "k numeric PRIMARY KEY"
        << "CASE i WHEN 1 THEN 'NaN' WHEN 2 THEN 'Infinity' WHEN 3 THEN '-Infinity' "
           "ELSE (i - 300)::numeric / 7 * power(10::numeric, i % 9 - 4) END AS k"
        << "k" << QString();
    QTest::newRow("numeric(12,2) key") << "k numeric(12,2) PRIMARY KEY"
                                       << "(i - 300) * 1.25 AS k"
                                       << "k" << QString();
    QTest::newRow("float key")
        << "k double precision PRIMARY KEY"
        << "CASE i WHEN 1 THEN 'NaN' WHEN 2 THEN '-Infinity' WHEN 3 THEN 'Infinity' "
           "ELSE (i - 300.5) / 7 * 10 ^ (i % 7 - 3) END AS k"
        << "k" << QString();
    QTest::newRow("real key") << "k real PRIMARY KEY"
                              << "((i - 300.5) / 3)::real AS k"
                              << "k" << QString();
    // Dates from before Christ to past the year 9999, and the infinite ones.
    QTest::newRow("date key") << "k date PRIMARY KEY"
                              << "CASE i WHEN 1 THEN '-infinity' WHEN 2 THEN 'infinity' "
                                 "ELSE date '2000-01-01' + (i - 200) * 9000 END AS k"
                              << "k" << QString();
    QTest::newRow("timestamp key")
        << "k timestamp PRIMARY KEY"
        << "CASE i WHEN 1 THEN '-infinity' WHEN 2 THEN 'infinity' ELSE timestamp "
           "'2000-01-01' + (i - 200) * interval '9000 days 1 second' + i * interval '1 us' END "
           "AS k"
        << "k" << QString();
    // In a session whose time zone is not UTC: a key means the same instant in any zone.
    QTest::newRow("timestamptz key")
        << "k timestamptz PRIMARY KEY"
        << "timestamptz '2021-03-28 00:59:59.999999+00' + (i - 300) * interval '17 minutes "
           "0.000003 seconds' AS k"
        << "k" << QStringLiteral(";options=-c TimeZone=Europe/Berlin");
    QTest::newRow("time key") << "k time PRIMARY KEY"
                              << "CASE i WHEN 600 THEN time '24:00' ELSE time '00:00' + i * "
                                 "interval '143.000001 seconds' END AS k"
                              << "k" << QString();
    // Padded text compares without its padding.
    QTest::newRow("char(n) key") << "k char(6) PRIMARY KEY"
                                 << "substr('abcdef', 1 + i % 5, 1) || i AS k"
                                 << "k COLLATE \"C\"" << QString();
    QTest::newRow("boolean and integer key") << "flag boolean, m integer, PRIMARY KEY (flag, m)"
                                             << "i % 2 = 0 AS flag, i / 2 AS m"
                                             << "flag, m" << QString();
    // A domain's values compare as its base type's.
    QTest::newRow("domain and date key") << "c code, d date, PRIMARY KEY (c, d)"
                                         << "'c' || i % 3 AS c, date '2024-02-27' + i AS d"
                                         << "c COLLATE \"C\", d" << QString();
}

void TestPostgresEngine::shouldPageSelectAndDeleteByAnyPrimaryKey()
{
    QFETCH(QString, columns);
    QFETCH(QString, keys);
    QFETCH(QString, order);
    QFETCH(QString, settings);
    // n is each record's place in key order; the records are stored in another order.
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS keyed;"
                                          "CREATE TABLE keyed (%1, n integer);"
                                          "INSERT INTO keyed SELECT *, row_number() OVER "
                                          "(ORDER BY %3) FROM (SELECT %2 FROM "
                                          "generate_series(1, %4) AS i) AS s ORDER BY random();")
                               .arg(columns, keys, order)
                               .arg(KeyedRecords)),
             QString());
    m_connection->SetConnectionString(connectionString(settings));
    m_table->SetTableName(QStringLiteral("keyed"));
    m_table->Open();
    walkTheKeyedTable(*m_table, [&](const QString& condition) {
        return m_other
            ->value(QStringLiteral("SELECT count(*) FROM keyed") +
                    (condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition))
            .toLongLong();
    });
    m_other->exec(QStringLiteral("DROP TABLE keyed"));
}

void TestPostgresEngine::shouldLandTheThumbOnTheFirstRecordByTextKeysBeforeTheCount()
{
    // Analysed, so that the planner's estimate sizes the bar before the count.
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS worded;"
                                          "CREATE TABLE worded (k text PRIMARY KEY, n integer);"
                                          "INSERT INTO worded SELECT 'w' || lpad(i::text, 4, '0'), "
                                          "i FROM generate_series(1, 600) AS i;"
                                          "ANALYZE worded;")),
             QString());
    m_connection->SetConnectionString(connectionString());
    HeldCountTable table;
    table.SetConnection(m_connection.get());
    table.SetTableName(QStringLiteral("worded"));
    table.Open();
    const auto place = [&] { return table.FieldByName(QStringLiteral("n"))->AsInteger(); };
    QCOMPARE(table.EstimatedRecordCount().value_or(0), 600);
    QCOMPARE(table.MoveBy(10), 10);
    // No text lies half way between two others: before the count, the first record.
    table.MoveToFraction(0.5);
    QVERIFY(!table.IsRecordCountKnown());
    QCOMPARE(place(), 1);
    QVERIFY(!table.gate->TimedOut());
    // Once counted, the record that far through the table.
    table.gate->open();
    QTRY_VERIFY(table.IsRecordCountKnown());
    table.MoveToFraction(0.5);
    QCOMPARE(place(), 301);
    QCOMPARE(table.RecNo(), 301);
    table.Close();
    m_other->exec(QStringLiteral("DROP TABLE worded"));
}

void TestPostgresEngine::shouldLandTheThumbByDateAndTimeKeysBeforeTheCount_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("landed");
    // Hourly timestamps: half way through their span is half way through the table.
    QTest::newRow("timestamps, middle")
        << "timestamp"
        << "timestamp '2020-01-01' + i * interval '1 hour'" << 0.5 << 301;
    // Between minus infinity and the first date, or the last date and infinity, lie no
    // dates: the thumb lands on the record next to that gap.
    QTest::newRow("dates to infinity, near the start")
        << "date"
        << "CASE i WHEN 1 THEN '-infinity' WHEN 600 THEN 'infinity' ELSE date '2000-01-01' + i "
           "END"
        << 0.1 << 2;
    QTest::newRow("dates to infinity, near the end")
        << "date"
        << "CASE i WHEN 1 THEN '-infinity' WHEN 600 THEN 'infinity' ELSE date '2000-01-01' + i "
           "END"
        << 0.9 << 600;
    QTest::newRow("timestamps to infinity, near the start")
        << "timestamptz"
        << "CASE i WHEN 1 THEN '-infinity' WHEN 600 THEN 'infinity' ELSE now() + i * interval "
           "'1 day' END"
        << 0.1 << 2;
}

void TestPostgresEngine::shouldLandTheThumbByDateAndTimeKeysBeforeTheCount()
{
    QFETCH(QString, column);
    QFETCH(QString, keys);
    QFETCH(double, fraction);
    QFETCH(int, landed);
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS dated;"
                                          "CREATE TABLE dated (k %1 PRIMARY KEY, n integer);"
                                          "INSERT INTO dated SELECT %2, i "
                                          "FROM generate_series(1, 600) AS i;"
                                          "ANALYZE dated;")
                               .arg(column, keys)),
             QString());
    m_connection->SetConnectionString(connectionString());
    HeldCountTable table;
    table.SetConnection(m_connection.get());
    table.SetTableName(QStringLiteral("dated"));
    table.Open();
    table.MoveToFraction(fraction);
    QVERIFY(!table.IsRecordCountKnown());
    QCOMPARE(table.FieldByName(QStringLiteral("n"))->AsInteger(), landed);
    QVERIFY(!table.gate->TimedOut());
    table.Close();
    m_other->exec(QStringLiteral("DROP TABLE dated"));
}

void TestPostgresEngine::shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer_data()
{
    QTest::addColumn<int>("agreeing");
    QTest::addColumn<QString>("refusal");
    // The first records tell at once: the keys are compared by code point, in that order.
    QTest::newRow("in the first records") << 10 << QString();
    // Found further on, the difference stops the reading with a message.
    QTest::newRow("further on") << 1200 << "differently from this computer's locale en_US.UTF-8";
}

void TestPostgresEngine::shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer()
{
    QFETCH(int, agreeing);
    QFETCH(QString, refusal);
    // This computer's "en_US.UTF-8" is made Swedish, which sorts "ä" after "z", where English
    // has it with "a": "zä" before "zz" on the server, after it here.
    QTemporaryDir locales;
    const QString swedish = locales.filePath(QStringLiteral("en_US.UTF-8"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("sv_SE"),
                     QStringLiteral("-f"), QStringLiteral("UTF-8"), swedish});
    QVERIFY2(localedef.waitForFinished(60000) && QFileInfo(swedish).isDir(),
             localedef.readAllStandardError().constData());
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS worded;"
                                          "CREATE TABLE worded (k text COLLATE english PRIMARY "
                                          "KEY, n integer);"
                                          "INSERT INTO worded SELECT 'b' || lpad(i::text, 5, "
                                          "'0'), i FROM generate_series(1, %1) AS i;"
                                          "INSERT INTO worded VALUES ('zz', 0), ('zä', 0);")
                               .arg(agreeing)),
             QString());
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    const auto restore = qScopeGuard([] { qunsetenv("LOCPATH"); });
    m_connection->SetConnectionString(connectionString());
    m_table->SetTableName(QStringLiteral("worded"));
    m_table->Open();
    const auto key = [&] { return m_table->FieldByName(QStringLiteral("k"))->AsString(); };
    if (refusal.isEmpty()) {
        // By code point: "ä" (U+00E4) after "z".
        m_table->Last();
        QCOMPARE(key(), QStringLiteral("zä"));
        m_table->Prior();
        QCOMPARE(key(), QStringLiteral("zz"));
    } else {
        try {
            m_table->Last();
            QFAIL("read in an order the server does not have");
        } catch (const EDatabaseError& error) {
            QVERIFY2(error.Message().contains(refusal), qPrintable(error.Message()));
        }
    }
    m_table->Close();
    m_other->exec(QStringLiteral("DROP TABLE worded"));
}

void TestPostgresEngine::shouldShowATableWithAKeyItCannotOrderReadOnly()
{
    QCOMPARE(m_other->exec(QStringLiteral("DROP TABLE IF EXISTS numbered;"
                                          "CREATE TABLE numbered (k interval PRIMARY KEY);"
                                          "INSERT INTO numbered VALUES ('1 day'), ('25 hours'"
                                          "), ('1 month');")),
             QString());
    m_connection->SetConnectionString(connectionString());
    m_table->SetTableName(QStringLiteral("numbered"));
    m_table->Open();
    QCOMPARE(m_table->RecordCount(), 3);
    QVERIFY(!m_table->CanModify());
    try {
        m_table->Delete();
        QFAIL("deleted from a table keyed by interval");
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("(k interval)")) &&
                     error.Message().contains(QStringLiteral("read-only")),
                 qPrintable(error.Message()));
    }
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM numbered")), QStringLiteral("3"));
    m_other->exec(QStringLiteral("DROP TABLE numbered"));
}

void TestPostgresEngine::shouldNeverShowThePassword()
{
    const QString secret = QStringLiteral("s3cret-word");
    QCOMPARE(m_other->exec(QStringLiteral("DROP ROLE IF EXISTS other; CREATE ROLE other LOGIN;")),
             QString());
    // A wrong user: the message names the server but not the password.
    m_connection->SetConnectionString(
        QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=vesk;User ID=nobody;"
                       "Password=%2;Persist Security Info=False")
            .arg(m_folder, secret));
    try {
        m_connection->Open();
        QFAIL("connected as a user that does not exist");
    } catch (const EDatabaseError& error) {
        QVERIFY2(!error.Message().contains(secret), qPrintable(error.Message()));
        QVERIFY2(error.Message().contains(m_folder), qPrintable(error.Message()));
    }
    // Connected, the connection string read back leaves the password out.
    m_connection->SetConnectionString(connectionString(QStringLiteral(";Password=%1").arg(secret)));
    m_connection->Open();
    QVERIFY(!m_connection->ConnectionString().contains(secret));
    m_connection->Close();
    // The SSL key's password is a secret too (libpq does not use SSL on a Unix socket).
    m_connection->SetConnectionString(
        connectionString(QStringLiteral(";sslpassword=%1").arg(secret)));
    m_connection->Open();
    QVERIFY2(!m_connection->ConnectionString().contains(secret),
             qPrintable(m_connection->ConnectionString()));
}

void TestPostgresEngine::shouldPageByKey_data()
{
    // main holds the keys 3, 6, ..., 9000.
    QTest::addColumn<bool>("forward");
    QTest::addColumn<qint64>("fromKey"); // -1: from the table's end
    QTest::addColumn<qint64>("skip");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qint64>>("keys");
    QTest::newRow("first page") << true << qint64(-1) << qint64(0) << 3 << QList<qint64>{3, 6, 9};
    QTest::newRow("from a key") << true << qint64(300) << qint64(0) << 2 << QList<qint64>{300, 303};
    QTest::newRow("from a key that is gone")
        << true << qint64(301) << qint64(0) << 2 << QList<qint64>{303, 306};
    QTest::newRow("past a key") << true << qint64(300) << qint64(1) << 2 << QList<qint64>{303, 306};
    QTest::newRow("past a key that is gone")
        << true << qint64(301) << qint64(1) << 2 << QList<qint64>{306, 309};
    QTest::newRow("skipping from the start")
        << true << qint64(-1) << qint64(1000) << 2 << QList<qint64>{3003, 3006};
    QTest::newRow("skipping past the end")
        << true << qint64(8997) << qint64(2) << 2 << QList<qint64>{};
    QTest::newRow("up to the end")
        << true << qint64(8994) << qint64(1) << 5 << QList<qint64>{8997, 9000};
    QTest::newRow("last page") << false << qint64(-1) << qint64(0) << 3
                               << QList<qint64>{9000, 8997, 8994};
    QTest::newRow("back from a key")
        << false << qint64(300) << qint64(0) << 2 << QList<qint64>{300, 297};
    QTest::newRow("back from a key that is gone")
        << false << qint64(301) << qint64(0) << 2 << QList<qint64>{300, 297};
    QTest::newRow("back past a key")
        << false << qint64(300) << qint64(1) << 2 << QList<qint64>{297, 294};
    QTest::newRow("back skipping from the end")
        << false << qint64(-1) << qint64(1000) << 2 << QList<qint64>{6000, 5997};
    QTest::newRow("back to the start")
        << false << qint64(9) << qint64(1) << 5 << QList<qint64>{6, 3};
}

void TestPostgresEngine::shouldPageByKey()
{
    QFETCH(bool, forward);
    QFETCH(qint64, fromKey);
    QFETCH(qint64, skip);
    QFETCH(int, count);
    QFETCH(QList<qint64>, keys);
    PostgresEngine engine(
        PostgresSettings::fromConnectionString(ConnectionString::parse(connectionString())),
        EngineAccess::ReadOnly);
    const std::unique_ptr<EngineTable> table = engine.openTable(QStringLiteral("main"));
    const std::optional<qint64> from = fromKey < 0 ? std::nullopt : std::optional(fromKey);
    const QList<EngineRecord> records =
        forward ? table->fetchForward(from, skip, count) : table->fetchBackward(from, skip, count);
    QList<qint64> found;
    for (const EngineRecord& record : records) {
        found.append(record.key.integer());
        QCOMPARE(record.values.value(1).toString(),
                 QStringLiteral("Row %1").arg(record.key.integer() / 3));
    }
    QCOMPARE(found, keys);
}

void TestPostgresEngine::shouldDeleteInOneTransaction()
{
    openMain();
    QList<TBookmark> marks;
    for (int recNo : {2, 10, 2999}) {
        m_table->SetRecNo(recNo);
        marks.append(m_table->GetBookmark());
    }
    m_table->DeleteRecords(marks);
    QCOMPARE(m_table->RecordCount(), Records - 3);
    QCOMPARE(m_other->value(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM "
                                           "main WHERE id IN (6, 30, 8997, 9, 8994)")),
             QStringLiteral("9,8994"));
}

void TestPostgresEngine::shouldPrintNothingOfTheServersNotices()
{
    QCOMPARE(m_other->exec(QStringLiteral(
                 "CREATE OR REPLACE FUNCTION say() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN RAISE NOTICE 'deleting %', old.id; RAISE WARNING 'careful'; "
                 "RETURN old; END $$;"
                 "CREATE TRIGGER say BEFORE DELETE ON main FOR EACH ROW EXECUTE FUNCTION say();")),
             QString());
    openMain();
    m_table->SetRecNo(2);
    const TBookmark mark = m_table->GetBookmark();

    // Standard error into a file of the test's own while the trigger speaks.
    QTemporaryFile said;
    QVERIFY(said.open());
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    dup2(said.handle(), STDERR_FILENO);
    bool deleted = true;
    try {
        m_table->DeleteRecords({mark});
    } catch (const Exception&) {
        deleted = false;
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    QVERIFY(deleted);
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main WHERE id = 6")),
             QStringLiteral("0"));
    // Standard error wrote through a file offset of its own: read the file afresh.
    QFile written(said.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(written.readAll()), QString());
}

void TestPostgresEngine::shouldDeleteRangesWithTheRecordsInOneTransaction()
{
    openMain();
    m_table->SetRecNo(2);
    const TBookmark single = m_table->GetBookmark(); // id 6
    // The current record (id 150) lies inside the first range.
    m_table->SetRecNo(50);
    m_table->DeleteRecords({single}, {{30, 300}, {8991, 9000}});
    QCOMPARE(m_table->RecordCount(), Records - 1 - 91 - 4);
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main WHERE id = 6 OR id "
                                           "BETWEEN 30 AND 300 OR id >= 8991")),
             QStringLiteral("0"));
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main")),
             QString::number(Records - 96));
    // The record after the deleted current one is current, at its place.
    QCOMPARE(m_table->FieldByName(QStringLiteral("id"))->AsString(), QStringLiteral("303"));
    QCOMPARE(m_table->RecNo(), 9);
}

void TestPostgresEngine::shouldDeleteNothingWhenAnotherSessionHoldsARecord()
{
    openMain();
    QList<TBookmark> marks;
    for (int recNo : {1, 2}) {
        m_table->SetRecNo(recNo);
        marks.append(m_table->GetBookmark());
    }
    QCOMPARE(m_other->exec(QStringLiteral("BEGIN; SELECT * FROM main WHERE id = 6 FOR UPDATE;")),
             QString());
    try {
        m_table->DeleteRecords(marks);
        QFAIL("deleted a record another session holds");
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("lock")), qPrintable(error.Message()));
    }
    QCOMPARE(m_other->exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main")), QString::number(Records));
    QCOMPARE(m_table->RecordCount(), Records);
}

void TestPostgresEngine::shouldReconnectAfterTheConnectionWasLost_data()
{
    QTest::addColumn<QString>("login");
    QTest::newRow("trusted user") << QStringLiteral("User ID=vesk");
    // The password is gone from the connection string once connected: the background count's
    // connection and the one made again after the loss must still sign in.
    QTest::newRow("user with a password")
        << QStringLiteral("User ID=%1;Password=%2").arg(PasswordRole, RolePassword);
}

void TestPostgresEngine::shouldReconnectAfterTheConnectionWasLost()
{
    QFETCH(QString, login);
    m_connection->SetConnectionString(
        QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=vesk;%2")
            .arg(m_folder, login));
    m_table->Open();
    QVERIFY(!m_connection->ConnectionString().contains(RolePassword));
    QCOMPARE(m_table->RecordCount(), Records);
    // The server ends every other session, as a restart would.
    m_other->value(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                  "WHERE pid <> pg_backend_pid() AND datname = 'vesk'"));
    try {
        m_table->SetRecNo(2000);
        QFAIL("read through a connection the server had closed");
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("connection")),
                 qPrintable(error.Message()));
    }
    // The next action connects again.
    m_table->SetRecNo(2000);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(),
             QStringLiteral("Row 2000"));
    // And so does a new count after a change.
    m_table->SetRecNo(1);
    m_table->DeleteRecords({m_table->GetBookmark()});
    QCOMPARE(m_table->RecordCount(), Records - 1);
    m_table->Close();
    m_connection->Close();
    QVERIFY(!m_connection->ConnectionString().contains(RolePassword));
}

QTEST_GUILESS_MAIN(TestPostgresEngine)
#include "tst_postgresengine.moc"
