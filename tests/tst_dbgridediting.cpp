/*
 * Tests that a database grid edits records as keys, clicks, the wheel and the scroll bar direct
 * it: posting, dropping or refusing changes, and writing nothing to read-only, locked or
 * unwritable files while keeping what was typed. Before each test, init opens the three-row table
 * of kTableSql through the fixture and gives the grid the focus. perform then drives input step by
 * step to whatever widget has the focus, and fileContent reads the file through a connection of
 * its own to see what was really written. A held lock or an immutable file lasts until
 * releaseFile, which cleanup calls before tearDown. main runs every slot twice: once with the
 * fixture's own grid, and once with TVeskDBGrid through the subclass that swaps the fixture's grid
 * factory.
 */
#include "editingsteps.h"
#include "gridfixture.h"

#include "DBGridInplaceEdit.h"
#include "VeskDBGrid.h"
#include "immutablefile.h"
#include "indicatormarker.h"
#include "windowinput.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <optional>

using namespace Vesk;

namespace {

// field2 must have a value; field1 and field3 may be NULL; field3 takes no negative numbers.
const QString kTableSql =
    QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER NOT NULL DEFAULT 0, "
                   "field3 INTEGER CHECK (field3 IS NULL OR field3 >= 0));"
                   "INSERT INTO main (rowid, field1, field2, field3) VALUES "
                   "(1, 'a', 10, 1), (2, 'b', 20, 2), (3, 'c', 30, 3);");
// What fileContent gives for kTableSql's rows untouched: field1:field2:field3 for each row in
// rowid order, joined by spaces, with "-" for a NULL.
const QString kUnchanged = QStringLiteral("a:10:1 b:20:2 c:30:3");

} // namespace

class TestDBGridEditing : public QObject
{
    Q_OBJECT

protected:
    // Protected so the subclass can set makeGrid before init calls setUp.
    GridFixture<> m_fixture;

private slots:
    void init();
    // Releases any lock or immutable flag before the fixture is torn down, so neither carries over
    // into the next test.
    void cleanup();

    void shouldEditAsTheKeysSay_data();
    void shouldEditAsTheKeysSay();
    void shouldOpenNoEditorOnAReadOnlyDatabase_data();
    void shouldOpenNoEditorOnAReadOnlyDatabase();
    void shouldCloseTheEditorWhenMadeReadOnly();
    void shouldPostBeforeTheWheelOrTheScrollBarMoves_data();
    void shouldPostBeforeTheWheelOrTheScrollBarMoves();
    void shouldMarkTheCurrentRecordsStateInTheIndicator_data();
    void shouldMarkTheCurrentRecordsStateInTheIndicator();
    void shouldResizeAColumnByDraggingItsTitlesEdge();

private:
    // Runs space-separated steps, each delivered to the widget that has the focus, as the
    // window system would: key names (Enter, Esc, Tab, BackTab, Up, Down, F2, Ins, End, Bksp,
    // C-Del for Ctrl+Del),
    // "t:text" typed a character at a time, "click:row,column" on the grid's viewport (rows
    // shown, from 0), "leave" to focus the line edit beside the grid; "lock" has another
    // program take the database's write lock, "unwritable" makes the file immutable, both
    // until releaseFile().
    void perform(const QString& steps);
    // Rolls back and drops the locking connection, then resets m_immutable; it does nothing when
    // neither is held.
    void releaseFile();
    // Reads through a connection of its own, so it sees only what reached the file; on failure it
    // returns "error: " and the message, so the comparison fails and shows it.
    QString fileContent();
    DBGridInplaceEdit* editor() const { return m_fixture.grid->findChild<DBGridInplaceEdit*>(); }
    // The editor can exist yet be hidden once closed, so visibility counts, not presence.
    bool editorOpen() const { return editor() && editor()->isVisible(); }

    // A second connection that holds a write transaction while set, as another program would.
    std::unique_ptr<TestDatabase> m_locker;
    std::optional<ImmutableFile> m_immutable;
};

// The same cases on the component: it edits as the grid it is built on does.
class TestVeskDBGridEditing : public TestDBGridEditing
{
    Q_OBJECT

public:
    TestVeskDBGridEditing()
    {
        // Set in the constructor, before qExec runs init, so each test of this class builds a
        // TVeskDBGrid.
        m_fixture.makeGrid = [](QWidget* parent) -> TDBGrid* { return new TVeskDBGrid(parent); };
    }
};

void TestDBGridEditing::init()
{
    const QString error = m_fixture.setUp(kTableSql);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_fixture.grid->SetFocus();
    // Focus arrives through window-system events, so the test waits for it; key steps go to the
    // focused widget.
    QTRY_VERIFY(m_fixture.grid->hasFocus());
}

void TestDBGridEditing::cleanup()
{
    releaseFile();
    m_fixture.tearDown();
}

void TestDBGridEditing::releaseFile()
{
    // Ending the transaction before the connection closes releases the write lock; it wrote
    // nothing.
    if (m_locker)
        m_locker->exec(QStringLiteral("ROLLBACK"));
    m_locker.reset();
    m_immutable.reset();
}

void TestDBGridEditing::perform(const QString& steps)
{
    // Only "C-Del" carries a modifier: the "C-" prefix adds Ctrl, and the key itself is Delete.
    const std::pair<const char*, Qt::Key> keys[] = {
        {"Enter", Qt::Key_Return},    {"Esc", Qt::Key_Escape},   {"Tab", Qt::Key_Tab},
        {"BackTab", Qt::Key_Backtab}, {"Up", Qt::Key_Up},        {"Down", Qt::Key_Down},
        {"F2", Qt::Key_F2},           {"Ins", Qt::Key_Insert},   {"End", Qt::Key_End},
        {"Bksp", Qt::Key_Backspace},  {"C-Del", Qt::Key_Delete},
    };
    // SkipEmptyParts means an empty steps string, as in the "browse" indicator row, runs nothing.
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        // Read anew for each step, because Enter, F2, typing or "leave" may have moved the focus.
        QWidget* focused = QApplication::focusWidget();
        QVERIFY2(focused, qPrintable(step));
        if (step.startsWith(QLatin1String("t:"))) {
            // The focus widget is looked up again for each character, because the first key can
            // open the editor and move the focus to it; the rest of the text then goes there.
            for (const QChar c : step.mid(2))
                QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        } else if (step.startsWith(QLatin1String("click:"))) {
            // For "click:2,1", at is {"2","1"}: the centre of the cell in the third shown row,
            // second column.
            const QStringList at = step.mid(6).split(u',');
            QTest::mouseClick(
                m_fixture.grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                m_fixture.grid->CellRect(at.at(0).toInt(), at.at(1).toInt()).center());
        } else if (step == u"leave") {
            m_fixture.edit->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(m_fixture.edit->hasFocus());
        } else if (step == u"lock") {
            // BEGIN IMMEDIATE takes the write lock at once, so the grid's next post fails with
            // "locked" while the lock is held.
            m_locker = std::make_unique<TestDatabase>(m_fixture.path, false);
            QVERIFY2(m_locker->exec(QStringLiteral("BEGIN IMMEDIATE")),
                     qPrintable(m_locker->error()));
        } else if (step == u"unwritable") {
            m_immutable.emplace(m_fixture.path);
            QVERIFY2(m_immutable->error().isEmpty(), qPrintable(m_immutable->error()));
        } else {
            const auto key = std::find_if(std::begin(keys), std::end(keys), [&](const auto& k) {
                return step == QLatin1String(k.first);
            });
            // An unknown step name fails with that name as the message.
            QVERIFY2(key != std::end(keys), qPrintable(step));
            QTest::keyClick(focused, key->second,
                            step.startsWith(QLatin1String("C-")) ? Qt::ControlModifier
                                                                 : Qt::NoModifier);
        }
    }
}

QString TestDBGridEditing::fileContent()
{
    TestDatabase db(m_fixture.path, false);
    // ifnull turns NULL into "-", so a row whose field3 is NULL reads "a:10:-". ORDER BY rowid
    // lists an inserted record last, whatever row it was shown in.
    const QStringList rows = db.texts(QStringLiteral(
        "SELECT ifnull(field1, '-') || ':' || ifnull(field2, '-') || ':' || ifnull(field3, '-') "
        "FROM main ORDER BY rowid"));
    return db.error().isEmpty() ? rows.join(u' ') : QStringLiteral("error: ") + db.error();
}

void TestDBGridEditing::shouldEditAsTheKeysSay_data()
{
    QTest::addColumn<int>("added");   // options added to the defaults
    QTest::addColumn<int>("removed"); // options taken from them
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("editorOpen");
    QTest::addColumn<int>("recNo");
    // An empty error means none expected; kept is then unused.
    QTest::addColumn<QString>("error"); // part of the one error reported, or none
    QTest::addColumn<QString>("kept");  // what the editor still holds after the error

    const QString none;
    // The first typed key replaces the cell's text, so field1 becomes "zy", not "azy".
    QTest::newRow("typing opens the editor, Enter posts") << 0 << 0 << "t:zy Enter"
                                                          << "zy:10:1 b:20:2 c:30:3"
                                                          << "browse" << false << 1 << none << none;
    // F2 keeps the text and End moves to its end, so typing x gives "ax".
    QTest::newRow("F2 opens the editor on the cell's text")
        << 0 << 0 << "F2 End t:x Enter"
        << "ax:10:1 b:20:2 c:30:3"
        << "browse" << false << 1 << none << none;
    QTest::newRow("Enter opens the editor") << 0 << 0 << "Enter t:q Enter"
                                            << "q:10:1 b:20:2 c:30:3"
                                            << "browse" << false << 1 << none << none;
    // One Esc undoes the cell but leaves the record in edit; the next row shows a second Esc
    // returning to browse.
    QTest::newRow("Esc drops the cell's change")
        << 0 << 0 << "t:z Esc" << kUnchanged << "edit" << false << 1 << none << none;
    QTest::newRow("a second Esc drops the record's")
        << 0 << 0 << "t:z Esc Esc" << kUnchanged << "browse" << false << 1 << none << none;
    // z goes into field1, Tab moves to field2 where 5 replaces 10, and BackTab goes back; the file
    // holds z:5:1 and the table is in browse.
    QTest::newRow("Tab posts and moves to the next cell") << 0 << 0 << "t:z Tab t:5 BackTab"
                                                          << "z:5:1 b:20:2 c:30:3"
                                                          << "browse" << false << 1 << none << none;
    QTest::newRow("Down posts and moves") << 0 << 0 << "t:z Down"
                                          << "z:10:1 b:20:2 c:30:3"
                                          << "browse" << false << 2 << none << none;
    QTest::newRow("Up posts and moves") << 0 << 0 << "Down t:z Up"
                                        << "a:10:1 z:20:2 c:30:3"
                                        << "browse" << false << 1 << none << none;
    // Row 2 shown is the third record, hence recNo 3.
    QTest::newRow("a click on another row posts") << 0 << 0 << "t:z click:2,1"
                                                  << "z:10:1 b:20:2 c:30:3"
                                                  << "browse" << false << 3 << none << none;
    QTest::newRow("Insert inserts before the current record")
        << 0 << 0 << "Down Ins t:n Tab t:5 Enter"
        << "a:10:1 b:20:2 c:30:3 n:5:-"
        << "browse" << false << 4 << none << none;
    // field2 was never typed, so it takes the schema's DEFAULT 0; field3 stays NULL, shown as "-".
    QTest::newRow("a click elsewhere posts an insert") << 0 << 0 << "Down Ins t:n click:0,0"
                                                       << "a:10:1 b:20:2 c:30:3 n:0:-"
                                                       << "browse" << false << 1 << none << none;
    QTest::newRow("Down on the last record appends") << 0 << 0 << "Down Down Down t:n Enter"
                                                     << "a:10:1 b:20:2 c:30:3 n:0:-"
                                                     << "browse" << false << 4 << none << none;
    QTest::newRow("an unchanged appended record is dropped")
        << 0 << 0 << "Down Down Down Up" << kUnchanged << "browse" << false << 3 << none << none;
    // The fourth Down does not leave the appended record. In insert state RecNo is not compared,
    // so the 0 is never checked.
    QTest::newRow("Down stays on an unchanged appended record")
        << 0 << 0 << "Down Down Down Down" << kUnchanged << "insert" << false << 0 << none << none;
    QTest::newRow("an unchanged inserted record is dropped")
        << 0 << 0 << "Down Ins Down" << kUnchanged << "browse" << false << 2 << none << none;
    QTest::newRow("Esc drops an insert")
        << 0 << 0 << "Ins t:n Esc Esc" << kUnchanged << "browse" << false << 1 << none << none;
    QTest::newRow("leaving the grid drops an unchanged insert")
        << 0 << 0 << "Ins leave" << kUnchanged << "browse" << false << 1 << none << none;
    QTest::newRow("without dgCancelOnExit the insert stays")
        << 0 << int(dgCancelOnExit) << "Ins leave" << kUnchanged << "insert" << false << 0 << none
        << none;
    QTest::newRow("leaving the grid keeps what was typed")
        << 0 << 0 << "t:z leave" << kUnchanged << "edit" << false << 1 << none << none;
    // Two Tabs reach field3; Bksp empties it, and NULL is stored as "-".
    QTest::newRow("an empty cell stores NULL where it may")
        << 0 << 0 << "Tab Tab F2 Bksp Enter"
        << "a:10:- b:20:2 c:30:3"
        << "browse" << false << 1 << none << none;
    QTest::newRow("an empty cell of a NOT NULL column is refused")
        << 0 << 0 << "Tab F2 Bksp Enter" << kUnchanged << "edit" << true << 1
        << "Field \"field2\" must have a value"
        << "";
    QTest::newRow("an integer column refuses other text")
        << 0 << 0 << "Tab t:4x Down" << kUnchanged << "edit" << true << 1
        << "\"4x\" is not a valid integer value for field \"field2\""
        << "4x";
    QTest::newRow("a CHECK constraint refuses the post")
        << 0 << 0 << "Tab Tab t:-4 Enter" << kUnchanged << "edit" << true << 1
        << "CHECK constraint failed"
        << "-4";
    QTest::newRow("a CHECK constraint keeps the record when moving")
        << 0 << 0 << "Tab Tab t:-4 Down" << kUnchanged << "edit" << true << 1
        << "CHECK constraint failed"
        << "-4";
    QTest::newRow("a CHECK constraint refuses an insert")
        << 0 << 0 << "Tab Tab Ins t:-4 Enter" << kUnchanged << "insert" << true << 0
        << "CHECK constraint failed"
        << "-4";
    QTest::newRow("a database locked by another program")
        << 0 << 0 << "t:z lock Enter" << kUnchanged << "edit" << true << 1 << "locked"
        << "z";
    QTest::newRow("a file made unwritable after the edit began")
        << 0 << 0 << "t:z unwritable Enter" << kUnchanged << "edit" << true << 1
        << "The database is read-only: "
        << "z";
    QTest::newRow("dgRowSelect opens no editor")
        << int(dgRowSelect) << 0 << "t:z Enter F2" << kUnchanged << "browse" << false << 1 << none
        << none;
    QTest::newRow("without dgEditing nothing edits")
        << 0 << int(dgEditing) << "t:z Enter Ins Down Down Down" << kUnchanged << "browse" << false
        << 3 << none << none;
    QTest::newRow("a selected record stays selected as edited")
        << int(dgMultiSelect) << 0 << "click:0,0 t:z Enter C-Del"
        << "b:20:2 c:30:3"
        << "browse" << false << 1 << none << none;
    QTest::newRow("dgAlwaysShowEditor keeps the editor open")
        << int(dgAlwaysShowEditor) << 0 << "t:z Down"
        << "z:10:1 b:20:2 c:30:3"
        << "browse" << true << 2 << none << none;
}

void TestDBGridEditing::shouldEditAsTheKeysSay()
{
    QFETCH(int, added);
    QFETCH(int, removed);
    QFETCH(QString, steps);
    QFETCH(QString, file);
    QFETCH(QString, state);
    QFETCH(bool, editorOpen);
    QFETCH(int, recNo);
    QFETCH(QString, error);
    QFETCH(QString, kept);

    TCustomDBGrid* grid = m_fixture.grid;
    // added is OR-ed into the defaults, removed is masked out; for "without dgEditing", removed is
    // dgEditing.
    grid->SetOptions((TCustomDBGrid::DefaultOptions | TDBGridOptions(added)) &
                     ~TDBGridOptions(removed));
    if (added & dgAlwaysShowEditor) {
        // The editor shows when the grid takes the focus.
        m_fixture.edit->setFocus();
        grid->SetFocus();
        QTRY_VERIFY(this->editorOpen());
    }
    perform(steps);
    // What the file holds once the other program let go of it, and it may be read again.
    releaseFile();
    QCOMPARE(fileContent(), file);
    QCOMPARE(stateName(m_fixture.table->State()), qPrintable(state));
    QCOMPARE(this->editorOpen(), editorOpen);
    // In insert state the new record has no settled position, so recNo is only compared otherwise.
    if (m_fixture.table->State() != dsInsert)
        QCOMPARE(m_fixture.table->RecNo(), recNo);
    if (error.isEmpty()) {
        QCOMPARE(m_fixture.errors, QStringList());
    } else {
        QCOMPARE(m_fixture.errors.size(), 1);
        QVERIFY2(m_fixture.errors.front().contains(error), qPrintable(m_fixture.errors.front()));
        // Nothing typed is lost: the editor still holds it, with the focus.
        QVERIFY(editor()->hasFocus());
        QCOMPARE(editor()->text(), kept);
    }
}

void TestDBGridEditing::shouldOpenNoEditorOnAReadOnlyDatabase_data()
{
    QTest::addColumn<QString>("jetFile");
    QTest::addColumn<bool>("immutable"); // the SQLite file may not be written, not even by root
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("errors");

    // VESK_SOURCE_DIR is a build-time macro naming the source tree.
    const QString jet = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/main-V2003-100.mdb");
    const struct
    {
        const char* kind;
        QString jetFile;
        bool immutable;
    } databases[] = {
        {"SQLite opened for reading", QString(), false},
        {"SQLite file not writable", QString(), true},
        {"Jet file", jet, false},
    };
    // Each of the three kinds of database gets four rows; all but "Down past the last" request a
    // write and expect one error.
    for (const auto& [kind, file, immutable] : databases) {
        QTest::addRow("%s, typing", kind) << file << immutable << "t:z" << 1;
        QTest::addRow("%s, F2", kind) << file << immutable << "F2" << 1;
        QTest::addRow("%s, Insert", kind) << file << immutable << "Ins" << 1;
        // Moving past the last record is no request to write: nothing is said.
        QTest::addRow("%s, Down past the last", kind) << file << immutable << "Down" << 0;
    }
}

void TestDBGridEditing::shouldOpenNoEditorOnAReadOnlyDatabase()
{
    QFETCH(QString, jetFile);
    QFETCH(bool, immutable);
    QFETCH(QString, steps);
    QFETCH(int, errors);

    TADOTable& table = *m_fixture.table;
    // Table and connection are closed before the file is replaced or the connection string
    // changed, so the new setting takes effect on reopening.
    table.Close();
    m_fixture.connection->Close();
    if (!jetFile.isEmpty()) {
        QVERIFY(QFile::remove(m_fixture.path));
        // The Jet file replaces the SQLite file at the same path, so the fixture's path now names
        // a Jet database.
        QVERIFY(QFile::copy(jetFile, m_fixture.path));
    } else if (immutable) {
        perform(QStringLiteral("unwritable"));
    } else {
        // Appending Mode=Read reopens the same SQLite file for reading only.
        m_fixture.connection->SetConnectionString(m_fixture.connection->ConnectionString() +
                                                  QStringLiteral(";Mode=Read"));
    }
    QFile file(m_fixture.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file's bytes before opening, compared after closing, show that nothing was written, not
    // even on a refused request.
    const QByteArray before = file.readAll();
    file.close();
    table.Open();
    // On the last record, a "Down" step moves past it, the case that must stay silent.
    table.Last();
    perform(steps);
    QCOMPARE(m_fixture.errors.size(), errors);
    if (errors > 0)
        QVERIFY2(m_fixture.errors.front().startsWith(QLatin1String("The database is read-only: ")),
                 qPrintable(m_fixture.errors.front()));
    QVERIFY(!editorOpen());
    QCOMPARE(stateName(table.State()), "browse");
    table.Close();
    // Both are closed before the second read, so nothing held back by the connection can escape
    // the comparison.
    m_fixture.connection->Close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestDBGridEditing::shouldCloseTheEditorWhenMadeReadOnly()
{
    TDBGrid* grid = m_fixture.grid;
    perform(QStringLiteral("t:xyz"));
    QVERIFY(editorOpen());
    QCOMPARE(editor()->text(), QStringLiteral("xyz"));

    // Made read-only while the editor holds "xyz".
    grid->SetReadOnly(true);
    // The cell's edit is dropped: the editor is closed, the grid keeps the focus, and nothing
    // typed reaches the record or the file.
    QVERIFY(!editorOpen());
    QVERIFY(grid->hasFocus());
    QVERIFY(!m_fixture.table->Modified());
    QCOMPARE(m_fixture.table->FieldByName(QStringLiteral("field1"))->AsString(),
             QStringLiteral("a"));
    // F2 and typing while read-only open no editor, and Enter has nothing to post.
    perform(QStringLiteral("F2 t:q Enter"));
    QVERIFY(!editorOpen());
    // Brings the table back to browse before the file is read, so a pending change would show up
    // in the comparison.
    m_fixture.table->CheckBrowseMode();
    QCOMPARE(fileContent(), kUnchanged);

    // Editable again, the editor starts from the stored value.
    grid->SetReadOnly(false);
    perform(QStringLiteral("F2"));
    QVERIFY(editorOpen());
    // The editor shows the stored "a", not the dropped "xyz".
    QCOMPARE(editor()->text(), QStringLiteral("a"));
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridEditing::shouldPostBeforeTheWheelOrTheScrollBarMoves_data()
{
    QTest::addColumn<QString>("input");

    QTest::newRow("wheel over the rows") << "wheel rows";
    QTest::newRow("wheel over the scroll bar") << "wheel bar";
    QTest::newRow("click on the scroll bar's down arrow") << "click arrow";
    QTest::newRow("click on the scroll bar below the thumb") << "click page";
}

void TestDBGridEditing::shouldPostBeforeTheWheelOrTheScrollBarMoves()
{
    QFETCH(QString, input);

    // More records than fit: the scroll bar has room below its thumb.
    TCustomDBGrid* grid = m_fixture.grid;
    m_fixture.table->Close();
    {
        TestDatabase db(m_fixture.path, false);
        // Adds rows 4 to 60 with field1 "r4".."r60", field2 the same number and field3 NULL; 60
        // records are more than the grid shows.
        QVERIFY2(db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 "
                                        "FROM n WHERE i < 60) INSERT INTO main (rowid, field1, "
                                        "field2) SELECT i, 'r' || i, i FROM n")),
                 qPrintable(db.error()));
    }
    m_fixture.table->Open();
    const QString before = fileContent();
    QScrollBar* bar = grid->verticalScrollBar();
    // Waits for the layout that gives the scroll bar its range.
    QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
    // The editor opens with "z" in place of record 1's "a".
    perform(QStringLiteral("t:z"));
    QVERIFY(editorOpen());
    if (input == u"wheel rows") {
        // Over the current row, beside the editor: the wheel goes to the grid's viewport.
        turnWheel(grid->viewport(), grid->CellRect(0, 2).center(), QPoint(0, -120));
    } else if (input == u"wheel bar") {
        turnWheel(bar, bar->rect().center(), QPoint(0, -120));
    } else {
        const QRect part =
            scrollBarPart(bar, input == u"click arrow" ? QStyle::SC_ScrollBarAddLine
                                                       : QStyle::SC_ScrollBarAddPage);
        QVERIFY(!part.isEmpty());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, part.center());
    }
    QString after = before;
    // before starts with record 1's field1 "a"; replacing that first character gives "z:10:1 ..."
    // for the posted edit.
    after.replace(0, 1, u'z');
    QCOMPARE(fileContent(), after);
    QCOMPARE(stateName(m_fixture.table->State()), "browse");
    // RecNo above 1 shows the grid moved after posting, not instead of it.
    QCOMPARE_GT(m_fixture.table->RecNo(), 1);
    QVERIFY(!editorOpen());
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridEditing::shouldMarkTheCurrentRecordsStateInTheIndicator_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("markers"); // the shape in each row's indicator cell, from the top
    QTest::addColumn<QString>("texts"); // the first column's text in the top two rows, "-" if none

    QTest::newRow("browse") << ""
                            << "browse"
                            << "arrow none none none"
                            << "a b";
    QTest::newRow("browse, second record") << "Down"
                                           << "browse"
                                           << "none arrow none none"
                                           << "a b";
    QTest::newRow("edit") << "t:z"
                          << "edit"
                          << "I-beam none none none"
                          << "a b";
    QTest::newRow("edit, second record") << "Down t:z"
                                         << "edit"
                                         << "none I-beam none none"
                                         << "a b";
    QTest::newRow("edit, the cell's change dropped") << "t:z Esc"
                                                     << "edit"
                                                     << "I-beam none none none"
                                                     << "a b";
    // The new record has a row of its own above the record it stands before.
    QTest::newRow("insert") << "Ins"
                            << "insert"
                            << "asterisk none none none none"
                            << "- a";
    QTest::newRow("append") << "Down Down Down"
                            << "insert"
                            << "none none none asterisk none"
                            << "a b";
    QTest::newRow("insert dropped") << "Ins Esc"
                                    << "browse"
                                    << "arrow none none none"
                                    << "a b";
}

void TestDBGridEditing::shouldMarkTheCurrentRecordsStateInTheIndicator()
{
    QFETCH(QString, steps);
    QFETCH(QString, state);
    QFETCH(QString, markers);
    QFETCH(QString, texts);

    TCustomDBGrid* grid = m_fixture.grid;
    perform(steps);
    QCOMPARE(stateName(m_fixture.table->State()), qPrintable(state));
    QStringList shapes;
    QStringList cellTexts;
    const QImage frame = grid->viewport()->grab().toImage();
    // One indicator cell per marker: markers has one more entry than it has spaces.
    for (int row = 0; row < markers.count(u' ') + 1; ++row) {
        const TRect cell = grid->CellRect(row, 0);
        // The indicator strip of that row: IndicatorWidth pixels wide from the left edge, the
        // row's height tall.
        shapes.append(markerShape(
            frame.copy(QRect(0, cell.top(), TCustomDBGrid::IndicatorWidth, cell.height()))));
    }
    // The table's top records are shown from the top row.
    for (qint64 position = 0; position < 2; ++position) {
        const QString text = grid->CellText(position, 0);
        // The row of an inserted record has empty text, written as "-".
        cellTexts.append(text.isEmpty() ? QStringLiteral("-") : text);
    }
    QCOMPARE(shapes.join(u' '), markers);
    QCOMPARE(cellTexts.join(u' '), texts);
}

void TestDBGridEditing::shouldResizeAColumnByDraggingItsTitlesEdge()
{
    TCustomDBGrid* grid = m_fixture.grid;
    TColumn* column = grid->Column(0);
    const int width = column->Width();
    const TRect title = grid->TitleRect(0);
    // One pixel right of column 0's title, the edge that resizing drags; e.g. a title ending at x
    // 100 gives an edge at 101.
    const QPoint edge(title.right() + 1, title.center().y());
    QWidget* viewport = grid->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, edge);
    QTest::mouseMove(viewport, edge + QPoint(25, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, edge + QPoint(25, 0));
    QCOMPARE(column->Width(), width + 25);
    // Column 1's title now starts one pixel past the moved edge: 101 + 25 + 1 = 127 in that
    // example.
    QCOMPARE(grid->TitleRect(1).left(), title.right() + 1 + 25 + 1);

    // Without dgColumnResize the same drag leaves the width alone.
    grid->SetOptions(grid->Options() & ~dgColumnResize);
    // This drag starts where the edge now lies after the first drag.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, edge + QPoint(25, 0));
    QTest::mouseMove(viewport, edge + QPoint(60, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, edge + QPoint(60, 0));
    QCOMPARE(column->Width(), width + 25);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Fixed 96 DPI keeps pixel positions and widths the same on every screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    TestDBGridEditing platformGrid;
    TestVeskDBGridEditing component;
    const int platformFailed = QTest::qExec(&platformGrid, argc, argv);
    // The second class runs even when the first has failures.
    const int componentFailed = QTest::qExec(&component, argc, argv);
    // qExec returns the count of failed tests, so any failure in either run exits with 1.
    return platformFailed || componentFailed ? 1 : 0;
}

#include "tst_dbgridediting.moc"
