// The grid follows the file when another program does more than change records: it drops the
// table, recreates it with other columns, rewrites an Access file, or holds a lock at the very
// instant the grid reads what it shows. The grid asks while its window is active, and at once
// when the window is activated. The other program is a connection of the test's own.
// The cases of a dropped or recreated table, and of columns altered, run on the engine that
// VESK_FOLLOWTABLE_ENGINE names (SQLite by default; "postgresql" on the test cluster); the
// others need what only an SQLite or an Access file has, and run on those.

#include "Exception.h"
#include "enginemaker.h"
#include "gridfixture.h"

#include <QAccessible>
#include <QDateTime>
#include <QTimer>
#include <atomic>
#include <cstdio>

namespace {

constexpr int kRows = 200;

const QString Refused = QStringLiteral("The table was changed by another program; nothing was "
                                       "deleted. Check the selection and delete again.");

const QString JetMain = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/main-V2003-100.mdb");
const QString JetMainWithId =
    QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/main-V2003-100-id.mdb");
const QString JetCities =
    QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/demo-cities-V2003.mdb");

// What the grid shows, as assistive technology reads it: the column titles, and the cells of
// the table's first record.
QAccessibleInterface* gridInterface(TDBGrid* grid)
{
    return QAccessible::queryAccessibleInterface(grid);
}

QStringList shownTitles(TDBGrid* grid)
{
    QStringList titles;
    for (int column = 0; column < grid->ColumnCount(); ++column)
        titles.append(gridInterface(grid)->child(column)->text(QAccessible::Name));
    return titles;
}

QStringList shownFirstRecord(TDBGrid* grid)
{
    QStringList cells;
    QAccessibleTableInterface* table = gridInterface(grid)->tableInterface();
    for (int column = 0; column < grid->ColumnCount(); ++column) {
        QAccessibleInterface* cell = table->cellAt(0, column);
        cells.append(cell ? cell->text(QAccessible::Name) : QStringLiteral("(none)"));
    }
    return cells;
}

// A write lock of another program, held until one of this program's connections waits for
// it: SQLite's busy handler sleeps through the VFS, and the one installed here commits the
// other program's transaction at its first sleep. A connection keeps the VFS it was opened
// with, so it is installed before any opens.
class LockUntilWaitedFor
{
public:
    static void install()
    {
        s_base = sqlite3_vfs_find(nullptr);
        s_vfs = *s_base;
        s_vfs.zName = "vesk-lock-until-waited-for";
        s_vfs.pNext = nullptr;
        s_vfs.xSleep = &sleep;
        sqlite3_vfs_register(&s_vfs, 1);
    }

    // Runs `sql` in an exclusive transaction of `other`, left open until the first wait.
    static bool hold(TestDatabase& other, const QString& sql)
    {
        if (!other.exec(QStringLiteral("PRAGMA busy_timeout = 2000; BEGIN EXCLUSIVE;") + sql))
            return false;
        s_holder = &other;
        return true;
    }

    static bool released() { return s_holder == nullptr; }

private:
    static int sleep(sqlite3_vfs*, int microseconds)
    {
        if (TestDatabase* holder = s_holder.exchange(nullptr))
            holder->exec(QStringLiteral("COMMIT"));
        return s_base->xSleep(s_base, microseconds);
    }

    static inline sqlite3_vfs s_vfs{};
    static inline sqlite3_vfs* s_base = nullptr;
    static inline std::atomic<TestDatabase*> s_holder{nullptr};
};

} // namespace

class TestFollowTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void shouldEmptyForADroppedTableAndReopenARecreatedOne();
    void shouldReopenATableRecreatedWithOtherColumns_data();
    void shouldReopenATableRecreatedWithOtherColumns();
    void shouldRefuseADeleteWhenTheChangeCounterCouldNotBeRead();
    void shouldShowWhatAnotherProgramWrote_data();
    void shouldShowWhatAnotherProgramWrote();

private:
    bool onPostgres() const { return m_maker->engineName() == QLatin1String("PostgreSQL"); }
    // The numbered table of gridfixture.h in the words of the engine the cases run on: on
    // PostgreSQL keyed by field2, so that both engines show the same two fields, or without a
    // primary key.
    QString followedTable(int rows, bool keyed = true) const;
    // Runs statements as another program does, on the database of the engine the cases run on.
    bool otherProgram(const QString& sql);
    // What the one message says when the table is gone.
    QString goneTableMessage() const
    {
        return onPostgres() ? QStringLiteral("has no table \"main\"")
                            : QStringLiteral("no such table");
    }
    // Every record of main as "rowid field1 field2", in rowid order.
    QStringList fileRecords();
    QStringList fieldNames() const
    {
        QStringList names;
        for (const TField* field : m_f.table->Fields())
            names.append(field->FieldName());
        return names;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_f.grid, key, modifiers);
    }

    GridFixture<> m_f;
    std::unique_ptr<DatabaseMaker> m_maker;
};

void TestFollowTable::initTestCase()
{
    LockUntilWaitedFor::install();
    m_maker = makerOfTheEngine("VESK_FOLLOWTABLE_ENGINE", "vesk_followtable");
    QVERIFY(m_maker);
    QVERIFY2(m_maker->error().isEmpty(), qPrintable(m_maker->error()));
    qInfo("Dropped, recreated and altered tables are followed on %s.",
          qPrintable(m_maker->engineName()));
}

void TestFollowTable::cleanup()
{
    m_f.tearDown();
}

QString TestFollowTable::followedTable(int rows, bool keyed) const
{
    if (!onPostgres())
        return numberedTable(rows);
    // The statistics of the records written reach the server's at once, so that they cannot
    // move the change counter later, in the middle of a case.
    return QStringLiteral("CREATE TABLE main (field1 text, field2 integer%1);"
                          "INSERT INTO main SELECT 'r' || lpad(i::text, 3, '0'), i * 10 "
                          "FROM generate_series(1, %2) AS i;"
                          "SELECT pg_stat_force_next_flush();")
        .arg(keyed ? QStringLiteral(" PRIMARY KEY") : QString())
        .arg(rows);
}

bool TestFollowTable::otherProgram(const QString& sql)
{
    // SQLite: the grid may be reading just then, and its lock is waited for. PostgreSQL: the
    // session's statistics reach the server's at once, not when it next falls idle.
    return m_maker->exec(onPostgres() ? sql + QStringLiteral(";SELECT pg_stat_force_next_flush()")
                                      : QStringLiteral("PRAGMA busy_timeout = 10000;") + sql);
}

QStringList TestFollowTable::fileRecords()
{
    TestDatabase db(m_f.path, false);
    const QStringList records = db.texts(
        QStringLiteral("SELECT rowid || ' ' || field1 || ' ' || field2 FROM main ORDER BY rowid"));
    if (!db.error().isEmpty())
        qWarning("reading main: %s", qPrintable(db.error()));
    return records;
}

void TestFollowTable::shouldEmptyForADroppedTableAndReopenARecreatedOne()
{
    const QString setUp = m_f.setUpOn(*m_maker, followedTable(kRows));
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    QVERIFY2(otherProgram(QStringLiteral("DROP TABLE main")), qPrintable(m_maker->error()));
    QTRY_VERIFY(m_f.table->IsEmpty());
    QCOMPARE(m_f.errors.size(), 1);
    QVERIFY2(m_f.errors.front().contains(goneTableMessage()), qPrintable(m_f.errors.front()));

    // Recreated as it was: it reads on, with no further message.
    QVERIFY2(otherProgram(followedTable(3)), qPrintable(m_maker->error()));
    QTRY_VERIFY(!m_f.table->IsEmpty());
    QTRY_VERIFY(m_f.table->IsRecordCountKnown());
    QCOMPARE(m_f.table->RecordCount(), 3);
    QCOMPARE(shownFirstRecord(m_f.grid), (QStringList{"r001", "10"}));
    QCOMPARE(m_f.errors.size(), 1);
}

void TestFollowTable::shouldReopenATableRecreatedWithOtherColumns_data()
{
    QTest::addColumn<QString>("otherSql");
    // The grid has columns field1 and field2 of its own; else it shows one column per field.
    QTest::addColumn<bool>("ownColumns");
    QTest::addColumn<QStringList>("fields"); // the dataset's, after
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("firstRecord");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("gone"); // the fields the one message names; none without one
    // The table has a primary key before (on SQLite, always: its records are keyed by rowid).
    QTest::addColumn<bool>("keyed");

    // The same change in each engine's words: a PostgreSQL table is keyed by its primary key,
    // where SQLite keys by rowid and needs no column types.
    const bool postgres = onPostgres();
    const auto inWordsOf = [postgres](const QString& sqlite, const QString& postgresql) {
        return postgres ? postgresql : sqlite;
    };
    const QString oneColumn =
        inWordsOf("DROP TABLE main; CREATE TABLE main (onlyone TEXT);",
                  "DROP TABLE main; CREATE TABLE main (onlyone text PRIMARY KEY);") +
        "INSERT INTO main VALUES ('x1'), ('x2');";
    const QString fourColumns =
        inWordsOf("DROP TABLE main; CREATE TABLE main (a, b, c, d);",
                  "DROP TABLE main; CREATE TABLE main (a integer PRIMARY KEY, b integer, "
                  "c integer, d integer);") +
        "INSERT INTO main VALUES (1, 2, 3, 4), (5, 6, 7, 8), (9, 10, 11, 12);";
    const QString bothGone = QStringLiteral("\"field1\", \"field2\"");
    QTest::newRow("one column, the grid's own columns")
        << oneColumn << true << QStringList{"onlyone"} << QStringList{"field1", "field2"}
        << QStringList{"", ""} << 2 << bothGone << true;
    QTest::newRow("one column, a column per field")
        << oneColumn << false << QStringList{"onlyone"} << QStringList{"onlyone"}
        << QStringList{"x1"} << 2 << bothGone << true;
    QTest::newRow("four columns, the grid's own columns")
        << fourColumns << true << QStringList{"a", "b", "c", "d"} << QStringList{"field1", "field2"}
        << QStringList{"", ""} << 3 << bothGone << true;
    QTest::newRow("four columns, a column per field")
        << fourColumns << false << QStringList{"a", "b", "c", "d"}
        << QStringList{"a", "b", "c", "d"} << QStringList{"1", "2", "3", "4"} << 3 << bothGone
        << true;
    QTest::newRow("the same fields in another order, and one more")
        << inWordsOf("DROP TABLE main; CREATE TABLE main (field2 INTEGER, extra TEXT, "
                     "field1 TEXT);",
                     "DROP TABLE main; CREATE TABLE main (field2 integer PRIMARY KEY, "
                     "extra text, field1 text);") +
               "INSERT INTO main VALUES (2, 'e', 'one');"
        << true << QStringList{"field2", "extra", "field1"} << QStringList{"field1", "field2"}
        << QStringList{"one", "2"} << 1 << "" << true;
    // Altered in place: no record is written, and the table is the same relation.
    QTest::newRow("a column added")
        << "ALTER TABLE main ADD COLUMN extra TEXT DEFAULT 'e'" << false
        << QStringList{"field1", "field2", "extra"} << QStringList{"field1", "field2", "extra"}
        << QStringList{"r001", "10", "e"} << kRows << "" << true;
    QTest::newRow("a column dropped") << "ALTER TABLE main DROP COLUMN field1" << true
                                      << QStringList{"field2"} << QStringList{"field1", "field2"}
                                      << QStringList{"", "10"} << kRows << "\"field1\"" << true;
    QTest::newRow("a column renamed")
        << "ALTER TABLE main RENAME COLUMN field1 TO name" << false << QStringList{"name", "field2"}
        << QStringList{"name", "field2"} << QStringList{"r001", "10"} << kRows << "\"field1\""
        << true;
    if (!postgres)
        return;
    // Only a server alters a column's type or the primary key in place. Keyed by text now,
    // the records come in the text's order ("10", "100", "1000", "1010", ...).
    QTest::newRow("the key column's type changed")
        << "ALTER TABLE main ALTER COLUMN field2 TYPE text" << false
        << QStringList{"field1", "field2"} << QStringList{"field1", "field2"}
        << QStringList{"r001", "10"} << kRows << "" << true;
    // field2 need not be unique now, and another record takes 10 too.
    QTest::newRow("the primary key on another column")
        << "ALTER TABLE main DROP CONSTRAINT main_pkey, ADD PRIMARY KEY (field1);"
           "INSERT INTO main VALUES ('r000', 10)"
        << false << QStringList{"field1", "field2"} << QStringList{"field1", "field2"}
        << QStringList{"r000", "10"} << kRows + 1 << "" << true;
    // Shown read-only now, in the order the rows are stored.
    QTest::newRow("the primary key dropped")
        << "ALTER TABLE main DROP CONSTRAINT main_pkey" << false << QStringList{"field1", "field2"}
        << QStringList{"field1", "field2"} << QStringList{"r001", "10"} << kRows << "" << true;
    // Keyed now, by a column whose order is not the order the rows are stored in.
    QTest::newRow("a primary key given")
        << "UPDATE main SET field2 = -field2; ALTER TABLE main ADD PRIMARY KEY (field2)" << false
        << QStringList{"field1", "field2"} << QStringList{"field1", "field2"}
        << QStringList{"r200", "-2000"} << kRows << "" << false;
}

void TestFollowTable::shouldReopenATableRecreatedWithOtherColumns()
{
    QFETCH(QString, otherSql);
    QFETCH(bool, ownColumns);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, firstRecord);
    QFETCH(int, count);
    QFETCH(QString, gone);
    QFETCH(bool, keyed);

    const QString setUp = m_f.setUpOn(*m_maker, followedTable(kRows, keyed));
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    if (ownColumns) {
        m_f.grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
        m_f.grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
    }
    m_f.table->SetRecNo(50);
    QCOMPARE(shownTitles(m_f.grid), (QStringList{"field1", "field2"}));
    QVERIFY2(otherProgram(otherSql), qPrintable(m_maker->error()));
    // Nobody asks: the grid notices by itself, opens the table again on its first record (also
    // when the fields keep their names), and shows each value under its own name.
    QTRY_COMPARE(m_f.table->RecNo(), 1);
    QTRY_COMPARE(fieldNames(), fields);
    QTRY_COMPARE(shownFirstRecord(m_f.grid), firstRecord);
    QCOMPARE(shownTitles(m_f.grid), titles);
    QTRY_VERIFY(m_f.table->IsRecordCountKnown());
    QCOMPARE(m_f.table->RecordCount(), count);
    if (gone.isEmpty()) {
        QCOMPARE(m_f.errors, QStringList());
    } else {
        QCOMPARE(m_f.errors.size(), 1);
        QVERIFY2(m_f.errors.front().contains(gone), qPrintable(m_f.errors.front()));
    }
    // The records are read with the table's new statements, also past the first page.
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(m_f.table->RecNo(), count);
}

void TestFollowTable::shouldRefuseADeleteWhenTheChangeCounterCouldNotBeRead()
{
    constexpr int rows = 3000;
    QVERIFY2(m_f.setUp(numberedTable(rows)).isEmpty(), "setting up");
    m_f.grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect | dgMultiSelect);
    m_f.grid->setFocus();
    QTRY_VERIFY(m_f.table->IsRecordCountKnown());
    {
        // Another program writes while the grid reads what it shows: its lock stands at the
        // instant the change counter is asked, and goes while the records are read.
        TestDatabase holder(m_f.path, false);
        QVERIFY2(LockUntilWaitedFor::hold(
                     holder, "INSERT INTO main (rowid, field1, field2) VALUES (99999, 'x', 0);"),
                 qPrintable(holder.error()));
        m_f.table->Refresh();
        QVERIFY(LockUntilWaitedFor::released());
        QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
    }
    QCOMPARE(m_f.table->ChangeStamp(), std::nullopt);
    // From the 10th record to the end, as the user selects it; no event is processed until
    // the deletion, so the grid's own check cannot read the counter meanwhile.
    press(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 9; ++i)
        press(Qt::Key_Down);
    press(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    // Then a record of the range changes, and the user never sees it.
    {
        TestDatabase other(m_f.path, false);
        QVERIFY2(other.exec("PRAGMA busy_timeout = 2000;"
                            "UPDATE main SET field1 = 'changed' WHERE rowid = 1007"),
                 qPrintable(other.error()));
    }
    const QStringList afterOther = fileRecords();

    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_f.dialogs, QStringList{"Delete all selected records?"});
    QCOMPARE(m_f.errors, QStringList{Refused});
    m_f.errors.clear();
    QCOMPARE(fileRecords(), afterOther);
    // Read again, with the counter: the range deletes as it is shown now.
    QVERIFY(m_f.table->ChangeStamp());
    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_f.errors, QStringList());
    QCOMPARE(fileRecords(), afterOther.mid(0, 9));
}

void TestFollowTable::shouldShowWhatAnotherProgramWrote_data()
{
    // The file opened: an Access file, or (empty) an SQLite file of kRows records.
    QTest::addColumn<QString>("original");
    // What another program writes: an Access file put over the original (in place, or by
    // renaming a new file over it), or statements run on the SQLite file.
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("renamed");
    // The window is inactive while the other program writes, and activated after; else it
    // stays active and the grid's timer notices.
    QTest::addColumn<bool>("byActivation");
    QTest::addColumn<QStringList>("firstBefore");
    QTest::addColumn<QStringList>("firstAfter");
    QTest::addColumn<int>("countAfter");

    const QString update = QStringLiteral("UPDATE main SET field1 = 'changed' WHERE rowid = 17;"
                                          "DELETE FROM main WHERE rowid > 1007;");
    for (const bool byActivation : {false, true}) {
        const char* how = byActivation ? "the window activated" : "while the window is active";
        QTest::addRow("SQLite, %s", how)
            << "" << update << false << byActivation << QStringList{"r001", "10"}
            << QStringList{"changed", "10"} << 100;
        QTest::addRow("Access file written in place, %s", how)
            << JetMain << JetCities << false << byActivation << QStringList{"record 1", "-2993"}
            << QStringList{"Berlin", "3677472"} << 52;
        QTest::addRow("Access file replaced by another, %s", how)
            << JetMain << JetCities << true << byActivation << QStringList{"record 1", "-2993"}
            << QStringList{"Berlin", "3677472"} << 52;
    }
    // Its table has a column more now: each value under its own name.
    QTest::newRow("Access file replaced by one whose table has a column more")
        << JetMain << JetMainWithId << true << false << QStringList{"record 1", "-2993"}
        << QStringList{"1", "record 1", "-2993"} << 100;
}

void TestFollowTable::shouldShowWhatAnotherProgramWrote()
{
    QFETCH(QString, original);
    QFETCH(QString, written);
    QFETCH(bool, renamed);
    QFETCH(bool, byActivation);
    QFETCH(QStringList, firstBefore);
    QFETCH(QStringList, firstAfter);
    QFETCH(int, countAfter);

    const QString setUp =
        original.isEmpty() ? m_f.setUp(numberedTable(kRows)) : m_f.setUpCopy(original);
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    // An Access file is read by a helper while it is shown: written once the reading is done.
    QTRY_VERIFY(m_f.table->IsRecordCountKnown());
    QCOMPARE(shownFirstRecord(m_f.grid), firstBefore);
    auto* check = m_f.grid->findChild<QTimer*>(QStringLiteral("fileChangeCheck"));
    QVERIFY(check);
    QVERIFY(check->isActive());

    QWidget otherWindow;
    if (byActivation) {
        otherWindow.resize(100, 100);
        otherWindow.show();
        otherWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&otherWindow));
        QVERIFY(!m_f.window->isActiveWindow());
        // While the window is inactive the grid asks nothing.
        QVERIFY(!check->isActive());
    }
    if (original.isEmpty()) {
        TestDatabase other(m_f.path, false);
        QVERIFY2(other.exec(QStringLiteral("PRAGMA busy_timeout = 10000;") + written),
                 qPrintable(other.error()));
    } else if (renamed) {
        const QString replacement = m_f.dir->filePath(QStringLiteral("new.mdb"));
        QVERIFY(QFile::copy(written, replacement));
        QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                         QFile::encodeName(m_f.path).constData()) == 0);
    } else {
        QFile source(written);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile file(m_f.path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = source.readAll();
        QCOMPARE(file.write(bytes), bytes.size());
        // A second later, as another program would: the file system's clock ticks coarsely,
        // and the copy above may share its tick.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(1),
                                 QFileDevice::FileModificationTime));
    }

    if (byActivation) {
        QVERIFY(!check->isActive());
        QCOMPARE(shownFirstRecord(m_f.grid), firstBefore);
        m_f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_f.window.get()));
        // Asked at once, not at the timer's next tick.
        QCOMPARE(shownFirstRecord(m_f.grid), firstAfter);
        QVERIFY(check->isActive());
    } else {
        QTRY_COMPARE(shownFirstRecord(m_f.grid), firstAfter);
    }
    QTRY_VERIFY(m_f.table->IsRecordCountKnown());
    QCOMPARE(m_f.table->RecordCount(), countAfter);
    QCOMPARE(m_f.errors, QStringList());
}

QTEST_MAIN(TestFollowTable)
#include "tst_followtable.moc"
