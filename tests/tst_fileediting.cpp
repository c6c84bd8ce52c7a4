// Editing a table in a database file: databases opened read-only, a file made unwritable while
// a record is edited, text taken as the declared type asks, and a record added to a large table.
#include "editingcase.h"
#include "immutablefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <optional>

using namespace Vesk;

namespace {

// SHA-256 of the whole file; an empty array if the file cannot be opened.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Qt calls init before and cleanup after each test function, so each one gets a fresh fixture from
// setUp and tearDown.
class TestFileEditing : public DataSetEditingCase
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void shouldRefuseToEditAReadOnlyDatabase_data();
    void shouldRefuseToEditAReadOnlyDatabase();
    void shouldSayReadOnlyWhenTheFileBecomesUnwritable_data();
    void shouldSayReadOnlyWhenTheFileBecomesUnwritable();
    void shouldTakeTextAsTheFieldTypeAsks_data();
    void shouldTakeTextAsTheFieldTypeAsks();
    void shouldKeepTheInsertedRecordInTheTablesOrderInALargeTable();
};

// Three ways of being read-only, each tried with the step strings "E", "I" and "A": SQLite opened
// with mode "Read", an SQLite file made immutable, and a Jet file.
void TestFileEditing::shouldRefuseToEditAReadOnlyDatabase_data()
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

void TestFileEditing::shouldRefuseToEditAReadOnlyDatabase()
{
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(QString, steps);
    QFETCH(bool, immutable);

    // With an empty source the test builds an SQLite file from kTableSql; otherwise it copies the
    // Jet file to m_path.
    if (source.isEmpty()) {
        TestDatabase db(m_path);
        QVERIFY(db.exec(kTableSql));
    } else {
        QVERIFY2(QFile::copy(source, m_path), qPrintable(source));
    }
    // The hash is taken before the file is made immutable or opened, so the comparison at the end
    // shows that nothing at all was written.
    const QByteArray before = fileHash(m_path);
    // Kept in scope to the end of the function, so the file stays immutable through the final
    // hash.
    std::optional<ImmutableFile> unwritable;
    if (immutable) {
        unwritable.emplace(m_path);
        QVERIFY2(unwritable->error().isEmpty(), qPrintable(unwritable->error()));
    }
    QVERIFY(open(QString(), mode));
    const QString recordBefore = fieldText();
    const QString message = run(steps);
    // A refused edit leaves the table browsing, with the same record and no events.
    QVERIFY2(message.startsWith(QLatin1String("The database is read-only: ")), qPrintable(message));
    QCOMPARE(stateName(m_table->State()), "browse");
    QCOMPARE(fieldText(), recordBefore);
    QVERIFY(m_events.isEmpty());
    // Table and connection are closed before the final hash, so nothing they hold can still change
    // the file.
    m_table->Close();
    m_connection->Close();
    QCOMPARE(fileHash(m_path), before);
}

// A file that cannot be written and a folder that cannot be written give different causes. A
// folder blocks SQLite from creating its journal, even though the file itself is writable.
void TestFileEditing::shouldSayReadOnlyWhenTheFileBecomesUnwritable_data()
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

void TestFileEditing::shouldSayReadOnlyWhenTheFileBecomesUnwritable()
{
    QFETCH(bool, folder);
    QFETCH(QString, steps);
    QFETCH(QString, state);
    QFETCH(QString, cause);

    QVERIFY(open());
    // The edit or insert is started and its fields set while the file is still writable. Only the
    // post, "P", meets the unwritable file.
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
    // Restored before hashing, so the check reads the file as it was left.
    unwritable.release();
    QCOMPARE(fileHash(m_path), before);
    // Nothing of the refused post reached the file.
    QCOMPARE(fileContent(), kUnchanged);
}

// stored is "typeof value": a blank integer gives "null " because ifnull turns NULL into '', and "
// a " gives "text  a ", the separator plus the kept leading blank.
void TestFileEditing::shouldTakeTextAsTheFieldTypeAsks_data()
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
    // Blank text in an INTEGER field becomes NULL, not an error.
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
    // With no declared type, "12" is kept as text, not converted.
    QTest::newRow("no declared type takes the text") << ""
                                                     << "12"
                                                     << "text 12" << false;
}

void TestFileEditing::shouldTakeTextAsTheFieldTypeAsks()
{
    QFETCH(QString, declared);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(bool, fails);

    QVERIFY(open(
        QStringLiteral("CREATE TABLE main (v %1); INSERT INTO main VALUES (NULL);").arg(declared)));
    m_table->Edit();
    // databaseError runs the lambda and returns the database error message, or a null string when
    // nothing fails.
    const QString message = databaseError([&] {
        m_table->FieldByName(QStringLiteral("v"))->SetAsString(text);
        m_table->Post();
    });
    // For failing rows, stored holds part of the expected error, and nothing is read back.
    if (fails) {
        QVERIFY2(message.contains(stored), qPrintable(message));
        return;
    }
    QVERIFY2(message.isNull(), qPrintable(message));
    // A connection of its own reads what was actually written to the file.
    TestDatabase db(m_path, false);
    QCOMPARE(db.texts(QStringLiteral("SELECT typeof(v) || ' ' || ifnull(v, '') FROM main")),
             QStringList{stored});
}

void TestFileEditing::shouldKeepTheInsertedRecordInTheTablesOrderInALargeTable()
{
    // Far larger than a page: the record appended must be found, and counted, at the end.
    QVERIFY(open(QStringLiteral(
        "CREATE TABLE main (field1 TEXT, field2 INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO main SELECT 'r' || i, i FROM n;")));
    QCOMPARE(m_table->RecordCount(), 5000);
    // The insert starts in the middle, at record 2500.
    m_table->SetRecNo(2500);
    m_table->Insert();
    m_table->FieldByName(QStringLiteral("field1"))->SetAsString(QStringLiteral("new"));
    m_table->Post();
    QCOMPARE(fieldText(), QStringLiteral("new"));
    QCOMPARE(m_table->RecordCount(), 5001);
    // After the post the record is the last one, at 5001, not at 2500: the table keeps its own
    // order.
    QCOMPARE(m_table->RecNo(), 5001);
    m_table->Prior();
    QCOMPARE(fieldText(), QStringLiteral("r5000"));
    // Record 2500 is still r2500, so the insert did not shift the records before the end.
    m_table->SetRecNo(2500);
    QCOMPARE(fieldText(), QStringLiteral("r2500"));
}

QTEST_GUILESS_MAIN(TestFileEditing)

#include "tst_fileediting.moc"
