// The mouse wheel over the demonstration window's grid: it moves by the spin box's value at
// every notch (by one while the spin box holds no whole number), and only while the grid has the
// focus; with another control focused the wheel is that control's.

#include "mainwindowfixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QTestEventList>

using namespace Vesk;

namespace {

// Where a person clicks to pick a visible row: the middle of its first cell.
QPoint rowPoint(int visibleRow)
{
    return fmMain->VeskDBGrid->CellRect(visibleRow, 0).center();
}

int currentVisibleRow()
{
    return int(fmMain->ADOTable->CurrentPosition() - fmMain->VeskDBGrid->TopPosition());
}

} // namespace

class TestMainWindowWheel : public QObject, protected MainWindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { collectMessages(); }
    void init() { enterDirectory(); }
    void cleanup() { leaveDirectory(); }

    void shouldMoveBySpinValueAtEveryNotch_data();
    void shouldMoveBySpinValueAtEveryNotch();
    void shouldLeaveWheelToFocusedControl_data();
    void shouldLeaveWheelToFocusedControl();
    void shouldMoveOneForNonIntegerSpinText_data();
    void shouldMoveOneForNonIntegerSpinText();
};

void TestMainWindowWheel::shouldMoveBySpinValueAtEveryNotch_data()
{
    QTest::addColumn<int>("startRecNo");
    QTest::addColumn<int>("direction");

    QTest::newRow("towards the user") << 1 << 1;
    QTest::newRow("away from the user") << 100 << -1;
}

void TestMainWindowWheel::shouldMoveBySpinValueAtEveryNotch()
{
    QFETCH(int, startRecNo);
    QFETCH(int, direction);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    fmMain->ADOTable->SetRecNo(startRecNo);

    // The grid still moves by 1 until the first notch copies the spin value.
    fmMain->spinWheel->SetValue(7);
    QCOMPARE(fmMain->VeskDBGrid->MoveByRows(), 1);
    turnWheel(gridViewport(), direction);
    QCOMPARE(fmMain->ADOTable->RecNo(), startRecNo + 7 * direction);
    turnWheel(gridViewport(), direction);
    QCOMPARE(fmMain->ADOTable->RecNo(), startRecNo + 14 * direction);

    fmMain->spinWheel->SetValue(3);
    turnWheel(gridViewport(), direction);
    QCOMPARE(fmMain->ADOTable->RecNo(), startRecNo + 17 * direction);
    QCOMPARE(fmMain->VeskDBGrid->MoveByRows(), 3);
    // The record the wheel went to is the row shown as current.
    QTRY_COMPARE(rowColour(currentVisibleRow()), CurrentRowBackground);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindowWheel::shouldLeaveWheelToFocusedControl_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("focused");

    QTest::newRow("Close button focused") << 1 << "btClose";
    QTest::newRow("spin box focused") << 2 << "spinWheel";
}

void TestMainWindowWheel::shouldLeaveWheelToFocusedControl()
{
    QFETCH(int, tabs);
    QFETCH(QString, focused);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    fmMain->spinWheel->SetValue(5);

    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(focusedControl(), focused);

    // Over the grid, the wheel belongs to the focused control, which does nothing with it.
    turnWheel(gridViewport(), 3);
    turnWheel(gridViewport(), -1);
    QCOMPARE(fmMain->ADOTable->RecNo(), 1);
    QCOMPARE(fmMain->spinWheel->text(), QStringLiteral("5"));
    QCOMPARE(focusedControl(), focused);

    // A click into the grid gives it the wheel.
    QTest::mouseClick(gridViewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(2));
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    QCOMPARE(fmMain->ADOTable->RecNo(), 3);
    turnWheel(gridViewport(), 1);
    QCOMPARE(fmMain->ADOTable->RecNo(), 8);
    QCOMPARE(fmMain->spinWheel->text(), QStringLiteral("5"));
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindowWheel::shouldMoveOneForNonIntegerSpinText_data()
{
    QTest::addColumn<QTestEventList>("edit");
    QTest::addColumn<QString>("text");

    QTestEventList erase;
    erase.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    erase.addKeyClick(Qt::Key_Backspace);
    QTestEventList minus;
    minus.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    minus.addKeyClicks(QStringLiteral("-"));
    QTestEventList paste;
    paste.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    paste.addKeyClick(Qt::Key_V, Qt::ControlModifier);

    QTest::newRow("empty") << erase << "";
    QTest::newRow("lone minus") << minus << "-";
    QTest::newRow("pasted letters") << paste << "abc";
}

void TestMainWindowWheel::shouldMoveOneForNonIntegerSpinText()
{
    QFETCH(QTestEventList, edit);
    QFETCH(QString, text);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    fmMain->spinWheel->SetValue(7);
    turnWheel(gridViewport(), 1);
    QCOMPARE(fmMain->ADOTable->RecNo(), 8);

    QApplication::clipboard()->setText(QStringLiteral("abc"));
    auto* spinText = fmMain->spinWheel->findChild<QLineEdit*>();
    QVERIFY(spinText);
    QTest::mouseClick(spinText, Qt::LeftButton, Qt::NoModifier, spinText->rect().center());
    QTRY_COMPARE(focusedControl(), QStringLiteral("spinWheel"));
    edit.simulate(spinText);
    QCOMPARE(fmMain->spinWheel->text(), text);

    QTest::mouseClick(gridViewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(1));
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    const qint64 clicked = fmMain->ADOTable->RecNo();
    turnWheel(gridViewport(), 1);
    QCOMPARE(fmMain->ADOTable->RecNo(), clicked + 1);
    turnWheel(gridViewport(), -1);
    QCOMPARE(fmMain->ADOTable->RecNo(), clicked);
    fmMain->Free();
    fmMain = nullptr;
    QVERIFY(m_errors.isEmpty());
}

QTEST_MAIN(TestMainWindowWheel)
#include "tst_mainwindowwheel.moc"
