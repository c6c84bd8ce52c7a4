// The grid and its dataset while another program writes to the same file: what the user sees
// is what is in the file, and a delete deletes exactly what the user confirmed, or nothing,
// however long the file's own triggers make it take. The other program is a connection of the
// test's own (TestDatabase).

#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "testdatabase.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

using namespace Vesk;

namespace {

constexpr int kRows = 200;

const QString Refused = QStringLiteral("The table was changed by another program; nothing was "
                                       "deleted. Check the selection and delete again.");

// Table main as vesk-mkdb makes it: rowid n holds field1 "rN", field2 n.
QString plainTable(int rows)
{
    return QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < %1) "
                          "INSERT INTO main (field1, field2) SELECT 'r' || i, i FROM n;")
        .arg(rows);
}

// Another program that waits a moment for a lock, as well-behaved ones do: this program's
// background reads (the counts, the index of keys) hold one briefly.
const QString WaitForLocks = QStringLiteral("PRAGMA busy_timeout = 2000;");

// Records rowid from..to as plainTable makes them, added by another program.
QString moreRecords(int from, int to)
{
    return WaitForLocks +
           QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < %2) "
                          "INSERT INTO main (rowid, field1, field2) SELECT i, 'r' || i, i FROM n;")
               .arg(from)
               .arg(to);
}

// Enough records that a stretch of them is selected as one range of keys, not one by one.
constexpr int kRangeRows = 3000;

// Another program deletes the last record and inserts a new one, which takes its rowid.
const QString ReplaceLast =
    QStringLiteral("DELETE FROM main WHERE rowid = 200;"
                   "INSERT INTO main (field1, field2) VALUES ('NEW ROW NOBODY SAW', 424242);");

} // namespace

class TestOtherWriters : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldDeleteNothingWhenTheTableChangedUnderTheUser_data();
    void shouldDeleteNothingWhenTheTableChangedUnderTheUser();
    void shouldRefuseARangeWhenTheTableChangedSinceItWasSelected_data();
    void shouldRefuseARangeWhenTheTableChangedSinceItWasSelected();
    void shouldFollowWhatAnotherProgramCommits_data();
    void shouldFollowWhatAnotherProgramCommits();
    void shouldNotCountAFilePutInThePlaceOfTheOpenOne();
    void shouldRunTriggersAndCancelALongDelete_data();
    void shouldRunTriggersAndCancelALongDelete();

private:
    // Every record of main as "rowid field1 field2", in rowid order.
    QStringList fileRecords();
    QString currentField1() const
    {
        return m_table->FieldByName(QStringLiteral("field1"))->AsString();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_grid, key, modifiers);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    TDBGrid* m_grid = nullptr;
    QStringList m_questions;
    QStringList m_errors;
};

void TestOtherWriters::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("database.mdb"));
    {
        TestDatabase db(m_path);
        QVERIFY2(db.exec(plainTable(kRows)), qPrintable(db.error()));
    }
    m_questions.clear();
    m_errors.clear();
    Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
        m_questions.append(text);
        return mrOK;
    });
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });

    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_connection->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(m_path));
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());
    m_window = std::make_unique<QWidget>();
    m_grid = new TDBGrid(m_window.get());
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect | dgMultiSelect);
    m_grid->SetDataSource(m_source.get());
    m_grid->resize(400, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_table->Open();
    m_grid->setFocus();
    QCOMPARE(m_table->RecordCount(), kRows);
}

void TestOtherWriters::cleanup()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    m_dir.reset();
    QCOMPARE(m_errors, QStringList());
}

QStringList TestOtherWriters::fileRecords()
{
    TestDatabase db(m_path, false);
    const QStringList records = db.texts(
        QStringLiteral("SELECT rowid || ' ' || field1 || ' ' || field2 FROM main ORDER BY rowid"));
    if (!db.error().isEmpty())
        qWarning("reading main: %s", qPrintable(db.error()));
    return records;
}

void TestOtherWriters::shouldDeleteNothingWhenTheTableChangedUnderTheUser_data()
{
    // "last": the current record is the last; "last two": the last two are selected, the
    // current is the one before the last; "fifth": the current record is the fifth.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("otherSql"); // what the other program commits meanwhile
    QTest::addColumn<bool>("seenFirst");   // the view took the change in before Ctrl+Del
    QTest::addColumn<QString>("currentAfter");
    QTest::addColumn<QStringList>("selectedAfter"); // field1 of the records still selected

    QTest::newRow("last record replaced under its key")
        << "last" << ReplaceLast << false << "NEW ROW NOBODY SAW" << QStringList();
    QTest::newRow("last two selected, the last replaced")
        << "last two" << ReplaceLast << false << "r199" << QStringList{"r199"};
    QTest::newRow("last two selected, the last replaced, view refreshed")
        << "last two" << ReplaceLast << true << "r199" << QStringList{"r199"};
    QTest::newRow("another record inserted")
        << "fifth"
        << "INSERT INTO main (rowid, field1, field2) VALUES (1000, 'x', 0)" << false << "r5"
        << QStringList();
    QTest::newRow("current record changed") << "fifth"
                                            << "UPDATE main SET field1 = 'changed' WHERE rowid = 5"
                                            << false << "changed" << QStringList();
    QTest::newRow("current record deleted")
        << "fifth"
        << "DELETE FROM main WHERE rowid = 5" << false << "r6" << QStringList();
}

void TestOtherWriters::shouldDeleteNothingWhenTheTableChangedUnderTheUser()
{
    QFETCH(QString, where);
    QFETCH(QString, otherSql);
    QFETCH(bool, seenFirst);
    QFETCH(QString, currentAfter);
    QFETCH(QStringList, selectedAfter);

    const bool lastTwo = where == QLatin1String("last two");
    if (where == QLatin1String("fifth")) {
        m_table->SetRecNo(5);
    } else {
        press(Qt::Key_End, Qt::ControlModifier);
        if (lastTwo)
            press(Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(m_grid->SelectedRows().Count(), lastTwo ? 2 : 0);
    }
    {
        TestDatabase other(m_path, false);
        QVERIFY2(other.exec(WaitForLocks + otherSql), qPrintable(other.error()));
    }
    const QStringList afterOther = fileRecords();
    if (seenFirst)
        QVERIFY(m_table->CheckForChanges());

    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_questions.size(), 1);
    if (!seenFirst || lastTwo) {
        QCOMPARE(m_errors, QStringList{Refused});
        m_errors.clear();
    }
    // Nothing of ours happened to the file; the view shows it as it is now.
    QCOMPARE(fileRecords(), afterOther);
    QCOMPARE(m_table->RecordCount(), afterOther.size());
    QCOMPARE(currentField1(), currentAfter);
    QStringList selected;
    for (const TBookmark& bookmark : m_grid->SelectedRows().Items()) {
        m_table->GotoBookmark(bookmark);
        selected.append(currentField1());
    }
    QCOMPARE(selected, selectedAfter);
    if (lastTwo) {
        // The record that took over a selected key is shown, but not as selected.
        m_table->Last();
        QCOMPARE(currentField1(), QStringLiteral("NEW ROW NOBODY SAW"));
        QCOMPARE(m_grid->SelectedRows().CurrentRowSelected(), false);
    }

    // Seen now: Ctrl+Del deletes what the user confirms this time, and no more.
    const QString confirmed = lastTwo ? selectedAfter.front() : currentAfter;
    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_errors, QStringList());
    QStringList expected = afterOther;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected.at(i).section(u' ', 1, -2) == confirmed)
            expected.removeAt(i);
    }
    QCOMPARE(expected.size(), afterOther.size() - 1);
    QCOMPARE(fileRecords(), expected);
    QCOMPARE(m_table->RecordCount(), expected.size());
}

void TestOtherWriters::shouldRefuseARangeWhenTheTableChangedSinceItWasSelected_data()
{
    QTest::addColumn<QString>("otherSql"); // what the other program commits meanwhile
    QTest::addColumn<bool>("seenFirst");   // the view took the change in before Ctrl+Del

    QTest::newRow("a record inserted after the range")
        << "INSERT INTO main (rowid, field1, field2) VALUES (5000, 'x', 0)" << false;
    QTest::newRow("a record inserted after the range, view refreshed")
        << "INSERT INTO main (rowid, field1, field2) VALUES (5000, 'x', 0)" << true;
    QTest::newRow("a record in the range changed")
        << "UPDATE main SET field1 = 'changed' WHERE rowid = 100" << false;
    QTest::newRow("a record in the range changed, view refreshed")
        << "UPDATE main SET field1 = 'changed' WHERE rowid = 100" << true;
    QTest::newRow("a record in the range deleted") << "DELETE FROM main WHERE rowid = 100" << false;
    QTest::newRow("the last record replaced under its key")
        << QStringLiteral("DELETE FROM main WHERE rowid = %1;"
                          "INSERT INTO main (field1, field2) VALUES ('NEW ROW NOBODY SAW', 1);")
               .arg(kRangeRows)
        << false;
}

void TestOtherWriters::shouldRefuseARangeWhenTheTableChangedSinceItWasSelected()
{
    QFETCH(QString, otherSql);
    QFETCH(bool, seenFirst);
    {
        TestDatabase other(m_path, false);
        QVERIFY2(other.exec(moreRecords(kRows + 1, kRangeRows)), qPrintable(other.error()));
    }
    QVERIFY(m_table->CheckForChanges());

    // From the 10th record to the end, as the user selects it.
    press(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 9; ++i)
        press(Qt::Key_Down);
    press(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    const QList<TKeyRange> range{{10, kRangeRows}};
    QCOMPARE(m_grid->SelectedRows().Ranges(), range);
    // Counted, so that no read of the count is under way when the other program writes.
    QTRY_COMPARE(m_grid->SelectedRows().KnownCount().value_or(-1), kRangeRows - 9);
    {
        TestDatabase other(m_path, false);
        QVERIFY2(other.exec(WaitForLocks + otherSql), qPrintable(other.error()));
    }
    const QStringList afterOther = fileRecords();
    if (seenFirst)
        QVERIFY(m_table->CheckForChanges());

    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_questions, QStringList{"Delete all selected records?"});
    QCOMPARE(m_errors, QStringList{Refused});
    m_errors.clear();
    QCOMPARE(fileRecords(), afterOther);
    QCOMPARE(m_table->RecordCount(), afterOther.size());
    // The range stays for the user to look at, as the file holds it now.
    QCOMPARE(m_grid->SelectedRows().Ranges(), range);
    QTRY_VERIFY(m_grid->SelectedRows().KnownCount());

    // Seen now: Ctrl+Del deletes the range as it is shown, and nothing outside it.
    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_errors, QStringList());
    QStringList expected;
    for (const QString& record : afterOther) {
        const qint64 key = record.section(u' ', 0, 0).toLongLong();
        if (key < 10 || key > kRangeRows)
            expected.append(record);
    }
    QCOMPARE(fileRecords(), expected);
    QCOMPARE(m_table->RecordCount(), expected.size());
    QVERIFY(m_grid->SelectedRows().IsEmpty());
    // The current record, the range's last, went with it: the record after it is current now,
    // or the one before it at the end of the table.
    QString nowCurrent = expected.back();
    for (const QString& record : expected) {
        if (record.section(u' ', 0, 0).toLongLong() > kRangeRows) {
            nowCurrent = record;
            break;
        }
    }
    QCOMPARE(currentField1(), nowCurrent.section(u' ', 1, -2));
}

void TestOtherWriters::shouldFollowWhatAnotherProgramCommits_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("recNo"); // the current record before
    QTest::addColumn<QString>("otherSql");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("currentAfter");
    QTest::addColumn<bool>("sameRow"); // the current record stays on its row of the screen

    QTest::newRow("records appended")
        << kRows << 100
        << "INSERT INTO main (field1, field2) VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4)" << 204
        << "r100" << true;
    QTest::newRow("current record changed")
        << kRows << 100 << "UPDATE main SET field1 = 'changed' WHERE rowid = 100" << 200
        << "changed" << true;
    QTest::newRow("current record deleted: its neighbour")
        << kRows << 100 << "DELETE FROM main WHERE rowid = 100" << 199 << "r101" << true;
    QTest::newRow("records before the current deleted")
        << kRows << 100 << "DELETE FROM main WHERE rowid <= 50" << 150 << "r100" << true;
    QTest::newRow("second half deleted, cursor at the end")
        << kRows << 200 << "DELETE FROM main WHERE rowid > 100" << 100 << "r100" << false;
    QTest::newRow("all deleted") << kRows << 100 << "DELETE FROM main" << 0 << "" << false;
    // Far more records than are read around the current one: its new place is counted in the
    // background, and the rows stay where they are on the screen meanwhile.
    QTest::newRow("large table, records before the current deleted")
        << 20000 << 10000 << "DELETE FROM main WHERE rowid <= 3000" << 17000 << "r10000" << true;
    QTest::newRow("large table, records inserted before the current")
        << 20000 << 10000
        << "INSERT INTO main (rowid, field1, field2) SELECT rowid + 100000, 'n', 0 FROM main "
           "WHERE rowid <= 500; UPDATE main SET rowid = rowid - 200000 WHERE rowid > 100000"
        << 20500 << "r10000" << true;
}

void TestOtherWriters::shouldFollowWhatAnotherProgramCommits()
{
    QFETCH(int, rows);
    QFETCH(int, recNo);
    QFETCH(QString, otherSql);
    QFETCH(int, count);
    QFETCH(QString, currentAfter);
    QFETCH(bool, sameRow);

    if (rows != kRows) {
        m_table->Close();
        TestDatabase other(m_path, false);
        QVERIFY2(other.exec(QStringLiteral("DROP TABLE main;") + plainTable(rows)),
                 qPrintable(other.error()));
        m_table->Open();
    }
    m_table->SetRecNo(recNo);
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    const qint64 row = m_table->CurrentPosition() - m_grid->TopPosition();
    {
        // The grid's background count reads meanwhile: the other program waits for it, as
        // SQLite's own shell does with .timeout.
        TestDatabase other(m_path, false);
        QVERIFY2(other.exec(QStringLiteral("PRAGMA busy_timeout = 10000;") + otherSql),
                 qPrintable(other.error()));
    }
    // Nobody asks: the grid notices by itself.
    if (count > 0)
        QTRY_COMPARE(currentField1(), currentAfter);
    QTRY_VERIFY(m_table->IsRecordCountKnown() &&
                *m_table->EndPosition() - *m_table->FirstPosition() == count);
    QTRY_COMPARE(m_grid->verticalScrollBar()->maximum(), std::max(0, count - 1));
    if (count == 0) {
        QVERIFY(m_table->IsEmpty());
        return;
    }
    QCOMPARE(m_table->RecNo(), fileRecords().indexOf(QRegularExpression(
                                   QStringLiteral("\\d+ %1 .*").arg(currentAfter))) +
                                   1);
    if (sameRow)
        QCOMPARE(m_table->CurrentPosition() - m_grid->TopPosition(), row);
    // The last row shown is the file's last record.
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(currentField1(), fileRecords().last().section(u' ', 1, -2));
}

void TestOtherWriters::shouldNotCountAFilePutInThePlaceOfTheOpenOne()
{
    QTRY_VERIFY(m_table->IsRecordCountKnown());
    QCOMPARE(m_table->RecordCount(), kRows);
    // Another program writes a new file and renames it over the open one, as editors and
    // download tools do: the open connection still reads the old file.
    const QString replacement = m_dir->filePath(QStringLiteral("new.mdb"));
    {
        TestDatabase db(replacement);
        QVERIFY2(db.exec(plainTable(3 * kRows)), qPrintable(db.error()));
    }
    QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                     QFile::encodeName(m_path).constData()) == 0);
    // Counted afresh: the count must be of the file shown, or an error that says why not.
    m_table->Refresh();
    try {
        const qint64 count = m_table->RecordCount();
        QCOMPARE(count, qint64(kRows));
    } catch (const EDatabaseError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("was replaced by another file")),
                 qPrintable(error.Message()));
    }
    QCOMPARE(currentField1(), QStringLiteral("r1"));
}

void TestOtherWriters::shouldRunTriggersAndCancelALongDelete_data()
{
    QTest::addColumn<QString>("trigger"); // the body of an AFTER DELETE trigger on main
    QTest::addColumn<bool>("lasting");
    // The 7th record to the end of a table of kRangeRows, or the 7th alone.
    QTest::addColumn<bool>("range");

    const QString lasting =
        QStringLiteral("INSERT INTO log VALUES (old.field1);"
                       "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
                       "x + 1 FROM c WHERE x < 4000000000) SELECT x FROM c);");
    for (const bool range : {false, true}) {
        const char* what = range ? "a range" : "one record";
        QTest::addRow("%s, short trigger: no dialog, the trigger's work is kept", what)
            << "INSERT INTO log VALUES (old.field1);" << false << range;
        QTest::addRow("%s, trigger working for minutes: cancelled", what)
            << lasting << true << range;
    }
}

void TestOtherWriters::shouldRunTriggersAndCancelALongDelete()
{
    QFETCH(QString, trigger);
    QFETCH(bool, lasting);
    QFETCH(bool, range);

    {
        // The grid's background count may still be reading the file (slowly, in a sanitized
        // build): this writer waits for it, as the program's own writes do.
        TestDatabase other(m_path, false);
        other.waitForLocks(10000);
        QVERIFY2(other.exec(QStringLiteral("CREATE TABLE log (field1 TEXT);"
                                           "CREATE TRIGGER work AFTER DELETE ON main BEGIN %1 END;")
                                .arg(trigger)),
                 qPrintable(other.error()));
        if (range)
            QVERIFY2(other.exec(moreRecords(kRows + 1, kRangeRows)), qPrintable(other.error()));
    }
    const int rows = range ? kRangeRows : kRows;
    QVERIFY(m_table->CheckForChanges());
    m_table->SetRecNo(7);
    if (range)
        press(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    const QStringList before = fileRecords();

    // While the deletion runs: what the window shows and does, seen from a timer of the test.
    bool dialogShown = false;
    bool paintedWhileBusy = false;
    bool closeRefused = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto* shown = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible() || dialogShown)
            return;
        dialogShown = true;
        const QImage image = m_grid->grab().toImage();
        const QRect firstRow = m_grid->CellRect(0, 0);
        for (int x = firstRow.left(); x < firstRow.right(); ++x) {
            if (image.pixel(x, firstRow.center().y()) !=
                image.pixel(firstRow.topLeft() + QPoint(1, 1)))
                paintedWhileBusy = true;
        }
        closeRefused = !m_window->close() && m_window->isVisible();
        QTest::mouseClick(shown->findChild<QPushButton*>(), Qt::LeftButton);
    });
    watch.start();
    press(Qt::Key_Delete, Qt::ControlModifier);
    watch.stop();

    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(dialogShown, lasting);
    TestDatabase file(m_path, false);
    const int deleted = range ? rows - 6 : 1;
    if (lasting) {
        QVERIFY(paintedWhileBusy);
        QVERIFY(closeRefused);
        QVERIFY(m_window->isVisible());
        QCOMPARE(fileRecords(), before);
        QCOMPARE(file.number(QStringLiteral("SELECT count(*) FROM log")), 0);
        QCOMPARE(m_table->RecordCount(), rows);
        const QString last = QStringLiteral("r%1").arg(rows);
        QCOMPARE(currentField1(), range ? last : QStringLiteral("r7"));
        // Nothing happened: the selection is still there.
        const QList<TKeyRange> stillSelected =
            range ? QList<TKeyRange>{{7, rows}} : QList<TKeyRange>{};
        QCOMPARE(m_grid->SelectedRows().Ranges(), stillSelected);
    } else {
        QCOMPARE(fileRecords().size(), rows - deleted);
        QCOMPARE(file.number(QStringLiteral("SELECT count(*) FROM log")), deleted);
        QCOMPARE(file.texts(QStringLiteral("SELECT field1 FROM log")).front(),
                 QStringLiteral("r7"));
        QCOMPARE(currentField1(), range ? QStringLiteral("r6") : QStringLiteral("r8"));
    }
    // The window goes on as before.
    press(Qt::Key_Down);
    const QString afterDown =
        range ? (lasting ? QStringLiteral("r%1").arg(rows) : "r6") : (lasting ? "r8" : "r9");
    QCOMPARE(currentField1(), afterDown);
}

QTEST_MAIN(TestOtherWriters)
#include "tst_otherwriters.moc"
