// What the plain grid paints: the parts its options show, the alignment of text, the cells
// painted through its hook, and the current row as the focus comes and goes.

#include "dbgridprobe.h"

#include <QScreen>
#include <algorithm>

using namespace Vesk;

namespace {

// What the cell of the numbered table shows in column 0 (field1) or 1 (field2).
QString cellText(qint64 recNo, int column)
{
    // Column 1 shows ten times the record number, e.g. record 3 shows 30.
    return column == 0 ? recordName(recNo) : QString::number(recNo * 10);
}

// The leftmost and rightmost columns of dark (text) pixels inside rect, less its edge; {-1, -1}
// when there are none.
std::pair<int, int> inkSpan(const QImage& image, const QRect& rect)
{
    // first and last stay -1 when no dark pixel is found, which callers read as no text.
    int first = -1;
    int last = -1;
    // Shrinking by one pixel on each side keeps the rect's edge pixels out of the scan.
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    // Columns are scanned left to right and each from the top; one dark pixel marks a column, so
    // the inner loop stops there. For an inner x range 11..58 with ink only at x 20..30, the
    // result is {20, 30}.
    for (int x = inner.left(); x <= inner.right(); ++x) {
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            // A gray level below 100 counts as ink; anything lighter is passed over.
            if (qGray(image.pixel(x, y)) < 100) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// Where the text of a cell sits: "left", "right", "center", "none" or "elsewhere".
QString inkPlacement(const QImage& image, const QRect& rect)
{
    const auto [first, last] = inkSpan(image, rect);
    if (first < 0)
        return QStringLiteral("none");
    // slack allows the cell margin plus two pixels between the edge and the first ink.
    const int slack = TCustomDBGrid::CellMargin + 2;
    const int center = rect.left() + rect.width() / 2;
    // Centre is tested first, with two pixels of tolerance: in a rect at left 0 and width 100 the
    // centre is 50, and ink from 40 to 61 has midpoint (40+61)/2 = 50, so it counts as centred.
    if (std::abs((first + last) / 2 - center) <= 2)
        return QStringLiteral("center");
    // Left text ends before the centre and starts within slack of the left edge; right is the
    // mirror, and anything else, such as off-centre text mid-cell, is elsewhere.
    if (last < center && first <= rect.left() + slack)
        return QStringLiteral("left");
    if (first > center && last >= rect.right() - slack)
        return QStringLiteral("right");
    return QStringLiteral("elsewhere");
}

} // namespace

class TestDBGridPainting : public QObject, protected DBGridProbeFixture
{
    Q_OBJECT

private slots:
    void init() { setUpGrid(); }
    void cleanup() { tearDownGrid(); }

    void shouldDrawOptionalParts_data();
    void shouldDrawOptionalParts();
    void shouldMarkFixedCellsAsFixed_data();
    void shouldMarkFixedCellsAsFixed();
    void shouldHighlightCurrentRowOnlyWhenShown_data();
    void shouldHighlightCurrentRowOnlyWhenShown();
    void shouldAlignTitleAndCellText_data();
    void shouldAlignTitleAndCellText();
    void shouldShowTheStartOfOverflowingAlignedText_data();
    void shouldShowTheStartOfOverflowingAlignedText();

    void shouldPaintEachCellWithItsRecordActive_data();
    void shouldPaintEachCellWithItsRecordActive();
    void shouldPaintOnlyColorWhileLoadingOrUnlinked_data();
    void shouldPaintOnlyColorWhileLoadingOrUnlinked();

    void shouldRepaintCurrentRowOnFocusChange();
};

// ---- what the options show ----

void TestDBGridPainting::shouldDrawOptionalParts_data()
{
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("titles");
    QTest::addColumn<bool>("rowLines");
    QTest::addColumn<bool>("colLines");
    QTest::addColumn<bool>("indicator");

    // Each row drops one option from the defaults, and bare drops them all; the four flags say
    // which parts should then be painted.
    const TDBGridOptions all = TCustomDBGrid::DefaultOptions;
    QTest::newRow("all parts") << all << true << true << true << true;
    QTest::newRow("no titles") << (all & ~dgTitles) << false << true << true << true;
    QTest::newRow("no row lines") << (all & ~dgRowLines) << true << false << true << true;
    QTest::newRow("no column lines") << (all & ~dgColLines) << true << true << false << true;
    QTest::newRow("no indicator") << (all & ~dgIndicator) << true << true << true << false;
    QTest::newRow("bare") << TDBGridOptions() << false << false << false << false;
}

void TestDBGridPainting::shouldDrawOptionalParts()
{
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, titles);
    QFETCH(bool, rowLines);
    QFETCH(bool, colLines);
    QFETCH(bool, indicator);

    m_grid->SetOptions(options);
    // Focus on the edit keeps the current row unhighlighted, so the first row shows the plain
    // Color where no title row is drawn.
    focus(m_edit);
    const QImage image = grab();
    const QRgb color = rgb(m_grid->Color());
    const QRgb fixed = rgb(m_grid->FixedColor());
    const QRgb line = rgb(clSilver);

    // The top of the first column: a title cell, or the first record's row.
    QCOMPARE(image.pixel(background(m_grid->CellRect(0, 0)).x(), 1), titles ? fixed : color);

    // The second row (not the current one) and what lies around its first cell.
    const QRect cell = m_grid->CellRect(1, 0);
    // Row 1 is used because it is not current; its inside must be the plain Color.
    QCOMPARE(image.pixel(background(cell)), color);
    // Just below the cell lies the row line and just right of it the column line; probing three
    // pixels in from the right keeps the first probe off the crossing of the two.
    QCOMPARE(image.pixel(cell.right() - 3, cell.bottom() + 1), rowLines ? line : color);
    QCOMPARE(image.pixel(cell.right() + 1, cell.center().y()), colLines ? line : color);
    // x = 2 falls inside the indicator column, painted in FixedColor, when dgIndicator is set, and
    // shows Color otherwise.
    QCOMPARE(image.pixel(2, cell.center().y()), indicator ? fixed : color);

    // The indicator marks the current (first) row and no other.
    if (indicator) {
        // marker covers the indicator cell of row 0, the current row, and unmarked is the same
        // rect moved down to row 1: the first must hold some ink and the second none.
        const QRect marker(0, m_grid->CellRect(0, 0).top(), TCustomDBGrid::IndicatorWidth,
                           m_grid->DefaultRowHeight());
        const QRect unmarked = marker.translated(0, cell.top() - marker.top());
        QVERIFY(inkSpan(image, marker).first >= 0);
        QCOMPARE(inkSpan(image, unmarked).first, -1);
    }
}

void TestDBGridPainting::shouldMarkFixedCellsAsFixed_data()
{
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("titles");
    QTest::addColumn<bool>("indicator");

    const TDBGridOptions all = TCustomDBGrid::DefaultOptions;
    QTest::newRow("titles and indicator") << all << true << true;
    QTest::newRow("titles only") << (all & ~dgIndicator) << true << false;
    QTest::newRow("indicator only") << (all & ~dgTitles) << false << true;
    QTest::newRow("neither") << (all & ~dgTitles & ~dgIndicator) << false << false;
}

void TestDBGridPainting::shouldMarkFixedCellsAsFixed()
{
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, titles);
    QFETCH(bool, indicator);

    m_grid->SetOptions(options);
    // With the grid showing from the first record, record 3 current puts the selected indicator
    // cell on row 2.
    m_table->SetRecNo(3);
    m_grid->fixedCells.clear();
    // Both logs are cleared so that they hold only what the next grab paints.
    m_grid->painted.clear();
    grab();

    QStringList expected;
    // Expected order: the title cells left to right, then the corner cell (col -1, row -1) when
    // titles and indicator both show, then one indicator cell per row from the top.
    if (titles) {
        for (int column = 0; column < m_grid->ColumnCount(); ++column)
            expected.append(QStringLiteral("fixed col %1 row -1").arg(column));
    }
    if (indicator) {
        if (titles)
            expected.append(QStringLiteral("fixed col -1 row -1"));
        // One indicator cell for each row painted.
        const int rows = int(m_grid->painted.filter(QStringLiteral(" col 0 ")).size());
        QVERIFY(rows > 3);
        for (int row = 0; row < rows; ++row)
            expected.append(QStringLiteral("fixed col -1 row %1%2")
                                .arg(row)
                                .arg(row == 2 ? QStringLiteral(" selected") : QString()));
    }
    QCOMPARE(m_grid->fixedCells, expected);
    // No data cell may be drawn as a fixed one.
    QVERIFY(!m_grid->painted.contains(QStringLiteral("fixed data cell")));
}

void TestDBGridPainting::shouldHighlightCurrentRowOnlyWhenShown_data()
{
    QTest::addColumn<bool>("focused");
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("firstCell");
    QTest::addColumn<bool>("secondCell");

    // firstCell and secondCell say whether columns 0 and 1 of the current row are highlighted: the
    // current cell alone, or the whole row with dgRowSelect, and only when focused or with
    // dgAlwaysShowSelection.
    const TDBGridOptions base = TCustomDBGrid::DefaultOptions;
    QTest::newRow("unfocused") << false << base << false << false;
    QTest::newRow("unfocused, row select") << false << (base | dgRowSelect) << false << false;
    QTest::newRow("focused") << true << base << true << false;
    QTest::newRow("focused, row select") << true << (base | dgRowSelect) << true << true;
    QTest::newRow("unfocused, always shown")
        << false << (base | dgAlwaysShowSelection) << true << false;
    QTest::newRow("unfocused, always shown, row select")
        << false << (base | dgAlwaysShowSelection | dgRowSelect) << true << true;
}

void TestDBGridPainting::shouldHighlightCurrentRowOnlyWhenShown()
{
    QFETCH(bool, focused);
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, firstCell);
    QFETCH(bool, secondCell);

    m_grid->SetOptions(options);
    // MoveBy(2) from the first record puts the cursor on row 2.
    m_table->MoveBy(2);
    focus(focused ? static_cast<QWidget*>(m_grid) : m_edit);
    const QImage image = grab();
    QCOMPARE(highlighted(image, 2, 0), firstCell);
    QCOMPARE(highlighted(image, 2, 1), secondCell);
    // The rows on either side of the current one must stay unhighlighted in both columns; the row
    // number is the failure message.
    for (int row : {1, 3}) {
        for (int column : {0, 1})
            QVERIFY2(!highlighted(image, row, column), qPrintable(QString::number(row)));
    }
}

void TestDBGridPainting::shouldAlignTitleAndCellText_data()
{
    QTest::addColumn<bool>("wholeColumn");
    QTest::addColumn<TAlignment>("alignment");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("cell");

    // An alignment set on the column moves both the title and the cells; one set on the title
    // alone leaves the cells at left.
    QTest::newRow("left") << true << taLeftJustify << "left"
                          << "left";
    QTest::newRow("right") << true << taRightJustify << "right"
                           << "right";
    QTest::newRow("center") << true << taCenter << "center"
                            << "center";
    QTest::newRow("title only, right") << false << taRightJustify << "right"
                                       << "left";
}

void TestDBGridPainting::shouldAlignTitleAndCellText()
{
    QFETCH(bool, wholeColumn);
    QFETCH(TAlignment, alignment);
    QFETCH(QString, title);
    QFETCH(QString, cell);

    TColumn* column = m_grid->AddColumn();
    column->SetFieldName(QStringLiteral("field1"));
    column->Title().SetCaption(QStringLiteral("Title"));
    if (wholeColumn)
        column->SetAlignment(alignment);
    else
        column->Title().SetAlignment(alignment);
    // Focus on the edit keeps highlight colours out of the cells being measured, and row 1 is not
    // the current row.
    focus(m_edit);
    const QImage image = grab();
    QCOMPARE(inkPlacement(image, m_grid->TitleRect(0)), title);
    QCOMPARE(inkPlacement(image, m_grid->CellRect(1, 0)), cell);
}

// Text wider than its cell shows from its start, cut at the cell's right edge, whatever its
// alignment: as it reads, and as a left-aligned cell shows it.
void TestDBGridPainting::shouldShowTheStartOfOverflowingAlignedText_data()
{
    QTest::addColumn<TAlignment>("alignment");
    QTest::addColumn<QString>("value"); // field1 of record 2, as SQL

    // A quoted SQL literal of 300 digits.
    const QString digits = u'\'' + QStringLiteral("0123456789").repeated(30) + u'\'';
    // An SQL expression: hex of a 5,000,000-byte zero blob is 10,000,000 '0' characters, and
    // replacing each '00' pair with two characters keeps that length, so the cell holds ten
    // million characters.
    const QString tenMegabytes = QStringLiteral("replace(hex(zeroblob(5000000)), '00', 'lW')");
    // Characters of no width at all before the visible ones.
    const QString zeroWidthFirst =
        u'\'' + QString(1000, QChar(0x200B)) + QStringLiteral("lW").repeated(100) + u'\'';
    // Right and centre each get all three values; left gets only the zero-width value.
    const std::pair<TAlignment, const char*> alignments[] = {{taRightJustify, "right"},
                                                             {taCenter, "centre"}};
    for (const auto& [alignment, name] : alignments) {
        QTest::addRow("%s, digits", name) << alignment << digits;
        QTest::addRow("%s, ten megabytes", name) << alignment << tenMegabytes;
        QTest::addRow("%s, zero-width characters first", name) << alignment << zeroWidthFirst;
    }
    QTest::newRow("left, zero-width characters first") << taLeftJustify << zeroWidthFirst;
}

void TestDBGridPainting::shouldShowTheStartOfOverflowingAlignedText()
{
    QFETCH(TAlignment, alignment);
    QFETCH(QString, value);

    // The table is closed while TestDatabase writes the file in its own scope, and reopened only
    // after that scope ends, so it reads the new value.
    m_table->Close();
    {
        TestDatabase db(m_path, false);
        // field2 = 20 picks record 2, since field2 holds ten times the record number (see
        // cellText).
        QVERIFY2(
            db.exec(QStringLiteral("UPDATE main SET field1 = %1 WHERE field2 = 20").arg(value)),
            qPrintable(db.error()));
    }
    m_table->Open();
    TColumn* column = m_grid->AddColumn();
    column->SetFieldName(QStringLiteral("field1"));
    m_table->SetRecNo(2);
    // The title gets the same overflowing text, read back from record 2, so title and cell both
    // overflow.
    column->Title().SetCaption(m_table->FieldByName(QStringLiteral("field1"))->AsString());
    // Record 1 becomes current, so row 1 (record 2) is an ordinary, unhighlighted row.
    m_table->SetRecNo(1);
    focus(m_edit);
    const QRect cell = m_grid->CellRect(1, 0);
    const QRect title = m_grid->TitleRect(0);

    // The left-aligned image is the reference; after both title and column are aligned, cell and
    // title must match it pixel for pixel.
    const QImage left = grab();
    column->SetAlignment(alignment);
    column->Title().SetAlignment(alignment);
    const QImage aligned = grab();
    QCOMPARE(aligned.copy(cell), left.copy(cell));
    QCOMPARE(aligned.copy(title), left.copy(title));
    // The text starts at the margin and reaches the edge.
    for (const QRect& rect : {cell, title}) {
        const auto [first, last] = inkSpan(aligned, rect);
        // A first ink column within the margin plus two pixels shows the text starts at the left,
        // and a last one within four pixels of the right edge shows it runs to the cut.
        QVERIFY2(first >= 0 && first <= rect.left() + TCustomDBGrid::CellMargin + 2,
                 qPrintable(QString::number(first)));
        QVERIFY2(last >= rect.right() - 4, qPrintable(QString::number(last)));
    }
}

// ---- the painting hook ----

void TestDBGridPainting::shouldPaintEachCellWithItsRecordActive_data()
{
    QTest::addColumn<bool>("rowSelect");

    QTest::newRow("cell select") << false;
    QTest::newRow("row select") << true;
}

void TestDBGridPainting::shouldPaintEachCellWithItsRecordActive()
{
    QFETCH(bool, rowSelect);

    m_grid->SetOptions(rowSelect ? TCustomDBGrid::DefaultOptions | dgRowSelect
                                 : TCustomDBGrid::DefaultOptions);
    // MoveBy(30) makes record 31 current; the test then requires the grid's top to be past the
    // first record.
    m_table->MoveBy(30);
    QStringList raised;
    // The hook reads the field while each cell is painted, so its text shows which record was
    // active at that moment; the row comes from the rect's centre and the selected flag from the
    // draw state.
    m_grid->OnDrawColumnCell = [&](QObject* sender, const TRect& rect, int dataCol, TColumn* column,
                                   TGridDrawState state) {
        QCOMPARE(sender, m_grid);
        raised.append(ProbeGrid::describe(m_grid->RowAt(rect.center()), dataCol,
                                          column->Field()->AsString(),
                                          state.testFlag(TGridDrawFlag::gdSelected)));
    };
    m_grid->painted.clear();
    grab();

    QStringList expected;
    const QRect viewport = m_grid->viewport()->rect();
    // TopPosition is zero-based and record numbers one-based, so row r shows record top + r + 1.
    const qint64 top = m_grid->TopPosition();
    QVERIFY(top > 0);
    // Expected cells: every row whose top lies inside the viewport and that has a record, and
    // every column whose cell reaches the viewport. Position 30 is the current row: only column 0
    // is selected, or the whole row with row select.
    for (int row = 0; m_grid->CellRect(row, 0).top() < viewport.height() && top + row < kRows;
         ++row) {
        for (int column = 0; column < m_grid->ColumnCount(); ++column) {
            if (!m_grid->CellRect(row, column).intersects(viewport))
                continue;
            const bool current = top + row == 30;
            expected.append(ProbeGrid::describe(row, column, cellText(top + row + 1, column),
                                                current && (rowSelect || column == 0)));
        }
    }
    // The probe's log and the hook see the same cells in the same order.
    QCOMPARE(m_grid->painted, expected);
    QCOMPARE(raised, expected);
    // Painting makes each record active in turn but leaves the cursor where it was.
    QCOMPARE(m_table->RecNo(), 31);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(31));
}

void TestDBGridPainting::shouldPaintOnlyColorWhileLoadingOrUnlinked_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("titleShown");

    // While loading, even the title area is covered by Color; without a source or with a closed
    // dataset, the title row is still drawn.
    QTest::newRow("loading") << "loading" << false;
    QTest::newRow("no data source") << "no data source" << true;
    QTest::newRow("closed dataset") << "closed dataset" << true;
}

void TestDBGridPainting::shouldPaintOnlyColorWhileLoadingOrUnlinked()
{
    QFETCH(QString, condition);
    QFETCH(bool, titleShown);

    m_grid->SetColor(clYellow);
    if (condition == u"loading")
        m_grid->BeginLoading();
    else if (condition == u"no data source")
        m_grid->SetDataSource(nullptr);
    else
        m_table->Close();
    m_grid->painted.clear();
    int raised = 0;
    m_grid->OnDrawColumnCell = [&](QObject*, const TRect&, int, TColumn*, TGridDrawState) {
        ++raised;
    };

    const QImage image = grab();
    QCOMPARE(m_grid->painted, QStringList());
    QCOMPARE(raised, 0);
    const int dataTop = titleShown ? m_grid->TitleHeight() : 0;
    // TitleHeight must be positive, so that in the loading row, whose dataTop is 0, the yellow
    // check covers a real title area.
    QVERIFY(m_grid->TitleHeight() > 0);
    if (titleShown)
        QCOMPARE(image.pixel(image.width() / 2, dataTop / 2), rgb(m_grid->FixedColor()));
    int others = 0;
    // Every pixel from dataTop down must be the yellow Color: no cells, lines or indicator.
    for (int y = dataTop; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            others += image.pixel(x, y) != rgb(clYellow);
    }
    QCOMPARE(others, 0);

    // Once loaded or linked again, the cells are painted through the hook again.
    if (condition == u"loading")
        m_grid->EndLoading();
    else if (condition == u"no data source")
        m_grid->SetDataSource(m_source.get());
    else
        m_table->Open();
    // With the condition undone, a grab paints cells again, each through the hook exactly once.
    grab();
    QVERIFY(!m_grid->painted.isEmpty());
    QCOMPARE(raised, m_grid->painted.size());
}

// ---- focus ----

void TestDBGridPainting::shouldRepaintCurrentRowOnFocusChange()
{
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect);
    // Row select with the cursor on row 3 puts the whole row, column 1 included, in highlight
    // colours when shown.
    m_table->MoveBy(3);
    // What is on the screen, not a fresh rendering: the grid must repaint of its own accord.
    const QPoint point =
        m_grid->viewport()->mapTo(m_window.get(), background(m_grid->CellRect(3, 1)));
    // The pixel is taken from a fresh window grab on each try, so QTRY waits for the grid's own
    // repaint and not for one it is asked to make.
    const auto onScreen = [&] {
        return m_window->screen()->grabWindow(m_window->winId()).toImage().pixel(point);
    };
    focus(m_grid);
    // Focus goes in, out and in again; each change must repaint the row, to clHighlight when
    // focused and to Color when not.
    QTRY_COMPARE(onScreen(), rgb(clHighlight));
    focus(m_edit);
    QTRY_COMPARE(onScreen(), rgb(m_grid->Color()));
    focus(m_grid);
    QTRY_COMPARE(onScreen(), rgb(clHighlight));
}

QTEST_MAIN(TestDBGridPainting)
#include "tst_dbgridpainting.moc"
