#include "DBGridAccessible.h"
#include "VeskDBGrid.h"
#include "gridfixture.h"
#include "heldcount.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>

using namespace Vesk;

namespace {

constexpr int kRows = 100;

// What one event told assistive technology: its type, and the text of the cell it is about.
struct Heard
{
    QAccessible::Event type;
    QString text;
};

QList<Heard> g_heard;

void listen(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::ObjectCreated || event->type() == QAccessible::ObjectShow ||
        event->type() == QAccessible::ObjectHide || event->type() == QAccessible::ObjectDestroyed ||
        event->type() == QAccessible::StateChanged || event->type() == QAccessible::NameChanged ||
        event->type() == QAccessible::LocationChanged)
        return;
    QAccessibleInterface* iface = event->accessibleInterface();
    g_heard.append({event->type(), iface && iface->role() == QAccessible::Cell
                                       ? iface->text(QAccessible::Name)
                                       : QString()});
}

QStringList heardTypes()
{
    QStringList types;
    for (const Heard& heard : std::as_const(g_heard)) {
        switch (heard.type) {
        case QAccessible::Focus:
            types.append(QStringLiteral("focus ") + heard.text);
            break;
        case QAccessible::SelectionWithin:
            types.append(QStringLiteral("selection"));
            break;
        case QAccessible::TableModelChanged:
            types.append(QStringLiteral("table"));
            break;
        default:
            break;
        }
    }
    return types;
}

} // namespace

// The grid as assistive technology sees it, beside a QTableView showing the same rows.
class TestDBGridAccessible : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldDescribeTheTableLikeATableView();
    void shouldGiveEachCellItsTextLikeATableView_data();
    void shouldGiveEachCellItsTextLikeATableView();
    void shouldOfferTheTitlesAndTheShownCellsAsChildren();
    void shouldReportTheCurrentRecordFocusedAndTheSelectionSelected();
    void shouldTellOfMovesSelectionsAndDeletions_data();
    void shouldTellOfMovesSelectionsAndDeletions();
    void shouldTellOfTheCurrentCellWhenTheGridGainsTheFocus();
    void shouldAnswerForAnyRowOfALargeTable();
    void shouldKeepTheCellsOfTheScreenOnly_data();
    void shouldKeepTheCellsOfTheScreenOnly();
    void shouldCountTheEstimateUntilTheCountArrives();

private:
    QAccessibleTableInterface* gridTable() const;
    QAccessibleTableInterface* viewTable() const;

    GridFixture<TVeskDBGrid> m_fixture;
    std::unique_ptr<QStandardItemModel> m_model;
    std::unique_ptr<QTableView> m_view;
};

void TestDBGridAccessible::initTestCase()
{
    QAccessible::setActive(true);
    // The offscreen platform has no assistive technology to send events to: the test listens
    // where the grid sends them.
    DBGridAccessible::SetEventSink(listen);
}

void TestDBGridAccessible::init()
{
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    QTRY_VERIFY(m_fixture.table->IsRecordCountKnown());
    m_fixture.grid->SetOptions(dgTitles | dgIndicator | dgColLines | dgRowLines | dgRowSelect |
                               dgConfirmDelete | dgMultiSelect);
    m_fixture.grid->setFocus();
    QTRY_VERIFY(m_fixture.grid->hasFocus());

    // The same rows in Qt's own table.
    m_model = std::make_unique<QStandardItemModel>(kRows, 2);
    m_model->setHorizontalHeaderLabels({QStringLiteral("field1"), QStringLiteral("field2")});
    for (int row = 0; row < kRows; ++row) {
        m_model->setItem(row, 0, new QStandardItem(recordName(row + 1)));
        m_model->setItem(row, 1, new QStandardItem(QString::number((row + 1) * 10)));
    }
    m_view = std::make_unique<QTableView>();
    m_view->setModel(m_model.get());
    m_view->resize(420, 320);
    // Shown, it would take the focus from the grid's window.
    g_heard.clear();
}

void TestDBGridAccessible::cleanup()
{
    m_view.reset();
    m_model.reset();
    m_fixture.tearDown();
    QCOMPARE(m_fixture.errors, QStringList());
}

QAccessibleTableInterface* TestDBGridAccessible::gridTable() const
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(m_fixture.grid);
    return iface ? iface->tableInterface() : nullptr;
}

QAccessibleTableInterface* TestDBGridAccessible::viewTable() const
{
    return QAccessible::queryAccessibleInterface(m_view.get())->tableInterface();
}

void TestDBGridAccessible::shouldDescribeTheTableLikeATableView()
{
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(m_fixture.grid);
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(m_view.get());
    QVERIFY(grid && grid->isValid());
    QCOMPARE(grid->role(), view->role());
    QCOMPARE(grid->role(), QAccessible::Table);
    QAccessibleTableInterface* table = gridTable();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), viewTable()->rowCount());
    QCOMPARE(table->columnCount(), viewTable()->columnCount());
    for (int column = 0; column < table->columnCount(); ++column) {
        QCOMPARE(table->columnDescription(column), viewTable()->columnDescription(column));
        QAccessibleTableCellInterface* cell = table->cellAt(0, column)->tableCellInterface();
        QAccessibleTableCellInterface* viewCell =
            viewTable()->cellAt(0, column)->tableCellInterface();
        // Qt's table view makes a new header cell at every call and keeps none: registered,
        // Qt's accessibility cache frees them.
        const QList<QAccessibleInterface*> viewHeaders = viewCell->columnHeaderCells();
        for (QAccessibleInterface* header : viewHeaders)
            QAccessible::registerAccessibleInterface(header);
        QCOMPARE(cell->columnHeaderCells().size(), 1);
        QCOMPARE(cell->columnHeaderCells().front()->text(QAccessible::Name),
                 viewHeaders.front()->text(QAccessible::Name));
        QCOMPARE(cell->columnHeaderCells().front()->role(), viewHeaders.front()->role());
    }
    // Asking again gives the same interface.
    QCOMPARE(QAccessible::queryAccessibleInterface(m_fixture.grid), grid);
}

void TestDBGridAccessible::shouldGiveEachCellItsTextLikeATableView_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    QTest::newRow("first cell") << 0 << 0;
    QTest::newRow("number on the screen") << 4 << 1;
    QTest::newRow("below the screen") << 57 << 0;
    QTest::newRow("last row") << kRows - 1 << 1;
}

void TestDBGridAccessible::shouldGiveEachCellItsTextLikeATableView()
{
    QFETCH(int, row);
    QFETCH(int, column);

    QAccessibleInterface* cell = gridTable()->cellAt(row, column);
    QAccessibleInterface* viewCell = viewTable()->cellAt(row, column);
    QVERIFY(cell && cell->isValid());
    QCOMPARE(cell->role(), viewCell->role());
    QCOMPARE(cell->text(QAccessible::Name), viewCell->text(QAccessible::Name));
    QCOMPARE(cell->tableCellInterface()->rowIndex(), row);
    QCOMPARE(cell->tableCellInterface()->columnIndex(), column);
    QCOMPARE(cell->tableCellInterface()->table(),
             QAccessible::queryAccessibleInterface(m_fixture.grid));
    QCOMPARE(cell->parent(), QAccessible::queryAccessibleInterface(m_fixture.grid));
    // A cell on the screen has its place there, one below it none.
    const QRect cellRect = cell->rect();
    const bool onScreen = row < m_fixture.grid->FullVisibleRows();
    QCOMPARE(!cellRect.isEmpty(), onScreen);
    QCOMPARE(bool(cell->state().offscreen), !onScreen);
    if (onScreen) {
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(m_fixture.grid);
        QCOMPARE(grid->childAt(cellRect.center().x(), cellRect.center().y()), cell);
    }
    // The same cell when asked again; none outside the table.
    QCOMPARE(gridTable()->cellAt(row, column), cell);
    QCOMPARE(gridTable()->cellAt(kRows, 0), nullptr);
    QCOMPARE(gridTable()->cellAt(0, 2), nullptr);
}

void TestDBGridAccessible::shouldOfferTheTitlesAndTheShownCellsAsChildren()
{
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(m_fixture.grid);
    const int shownRows = m_fixture.grid->FullVisibleRows();
    // Titles first, then the rows on the screen (the last may be partly shown).
    const int children = grid->childCount();
    QVERIFY2(children >= 2 + 2 * shownRows && children <= 2 + 2 * (shownRows + 1),
             qPrintable(QString::number(children)));
    QCOMPARE(grid->child(0)->role(), QAccessible::ColumnHeader);
    // The titles are on the screen, where a pointer finds them.
    const QRect title = grid->child(0)->rect();
    QVERIFY(!title.isEmpty());
    QVERIFY(!grid->child(0)->state().invisible);
    QCOMPARE(grid->childAt(title.center().x(), title.center().y()), grid->child(0));
    QCOMPARE(grid->child(1)->text(QAccessible::Name), QStringLiteral("field2"));
    QCOMPARE(grid->child(2)->role(), QAccessible::Cell);
    QCOMPARE(grid->child(2)->text(QAccessible::Name), QStringLiteral("r001"));
    QCOMPARE(grid->child(5)->text(QAccessible::Name), QStringLiteral("20"));
    for (int index = 0; index < children; ++index)
        QCOMPARE(grid->indexOfChild(grid->child(index)), index);
    QCOMPARE(grid->child(children), nullptr);

    // Scrolled down, the children are the rows shown now.
    m_fixture.table->SetRecNo(60);
    QTRY_VERIFY(m_fixture.grid->TopPosition() > 0);
    const int top = int(m_fixture.grid->TopPosition());
    QCOMPARE(grid->child(2)->text(QAccessible::Name), recordName(top + 1));
    QCOMPARE(grid->indexOfChild(gridTable()->cellAt(0, 0)), -1);
}

void TestDBGridAccessible::shouldReportTheCurrentRecordFocusedAndTheSelectionSelected()
{
    QCOMPARE(m_fixture.perform(QStringLiteral("c3 C5 C7")), QString());
    QAccessibleTableInterface* table = gridTable();
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(m_fixture.grid);
    QVERIFY(grid->state().multiSelectable);

    QAccessibleInterface* focused = grid->focusChild();
    QVERIFY(focused);
    QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("r007"));
    QVERIFY(focused->state().focused);
    QVERIFY(!table->cellAt(6, 1)->state().focused);
    QVERIFY(!table->cellAt(2, 0)->state().focused);

    QCOMPARE(table->selectedRowCount(), 3);
    QCOMPARE(table->selectedRows(), (QList<int>{2, 4, 6}));
    for (int row = 0; row < 9; ++row) {
        const bool selected = row == 2 || row == 4 || row == 6;
        QCOMPARE(table->isRowSelected(row), selected);
        QCOMPARE(bool(table->cellAt(row, 1)->state().selected), selected);
        QCOMPARE(table->cellAt(row, 1)->tableCellInterface()->isSelected(), selected);
    }
    // Assistive technology may select rows too.
    QVERIFY(table->selectRow(8));
    QVERIFY(table->unselectRow(2));
    QCOMPARE(m_fixture.grid->SelectedRows().Count(), 3);
    QCOMPARE(table->selectedRows(), (QList<int>{4, 6, 8}));
}

void TestDBGridAccessible::shouldTellOfMovesSelectionsAndDeletions_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<int>("deleted");

    QTest::newRow("down") << QString() << "Down" << QStringList{"focus r002"} << 0;
    QTest::newRow("click") << QString() << "c4" << QStringList{"focus r004", "selection"} << 0;
    QTest::newRow("ctrl+click") << QStringLiteral("c4") << "C6"
                                << QStringList{"focus r006", "selection"} << 0;
    QTest::newRow("shift+down") << QString() << "S-Down" << QStringList{"focus r002", "selection"}
                                << 0;
    QTest::newRow("to the end") << QString() << "C-End" << QStringList{"focus r100"} << 0;
    QTest::newRow("delete the current record")
        << QStringLiteral("=4") << "C-Del" << QStringList{"table", "focus r005"} << 1;
    QTest::newRow("delete the selection") << QStringLiteral("c2 C3") << "C-Del"
                                          << QStringList{"table", "focus r004", "selection"} << 2;
}

void TestDBGridAccessible::shouldTellOfMovesSelectionsAndDeletions()
{
    QFETCH(QString, before);
    QFETCH(QString, steps);
    QFETCH(QStringList, heard);
    QFETCH(int, deleted);

    QCOMPARE(m_fixture.perform(before), QString());
    // What the steps before queued (the grid announcing its current cell as it gains the
    // focus) goes out before listening starts: a delete lets queued events run.
    QCoreApplication::processEvents();
    const int rowsBefore = gridTable()->rowCount();
    QCOMPARE(gridTable()->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("r002"));
    g_heard.clear();
    QCOMPARE(m_fixture.perform(steps), QString());
    QCOMPARE(heardTypes(), heard);
    // The rows are counted and numbered anew: the cell made for row 1 before shows what row 1
    // holds now.
    QCOMPARE(gridTable()->rowCount(), rowsBefore - deleted);
    QCOMPARE(gridTable()->cellAt(1, 0)->text(QAccessible::Name),
             m_model->item(1 + (deleted == 2 ? 2 : 0), 0)->text());
}

void TestDBGridAccessible::shouldTellOfTheCurrentCellWhenTheGridGainsTheFocus()
{
    m_fixture.table->SetRecNo(6);
    m_fixture.edit->setFocus();
    QTRY_VERIFY(m_fixture.edit->hasFocus());
    // No focus events while the grid has no focus.
    m_fixture.table->SetRecNo(7);
    QCoreApplication::processEvents();
    g_heard.clear();

    m_fixture.grid->setFocus();
    QTRY_COMPARE(heardTypes(), QStringList{QStringLiteral("focus r007")});
}

void TestDBGridAccessible::shouldAnswerForAnyRowOfALargeTable()
{
    m_fixture.tearDown();
    constexpr int rows = 300000;
    QCOMPARE(m_fixture.setUp(numberedTable(rows)), QString());
    QTRY_VERIFY(m_fixture.table->IsRecordCountKnown());
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(m_fixture.grid);
    QAccessibleTableInterface* table = grid->tableInterface();
    QCOMPARE(table->rowCount(), rows);
    // The children are what is on the screen, not the table.
    QVERIFY(grid->childCount() < 200);
    QCOMPARE(table->cellAt(rows - 1, 1)->text(QAccessible::Name), QString::number(rows * 10));
    QCOMPARE(table->cellAt(123456, 0)->text(QAccessible::Name), recordName(123457));
    // Asking moved nothing.
    QCOMPARE(m_fixture.table->RecNo(), qint64(1));
    QCOMPARE(m_fixture.grid->TopPosition(), qint64(0));
}

void TestDBGridAccessible::shouldKeepTheCellsOfTheScreenOnly_data()
{
    QTest::addColumn<QString>("step");

    QTest::newRow("down the table") << "Down";
    QTest::newRow("a page at a time") << "PgDn";
}

void TestDBGridAccessible::shouldKeepTheCellsOfTheScreenOnly()
{
    QFETCH(QString, step);
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(m_fixture.grid);
    const QAccessible::Id firstCell = QAccessible::uniqueId(gridTable()->cellAt(0, 0));
    // A screen reader going down the table reads the focused cell and what is on the screen.
    QSet<QAccessible::Id> made{firstCell};
    const auto readScreen = [&] {
        made.insert(QAccessible::uniqueId(grid->focusChild()));
        for (int index = 0; index < grid->childCount(); ++index)
            made.insert(QAccessible::uniqueId(grid->child(index)));
    };
    for (int moves = 0; m_fixture.table->RecNo() < kRows && moves < kRows; ++moves) {
        if (step == u"PgDn")
            QTest::keyClick(m_fixture.grid, Qt::Key_PageDown);
        else
            QCOMPARE(m_fixture.perform(step), QString());
        readScreen();
    }
    QCOMPARE(m_fixture.table->RecNo(), qint64(kRows));
    QVERIFY(m_fixture.grid->TopPosition() > 2 * m_fixture.grid->FullVisibleRows());
    // The first cell is gone from the screen and from assistive technology's reach; what is
    // left is about one screen, however many rows were visited.
    QCOMPARE(QAccessible::accessibleInterface(firstCell), nullptr);
    const qsizetype alive = std::count_if(made.cbegin(), made.cend(), [](QAccessible::Id id) {
        return QAccessible::accessibleInterface(id) != nullptr;
    });
    QVERIFY2(alive <= grid->childCount() + 1,
             qPrintable(QStringLiteral("%1 of %2").arg(alive).arg(made.size())));
    QVERIFY(made.size() > 2 * alive);
    // What is kept still answers.
    QCOMPARE(grid->focusChild()->text(QAccessible::Name), recordName(kRows));

    // Asked for every row without scrolling, as a client may: the cells far from the screen
    // are let go of too.
    QList<QAccessible::Id> asked;
    for (int row = 0; row < kRows; ++row)
        asked.append(QAccessible::uniqueId(gridTable()->cellAt(row, 1)));
    const qsizetype kept = std::count_if(asked.cbegin(), asked.cend(), [](QAccessible::Id id) {
        return QAccessible::accessibleInterface(id) != nullptr;
    });
    QVERIFY2(kept <= 2 * grid->childCount(), qPrintable(QString::number(kept)));
    QVERIFY(QAccessible::accessibleInterface(asked.back()));
}

void TestDBGridAccessible::shouldCountTheEstimateUntilTheCountArrives()
{
    m_fixture.tearDown();
    // More records than the first reads reach, so that only the count can tell how many.
    constexpr int rows = 3000;
    GridFixture<TVeskDBGrid, HeldCountTable> held;
    QCOMPARE(held.setUp(numberedTable(rows)), QString());
    held.grid->setFocus();
    QTRY_VERIFY(held.grid->hasFocus());
    QAccessibleTableInterface* table =
        QAccessible::queryAccessibleInterface(held.grid)->tableInterface();
    // Before the count: as many rows as the scroll bar reckons with, from the engine's
    // estimate (the span of the rowids, here far more than the records), never waited for.
    QVERIFY(!held.table->IsRecordCountKnown());
    const int estimated = table->rowCount();
    QCOMPARE(estimated, held.grid->verticalScrollBar()->maximum() + 1);
    QVERIFY2(estimated > rows, qPrintable(QString::number(estimated)));
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), recordName(2));
    QVERIFY(!held.table->IsRecordCountKnown());

    // The count comes: assistive technology hears the table changed, and the rows are exact.
    QCoreApplication::processEvents();
    g_heard.clear();
    held.table->gate->open();
    QTRY_VERIFY(held.table->IsRecordCountKnown());
    QTRY_VERIFY(heardTypes().contains(QStringLiteral("table")));
    QCOMPARE(table->rowCount(), rows);
    QCOMPARE(table->cellAt(rows - 1, 0)->text(QAccessible::Name), recordName(rows));
    QCOMPARE(held.errors, QStringList());
    held.tearDown();
}

QTEST_MAIN(TestDBGridAccessible)
#include "tst_dbgridaccessible.moc"
