#include "gridfixture.h"
#include "heldcount.h"

#include <QScrollBar>

using namespace Vesk;

namespace {

// Larger than a page the dataset reads, so that a jump to the end does not find the start, and
// than a page the grid selects at a time.
constexpr int kRows = 3000;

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
    QCOMPARE(table->RecNo(), qint64(recNo));
    QCOMPARE(selected.Count(), kRows);
    // A range extended further starts from the same record.
    QCOMPARE(perform(recNo == 1 ? QStringLiteral("S-Down") : QStringLiteral("S-Up")), QString());
    QCOMPARE(selected.Count(), kRows - 1);
    QVERIFY(!selected.Contains(bookmarkOf(recNo)));
    QCOMPARE(m_fixture.errors, QStringList());
}

QTEST_MAIN(TestDBGridRangeSelect)
#include "tst_dbgridrangeselect.moc"
