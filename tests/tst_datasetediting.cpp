// Editing through the dataset: the steps a user takes, posts that fail and are tried again, on
// an SQLite file and (VESK_DATASET_ENGINE=postgresql) on the test server.
#include "editingcase.h"

using namespace Vesk;

// The fixture's hooks run in a set order: setUpEngine once before every test, setUp before each
// test function and each data row, and tearDown after it. Each row therefore gets its own setUp
// and tearDown call.
class TestDataSetEditing : public DataSetEditingCase
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpEngine(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void shouldWriteWhatTheStepsSay_data();
    void shouldWriteWhatTheStepsSay();
    void shouldKeepTheEditWhenPostFails_data();
    void shouldKeepTheEditWhenPostFails();
    void shouldPostAgainAfterTheLockIsGone();
    void shouldRetryOrAbortAsOnPostErrorSays_data();
    void shouldRetryOrAbortAsOnPostErrorSays();
};

// Each row gives the steps for run, the file content expected afterwards, the current record's
// text and RecNo, and the dataset events in the order they fire. Content is written record by
// record as id:field1:field2 in the table's order, with "-" for empty text, the form the check
// loop below builds.
void TestDataSetEditing::shouldWriteWhatTheStepsSay_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("events");

    // In "edit, post", record 1 goes from a to z and stays current, so RecNo is 1 and the current
    // text is z.
    QTest::newRow("edit, post") << "E field1=z P"
                                << "1:z:10 2:b:20 3:c:30"
                                << "z" << 1 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("edit, cancel") << "E field1=z C" << kUnchanged << "a" << 1
                                  << "BeforeEdit BeforeCancel";
    // The last step leaves the modified record and lands on record 2, b. The events show that
    // leaving it posted the edit rather than cancelling it.
    QTest::newRow("moving off a modified record posts it")
        << "E field1=z N"
        << "1:z:10 2:b:20 3:c:30"
        << "b" << 2 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("moving off an unmodified edit cancels it")
        << "E N" << kUnchanged << "b" << 2 << "BeforeEdit BeforeCancel";
    // A post with nothing changed still fires BeforePost and AfterPost yet leaves the file as it
    // was. Leaving an unmodified edit by moving fires BeforeCancel instead.
    QTest::newRow("post of an unmodified edit writes nothing")
        << "E P" << kUnchanged << "a" << 1 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("clear stores NULL") << "N E field2~ P"
                                       << "1:a:10 2:b:- 3:c:30"
                                       << "b" << 2 << "BeforeEdit BeforePost AfterPost";
    QTest::newRow("integer into a text field") << "E field1#7 P"
                                               << "1:7:10 2:b:20 3:c:30"
                                               << "7" << 1 << "BeforeEdit BeforePost AfterPost";
    // The insert is made while on record 2, but the database gives it key 4. After the post it
    // sits last in key order, so RecNo becomes 4, not 2.
    QTest::newRow("insert before the second, placed by its key")
        << "N I field1=n field2#5 P"
        << "1:a:10 2:b:20 3:c:30 4:n:5"
        << "n" << 4 << "BeforeInsert BeforePost AfterPost";
    // Key 0 sorts before 1, so the posted record becomes the first and RecNo is 1. field2 was
    // never set, so it reads as "-".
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
    // The insert is made on record 3, after two moves, and the last step leaves it. The record is
    // posted as 4, while the current record ends as 1, a.
    QTest::newRow("a modified insert left by moving is posted")
        << "N N I field1=n F"
        << "1:a:10 2:b:20 3:c:30 4:n:-"
        << "a" << 1 << "BeforeInsert BeforePost AfterPost";
    // An append posted with no field set still writes a record, 4:-:-. The current text is empty.
    QTest::newRow("an unmodified insert posted takes the defaults")
        << "A P"
        << "1:a:10 2:b:20 3:c:30 4:-:-"
        << "" << 4 << "BeforeInsert BeforePost AfterPost";
    // Appending while an edit is pending posts the edit first: its BeforePost and AfterPost come
    // before BeforeInsert.
    QTest::newRow("insert while editing posts the edit first")
        << "E field1=z A field1=n P"
        << "1:z:10 2:b:20 3:c:30 4:n:-"
        << "n" << 4 << "BeforeEdit BeforePost AfterPost BeforeInsert BeforePost AfterPost";
    QTest::newRow("the posted insert edited again")
        << "A field1=n P E field2#9 P"
        << "1:a:10 2:b:20 3:c:30 4:n:9"
        << "n" << 4 << "BeforeInsert BeforePost AfterPost BeforeEdit BeforePost AfterPost";
    // Key 1 becomes 10, so the record moves behind 2 and 3 and ends third: RecNo is 3 while the
    // text stays a.
    QTest::newRow("a new key for the record moves it in the table's order")
        << "E id#10 P"
        << "2:b:20 3:c:30 10:a:10"
        << "a" << 3 << "BeforeEdit BeforePost AfterPost";
    // The second edit sets field2 to 11 on the already posted y. The file holds both changes in
    // one record.
    QTest::newRow("a record edited twice over, each post seen by the next")
        << "E field1=y P E field2#11 P"
        << "1:y:11 2:b:20 3:c:30"
        << "y" << 1 << "BeforeEdit BeforePost AfterPost BeforeEdit BeforePost AfterPost";
    // SQLite numbers the rowid of an empty table from 1 again; the server's identity goes on.
    QTest::newRow("edit on an emptied table inserts")
        << "D D D E field1=n P" << (m_server ? "4:n:-" : "1:n:-") << "n" << 1
        << "BeforeInsert BeforePost AfterPost";
    // A delete during an insert fires BeforeCancel, not a delete, and returns to record 2, b.
    QTest::newRow("delete drops an insert")
        << "N I field1=n D" << kUnchanged << "b" << 2 << "BeforeInsert BeforeCancel";
}

// Every row must end in browse state with run returning a null string; any message it returns is
// printed by QVERIFY2.
void TestDataSetEditing::shouldWriteWhatTheStepsSay()
{
    QFETCH(QString, steps);
    QFETCH(QString, file);
    QFETCH(QString, current);
    QFETCH(int, recNo);
    QFETCH(QString, events);

    QVERIFY(openOnTheEngine());
    const QString message = run(steps);
    QVERIFY2(message.isNull(), qPrintable(message));
    QCOMPARE(fileContent(), file);
    QCOMPARE(stateName(m_table->State()), "browse");
    QCOMPARE(fieldText(), current);
    QCOMPARE(m_table->RecNo(), recNo);
    // RecordCount must equal the number of space-separated entries in the expected content.
    QCOMPARE(m_table->RecordCount(), file.split(u' ').size());
    QCOMPARE(m_events.join(u' '), events);
    // What the dataset shows is what the file holds, record by record.
    QStringList shown;
    // This walk moves the cursor, so it comes after the RecNo and current-text checks. The loop
    // counts i up to RecordCount while Next advances. Empty text and NULL both print as "-".
    m_table->First();
    for (qint64 i = 0; i < m_table->RecordCount(); ++i, m_table->Next())
        shown.append(QStringList{fieldText("id"),
                                 fieldText("field1").isEmpty() ? "-" : fieldText("field1"),
                                 fieldText("field2").isEmpty() ? "-" : fieldText("field2")}
                         .join(u':'));
    QCOMPARE(shown.join(u' '), file);
}

// Each row gives the steps, and an SQL statement the other program runs just before the last step
// (empty for none). It also gives text the error must contain, the state the dataset must stay in,
// the text field2 must still show, and the file content expected afterwards.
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
    // This post is made by a move and fails like an explicit post: the dataset stays in edit with
    // -1 still typed.
    QTest::newRow("CHECK constraint, posted by moving") << "E field2#-1 N"
                                                        << ""
                                                        << "CHECK constraint failed"
                                                        << "edit"
                                                        << "-1" << kUnchanged;
    QTest::newRow("locked by another program") << "E field2#11 P" << kLock << "locked"
                                               << "edit"
                                               << "11" << kUnchanged;
    // The other program's UPDATE lands between edit and post, so the post is refused. The file
    // keeps the other program's o in record 1 with field2 still 10, not the 11 typed.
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
    // Here the last step is the assignment itself. It fails before any post, and field2 still
    // shows the stored 10.
    QTest::newRow("text in an integer field")
        << "E field2=abc"
        << ""
        << "\"abc\" is not a valid integer value for field \"field2\""
        << "edit"
        << "10" << kUnchanged;
    // SQLite's NOT NULL column is required; the server's has a default, so only NULL written
    // into it is refused, by the server.
    if (m_server)
        QTest::newRow("NULL in a NOT NULL field") << "E field3~ P"
                                                  << ""
                                                  << "Field \"field3\" must have a value"
                                                  << "edit"
                                                  << "10" << kUnchanged;
    else
        QTest::newRow("NULL in a required field") << "E field3~"
                                                  << ""
                                                  << "Field \"field3\" must have a value"
                                                  << "edit"
                                                  << "10" << kUnchanged;
    // With a single step, everything before the last step is empty, so run is first given an empty
    // string and must succeed on it.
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

    QVERIFY(openOnTheEngine());
    // The other program's statement runs between the last step but one and the last one.
    QStringList all = steps.split(u' ');
    const QString last = all.takeLast();
    QVERIFY(run(all.join(u' ')).isNull());
    if (!otherProgram.isEmpty())
        QVERIFY(otherRuns(otherProgram));
    const QString error = run(last);
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(stateName(m_table->State()), qPrintable(state));
    QCOMPARE(fieldText("field2"), field2);
    // No AfterPost anywhere in the events shows that no post finished during the row.
    QCOMPARE(m_events.count(QStringLiteral("AfterPost")), 0);
    // otherLetsGo runs before the file is read, whether or not the row had an other program.
    otherLetsGo();
    QCOMPARE(fileContent(), file);
}

// Record 2 is edited to z and the other program takes its lock, so the first post fails with
// "locked". After otherLetsGo, a second P succeeds with no new assignment.
void TestDataSetEditing::shouldPostAgainAfterTheLockIsGone()
{
    QVERIFY(openOnTheEngine());
    QVERIFY(run(QStringLiteral("N E field1=z")).isNull());
    QVERIFY(otherRuns(kLock));
    QVERIFY(run(QStringLiteral("P")).contains(QLatin1String("locked")));
    otherLetsGo();
    // The values the user typed are still there: posting again writes them.
    QVERIFY(run(QStringLiteral("P")).isNull());
    QCOMPARE(fileContent(), QStringLiteral("1:a:10 2:z:20 3:c:30"));
    // The post made after the failure leaves the cursor on record 2, the edited record.
    QCOMPARE(m_table->RecNo(), 2);
}

// The action is stored as an int and cast back to TDataAction in the handler. Every row posts -1
// into field2, which the CHECK refuses.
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

    QVERIFY(openOnTheEngine());
    QStringList errors;
    // The handler records each message and sets the action from the row. On daRetry it also sets
    // field2 to 0, so the retried post passes the CHECK.
    m_table->OnPostError = [&](TDataSet* dataSet, EDatabaseError& error, TDataAction& what) {
        errors.append(error.Message());
        what = TDataAction(action);
        if (what == daRetry)
            dataSet->FieldByName(QStringLiteral("field2"))->SetAsInteger(0);
    };
    QVERIFY(run(QStringLiteral("E field2#-1")).isNull());
    bool abortRaised = false;
    QString message;
    // Post is called directly, not through run, so its exception can be caught by type: EAbort is
    // expected for daAbort and EDatabaseError for daFail.
    try {
        m_table->Post();
    } catch (const EAbort&) {
        abortRaised = true;
    } catch (const EDatabaseError& error) {
        message = error.Message();
    }
    // Exactly one error reaches the handler even on retry, because the second attempt succeeds.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains(QLatin1String("CHECK")), qPrintable(errors.front()));
    QCOMPARE(abortRaised, aborted);
    // Only daFail leaves a message: abort raises EAbort, and retry raises nothing.
    QCOMPARE(message.isEmpty(), aborted || action == daRetry);
    QCOMPARE(stateName(m_table->State()), qPrintable(state));
    QCOMPARE(fileContent(), file);
}

QTEST_GUILESS_MAIN(TestDataSetEditing)

#include "tst_datasetediting.moc"
