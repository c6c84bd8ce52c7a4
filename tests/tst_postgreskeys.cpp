// Tables on a real PostgreSQL server keyed by primary keys of every kind the component can
// order as the server does: their types, their collations, and the thumb's landing by key.
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TField.h"
#include "heldcount.h"
#include "keyedwalk.h"
#include "postgressession.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Vesk;

class TestPostgresKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldPageSelectAndDeleteByAnyPrimaryKey_data();
    void shouldPageSelectAndDeleteByAnyPrimaryKey();
    void shouldLandTheThumbOnTheFirstRecordByTextKeysBeforeTheCount();
    void shouldLandTheThumbByDateAndTimeKeysBeforeTheCount_data();
    void shouldLandTheThumbByDateAndTimeKeysBeforeTheCount();
    void shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer_data();
    void shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer();
    void shouldShowATableWithAKeyItCannotOrderReadOnly();

private:
    QString connectionString(const QString& extra = {}) const
    {
        return QStringLiteral(
                   "Provider=PostgreSQL;Data Source=%1;Initial Catalog=vesk;User ID=vesk%2")
            .arg(m_folder, extra);
    }

    QString m_folder;
    std::unique_ptr<OtherSession> m_other;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

void TestPostgresKeys::initTestCase()
{
    m_folder = socketFolder();
    QVERIFY2(!m_folder.isEmpty(),
             "no test cluster: VESK_PG_STATE must name cluster.sh's state file");
    m_other = std::make_unique<OtherSession>(m_folder);
    QVERIFY2(m_other->ok(), "cannot reach the test cluster");
    // A domain, and collations of a language in the C library and in ICU, for the keys.
    QCOMPARE(m_other->exec(QStringLiteral("DROP DOMAIN IF EXISTS code CASCADE;"
                                          "CREATE DOMAIN code AS varchar(12) "
                                          "CHECK (VALUE <> '');"
                                          "CREATE COLLATION IF NOT EXISTS english "
                                          "(provider = libc, locale = 'en_US.UTF-8');"
                                          "CREATE COLLATION IF NOT EXISTS upper_first "
                                          "(provider = icu, locale = 'en-u-kf-upper');")),
             QString());
}

void TestPostgresKeys::init()
{
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
}

void TestPostgresKeys::cleanup()
{
    m_table.reset();
    m_connection.reset();
}

void TestPostgresKeys::shouldPageSelectAndDeleteByAnyPrimaryKey_data()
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

void TestPostgresKeys::shouldPageSelectAndDeleteByAnyPrimaryKey()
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

void TestPostgresKeys::shouldLandTheThumbOnTheFirstRecordByTextKeysBeforeTheCount()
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

void TestPostgresKeys::shouldLandTheThumbByDateAndTimeKeysBeforeTheCount_data()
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

void TestPostgresKeys::shouldLandTheThumbByDateAndTimeKeysBeforeTheCount()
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

void TestPostgresKeys::shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer_data()
{
    QTest::addColumn<int>("agreeing");
    QTest::addColumn<QString>("refusal");
    // The first records tell at once: the keys are compared by code point, in that order.
    QTest::newRow("in the first records") << 10 << QString();
    // Found further on, the difference stops the reading with a message.
    QTest::newRow("further on") << 1200 << "differently from this computer's locale en_US.UTF-8";
}

void TestPostgresKeys::shouldNotTrustALocaleThatOrdersOtherwiseThanTheServer()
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

void TestPostgresKeys::shouldShowATableWithAKeyItCannotOrderReadOnly()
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

QTEST_MAIN(TestPostgresKeys)
#include "tst_postgreskeys.moc"
