// Moving and selecting in the plain grid with the mouse, the keys and by code, and deleting
// the current or the selected records with Ctrl+Del.

#include "dbgridprobe.h"

#include <algorithm>

using namespace Vesk;

namespace {

// Maps record numbers to their names in the order given, so the list can be compared with rows
// read in rowid order; an empty list gives an empty result.
QStringList recordNames(const QList<int>& recNos)
{
    QStringList names;
    for (int recNo : recNos)
        names.append(recordName(recNo));
    return names;
}

} // namespace

// Each test function gets a freshly set-up grid through init, and cleanup tears it down, so
// options, selection and focus never carry over from one test function to the next.
class TestDBGridSelection : public QObject, protected DBGridProbeFixture
{
    Q_OBJECT

private slots:
    void init() { setUpGrid(); }
    void cleanup() { tearDownGrid(); }

    void shouldFollowSelectionRules_data();
    void shouldFollowSelectionRules();
    void shouldMoveWithNavigationKeys_data();
    void shouldMoveWithNavigationKeys();
    void shouldScrollToCursorMovedByCode_data();
    void shouldScrollToCursorMovedByCode();
    void shouldTakeTabOnlyBetweenCells_data();
    void shouldTakeTabOnlyBetweenCells();

    void shouldDeleteWithCtrlDel_data();
    void shouldDeleteWithCtrlDel();
    void shouldReportFailedDeleteAndKeepSelection_data();
    void shouldReportFailedDeleteAndKeepSelection();

private:
    void perform(const QString& steps);
    QList<int> selectedRecNos() const;
};

// Runs steps written space-separated: cN click record N's first cell, CN the same with Ctrl,
// SN with Shift; =N SetRecNo(N), +N/-N MoveBy, F First, L Last by code; key names (Down, Up,
// PgDn, PgUp, Home, End) with optional S- (Shift) and C- (Ctrl) prefixes press keys.
void TestDBGridSelection::perform(const QString& steps)
{
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        const QChar kind = step.front();
        // Only a digit right after the first character makes a step a click or a move by code, so
        // "C-End" and "S-Down" fall through to the key branch while "C5" and "S6" are clicks.
        const bool numbered = step.size() > 1 && step.at(1).isDigit();
        if (numbered && (kind == u'c' || kind == u'C' || kind == u'S')) {
            const Qt::KeyboardModifiers modifiers = kind == u'C'   ? Qt::ControlModifier
                                                    : kind == u'S' ? Qt::ShiftModifier
                                                                   : Qt::NoModifier;
            // Turns a record number into a visible row: record N sits at position N - 1, so with
            // TopPosition 0, "c3" clicks row 2; the check stops a click on a row not fully shown.
            const int row = int(step.mid(1).toLongLong() - 1 - m_grid->TopPosition());
            QVERIFY2(row >= 0 && row < m_grid->FullVisibleRows(), qPrintable(step));
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, modifiers,
                              m_grid->CellRect(row, 0).center());
        } else if (kind == u'=') {
            m_table->SetRecNo(step.mid(1).toLongLong());
        } else if (numbered && (kind == u'+' || kind == u'-')) {
            // toInt keeps the sign, so "+5" moves 5 forward and "-3" moves 3 back.
            m_table->MoveBy(step.toInt());
        } else if (step == u"F") {
            m_table->First();
        } else if (step == u"L") {
            m_table->Last();
        } else {
            QString name = step;
            Qt::KeyboardModifiers modifiers;
            // Strips one prefix per pass, so "S-C-Down" sets both Shift and Ctrl and leaves
            // "Down"; any prefix letter other than S counts as Ctrl.
            while (name.size() > 2 && name.at(1) == u'-') {
                modifiers |= name.front() == u'S' ? Qt::ShiftModifier : Qt::ControlModifier;
                name = name.mid(2);
            }
            const std::pair<const char16_t*, Qt::Key> keys[] = {
                {u"Down", Qt::Key_Down},   {u"Up", Qt::Key_Up},     {u"PgDn", Qt::Key_PageDown},
                {u"PgUp", Qt::Key_PageUp}, {u"Home", Qt::Key_Home}, {u"End", Qt::Key_End},
            };
            const auto key = std::find_if(std::begin(keys), std::end(keys),
                                          [&](const auto& known) { return name == known.first; });
            // An unknown key name fails the test with the step's text rather than sending nothing.
            QVERIFY2(key != std::end(keys), qPrintable(step));
            QTest::keyClick(m_grid, key->second, modifiers);
        }
    }
}

QList<int> TestDBGridSelection::selectedRecNos() const
{
    QList<int> recNos;
    for (const TBookmark& bookmark : m_grid->SelectedRows().Items())
        recNos.append(int((bookmark.key->integer() - 7) / 10));
    std::sort(recNos.begin(), recNos.end());
    return recNos;
}

// ---- moving and selecting ----

void TestDBGridSelection::shouldFollowSelectionRules_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("recNo");

    QTest::newRow("click selects") << "c3" << QList<int>{3} << 3;
    QTest::newRow("click clears the others") << "c3 C5 c7" << QList<int>{7} << 7;
    QTest::newRow("ctrl+click adds") << "c3 C5 C8" << QList<int>{3, 5, 8} << 8;
    // Ctrl+click on a selected row takes it out of the selection but still makes it the current
    // record.
    QTest::newRow("ctrl+click removes") << "c3 C5 C3" << QList<int>{5} << 3;
    QTest::newRow("shift+click extends down") << "c3 S6" << QList<int>{3, 4, 5, 6} << 6;
    QTest::newRow("shift+click extends up") << "c6 S3" << QList<int>{3, 4, 5, 6} << 3;
    QTest::newRow("shift+click shrinks") << "c3 S8 S5" << QList<int>{3, 4, 5} << 5;
    // The anchor stays at the first plain click: after "c5 S8" the range is 5 to 8, and S2
    // replaces it with 2 to 5 rather than adding to it.
    QTest::newRow("shift+click across the anchor") << "c5 S8 S2" << QList<int>{2, 3, 4, 5} << 2;
    QTest::newRow("shift+down extends") << "c3 S-Down S-Down" << QList<int>{3, 4, 5} << 5;
    QTest::newRow("shift+up shrinks") << "c3 S-Down S-Down S-Up" << QList<int>{3, 4} << 4;
    QTest::newRow("shift+up across the anchor") << "c5 S-Down S-Up S-Up" << QList<int>{4, 5} << 4;
    QTest::newRow("shift+down from the start") << "S-Down S-Down" << QList<int>{1, 2, 3} << 3;
    // A plain navigation key drops the whole selection, unlike the code moves in the last row.
    QTest::newRow("down clears") << "c3 C5 Down" << QList<int>{} << 6;
    QTest::newRow("up clears") << "c3 S5 Up" << QList<int>{} << 4;
    QTest::newRow("code moves keep the selection") << "c3 C5 =9" << QList<int>{3, 5} << 9;
}

void TestDBGridSelection::shouldFollowSelectionRules()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, selected);
    QFETCH(int, recNo);

    // dgMultiSelect is what lets Ctrl and Shift clicks build a selection; the default options
    // alone are not relied on for it.
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    focus(m_grid);
    perform(steps);
    QCOMPARE(selectedRecNos(), selected);
    QCOMPARE(m_table->RecNo(), recNo);

    // A selected row shows highlighted in every cell; the second column of any other row,
    // never the selected column here, does not.
    const QImage image = grab();
    for (int row = 0; row < 12; ++row) {
        // Adding TopPosition and 1 turns the visible row back into a record number, so the check
        // still holds if the steps scrolled the view.
        const bool rowSelected = selected.contains(int(m_grid->TopPosition()) + row + 1);
        QVERIFY2(highlighted(image, row, 1) == rowSelected, qPrintable(QString::number(row)));
    }
}

void TestDBGridSelection::shouldMoveWithNavigationKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("rowSelect");
    // The record reached: `fixed` plus `pages` times the rows that fit, within the table.
    QTest::addColumn<int>("fixed");
    QTest::addColumn<int>("pages");

    QTest::newRow("down") << 5 << "Down" << false << 6 << 0;
    QTest::newRow("up") << 5 << "Up" << false << 4 << 0;
    QTest::newRow("up at the first") << 1 << "Up" << false << 1 << 0;
    QTest::newRow("down at the last") << kRows << "Down" << false << kRows << 0;
    QTest::newRow("page down") << 5 << "PgDn" << false << 5 << 1;
    QTest::newRow("page up") << 50 << "PgUp" << false << 50 << -1;
    // The clamp keeps the expectation inside the table: from record 3, one page up with, say, 20
    // whole rows gives 3 - 20 = -17, clamped to 1.
    QTest::newRow("page up near the first") << 3 << "PgUp" << false << 3 << -1;
    QTest::newRow("page down near the last") << kRows - 2 << "PgDn" << false << kRows - 2 << 1;
    QTest::newRow("ctrl+home") << 50 << "C-Home" << false << 1 << 0;
    QTest::newRow("ctrl+end") << 5 << "C-End" << false << kRows << 0;
    QTest::newRow("home with row select") << 50 << "Home" << true << 1 << 0;
    QTest::newRow("end with row select") << 5 << "End" << true << kRows << 0;
    // Without dgRowSelect, Home moves to the first cell of the row, so the record stays at 50.
    QTest::newRow("home between cells") << 50 << "Home" << false << 50 << 0;
}

void TestDBGridSelection::shouldMoveWithNavigationKeys()
{
    QFETCH(int, start);
    QFETCH(QString, key);
    QFETCH(bool, rowSelect);
    QFETCH(int, fixed);
    QFETCH(int, pages);

    // Without editing: with it, Down on the last record appends one (tst_dbgridediting).
    TDBGridOptions options = (TCustomDBGrid::DefaultOptions | dgMultiSelect) & ~dgEditing;
    if (rowSelect)
        options |= dgRowSelect;
    m_grid->SetOptions(options);
    focus(m_grid);
    m_table->SetRecNo(start);
    perform(key);
    // Worked case "page down": start 5, fixed 5, pages 1 with 20 whole rows expects record 25;
    // "down at the last" stays at kRows.
    const int expected = std::clamp(fixed + pages * m_grid->FullVisibleRows(), 1, kRows);
    QCOMPARE(m_table->RecNo(), expected);
    // The grid shows the current record in a whole row.
    const qint64 row = m_table->CurrentPosition() - m_grid->TopPosition();
    QVERIFY2(row >= 0 && row < m_grid->FullVisibleRows(), qPrintable(QString::number(row)));
}

void TestDBGridSelection::shouldScrollToCursorMovedByCode_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");
    // The visible row the current record ends up in; -1 for the last whole row.
    QTest::addColumn<int>("row");

    QTest::newRow("within the view") << "+5" << 6 << 5;
    QTest::newRow("below the view") << "+30" << 31 << -1;
    QTest::newRow("to the last") << "L" << kRows << -1;
    // After Last the view shows the table's end, so moving to record 3 must scroll up until it is
    // the top row.
    QTest::newRow("above the view") << "L =3" << 3 << 0;
    QTest::newRow("back to the first") << "+60 F" << 1 << 0;
}

void TestDBGridSelection::shouldScrollToCursorMovedByCode()
{
    QFETCH(QString, steps);
    QFETCH(int, recNo);
    QFETCH(int, row);

    // The focus goes to the edit box, so the grid's scrolling is driven only by the code moves in
    // the steps.
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect | dgAlwaysShowSelection);
    focus(m_edit);
    perform(steps);
    // -1 stands for the last whole row, resolved here because the number of rows that fit depends
    // on the window.
    if (row < 0)
        row = m_grid->FullVisibleRows() - 1;
    QCOMPARE(m_table->RecNo(), recNo);
    // The top follows from the row: record 31 in the last of 20 whole rows means TopPosition 31 -
    // 1 - 19 = 11.
    QCOMPARE(m_grid->TopPosition(), qint64(recNo - 1 - row));
    const QImage image = grab();
    QVERIFY(highlighted(image, row, 0));
    // Row 0 has no row above it inside the view, so the check above is skipped there.
    if (row > 0)
        QVERIFY(!highlighted(image, row - 1, 0));
    QVERIFY(!highlighted(image, row + 1, 0));
}

void TestDBGridSelection::shouldTakeTabOnlyBetweenCells_data()
{
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("keepsFocus");

    const TDBGridOptions base = TCustomDBGrid::DefaultOptions;
    QTest::newRow("tabs between cells") << base << true;
    QTest::newRow("tabs with row select") << (base | dgRowSelect) << false;
    // Without dgTabs the Tab key is not kept by the grid and moves the focus on, as with row
    // select.
    QTest::newRow("no tabs") << (base & ~dgTabs) << false;
}

void TestDBGridSelection::shouldTakeTabOnlyBetweenCells()
{
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, keepsFocus);

    m_grid->SetOptions(options);
    focus(m_grid);
    QTest::keyClick(m_grid, Qt::Key_Tab);
    // Both sides are checked so that the focus is known to have gone to the edit box, not merely
    // left the grid.
    QCOMPARE(m_grid->hasFocus(), keepsFocus);
    QCOMPARE(m_edit->hasFocus(), !keepsFocus);
    if (keepsFocus) {
        // The selected cell moved on to the second column.
        const QImage image = grab();
        QVERIFY(!highlighted(image, 0, 0));
        QVERIFY(highlighted(image, 0, 1));
    }
}

// ---- deleting ----

void TestDBGridSelection::shouldDeleteWithCtrlDel_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<TModalResult>("answer");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QList<int>>("deleted");
    QTest::addColumn<QList<int>>("selectedAfter");

    // The question asked tells which path the deletion took: one record for the current one, the
    // other wording when rows are selected.
    const QStringList one{QStringLiteral("Delete record?")};
    const QStringList all{QStringLiteral("Delete all selected records?")};
    QTest::newRow("current record")
        << "=4" << false << mrOK << one << QList<int>{4} << QList<int>{};
    QTest::newRow("two selected") << "c2 C5" << false << mrOK << all << QList<int>{2, 5}
                                  << QList<int>{};
    QTest::newRow("range selected")
        << "c3 S6" << false << mrOK << all << QList<int>{3, 4, 5, 6} << QList<int>{};
    // A selection wins over the current record: record 2 is deleted although record 6 is current.
    QTest::newRow("one selected, another current")
        << "c2 =6" << false << mrOK << one << QList<int>{2} << QList<int>{};
    QTest::newRow("cancelled, current record")
        << "=4" << false << mrCancel << one << QList<int>{} << QList<int>{};
    QTest::newRow("cancelled, two selected")
        << "c2 C5" << false << mrCancel << all << QList<int>{} << QList<int>{2, 5};
    // A read-only grid asks nothing and deletes nothing, and the selection stays as it was.
    QTest::newRow("read-only, current record")
        << "=4" << true << mrOK << QStringList() << QList<int>{} << QList<int>{};
    QTest::newRow("read-only, two selected")
        << "c2 C5" << true << mrOK << QStringList() << QList<int>{} << QList<int>{2, 5};
}

void TestDBGridSelection::shouldDeleteWithCtrlDel()
{
    QFETCH(QString, steps);
    QFETCH(bool, readOnly);
    QFETCH(TModalResult, answer);
    QFETCH(QStringList, questions);
    QFETCH(QList<int>, deleted);
    QFETCH(QList<int>, selectedAfter);

    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    m_grid->SetReadOnly(readOnly);
    // The answer given to the question asked, so mrCancel tests that nothing is deleted and the
    // selection is kept.
    m_answer = answer;
    focus(m_grid);
    perform(steps);
    QTest::keyClick(m_grid, Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(m_questions, questions);
    // Builds the records expected to survive, in record order, for comparison with the file's
    // rows.
    QList<int> remaining;
    for (int recNo = 1; recNo <= kRows; ++recNo) {
        if (!deleted.contains(recNo))
            remaining.append(recNo);
    }
    // A separate connection reads the file itself, so the check covers what was written, not only
    // the dataset's view of it.
    TestDatabase db(m_path, false);
    QCOMPARE(db.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid")),
             recordNames(remaining));
    QCOMPARE(db.error(), QString());
    // The dataset's own count has to agree with the file after the deletion.
    QCOMPARE(m_table->RecordCount(), qint64(remaining.size()));
    QCOMPARE(selectedRecNos(), selectedAfter);
}

void TestDBGridSelection::shouldReportFailedDeleteAndKeepSelection_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("selected");

    QTest::newRow("selected records") << "c2 C5 C7" << QList<int>{2, 5, 7};
    QTest::newRow("current record") << "=5" << QList<int>{};
}

void TestDBGridSelection::shouldReportFailedDeleteAndKeepSelection()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, selected);

    // The table is closed while the trigger is added through another connection, and reopened
    // after, so the grid works on the changed file.
    m_table->Close();
    {
        TestDatabase db(m_path, false);
        // The trigger refuses only the row named 'r005' and aborts the statement with a message
        // the test then looks for in the error reported.
        QVERIFY2(db.exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON main "
                                        "WHEN old.field1 = 'r005' BEGIN "
                                        "SELECT RAISE(ABORT, 'record five is kept'); END;")),
                 qPrintable(db.error()));
    }
    reopen(m_path);
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    focus(m_grid);
    perform(steps);
    QTest::keyClick(m_grid, Qt::Key_Delete, Qt::ControlModifier);

    // Exactly one question and one reported error, so the failure did not lead to a retry or a
    // second prompt.
    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.front().contains(QStringLiteral("record five is kept")),
             qPrintable(m_errors.front()));
    // Cleared so the expected error is not left in m_errors after the test.
    m_errors.clear();
    TestDatabase db(m_path, false);
    // All kRows rows remain, so with "c2 C5 C7" records 2 and 7 were kept as well as 5, not just
    // the refused one.
    QCOMPARE(db.number(QStringLiteral("SELECT count(*) FROM main")), qint64(kRows));
    QCOMPARE(m_table->RecordCount(), qint64(kRows));
    QCOMPARE(selectedRecNos(), selected);
    // The current record after the failure: record 7, the last one clicked, when rows were
    // selected, otherwise record 5, set by code.
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(),
             recordName(selected.isEmpty() ? 5 : 7));
}

// QTEST_MAIN builds the application and runs every slot of the class, each row of a _data slot as
// its own run.
QTEST_MAIN(TestDBGridSelection)
#include "tst_dbgridselection.moc"
