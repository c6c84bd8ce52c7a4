#include "TADOConnection.h"
#include "TADOTable.h"
#include "editingsteps.h"
#include "immutablefile.h"
#include "testdatabase.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace Vesk;

namespace {

// id is the table's INTEGER PRIMARY KEY, so the record's key; field2 takes no negative
// numbers, field3 never NULL.
const QString kTableSql = QStringLiteral(
    "CREATE TABLE main (id INTEGER PRIMARY KEY, field1 TEXT, "
    "field2 INTEGER CHECK (field2 IS NULL OR field2 >= 0), field3 TEXT NOT NULL DEFAULT 'x');"
    "INSERT INTO main (id, field1, field2) VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30);");
const QString kUnchanged = QStringLiteral("1:a:10 2:b:20 3:c:30");

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestDataSetEditing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldWriteWhatTheStepsSay_data();
    void shouldWriteWhatTheStepsSay();
    void shouldKeepTheEditWhenPostFails_data();
    void shouldKeepTheEditWhenPostFails();
    void shouldPostAgainAfterTheLockIsGone();
    void shouldRetryOrAbortAsOnPostErrorSays_data();
    void shouldRetryOrAbortAsOnPostErrorSays();
    void shouldRefuseToEditAReadOnlyDatabase_data();
    void shouldRefuseToEditAReadOnlyDatabase();
    void shouldSayReadOnlyWhenTheFileBecomesUnwritable_data();
    void shouldSayReadOnlyWhenTheFileBecomesUnwritable();
    void shouldTakeTextAsTheFieldTypeAsks_data();
    void shouldTakeTextAsTheFieldTypeAsks();
    void shouldKeepTheInsertedRecordInTheTablesOrderInALargeTable();

private:
    bool open(const QString& sql = kTableSql, const QString& mode = {});
    // Runs the steps (runEditingSteps) on the table.
    QString run(const QString& steps);
    // What the file holds, read through the test's own connection: "id:field1:field2 ...".
    QString fileContent();
    QString fieldText(const char* field = "field1") const
    {
        return m_table->FieldByName(QLatin1String(field))->AsString();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    QStringList m_events;
};

void TestDataSetEditing::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("data.db"));
    m_events.clear();
}

void TestDataSetEditing::cleanup()
{
    m_table.reset();
    m_connection.reset();
    m_dir.reset();
}

bool TestDataSetEditing::open(const QString& sql, const QString& mode)
{
    if (!sql.isEmpty()) {
        TestDatabase db(m_path);
        if (!db.exec(sql)) {
            qWarning("Cannot write the database: %s", qPrintable(db.error()));
            return false;
        }
    }
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=%2")
            .arg(m_path, mode.isEmpty() ? QStringLiteral("Share Deny None") : mode));
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    auto record = [this](const char* name) {
        return [this, name](TDataSet*) { m_events.append(QLatin1String(name)); };
    };
    m_table->BeforeEdit = record("BeforeEdit");
    m_table->BeforeInsert = record("BeforeInsert");
    m_table->BeforePost = record("BeforePost");
    m_table->AfterPost = record("AfterPost");
    m_table->BeforeCancel = record("BeforeCancel");
    const QString message = databaseError([&] { m_table->Open(); });
    if (!message.isNull())
        qWarning("Cannot open the table: %s", qPrintable(message));
    return message.isNull();
}

QString TestDataSetEditing::run(const QString& steps)
{
    return runEditingSteps(*m_table, steps);
}

QString TestDataSetEditing::fileContent()
{
    TestDatabase db(m_path, false);
    const QStringList rows = db.texts(QStringLiteral(
        "SELECT id || ':' || ifnull(field1, '-') || ':' || ifnull(field2, '-') FROM main "
        "ORDER BY id"));
    if (!db.error().isEmpty())
        return QStringLiteral("error: ") + db.error();
    return rows.join(u' ');
}

void TestDataSetEditing::shouldWriteWhatTheStepsSay_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("events");

    QTest::newRow("edit, post") << "E field1=z P"
                                << "1:z:10 2:b:20 3:c:30"
                                << "z" << 1 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("edit, cancel") << "E field1=z C" << kUnchanged << "a" << 1
                                  << "BeforeEdit BeforeCancel";
    QTest::newRow("moving off a modified record posts it")
        << "E field1=z N"
        << "1:z:10 2:b:20 3:c:30"
        << "b" << 2 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("moving off an unmodified edit cancels it")
        << "E N" << kUnchanged << "b" << 2 << "BeforeEdit BeforeCancel";
    QTest::newRow("post of an unmodified edit writes nothing")
        << "E P" << kUnchanged << "a" << 1 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("clear stores NULL") << "N E field2~ P"
                                       << "1:a:10 2:b:- 3:c:30"
                                       << "b" << 2 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("integer into a text field") << "E field1#7 P"
                                               << "1:7:10 2:b:20 3:c:30"
                                               << "7" << 1 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("insert before the second, placed by its key")
        << "N I field1=n field2#5 P"
        << "1:a:10 2:b:20 3:c:30 4:n:5"
        << "n" << 4 << "BeforeInsert BeforePost AfterPost";
    QTest::newRow("insert with a key of its own goes where the key puts it")
        << "L I id#0 field1=n P"
        << "0:n:- 1:a:10 2:b:20 3:c:30"
        << "n" << 1 << "BeforeInsert BeforePost AfterPost";
    QTest::newRow("append") << "A field1=n P"
                            << "1:a:10 2:b:20 3:c:30 4:n:-"
                            << "n" << 4 << "BeforeInsert BeforePost AfterPost";
    QTest::newRow("insert, cancel")
        << "N I field1=n C" << kUnchanged << "b" << 2 << "BeforeInsert BeforeCancel";
    QTest::newRow("an unmodified insert left by moving is dropped")
        << "N I B" << kUnchanged << "a" << 1 << "BeforeInsert BeforeCancel";
    QTest::newRow("a modified insert left by moving is posted")
        << "N N I field1=n F"
        << "1:a:10 2:b:20 3:c:30 4:n:-"
        << "a" << 1 << "BeforeInsert BeforePost AfterPost";
    QTest::newRow("an unmodified insert posted takes the defaults")
        << "A P"
        << "1:a:10 2:b:20 3:c:30 4:-:-"
        << "" << 4 << "BeforeInsert BeforePost AfterPost";
    QTest::newRow("insert while editing posts the edit first")
        << "E field1=z A field1=n P"
        << "1:z:10 2:b:20 3:c:30 4:n:-"
        << "n" << 4 << "BeforeEdit BeforePost AfterPost BeforeInsert BeforePost AfterPost";
    QTest::newRow("the posted insert edited again")
        << "A field1=n P E field2#9 P"
        << "1:a:10 2:b:20 3:c:30 4:n:9"
        << "n" << 4 << "BeforeInsert BeforePost AfterPost BeforeEdit BeforePost AfterPost";
    QTest::newRow("a new key for the record moves it in the table's order")
        << "E id#10 P"
        << "2:b:20 3:c:30 10:a:10"
        << "a" << 3 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("edit on an emptied table inserts")
        << "D D D E field1=n P"
        << "1:n:-"
        << "n" << 1 << "BeforeInsert BeforePost AfterPost";
    QTest::newRow("delete drops an insert")
        << "N I field1=n D" << kUnchanged << "b" << 2 << "BeforeInsert BeforeCancel";
}

void TestDataSetEditing::shouldWriteWhatTheStepsSay()
{
    QFETCH(QString, steps);
    QFETCH(QString, file);
    QFETCH(QString, current);
    QFETCH(int, recNo);
    QFETCH(QString, events);

    QVERIFY(open());
    const QString message = run(steps);
    QVERIFY2(message.isNull(), qPrintable(message));
    QCOMPARE(fileContent(), file);
    QCOMPARE(stateName(m_table->State()), "browse");
    QCOMPARE(fieldText(), current);
    QCOMPARE(m_table->RecNo(), recNo);
    QCOMPARE(m_table->RecordCount(), file.split(u' ').size());
    QCOMPARE(m_events.join(u' '), events);
    // What the dataset shows is what the file holds, record by record.
    QStringList shown;
    m_table->First();
    for (qint64 i = 0; i < m_table->RecordCount(); ++i, m_table->Next())
        shown.append(QStringList{fieldText("id"),
                                 fieldText("field1").isEmpty() ? "-" : fieldText("field1"),
                                 fieldText("field2").isEmpty() ? "-" : fieldText("field2")}
                         .join(u':'));
    QCOMPARE(shown.join(u' '), file);
}

void TestDataSetEditing::shouldKeepTheEditWhenPostFails_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("otherProgram");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("field2");
    QTest::addColumn<QString>("file");

    QTest::newRow("CHECK constraint, edit") << "E field2#-1 P"
                                            << ""
                                            << "CHECK constraint failed"
                                            << "edit"
                                            << "-1" << kUnchanged;
    QTest::newRow("CHECK constraint, insert") << "N I field1=n field2#-5 P"
                                              << ""
                                              << "CHECK constraint failed"
                                              << "insert"
                                              << "-5" << kUnchanged;
    QTest::newRow("CHECK constraint, posted by moving") << "E field2#-1 N"
                                                        << ""
                                                        << "CHECK constraint failed"
                                                        << "edit"
                                                        << "-1" << kUnchanged;
    QTest::newRow("locked by another program") << "E field2#11 P"
                                               << "BEGIN IMMEDIATE"
                                               << "locked"
                                               << "edit"
                                               << "11" << kUnchanged;
    QTest::newRow("record changed by another program")
        << "E field2#11 P"
        << "UPDATE main SET field1 = 'o' WHERE id = 1"
        << "changed or deleted by another program"
        << "edit"
        << "11"
        << "1:o:10 2:b:20 3:c:30";
    QTest::newRow("record deleted by another program") << "E field2#11 P"
                                                       << "DELETE FROM main WHERE id = 1"
                                                       << "changed or deleted by another program"
                                                       << "edit"
                                                       << "11"
                                                       << "2:b:20 3:c:30";
    QTest::newRow("text in an integer field")
        << "E field2=abc"
        << ""
        << "\"abc\" is not a valid integer value for field \"field2\""
        << "edit"
        << "10" << kUnchanged;
    QTest::newRow("NULL in a required field") << "E field3~"
                                              << ""
                                              << "Field \"field3\" must have a value"
                                              << "edit"
                                              << "10" << kUnchanged;
    QTest::newRow("setting a field outside editing") << "field2#5"
                                                     << ""
                                                     << "not being edited"
                                                     << "browse"
                                                     << "10" << kUnchanged;
}

void TestDataSetEditing::shouldKeepTheEditWhenPostFails()
{
    QFETCH(QString, steps);
    QFETCH(QString, otherProgram);
    QFETCH(QString, message);
    QFETCH(QString, state);
    QFETCH(QString, field2);
    QFETCH(QString, file);

    QVERIFY(open());
    // The other program's statement runs between the last step but one and the last one.
    QStringList all = steps.split(u' ');
    const QString last = all.takeLast();
    QVERIFY(run(all.join(u' ')).isNull());
    TestDatabase other(m_path, false);
    if (!otherProgram.isEmpty())
        QVERIFY2(other.exec(otherProgram), qPrintable(other.error()));
    const QString error = run(last);
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(stateName(m_table->State()), qPrintable(state));
    QCOMPARE(fieldText("field2"), field2);
    QCOMPARE(m_events.count(QStringLiteral("AfterPost")), 0);
    if (otherProgram.startsWith(QLatin1String("BEGIN")))
        QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    QCOMPARE(fileContent(), file);
}

void TestDataSetEditing::shouldPostAgainAfterTheLockIsGone()
{
    QVERIFY(open());
    QVERIFY(run(QStringLiteral("N E field1=z")).isNull());
    TestDatabase other(m_path, false);
    QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    QVERIFY(run(QStringLiteral("P")).contains(QLatin1String("locked")));
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    // The values the user typed are still there: posting again writes them.
    QVERIFY(run(QStringLiteral("P")).isNull());
    QCOMPARE(fileContent(), QStringLiteral("1:a:10 2:z:20 3:c:30"));
    QCOMPARE(m_table->RecNo(), 2);
}

void TestDataSetEditing::shouldRetryOrAbortAsOnPostErrorSays_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("state");

    QTest::newRow("fail") << int(daFail) << false << kUnchanged << "edit";
    QTest::newRow("abort") << int(daAbort) << true << kUnchanged << "edit";
    // The handler puts the value right, and the Post is tried again.
    QTest::newRow("retry") << int(daRetry) << false << "1:a:0 2:b:20 3:c:30"
                           << "browse";
}

void TestDataSetEditing::shouldRetryOrAbortAsOnPostErrorSays()
{
    QFETCH(int, action);
    QFETCH(bool, aborted);
    QFETCH(QString, file);
    QFETCH(QString, state);

    QVERIFY(open());
    QStringList errors;
    m_table->OnPostError = [&](TDataSet* dataSet, EDatabaseError& error, TDataAction& what) {
        errors.append(error.Message());
        what = TDataAction(action);
        if (what == daRetry)
            dataSet->FieldByName(QStringLiteral("field2"))->SetAsInteger(0);
    };
    QVERIFY(run(QStringLiteral("E field2#-1")).isNull());
    bool abortRaised = false;
    QString message;
    try {
        m_table->Post();
    } catch (const EAbort&) {
        abortRaised = true;
    } catch (const EDatabaseError& error) {
        message = error.Message();
    }
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains(QLatin1String("CHECK")), qPrintable(errors.front()));
    QCOMPARE(abortRaised, aborted);
    QCOMPARE(message.isEmpty(), aborted || action == daRetry);
    QCOMPARE(stateName(m_table->State()), qPrintable(state));
    QCOMPARE(fileContent(), file);
}

void TestDataSetEditing::shouldRefuseToEditAReadOnlyDatabase_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("immutable"); // the file may not be written, not even by root

    const QString jet = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/main-V2003-100.mdb");
    for (const char* steps : {"E", "I", "A"}) {
        QTest::addRow("SQLite opened for reading, %s", steps) << ""
                                                              << "Read" << steps << false;
        QTest::addRow("SQLite file not writable, %s", steps) << ""
                                                             << "" << steps << true;
        QTest::addRow("Jet file, %s", steps) << jet << "" << steps << false;
    }
}

void TestDataSetEditing::shouldRefuseToEditAReadOnlyDatabase()
{
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(QString, steps);
    QFETCH(bool, immutable);

    if (source.isEmpty()) {
        TestDatabase db(m_path);
        QVERIFY(db.exec(kTableSql));
    } else {
        QVERIFY2(QFile::copy(source, m_path), qPrintable(source));
    }
    const QByteArray before = fileHash(m_path);
    std::optional<ImmutableFile> unwritable;
    if (immutable) {
        unwritable.emplace(m_path);
        QVERIFY2(unwritable->error().isEmpty(), qPrintable(unwritable->error()));
    }
    QVERIFY(open(QString(), mode));
    const QString recordBefore = fieldText();
    const QString message = run(steps);
    QVERIFY2(message.startsWith(QLatin1String("The database is read-only: ")), qPrintable(message));
    QCOMPARE(stateName(m_table->State()), "browse");
    QCOMPARE(fieldText(), recordBefore);
    QVERIFY(m_events.isEmpty());
    m_table->Close();
    m_connection->Close();
    QCOMPARE(fileHash(m_path), before);
}

void TestDataSetEditing::shouldSayReadOnlyWhenTheFileBecomesUnwritable_data()
{
    QTest::addColumn<bool>("folder"); // the file's folder is made unwritable, not the file
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("cause"); // part of the message that names the cause

    const QString fileCause = QStringLiteral("may no longer be written");
    const QString folderCause = QStringLiteral("is read-only; SQLite needs to create its journal");
    QTest::newRow("file, edit") << false << "E field2#11"
                                << "edit" << fileCause;
    QTest::newRow("file, insert") << false << "N I field1=n field2#5"
                                  << "insert" << fileCause;
    QTest::newRow("folder, edit") << true << "E field2#11"
                                  << "edit" << folderCause;
    QTest::newRow("folder, insert") << true << "N I field1=n field2#5"
                                    << "insert" << folderCause;
}

void TestDataSetEditing::shouldSayReadOnlyWhenTheFileBecomesUnwritable()
{
    QFETCH(bool, folder);
    QFETCH(QString, steps);
    QFETCH(QString, state);
    QFETCH(QString, cause);

    QVERIFY(open());
    QVERIFY(run(steps).isNull());
    const QString field2 = fieldText("field2");
    const QByteArray before = fileHash(m_path);
    ImmutableFile unwritable(folder ? m_dir->path() : m_path);
    QVERIFY2(unwritable.error().isEmpty(), qPrintable(unwritable.error()));
    const QString message = run(QStringLiteral("P"));
    QVERIFY2(message.startsWith(QLatin1String("The database is read-only: ")), qPrintable(message));
    QVERIFY2(message.contains(cause), qPrintable(message));
    // The record is still being edited, with what was set.
    QCOMPARE(stateName(m_table->State()), qPrintable(state));
    QCOMPARE(fieldText("field2"), field2);
    QCOMPARE(m_events.count(QStringLiteral("AfterPost")), 0);
    unwritable.release();
    QCOMPARE(fileHash(m_path), before);
    QCOMPARE(fileContent(), kUnchanged);
}

void TestDataSetEditing::shouldTakeTextAsTheFieldTypeAsks_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // typeof() and value, or the error
    QTest::addColumn<bool>("fails");

    QTest::newRow("integer") << "INTEGER"
                             << " 42 "
                             << "integer 42" << false;
    QTest::newRow("negative integer") << "INT"
                                      << "-7"
                                      << "integer -7" << false;
    QTest::newRow("integer from a fraction") << "INTEGER"
                                             << "4.5"
                                             << "not a valid integer" << true;
    QTest::newRow("integer from words") << "BIGINT"
                                        << "many"
                                        << "not a valid integer" << true;
    QTest::newRow("blank integer is NULL") << "INTEGER"
                                           << "  "
                                           << "null " << false;
    QTest::newRow("real") << "REAL"
                          << "2.5"
                          << "real 2.5" << false;
    QTest::newRow("real with a comma") << "DOUBLE"
                                       << "2,5"
                                       << "not a valid number" << true;
    QTest::newRow("text keeps blanks") << "VARCHAR(10)"
                                       << " a "
                                       << "text  a " << false;
    QTest::newRow("empty text stays text") << "TEXT"
                                           << ""
                                           << "text " << false;
    QTest::newRow("no declared type takes the text") << ""
                                                     << "12"
                                                     << "text 12" << false;
}

void TestDataSetEditing::shouldTakeTextAsTheFieldTypeAsks()
{
    QFETCH(QString, declared);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(bool, fails);

    QVERIFY(open(
        QStringLiteral("CREATE TABLE main (v %1); INSERT INTO main VALUES (NULL);").arg(declared)));
    m_table->Edit();
    const QString message = databaseError([&] {
        m_table->FieldByName(QStringLiteral("v"))->SetAsString(text);
        m_table->Post();
    });
    if (fails) {
        QVERIFY2(message.contains(stored), qPrintable(message));
        return;
    }
    QVERIFY2(message.isNull(), qPrintable(message));
    TestDatabase db(m_path, false);
    QCOMPARE(db.texts(QStringLiteral("SELECT typeof(v) || ' ' || ifnull(v, '') FROM main")),
             QStringList{stored});
}

void TestDataSetEditing::shouldKeepTheInsertedRecordInTheTablesOrderInALargeTable()
{
    // Far larger than a page: the record appended must be found, and counted, at the end.
    QVERIFY(open(QStringLiteral(
        "CREATE TABLE main (field1 TEXT, field2 INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO main SELECT 'r' || i, i FROM n;")));
    QCOMPARE(m_table->RecordCount(), 5000);
    m_table->SetRecNo(2500);
    m_table->Insert();
    m_table->FieldByName(QStringLiteral("field1"))->SetAsString(QStringLiteral("new"));
    m_table->Post();
    QCOMPARE(fieldText(), QStringLiteral("new"));
    QCOMPARE(m_table->RecordCount(), 5001);
    QCOMPARE(m_table->RecNo(), 5001);
    m_table->Prior();
    QCOMPARE(fieldText(), QStringLiteral("r5000"));
    m_table->SetRecNo(2500);
    QCOMPARE(fieldText(), QStringLiteral("r2500"));
}

QTEST_GUILESS_MAIN(TestDataSetEditing)

#include "tst_datasetediting.moc"
