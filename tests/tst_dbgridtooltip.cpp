/*
 * Checks that hovering a grid cell whose text is cut shows the whole value as a plain-text
 * tooltip, for both TDBGrid and TVeskDBGrid. Each test loads a five-record table through a
 * GridFixture and sends tooltip help events to the viewport at cell centres. It then checks
 * QToolTip's visibility and text. Each hover first shows another cell's tooltip, so a cell that
 * fits must hide it rather than merely not show one.
 */
#include "VeskDBGrid.h"
#include "gridfixture.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

using namespace Vesk;

namespace {

const QString kLong = QStringLiteral("a value far too long for its cell ").repeated(8).trimmed();
// Long enough that the tooltip is cut to 1000 characters and an ellipsis, as row "cut at 1000
// characters" expects.
const QString kHuge = QString(2500, u'x');
// Tags and ampersands that must come back escaped, not rendered.
const QString kMarkup = QStringLiteral("<b>not bold</b> & <i>not italic</i> ").repeated(6);

// Record 1 fits its cell; the others do not, or hold several lines.
QString tooltipTable()
{
    return QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                          "INSERT INTO main VALUES ('short', 1);"
                          "INSERT INTO main VALUES ('%1', 2);"
                          "INSERT INTO main VALUES ('%2', 3);"
                          "INSERT INTO main VALUES ('two' || char(10) || 'lines', 4);"
                          "INSERT INTO main VALUES ('%3', 5);")
        .arg(kLong, kHuge, kMarkup);
}

// What the tooltip of a value shows: the value as text, never as markup.
QString shownAs(const QString& value)
{
    // Escapes <, > and &, and turns the newline of record 4 into a line break, so the expected
    // text matches what a plain-text tooltip holds.
    return Qt::convertFromPlainText(value, Qt::WhiteSpaceNormal);
}

} // namespace

// Hovering a cell whose text is cut shows the whole value in a tooltip.
class TestDBGridToolTip : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void shouldShowTheWholeValueOfACutCell_data();
    void shouldShowTheWholeValueOfACutCell();
    void shouldShowNothingOutsideTheDataCells();

private:
    template <typename Grid> void setUp(GridFixture<Grid>& fixture);
    // Sends the tooltip request the platform sends when the pointer rests at point.
    static void hover(QWidget* viewport, const QPoint& point);

    GridFixture<TDBGrid> m_plain;
    GridFixture<TVeskDBGrid> m_vesk;
};

template <typename Grid> void TestDBGridToolTip::setUp(GridFixture<Grid>& fixture)
{
    // An empty error string means the table was created and opened.
    QCOMPARE(fixture.setUp(tooltipTable()), QString());
    // Polls until the record count is known, so CellRect can find every row.
    QTRY_VERIFY(fixture.table->IsRecordCountKnown());
}

void TestDBGridToolTip::cleanup()
{
    // Hiding need not take effect at once, so the next line waits for it.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    m_plain.tearDown();
    m_vesk.tearDown();
}

void TestDBGridToolTip::hover(QWidget* viewport, const QPoint& point)
{
    // Carries both the viewport position and its global position, as a platform tooltip request
    // does.
    QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &event);
}

void TestDBGridToolTip::shouldShowTheWholeValueOfACutCell_data()
{
    QTest::addColumn<bool>("vesk");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("tooltip");

    for (const bool vesk : {false, true}) {
        const char* grid = vesk ? "TVeskDBGrid" : "TDBGrid";
        QTest::addRow("%s, fits", grid) << vesk << 1 << QString();
        QTest::addRow("%s, cut", grid) << vesk << 2 << shownAs(kLong);
        QTest::addRow("%s, cut at 1000 characters", grid)
            << vesk << 3 << shownAs(kHuge.left(1000) + QChar(0x2026));
        QTest::addRow("%s, several lines", grid)
            << vesk << 4 << shownAs(QStringLiteral("two\nlines"));
        QTest::addRow("%s, markup", grid) << vesk << 5 << shownAs(kMarkup);
    }
}

void TestDBGridToolTip::shouldShowTheWholeValueOfACutCell()
{
    QFETCH(bool, vesk);
    QFETCH(int, recNo);
    QFETCH(QString, tooltip);

    // Both grid types share this base, so the hovering below works on either.
    TCustomDBGrid* grid = nullptr;
    if (vesk) {
        setUp(m_vesk);
        grid = m_vesk.grid;
    } else {
        setUp(m_plain);
        grid = m_plain.grid;
    }
    // Another cell's tooltip first: a cell that fits must not leave it standing.
    hover(grid->viewport(), grid->CellRect(1, 0).center());
    // Row index 1 is record 2, whose long text is always cut.
    QTRY_VERIFY(QToolTip::isVisible());

    hover(grid->viewport(), grid->CellRect(recNo - 1, 0).center());
    if (tooltip.isEmpty()) {
        QTRY_VERIFY(!QToolTip::isVisible());
    } else {
        // Checked at once, since the tooltip is already up from the first hover; only its text
        // shows whether it was replaced.
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tooltip);
    }
    // The number column fits everywhere.
    hover(grid->viewport(), grid->CellRect(recNo - 1, 1).center());
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestDBGridToolTip::shouldShowNothingOutsideTheDataCells()
{
    setUp(m_vesk);
    TVeskDBGrid* grid = m_vesk.grid;
    grid->Column(0)->Title().SetCaption(kLong);
    const QPoint title = grid->TitleRect(0).center();
    // Row index 7 lies past the five records.
    const QPoint belowTheRows = grid->CellRect(7, 0).center();
    const QPoint rightOfTheColumns(grid->CellRect(1, 1).right() + 20, grid->CellRect(1, 1).y());
    // Keeps both points inside the viewport, so a hidden tooltip comes from the grid and not from
    // leaving it.
    QVERIFY(grid->viewport()->rect().contains(belowTheRows));
    QVERIFY(grid->viewport()->rect().contains(rightOfTheColumns));
    for (const QPoint& point : {title, belowTheRows, rightOfTheColumns}) {
        hover(grid->viewport(), grid->CellRect(1, 0).center());
        QTRY_VERIFY(QToolTip::isVisible());
        hover(grid->viewport(), point);
        QTRY_VERIFY(!QToolTip::isVisible());
    }
}

QTEST_MAIN(TestDBGridToolTip)
#include "tst_dbgridtooltip.moc"
