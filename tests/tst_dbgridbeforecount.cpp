// The wheel, keys and clicks right after a large table opened, before the background count is
// in: each lands on the right record at once, and the count is still unknown afterwards, so
// nothing waited for it (a wait would let the held count through after a few seconds).
#include "VeskDBGrid.h"
#include "gridfixture.h"
#include "heldcount.h"
#include "windowinput.h"

using namespace Vesk;

namespace {

constexpr int kRows = 20000;

// One notch of the wheel towards the user, with the pointer on the grid's rows.
void turnWheelDown(TVeskDBGrid* grid)
{
    turnWheel(grid->viewport(), grid->viewport()->rect().center(), QPoint(0, -120));
}

void clickRow(TVeskDBGrid* grid, int row, int column = 0)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->CellRect(row, column).center());
}

} // namespace

class TestDBGridBeforeCount : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // No step of a test waited for the count it held back.
        const bool waited = m_fixture.table && m_fixture.table->gate->TimedOut();
        m_fixture.tearDown();
        QVERIFY(!waited);
    }

    void shouldMoveWithoutWaitingForTheCount_data();
    void shouldMoveWithoutWaitingForTheCount();
    void shouldPostAndMoveOnAClickWithoutWaitingForTheCount();

private:
    GridFixture<TVeskDBGrid, HeldCountTable> m_fixture;
};

void TestDBGridBeforeCount::shouldMoveWithoutWaitingForTheCount_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("moveByRows");
    // The record reached, from the first; 0 for the row clicked (the fourth on the screen).
    QTest::addColumn<qint64>("recNo");
    QTest::newRow("a notch of 5000 records") << "wheel" << 5000 << qint64(5001);
    QTest::newRow("a notch past what is cached") << "wheel" << 9000 << qint64(9001);
    QTest::newRow("two notches of 7000 records") << "wheel wheel" << 7000 << qint64(14001);
    QTest::newRow("a notch past the end") << "wheel wheel" << 15000 << qint64(kRows);
    QTest::newRow("a page down") << "page" << 1 << qint64(0);
    QTest::newRow("a click on a row") << "click" << 1 << qint64(4);
}

void TestDBGridBeforeCount::shouldMoveWithoutWaitingForTheCount()
{
    QFETCH(QString, action);
    QFETCH(int, moveByRows);
    QFETCH(qint64, recNo);
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    TVeskDBGrid* grid = m_fixture.grid;
    grid->SetMoveByRows(moveByRows);
    grid->setFocus();
    if (action == u"page")
        recNo = 1 + grid->FullVisibleRows();

    for (const QString& step : action.split(u' ')) {
        if (step == u"wheel")
            turnWheelDown(grid);
        else if (step == u"page")
            QTest::keyClick(grid, Qt::Key_PageDown);
        else
            clickRow(grid, int(recNo - 1));
    }
    // The end, found by reading to it, makes the count known without waiting for it.
    QCOMPARE(table->IsRecordCountKnown(), recNo == kRows);
    QVERIFY(!table->gate->TimedOut());
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(recNo));
    const qint64 rowOnScreen = table->CurrentPosition() - grid->TopPosition();

    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->RecNo(), recNo);
    QCOMPARE(table->CurrentPosition() - grid->TopPosition(), rowOnScreen);
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridBeforeCount::shouldPostAndMoveOnAClickWithoutWaitingForTheCount()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    HeldCountTable* table = m_fixture.table.get();
    TVeskDBGrid* grid = m_fixture.grid;
    grid->SetOptions(TCustomDBGrid::DefaultOptions);
    grid->setFocus();
    // A notch far into the table first, so that the record edited is not the first one.
    grid->SetMoveByRows(6000);
    turnWheelDown(grid);
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(6001));
    const int row = int(table->CurrentPosition() - grid->TopPosition());

    QTest::keyClick(grid, Qt::Key_F2);
    QVERIFY2(grid->EditorMode(), qPrintable(m_fixture.errors.join(u'\n')));
    QApplication::focusWidget()->setProperty("text", QStringLiteral("changed"));
    clickRow(grid, row + 3);
    QVERIFY(!table->IsRecordCountKnown());
    QVERIFY(!table->gate->TimedOut());
    QCOMPARE(table->State(), dsBrowse);
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(6004));
    table->MoveBy(-3);
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("changed"));
    QVERIFY(!table->IsRecordCountKnown());

    table->gate->open();
    QTRY_VERIFY(table->IsRecordCountKnown());
    QCOMPARE(table->RecNo(), 6001);
    QCOMPARE(m_fixture.errors, QStringList());
}

QTEST_MAIN(TestDBGridBeforeCount)
#include "tst_dbgridbeforecount.moc"
