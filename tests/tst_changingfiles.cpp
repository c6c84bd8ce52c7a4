// The demonstration window against what other programs do to database.mdb while the window
// shows it: locks, the file deleted or replaced, its records deleted. The window must not crash
// or hang, must report at most one clear error, must go on painting and taking keys and the
// wheel, must close normally, and must leave the file as the other program left it unless a
// person confirmed a deletion.

#include "demowindowfixture.h"

#include <cstdio>

namespace {

// What another program does to database.mdb while the window shows it.
enum class Change
{
    Locked,
    WriteLocked,
    Deleted,
    Replaced,
    VisibleRecordsDeleted,
    AllRecordsDeleted,
};
// The rows wholly in view that show a record.
int rowsShown()
{
    TVeskDBGrid* grid = fmMain->VeskDBGrid;
    const QImage image = grid->viewport()->grab().toImage();
    int rows = 0;
    for (int row = 0; row < grid->FullVisibleRows(); ++row) {
        if (showsText(image, grid->CellRect(row, 0)))
            ++rows;
    }
    return rows;
}
} // namespace

Q_DECLARE_METATYPE(Change)

class TestChangingFiles : public QObject, private DemoWindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { answerDialogs(); }
    void init() { enter(); }
    void cleanup();

    void shouldKeepWorkingWhenFileChangesWhileShown_data();
    void shouldKeepWorkingWhenFileChangesWhileShown();
};

void TestChangingFiles::cleanup()
{
    closeLeftovers();
    leave();
}

void TestChangingFiles::shouldKeepWorkingWhenFileChangesWhileShown_data()
{
    QTest::addColumn<Change>("change");
    // Part of the one message the window reports; empty when it reports none.
    QTest::addColumn<QString>("reported");
    // The records left in the file after Ctrl+Del on the current record; -1 when the change
    // itself must be all that changed the directory.
    QTest::addColumn<int>("remaining");

    QTest::newRow("locked exclusively during a delete") << Change::Locked << "locked" << -1;
    QTest::newRow("write-locked during a delete") << Change::WriteLocked << "locked" << -1;
    QTest::newRow("file deleted") << Change::Deleted << "moved, replaced or deleted" << -1;
    QTest::newRow("file replaced") << Change::Replaced << "moved, replaced or deleted" << -1;
    // A record already gone is not deleted again: the delete is refused as a whole, with the
    // window showing what the file holds now.
    QTest::newRow("shown records deleted by another program")
        << Change::VisibleRecordsDeleted << "changed by another program" << 180;
    QTest::newRow("all records deleted by another program")
        << Change::AllRecordsDeleted << "changed by another program" << 0;
}
void TestChangingFiles::shouldKeepWorkingWhenFileChangesWhileShown()
{
    QFETCH(Change, change);
    QFETCH(QString, reported);
    QFETCH(int, remaining);
    QVERIFY(makeRecords(DatabaseFile, 200));
    m_answer = mrOK;
    QVERIFY(openWindow());
    QTRY_VERIFY(fmMain->VeskDBGrid->hasFocus());
    TADOTable* table = fmMain->ADOTable;
    QCOMPARE(table->RecordCount(), 200);
    QCOMPARE(rowsShown(), fmMain->VeskDBGrid->FullVisibleRows());

    // A lock is all that changes the directory; for the other changes, what they left is what
    // the window must leave alone.
    QMap<QString, QByteArray> before = directoryContents();
    switch (change) {
    case Change::Locked:
        QVERIFY(lock(QStringLiteral("BEGIN EXCLUSIVE;")));
        break;
    case Change::WriteLocked:
        QVERIFY(lock(QStringLiteral("BEGIN IMMEDIATE;"
                                    "UPDATE main SET field1 = 'changed' WHERE rowid = 1;")));
        break;
    case Change::Deleted:
        QVERIFY(QFile::remove(DatabaseFile));
        break;
    case Change::Replaced:
        QVERIFY(makeRecords(QStringLiteral("replacement.tmp"), 50, 7));
        QCOMPARE(std::rename("replacement.tmp", "database.mdb"), 0);
        break;
    case Change::VisibleRecordsDeleted: {
        TestDatabase other(DatabaseFile, false);
        QVERIFY2(other.exec(QStringLiteral("DELETE FROM main WHERE rowid <= 20")),
                 qPrintable(other.error()));
        break;
    }
    case Change::AllRecordsDeleted: {
        TestDatabase other(DatabaseFile, false);
        QVERIFY2(other.exec(QStringLiteral("DELETE FROM main")), qPrintable(other.error()));
        break;
    }
    }
    if (change != Change::Locked && change != Change::WriteLocked)
        before = directoryContents();

    // The window goes on as it was, then Ctrl+Del on the current record, confirmed; moves that
    // read far from what is shown only come after it, so that a lock does not stop them.
    useWindow(false);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    pressKey(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_questions.size(), 1);
    unlock();
    if (reported.isEmpty()) {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    } else {
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.front().contains(reported), qPrintable(m_errors.front()));
    }

    if (remaining < 0) {
        QCOMPARE(directoryContents(), before);
        if (change == Change::Locked || change == Change::WriteLocked) {
            // Refused as a whole: the window still shows every record.
            QCOMPARE(table->RecordCount(), 200);
            QCOMPARE(rowsShown(), fmMain->VeskDBGrid->FullVisibleRows());
        }
        useWindow(true);
    } else {
        // Right after the deletion, and after moves to both ends, the window shows what the
        // file holds now.
        QCOMPARE(integrityOfFile(), QStringLiteral("ok"));
        QCOMPARE(recordsOfMain().size(), remaining);
        TestDatabase file(DatabaseFile, false);
        const QString first =
            file.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid LIMIT 1")).value(0);
        for (bool moved : {false, true}) {
            if (moved)
                useWindow(true);
            QCOMPARE(table->RecordCount(), remaining);
            QCOMPARE(rowsShown(), std::min(remaining, fmMain->VeskDBGrid->FullVisibleRows()));
            if (remaining > 0)
                QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), first);
        }
    }
    QVERIFY2(m_errors.size() <= 1, qPrintable(m_errors.join(u'\n')));
    closeWindow();
    QVERIFY2(m_errors.size() <= 1, qPrintable(m_errors.join(u'\n')));
}
QTEST_MAIN(TestChangingFiles)
#include "tst_changingfiles.moc"
