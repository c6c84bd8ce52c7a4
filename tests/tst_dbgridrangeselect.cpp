/*
 * Checks selecting, copying and deleting a range that spans a whole 3,000-record table whose
 * record count is held back until the test opens its gate. Shift+Ctrl moves, Shift-clicks, Ctrl+A,
 * copy and delete are therefore seen both before and after the count is known. A second gate,
 * rangeGate, can hold the selection's own count in the same way. Each test sets up its own fixture
 * and opens the gates when it needs the counts, and cleanup tears the fixture down. perform adds
 * mouse and scroll-bar steps to the fixture's own step language.
 */
#include "gridfixture.h"
#include "heldcount.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

using namespace Vesk;

namespace {

// Larger than a page the dataset reads, so that a jump to the end does not find the start, and
// than a page the grid selects at a time.
constexpr int kRows = 3000;

// The bookmark the tests expect for record recNo, with an empty second part; every selection check
// compares against it.
TBookmark bookmarkOf(qint64 recNo)
{
    return TBookmark{10 * recNo + 7, std::nullopt};
}

} // namespace

class TestDBGridRangeSelect : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { m_fixture.tearDown(); }

    void shouldSelectFromOneEndToTheOther_data();
    void shouldSelectFromOneEndToTheOther();
    void shouldLetGoOfOneRecordInTheMiddleOfARange();
    void shouldSelectAllWithCtrlA_data();
    void shouldSelectAllWithCtrlA();
    void shouldCopyARangeOnlyOnceItIsCounted();
    void shouldDeleteWithoutHoldingTheWindowForTheCount();

private:
    QString perform(const QString& steps);
    bool clickRow(int row, Qt::KeyboardModifiers modifiers);

    GridFixture<TDBGrid, HeldCountTable> m_fixture;
};

// Besides the fixture's steps: cTop clicks the first row shown, STop and SBottom Shift-click
// the first and the last row shown, BarEnd and BarHome move the scroll bar to its ends.
QString TestDBGridRangeSelect::perform(const QString& steps)
{
    TDBGrid* grid = m_fixture.grid;
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        // done stays true for steps that cannot fail; a click on a row outside the fully visible
        // ones sets it false, and the step's name is then returned as the failure.
        bool done = true;
        if (step == u"cTop")
            done = clickRow(0, Qt::NoModifier);
        else if (step == u"STop")
            done = clickRow(0, Qt::ShiftModifier);
        else if (step == u"SBottom")
            done = clickRow(grid->FullVisibleRows() - 1, Qt::ShiftModifier);
        else if (step == u"BarEnd")
            grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        else if (step == u"BarHome")
            grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        else if (const QString unknown = m_fixture.perform(step); !unknown.isEmpty())
            return unknown;
        if (!done)
            return step;
    }
    return {};
}

bool TestDBGridRangeSelect::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    // Only fully visible rows are clicked, so the centre of the click lands on a row that shows.
    if (row < 0 || row >= m_fixture.grid->FullVisibleRows())
        return false;
    QTest::mouseClick(m_fixture.grid->viewport(), Qt::LeftButton, modifiers,
                      m_fixture.grid->CellRect(row, 0).center());
    return true;
}

void TestDBGridRangeSelect::shouldSelectFromOneEndToTheOther_data()
{
    QTest::addColumn<bool>("countKnown");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");

    // Each case runs with the count already in and with it still held. recNo is where the cursor
    // ends: the last record after reaching the end, the first after reaching the start.
    for (const bool known : {true, false}) {
        const QString when =
            known ? QStringLiteral("count known: ") : QStringLiteral("count not known yet: ");
        QTest::addRow("%sShift+Ctrl+End from the first", qPrintable(when))
            << known << "C-Home S-C-End" << kRows;
        QTest::addRow("%sShift+Ctrl+Home from the last", qPrintable(when))
            << known << "C-End S-C-Home" << 1;
        QTest::addRow("%sShift+click on the last after the bar's end", qPrintable(when))
            << known << "cTop BarEnd SBottom" << kRows;
        QTest::addRow("%sShift+click on the first after the bar's start", qPrintable(when))
            << known << "C-End BarHome STop" << 1;
    }
}

void TestDBGridRangeSelect::shouldSelectFromOneEndToTheOther()
{
    QFETCH(bool, countKnown);
    QFETCH(QString, steps);
    QFETCH(int, recNo);

    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    m_fixture.grid->SetOptions(m_fixture.grid->Options() | dgMultiSelect);
    HeldCountTable* table = m_fixture.table.get();
    if (countKnown) {
        // Opening the gate lets the count arrive; the wait makes sure it has arrived before any
        // step.
        table->gate->open();
        QTRY_VERIFY(table->IsRecordCountKnown());
    }

    QCOMPARE(perform(steps), QString());
    const TBookmarkList& selected = m_fixture.grid->SelectedRows();
    QCOMPARE(selected.Count(), kRows);
    QVERIFY(selected.Contains(bookmarkOf(1)));
    QVERIFY(selected.Contains(bookmarkOf(kRows)));
    // Nothing the grid did waited for the count.
    QCOMPARE(table->IsRecordCountKnown(), countKnown);

    // The count coming in renumbers the positions; the selection and the cursor stay.
    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    // Positions may be renumbered when the count arrives, but the cursor must still be on recNo.
    QCOMPARE(table->RecNo(), qint64(recNo));
    QCOMPARE(selected.Count(), kRows);
    // A range extended further starts from the same record.
    QCOMPARE(perform(recNo == 1 ? QStringLiteral("S-Down") : QStringLiteral("S-Up")), QString());
    // The anchor stays at the far end, so a step back in shrinks the range by one: from 1..3000
    // with the cursor on 3000, S-Up leaves 1..2999, and record recNo drops out.
    QCOMPARE(selected.Count(), kRows - 1);
    QVERIFY(!selected.Contains(bookmarkOf(recNo)));
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridRangeSelect::shouldLetGoOfOneRecordInTheMiddleOfARange()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    m_fixture.grid->SetOptions(m_fixture.grid->Options() | dgMultiSelect);
    HeldCountTable* table = m_fixture.table.get();
    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());

    // All records are selected, the cursor moves to record 1500, and a Ctrl+click there takes it
    // out, splitting the one range into two.
    QCOMPARE(perform(QStringLiteral("C-Home S-C-End =1500 C1500")), QString());
    TBookmarkList& selected = m_fixture.grid->SelectedRows();
    QVERIFY(selected.Contains(bookmarkOf(1)));
    QVERIFY(selected.Contains(bookmarkOf(1499)));
    QVERIFY(!selected.Contains(bookmarkOf(1500)));
    QVERIFY(selected.Contains(bookmarkOf(1501)));
    QVERIFY(selected.Contains(bookmarkOf(kRows)));
    QCOMPARE(selected.Ranges().size(), 2);
    // KnownCount arrives apart from the click, hence the QTRY: 3000 less the one record taken out.
    QTRY_COMPARE(selected.KnownCount().value_or(-1), kRows - 1);
    // The row shows it: the current record's row lost the selection's colours.
    QVERIFY(!selected.CurrentRowSelected());
    // A second Ctrl+click on the same record puts it back, and the count returns to 3000.
    QCOMPARE(perform(QStringLiteral("C1500")), QString());
    QVERIFY(selected.CurrentRowSelected());
    QTRY_COMPARE(selected.KnownCount().value_or(-1), kRows);
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridRangeSelect::shouldSelectAllWithCtrlA_data()
{
    QTest::addColumn<bool>("multiSelect");
    QTest::addColumn<int>("answer"); // to the question before deleting
    QTest::addColumn<int>("left");   // records in the file afterwards

    // answer is what the fixture gives the confirmation dialog; left is the record count in the
    // file afterwards: 0, all 3000, or 2999 when only the current record goes.
    QTest::newRow("deleted when confirmed") << true << int(mrOK) << 0;
    QTest::newRow("kept when not confirmed") << true << int(mrCancel) << kRows;
    QTest::newRow("without multi-selection only the current record")
        << false << int(mrOK) << kRows - 1;
}

void TestDBGridRangeSelect::shouldSelectAllWithCtrlA()
{
    QFETCH(bool, multiSelect);
    QFETCH(int, answer);
    QFETCH(int, left);

    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    TDBGrid* grid = m_fixture.grid;
    if (multiSelect)
        grid->SetOptions(grid->Options() | dgMultiSelect);
    HeldCountTable* table = m_fixture.table.get();
    m_fixture.answer = TModalResult(answer);
    // Two Downs leave the cursor on record 3, the record deleted when there is no multi-selection.
    QCOMPARE(perform(QStringLiteral("Down Down")), QString());

    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    TBookmarkList& selected = grid->SelectedRows();
    // With multi-selection, Ctrl+A makes one range from the first record to the last; without it
    // the selection stays empty.
    QCOMPARE(selected.Ranges().size(), multiSelect ? 1 : 0);
    QCOMPARE(selected.Contains(bookmarkOf(1)), multiSelect);
    QCOMPARE(selected.Contains(bookmarkOf(kRows)), multiSelect);
    // All of it, before the table's count is in.
    QVERIFY(!table->IsRecordCountKnown());
    if (multiSelect)
        QTRY_COMPARE(selected.KnownCount().value_or(-1), kRows);

    // The gate opens before deleting, since the deletion needs the table's count (see the last
    // test).
    table->gate->open();
    QCOMPARE(perform(QStringLiteral("C-Del")), QString());
    QCOMPARE(m_fixture.dialogs,
             QStringList{multiSelect ? QStringLiteral("Delete all selected records?")
                                     : QStringLiteral("Delete record?")});
    TestDatabase file(m_fixture.path, false);
    QCOMPARE(file.number(QStringLiteral("SELECT count(*) FROM main")), qint64(left));
    QCOMPARE(table->RecordCount(), qint64(left));
    // The selection is emptied unless the deletion was cancelled with multi-selection on.
    QCOMPARE(selected.IsEmpty(), left != kRows || !multiSelect);
    if (left == kRows - 1)
        QCOMPARE(file.number(QStringLiteral("SELECT count(*) FROM main WHERE rowid = 37")), 0);
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridRangeSelect::shouldCopyARangeOnlyOnceItIsCounted()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    TDBGrid* grid = m_fixture.grid;
    grid->SetOptions(grid->Options() | dgMultiSelect);
    HeldCountTable* table = m_fixture.table.get();
    // rangeGate holds back the selection's count, and the table's count is left alone.
    table->rangeGate = std::make_shared<CountGate>();
    // Known text on the clipboard shows whether a copy took place.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy selectionChanged(grid, &TCustomDBGrid::selectionChanged);

    QCOMPARE(perform(QStringLiteral("C-Home S-Down S-Down S-C-End")), QString());
    QVERIFY(!grid->SelectedRows().KnownCount());
    // Only signals from here on count: the one expected is for the range's count coming in.
    selectionChanged.clear();
    QCOMPARE(perform(QStringLiteral("C-C")), QString());
    // Copying a range not yet counted shows one message and leaves the clipboard as it was.
    QCOMPARE(m_fixture.dialogs.size(), 1);
    QVERIFY2(m_fixture.dialogs.front().contains(QStringLiteral("still being counted")),
             qPrintable(m_fixture.dialogs.front()));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // The count coming in is told, and the copy goes ahead.
    table->rangeGate->open();
    QTRY_COMPARE(grid->SelectedRows().KnownCount().value_or(-1), kRows);
    // The count's arrival is reported by exactly one selectionChanged.
    QCOMPARE(selectionChanged.size(), 1);
    QCOMPARE(perform(QStringLiteral("C-C")), QString());
    QCOMPARE(m_fixture.dialogs.size(), 1);
    // Each record becomes one line, with field1 and field2 separated by a tab.
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kRows);
    QCOMPARE(lines.front(), QStringLiteral("r001\t10"));
    QCOMPARE(lines.back(), recordName(kRows) + QStringLiteral("\t") + QString::number(kRows * 10));
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridRangeSelect::shouldDeleteWithoutHoldingTheWindowForTheCount()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    TDBGrid* grid = m_fixture.grid;
    grid->SetOptions(grid->Options() | dgMultiSelect);
    HeldCountTable* table = m_fixture.table.get();
    // Down, then the end and Shift+Ctrl+Home, selects every record from the last back to the
    // first.
    QCOMPARE(perform(QStringLiteral("Down C-End S-C-Home")), QString());

    // The deletion needs the table's count; while it waits for it, the window's timers run.
    bool waitedInTheBackground = false;
    // The timer fires only if the event loop runs while C-Del is still in progress; it records
    // that the table was busy without its count, then opens the gate so the deletion can finish.
    QTimer::singleShot(50, grid, [&] {
        waitedInTheBackground = table->IsBusy() && !table->IsRecordCountKnown();
        table->gate->open();
    });
    QCOMPARE(perform(QStringLiteral("C-Del")), QString());
    QVERIFY2(m_fixture.errors.isEmpty(), qPrintable(m_fixture.errors.join(u'|')));
    QVERIFY(waitedInTheBackground);
    TestDatabase file(m_fixture.path, false);
    // All 3000 records are gone, both from the file and from the table.
    QCOMPARE(file.number(QStringLiteral("SELECT count(*) FROM main")), 0);
    QVERIFY(table->IsEmpty());
    QCOMPARE(m_fixture.errors, QStringList());
}

QTEST_MAIN(TestDBGridRangeSelect)
#include "tst_dbgridrangeselect.moc"
