// The grid's data components on a real PostgreSQL server: the throwaway cluster that
// tests/postgres/cluster.sh starts for the test run, reached through its Unix socket.
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TField.h"
#include "postgressession.h"

#include "ConnectionString.h"
#include "PostgresEngine.h"
#include "PostgresSettings.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <unistd.h>

using namespace Vesk;

namespace {

// Rows that init puts in table main: record i has id 3 * i, field1 "Row i" and field2 i - 1000. So
// the ids run 3, 6, ..., 9000 and field2 runs from -999 to 2000.
constexpr int Records = 3000;
// The role that must sign in with a password (the cluster's pg_hba.conf says so).
const QString PasswordRole = QStringLiteral("vesk_login");
// Password given to PasswordRole in initTestCase; tests check that it never shows in a connection
// string read back.
const QString RolePassword = QStringLiteral("s3cret-word");
// Table name holding a double quote, a single quote, a semicolon and a comment marker, so it only
// works as a name if every statement quotes it as an identifier.
const QString HostileName = QStringLiteral("we\"ird'; DROP TABLE main; --");

} // namespace

// Each test gets a fresh main table, connection and table component from init. m_other, one
// session kept for the whole run, sets up tables and counts rows apart from the component under
// test.
class TestPostgresEngine : public QObject
{
    Q_OBJECT
private slots:
    // Runs once. It fails at once when the cluster's socket folder is unknown or unreachable, then
    // drops main and recreates PasswordRole so state left by an earlier run is replaced. Every
    // exec result here and below is compared with an empty string, so any text it gives back fails
    // the test.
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
                                          "CREATE ROLE %1 LOGIN PASSWORD '%2';")
                               .arg(PasswordRole, RolePassword)),
             QString());
}

// Main is rebuilt before every test because several tests delete from it. The GRANT lets
// PasswordRole, which the reconnect test signs in as, read and delete.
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
    // With the prompt off, opening never waits for someone to type a login.
    m_connection->SetLoginPrompt(false);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
}

void TestPostgresEngine::cleanup()
{
    // The table is released before the connection it was given as a raw pointer.
    m_table.reset();
    m_connection.reset();
}

QString TestPostgresEngine::connectionString(const QString& extra) const
{
    // Extra is appended as is after User ID=vesk, so it must begin with ";" to add a key, as the
    // callers' ";Password=..." does.
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=vesk;User ID=vesk%2")
        .arg(m_folder, extra);
}

// Signs in as vesk and opens main, whose name init already set on the table.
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
    // Worked values: record 1 has field2 1 - 1000 = -999, record 1500 has 500, and record 3000 has
    // 2000.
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
    // The last record's id is 3 * 3000 = 9000. MoveBy(-2999) from record 3000 must move all 2999
    // steps and land on record 1.
    QCOMPARE(m_table->FieldByName(QStringLiteral("id"))->AsString(), QString::number(3 * Records));
    QCOMPARE(m_table->MoveBy(-(Records - 1)), -(Records - 1));
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("Row 1"));
}

// Row 1 holds a numeric with 30 significant digits, non-Latin and astral text, a date before 1900
// and bytes with a zero. Row 2 holds NULLs and an empty string.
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
    // Compared as raw bytes built with an explicit length of 2, so the leading zero byte counts.
    QCOMPARE(m_table->FieldByName(QStringLiteral("bytes"))->Value().toByteArray(),
             QByteArray("\x00\xff", 2));
    m_table->Next();
    // A NULL numeric shows as empty text, and Value() must still report null, unlike the empty
    // string in t.
    QCOMPARE(text("n"), QString());
    QVERIFY(m_table->FieldByName(QStringLiteral("n"))->Value().isNull());
    QCOMPARE(text("b"), QStringLiteral("False"));
}

void TestPostgresEngine::shouldOpenATableWithAnyName()
{
    QString quoted = HostileName;
    // Doubling each double quote writes the name inside a quoted identifier for the setup. The
    // component gets the raw name at SetTableName and must quote it itself.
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
    // Main still holding all records shows that the text after the quote in the name was never run
    // as a statement.
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main")), QString::number(Records));
    m_other->exec(QStringLiteral("DROP TABLE \"%1\"").arg(quoted));
}

// The records of table "heap": i from 1 to HeapInserted without the multiples of 7, which were
// deleted after the insert (their dead rows stay in the blocks between the live ones).
constexpr int HeapInserted = 20000;
// 20000 / 7 is 2857 in integer division, so 17143 records remain.
constexpr int HeapRecords = HeapInserted - HeapInserted / 7;

// Maps a record's place to its field2 value. recNo 7 gives 1 * 7 + 0 + 1 = 8, since 7 was deleted;
// recNo 17143 gives 2857 * 7 + 0 + 1 = 20000.
int heapValueAt(int recNo)
{
    // Six live rows in every seven.
    return (recNo - 1) / 6 * 7 + (recNo - 1) % 6 + 1;
}

void TestPostgresEngine::shouldShowATableWithoutAPrimaryKeyReadOnly_data()
{
    QTest::addColumn<int>("recNo");
    QTest::newRow("first") << 1;
    // recNo 100 gives 16 * 7 + 3 + 1 = 116.
    QTest::newRow("in the first blocks") << 100;
    QTest::newRow("middle") << HeapRecords / 2;
    QTest::newRow("last") << HeapRecords;
}

// The expected values assume the rows are read in the order they were inserted, which is what
// heapValueAt computes from.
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
    // Without a primary key the component opens the table but must report it as not modifiable.
    QVERIFY(!m_table->CanModify());
    QCOMPARE(m_table->RecordCount(), HeapRecords);
    m_table->SetRecNo(recNo);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field2"))->AsString(),
             QString::number(heapValueAt(recNo)));
    // Forwards and backwards from there, in storage order.
    m_table->Last();
    QCOMPARE(m_table->FieldByName(QStringLiteral("field2"))->AsString(),
             QString::number(heapValueAt(HeapRecords)));
    // From the last record, moving back HeapRecords - recNo steps returns to recNo, and 1 - recNo
    // steps more reach record 1.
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
    // The refused delete removed nothing.
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM heap")),
             QString::number(HeapRecords));
    m_other->exec(QStringLiteral("DROP TABLE heap"));
}

// Each row gives the text appended to the connection string, the table to open, and a piece the
// error message must contain.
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
    // A failed Open must leave the table inactive.
    QVERIFY(!m_table->Active());
}

// First a failed login must report where it tried, the socket folder, without the password. Then
// two successful logins, one with Password and one with sslpassword, must drop the secret from the
// string read back.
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
        // Opening the connection alone, without a table, is enough to reach the login error.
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

// fromKey -1 means no start key: forward pages start at the first record and backward pages at the
// last. A start key that is absent starts at the next key in the paging direction, and skip drops
// that many records first. Example: forward from 300 skipping 1 gives 303, 306; backward from the
// end skipping 1000 lands on record 2000, key 6000.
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
    // From 8997, skipping 2 passes 8997 and 9000 and leaves nothing. A count above what remains
    // returns just what there is, as the next row shows.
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

// Drives the engine layer directly, beneath the table component, with the same connection string
// parsed and read-only access.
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
        // Column 1 is field1, so a key k must come with "Row k/3"; for example, key 303 comes with
        // "Row 101".
        QCOMPARE(record.values.value(1).toString(),
                 QStringLiteral("Row %1").arg(record.key.integer() / 3));
    }
    QCOMPARE(found, keys);
}

// Records 2, 10 and 2999 have ids 6, 30 and 8997. The check asks for them together with neighbours
// 9 and 8994 and expects only the neighbours back.
void TestPostgresEngine::shouldDeleteInOneTransaction()
{
    openMain();
    QList<TBookmark> marks;
    for (int recNo : {2, 10, 2999}) {
        m_table->SetRecNo(recNo);
        marks.append(m_table->GetBookmark());
    }
    m_table->DeleteRecords(marks);
    // 3000 - 3 = 2997, counted by the component after the delete.
    QCOMPARE(m_table->RecordCount(), Records - 3);
    QCOMPARE(m_other->value(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM "
                                           "main WHERE id IN (6, 30, 8997, 9, 8994)")),
             QStringLiteral("9,8994"));
}

void TestPostgresEngine::shouldPrintNothingOfTheServersNotices()
{
    // The trigger raises a notice and a warning for each deleted row, neither of which the
    // component may print.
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
    // Flushing before the swap keeps earlier buffered output out of the file.
    std::fflush(stderr);
    // A copy of the real stderr descriptor, restored afterwards.
    const int saved = dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    dup2(said.handle(), STDERR_FILENO);
    // Exceptions are caught rather than let through, so stderr is restored on every path before
    // any QVERIFY can return from the test.
    bool deleted = true;
    try {
        m_table->DeleteRecords({mark});
    } catch (const Exception&) {
        deleted = false;
    }
    // Flush again so anything buffered during the delete reaches the file before the descriptor
    // goes back.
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

// Record 2 is id 6, and record 50 is id 150.
void TestPostgresEngine::shouldDeleteRangesWithTheRecordsInOneTransaction()
{
    openMain();
    m_table->SetRecNo(2);
    const TBookmark single = m_table->GetBookmark(); // id 6
    // The current record (id 150) lies inside the first range.
    m_table->SetRecNo(50);
    // Range 30..300 covers (300 - 30) / 3 + 1 = 91 ids, and 8991..9000 covers 8991, 8994, 8997 and
    // 9000. With id 6 that makes 96 records, as the counts below expect.
    m_table->DeleteRecords({single}, {{30, 300}, {8991, 9000}});
    QCOMPARE(m_table->RecordCount(), Records - 1 - 91 - 4);
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main WHERE id = 6 OR id "
                                           "BETWEEN 30 AND 300 OR id >= 8991")),
             QStringLiteral("0"));
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main")),
             QString::number(Records - 96));
    // The record after the deleted current one is current, at its place.
    QCOMPARE(m_table->FieldByName(QStringLiteral("id"))->AsString(), QStringLiteral("303"));
    // Before 303 only id 3 and ids 9 to 27 (seven records) survive, so 303 is record 9.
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
    // BEGIN without COMMIT leaves the row lock on id 6, record 2, held by m_other until the
    // ROLLBACK below.
    QCOMPARE(m_other->exec(QStringLiteral("BEGIN; SELECT * FROM main WHERE id = 6 FOR UPDATE;")),
             QString());
    try {
        // Expected to fail with an error mentioning the lock rather than waiting for m_other.
        m_table->DeleteRecords(marks);
        QFAIL("deleted a record another session holds");
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("lock")), qPrintable(error.Message()));
    }
    QCOMPARE(m_other->exec(QStringLiteral("ROLLBACK")), QString());
    // Both counts stay at 3000: id 3, which was not locked, was not deleted either, so the delete
    // is all or nothing.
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

// Connects, ends the component's sessions from m_other, then expects one failing action followed
// by working ones. Those reconnect with the same login, a fresh record count included.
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
        // The first read through the ended session must fail with an error mentioning the
        // connection.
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
    // 3000 - 1 = 2999; the count needs a new session after the loss.
    QCOMPARE(m_table->RecordCount(), Records - 1);
    m_table->Close();
    m_connection->Close();
    // The password stays out of the connection string after closing as well.
    QVERIFY(!m_connection->ConnectionString().contains(RolePassword));
}

// Runs the test class with a core application object only, no GUI.
QTEST_GUILESS_MAIN(TestPostgresEngine)
#include "tst_postgresengine.moc"
