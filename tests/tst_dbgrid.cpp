#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "testdatabase.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

using namespace Vesk;

namespace {

// Record count of the default table; navigation tests clamp their expected record to 1..kRows.
constexpr int kRows = 100;

// A table main (field1 TEXT, field2 INTEGER) of `rows` records. Record n (from 1) holds field1
// "r" and n in three digits, field2 n * 10, and rowid 10 * n + 7, so that a key is never taken
// for a position or a record number by mistake.
QString numberedTable(int rows)
{
    // The recursive CTE counts i from 1 to rows and inserts one record each. For i = 5 that gives
    // rowid 57, field1 r005 and field2 50.
    return QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < %1) "
                          "INSERT INTO main (rowid, field1, field2) "
                          "SELECT 10 * i + 7, printf('r%03d', i), i * 10 FROM n;")
        .arg(rows);
}

QString recordName(qint64 recNo)
{
    // recNo 7 gives r007, matching printf's %03d in the table's SQL.
    return QStringLiteral("r%1").arg(recNo, 3, 10, QLatin1Char('0'));
}

// What the cell of the numbered table shows in column 0 (field1) or 1 (field2).
QString cellText(qint64 recNo, int column)
{
    // Record 31 shows r031 in column 0 and 310 in column 1.
    return column == 0 ? recordName(recNo) : QString::number(recNo * 10);
}

QStringList recordNames(const QList<int>& recNos)
{
    QStringList names;
    for (int recNo : recNos)
        names.append(recordName(recNo));
    return names;
}

QRgb rgb(TColor color)
{
    // Gives the colour as a QRgb with alpha, the form QImage::pixel returns, so the two compare
    // directly.
    return ColorToQColor(color).rgb();
}

// A point of a cell's background: right of any left-aligned text, inside any focus frame.
QPoint background(const QRect& cell)
{
    // The point is 3 pixels in from the right edge, on the vertical centre line.
    return {cell.right() - 3, cell.center().y()};
}

// The leftmost and rightmost columns of dark (text) pixels inside rect, less its edge; {-1, -1}
// when there are none.
std::pair<int, int> inkSpan(const QImage& image, const QRect& rect)
{
    int first = -1;
    int last = -1;
    // One pixel of the rect's edge is left out on every side, so grid lines drawn on it are not
    // taken for text.
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    for (int x = inner.left(); x <= inner.right(); ++x) {
        // Each column is scanned top to bottom until its first pixel darker than grey 100. One
        // such pixel marks the whole column as ink, and first and last are the extreme inked
        // columns.
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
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
    // Text counts as left or right only if it starts or ends within CellMargin + 2 pixels of that
    // edge.
    const int slack = TCustomDBGrid::CellMargin + 2;
    const int center = rect.left() + rect.width() / 2;
    // Centre is tested first, so centred text counts as centre even when it also reaches an edge.
    // For a rect from x 100, 80 wide, the centre is 140; ink from 130 to 151 has midpoint 140, so
    // it is centre.
    if (std::abs((first + last) / 2 - center) <= 2)
        return QStringLiteral("center");
    // Text that starts at the left edge but runs past the centre is neither left nor right, and
    // comes out as elsewhere unless centred.
    if (last < center && first <= rect.left() + slack)
        return QStringLiteral("left");
    if (first > center && last >= rect.right() - slack)
        return QStringLiteral("right");
    return QStringLiteral("elsewhere");
}

// The plain grid, with what its hooks are asked written down: every data cell painted, as
// "row R col C TEXT" (plus " selected" under gdSelected), and every wheel step, as U or D.
// With stepResults set, a step returns the next of them in turn instead of moving the record.
class ProbeGrid : public TDBGrid
{
public:
    using TDBGrid::TDBGrid;

    // Data cells in paint order, each in the form describe builds.
    QStringList painted;
    // Every fixed cell drawn, as "fixed col C row R" plus " selected" under gdSelected.
    QStringList fixedCells;
    // One letter per wheel step, in the order made.
    QString wheelSteps;
    // When not empty, these answer the steps in turn, cycling, and the record is not moved.
    QList<bool> stepResults;

    // Builds the form shared by painted, the OnDrawColumnCell record and the expected lists. For
    // example, row 2, column 0, r003, selected gives "row 2 col 0 r003 selected".
    static QString describe(int row, int column, const QString& text, bool selected)
    {
        return QStringLiteral("row %1 col %2 %3%4")
            .arg(row)
            .arg(column)
            .arg(text, selected ? QStringLiteral(" selected") : QString());
    }

protected:
    // The letter is recorded before the step is made or answered, so every step counts whatever
    // its result.
    bool WheelStepDown(TShiftState Shift, TPoint MousePos) override
    {
        wheelSteps += u'D';
        return stepResults.isEmpty() ? TDBGrid::WheelStepDown(Shift, MousePos) : nextResult();
    }
    bool WheelStepUp(TShiftState Shift, TPoint MousePos) override
    {
        wheelSteps += u'U';
        return stepResults.isEmpty() ? TDBGrid::WheelStepUp(Shift, MousePos) : nextResult();
    }
    // Only cells drawn with gdFixed are recorded; the base drawing runs for every cell.
    void DrawFixedCell(const TRect& Rect, int Column, int Row, TGridDrawState State) override
    {
        if (State.testFlag(TGridDrawFlag::gdFixed))
            fixedCells.append(QStringLiteral("fixed col %1 row %2%3")
                                  .arg(Column)
                                  .arg(Row)
                                  .arg(State.testFlag(TGridDrawFlag::gdSelected)
                                           ? QStringLiteral(" selected")
                                           : QString()));
        TDBGrid::DrawFixedCell(Rect, Column, Row, State);
    }
    void PaintDataCell(const TRect& Rect, int DataCol, TColumn* Column,
                       TGridDrawState State) override
    {
        // Data cells are never fixed.
        if (State.testFlag(TGridDrawFlag::gdFixed))
            painted.append(QStringLiteral("fixed data cell"));
        // The row comes from the rect's centre, and the text from the column's field at paint
        // time, so it is the record the grid made active for that cell.
        painted.append(describe(RowAt(Rect.center()), DataCol, Column->Field()->AsString(),
                                State.testFlag(TGridDrawFlag::gdSelected)));
        TDBGrid::PaintDataCell(Rect, DataCol, Column, State);
    }

private:
    // The counter keeps going across events and the modulo cycles it. With results {false, true},
    // the steps are answered false, true, false, true, and so on.
    bool nextResult() { return stepResults.at(m_nextResult++ % stepResults.size()); }
    int m_nextResult = 0;
};

// Counts the wheel events that reach a widget.
class WheelCounter : public QObject
{
public:
    int count = 0;

protected:
    // Returns false, so the event goes on to the widget and is only counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        return false;
    }
};

} // namespace

class TestDBGrid : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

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

    void shouldRepaintCurrentRowOnFocusChange();

    void shouldStepOncePerWholeNotch_data();
    void shouldStepOncePerWholeNotch();
    void shouldStopAllStepsWhenOnMouseWheelHandles();
    void shouldMoveRecordWithDefaultSteps_data();
    void shouldMoveRecordWithDefaultSteps();

    void shouldCountRecordsOnScrollBar_data();
    void shouldCountRecordsOnScrollBar();

private:
    void reopen(const QString& path);
    void perform(const QString& steps);
    void focus(QWidget* widget);
    QImage grab() const { return m_grid->viewport()->grab().toImage(); }
    bool highlighted(const QImage& image, int row, int column) const;
    QList<int> selectedRecNos() const;
    bool sendWheel(int delta);

    // The directory holds the database file; it must outlive the connection that reads it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    ProbeGrid* m_grid = nullptr;
    QLineEdit* m_edit = nullptr;

    // Every text the dialog answerer was asked, in order.
    QStringList m_questions;
    // What the dialog answerer returns; init sets it back to mrOK.
    TModalResult m_answer = mrOK;
    // Every message the error sink received; cleanup requires it to be empty.
    QStringList m_errors;
};

// Runs before every test function and data row, so each row has a fresh database file, table,
// source and window.
void TestDBGrid::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("database.mdb"));
    {
        // The TestDatabase lives only for this block, so it is destroyed before the dataset opens
        // the file.
        TestDatabase db(m_path);
        QVERIFY2(db.exec(numberedTable(kRows)), qPrintable(db.error()));
    }
    m_questions.clear();
    m_errors.clear();
    m_answer = mrOK;
    // Dialog questions are answered from m_answer without being shown, and errors go into
    // m_errors, so tests can check both.
    Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
        m_questions.append(text);
        return m_answer;
    });
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });

    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());

    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    // The grid and the line edit are children of the window, which deletes them. The edit gives
    // the tests a second widget to take focus.
    m_grid = new ProbeGrid(m_window.get());
    m_grid->SetDataSource(m_source.get());
    m_edit = new QLineEdit(m_window.get());
    layout->addWidget(m_grid);
    layout->addWidget(m_edit);
    m_window->resize(420, 320);
    m_window->show();
    // The window must be active before any focus check. The table opens only after the window is
    // shown.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    reopen(m_path);
}

void TestDBGrid::cleanup()
{
    // The window, and the grid with it, goes first, so the grid is gone before the data source and
    // table it links to. The directory goes last, after the connection to its file.
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    m_dir.reset();
    // Every error a test expects it takes out of the list.
    QCOMPARE(m_errors, QStringList());
}

// Opens the table of the database file at path, closing whatever was open before.
void TestDBGrid::reopen(const QString& path)
{
    // The table closes before its connection. Open then works over the new connection string.
    m_table->Close();
    m_connection->Close();
    m_connection->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(path));
    m_table->Open();
    // Opening the table must also make the grid's data link active.
    QVERIFY(m_grid->DataLink()->Active());
}

// Runs steps written space-separated: cN click record N's first cell, CN the same with Ctrl,
// SN with Shift; =N SetRecNo(N), +N/-N MoveBy, F First, L Last by code; key names (Down, Up,
// PgDn, PgUp, Home, End) with optional S- (Shift) and C- (Ctrl) prefixes press keys.
void TestDBGrid::perform(const QString& steps)
{
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        const QChar kind = step.front();
        // A digit must follow the letter, so "C-End" and "S-Down" go to the key branch instead of
        // being read as Ctrl or Shift clicks.
        const bool numbered = step.size() > 1 && step.at(1).isDigit();
        if (numbered && (kind == u'c' || kind == u'C' || kind == u'S')) {
            const Qt::KeyboardModifiers modifiers = kind == u'C'   ? Qt::ControlModifier
                                                    : kind == u'S' ? Qt::ShiftModifier
                                                                   : Qt::NoModifier;
            // Record N sits at row N - 1 - TopPosition: with TopPosition 0, "c3" clicks row 2. The
            // row must be fully visible, or the step fails.
            const int row = int(step.mid(1).toLongLong() - 1 - m_grid->TopPosition());
            QVERIFY2(row >= 0 && row < m_grid->FullVisibleRows(), qPrintable(step));
            QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, modifiers,
                              m_grid->CellRect(row, 0).center());
        } else if (kind == u'=') {
            m_table->SetRecNo(step.mid(1).toLongLong());
        } else if (numbered && (kind == u'+' || kind == u'-')) {
            // toInt reads the sign too, so "-3" moves back three records.
            m_table->MoveBy(step.toInt());
        } else if (step == u"F") {
            m_table->First();
        } else if (step == u"L") {
            m_table->Last();
        } else {
            QString name = step;
            Qt::KeyboardModifiers modifiers;
            // Prefixes are peeled two characters at a time while the second is '-'. "S-Down" gives
            // Shift and Down; any prefix letter but S means Ctrl.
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
            // A name not in the table fails the step.
            QVERIFY2(key != std::end(keys), qPrintable(step));
            QTest::keyClick(m_grid, key->second, modifiers);
        }
    }
}

void TestDBGrid::focus(QWidget* widget)
{
    widget->setFocus(Qt::OtherFocusReason);
    // Focus may arrive only once events are processed, so the check retries until it holds or
    // times out.
    QTRY_VERIFY(widget->hasFocus());
}

bool TestDBGrid::highlighted(const QImage& image, int row, int column) const
{
    // A cell counts as highlighted only when its background point has exactly the highlight
    // colour.
    return image.pixel(background(m_grid->CellRect(row, column))) == rgb(clHighlight);
}

QList<int> TestDBGrid::selectedRecNos() const
{
    QList<int> recNos;
    for (const TBookmark& bookmark : m_grid->SelectedRows().Items())
        recNos.append(int((bookmark.key->integer() - 7) / 10));
    std::sort(recNos.begin(), recNos.end());
    return recNos;
}

// Sends a wheel event to the viewport the way one from the mouse arrives: through the
// application, which passes an ignored one on to the parents. Returns whether it was accepted.
bool TestDBGrid::sendWheel(int delta)
{
    const QPointF position = m_grid->viewport()->rect().center();
    // The delta is the vertical angle delta; 120 is one whole notch, as the wheel rows use.
    QWheelEvent event(position, m_grid->viewport()->mapToGlobal(position), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Only an event from the window system is passed on to the parents; sendEvent would mark
    // it as sent by the program.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(m_grid->viewport(), &event);
    return event.isAccepted();
}

// ---- what the options show ----

void TestDBGrid::shouldDrawOptionalParts_data()
{
    // Each row starts from DefaultOptions and drops one part; the flags tell which of titles, row
    // lines, column lines and indicator must show. "bare" has no option at all.
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("titles");
    QTest::addColumn<bool>("rowLines");
    QTest::addColumn<bool>("colLines");
    QTest::addColumn<bool>("indicator");

    const TDBGridOptions all = TCustomDBGrid::DefaultOptions;
    QTest::newRow("all parts") << all << true << true << true << true;
    QTest::newRow("no titles") << (all & ~dgTitles) << false << true << true << true;
    QTest::newRow("no row lines") << (all & ~dgRowLines) << true << false << true << true;
    QTest::newRow("no column lines") << (all & ~dgColLines) << true << true << false << true;
    QTest::newRow("no indicator") << (all & ~dgIndicator) << true << true << true << false;
    QTest::newRow("bare") << TDBGridOptions() << false << false << false << false;
}

void TestDBGrid::shouldDrawOptionalParts()
{
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, titles);
    QFETCH(bool, rowLines);
    QFETCH(bool, colLines);
    QFETCH(bool, indicator);

    m_grid->SetOptions(options);
    // Focus goes to the line edit, so the current row is drawn without highlight and shows the
    // grid's own colour.
    focus(m_edit);
    const QImage image = grab();
    const QRgb color = rgb(m_grid->Color());
    const QRgb fixed = rgb(m_grid->FixedColor());
    // Grid lines are expected in silver.
    const QRgb line = rgb(clSilver);

    // The top of the first column: a title cell, or the first record's row.
    QCOMPARE(image.pixel(background(m_grid->CellRect(0, 0)).x(), 1), titles ? fixed : color);

    // The second row (not the current one) and what lies around its first cell.
    const QRect cell = m_grid->CellRect(1, 0);
    QCOMPARE(image.pixel(background(cell)), color);
    // One pixel below the cell is a row line or the grid colour, one pixel right of it a column
    // line, and x 2 lies in the indicator column when it is shown.
    QCOMPARE(image.pixel(cell.right() - 3, cell.bottom() + 1), rowLines ? line : color);
    QCOMPARE(image.pixel(cell.right() + 1, cell.center().y()), colLines ? line : color);
    QCOMPARE(image.pixel(2, cell.center().y()), indicator ? fixed : color);

    // The indicator marks the current (first) row and no other.
    if (indicator) {
        // marker covers the indicator cell of row 0, the current record; unmarked is the same cell
        // moved down to row 1.
        const QRect marker(0, m_grid->CellRect(0, 0).top(), TCustomDBGrid::IndicatorWidth,
                           m_grid->DefaultRowHeight());
        const QRect unmarked = marker.translated(0, cell.top() - marker.top());
        QVERIFY(inkSpan(image, marker).first >= 0);
        QCOMPARE(inkSpan(image, unmarked).first, -1);
    }
}

void TestDBGrid::shouldMarkFixedCellsAsFixed_data()
{
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("titles");
    QTest::addColumn<bool>("indicator");

    const TDBGridOptions all = TCustomDBGrid::DefaultOptions;
    // The rows cover each mix of titles and indicator.
    QTest::newRow("titles and indicator") << all << true << true;
    QTest::newRow("titles only") << (all & ~dgIndicator) << true << false;
    QTest::newRow("indicator only") << (all & ~dgTitles) << false << true;
    QTest::newRow("neither") << (all & ~dgTitles & ~dgIndicator) << false << false;
}

void TestDBGrid::shouldMarkFixedCellsAsFixed()
{
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, titles);
    QFETCH(bool, indicator);

    m_grid->SetOptions(options);
    // Record 3 is current, so indicator row 2 must be drawn selected. Both lists are cleared so
    // the grab alone fills them.
    m_table->SetRecNo(3);
    m_grid->fixedCells.clear();
    m_grid->painted.clear();
    grab();

    // The order is compared exactly: title cells from column 0, then the corner (column -1, row
    // -1) when both are shown, then one indicator cell per data row. Titles are row -1 and the
    // indicator is column -1.
    QStringList expected;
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
    // No data cell may be drawn with gdFixed.
    QVERIFY(!m_grid->painted.contains(QStringLiteral("fixed data cell")));
}

void TestDBGrid::shouldHighlightCurrentRowOnlyWhenShown_data()
{
    QTest::addColumn<bool>("focused");
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("firstCell");
    QTest::addColumn<bool>("secondCell");

    // Without focus the current cell is highlighted only with dgAlwaysShowSelection, and the
    // second cell of the row only with dgRowSelect as well.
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

void TestDBGrid::shouldHighlightCurrentRowOnlyWhenShown()
{
    QFETCH(bool, focused);
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, firstCell);
    QFETCH(bool, secondCell);

    m_grid->SetOptions(options);
    // MoveBy(2) from record 1 makes record 3 current, in row 2.
    m_table->MoveBy(2);
    focus(focused ? static_cast<QWidget*>(m_grid) : m_edit);
    const QImage image = grab();
    QCOMPARE(highlighted(image, 2, 0), firstCell);
    QCOMPARE(highlighted(image, 2, 1), secondCell);
    // Rows 1 and 3 around it must show no highlight in either cell.
    for (int row : {1, 3}) {
        for (int column : {0, 1})
            QVERIFY2(!highlighted(image, row, column), qPrintable(QString::number(row)));
    }
}

void TestDBGrid::shouldAlignTitleAndCellText_data()
{
    // wholeColumn sets the column's alignment, which the title follows. Otherwise only the title's
    // alignment is set, and the cell stays left, as "title only, right" shows.
    QTest::addColumn<bool>("wholeColumn");
    QTest::addColumn<TAlignment>("alignment");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("cell");

    QTest::newRow("left") << true << taLeftJustify << "left"
                          << "left";
    QTest::newRow("right") << true << taRightJustify << "right"
                           << "right";
    QTest::newRow("center") << true << taCenter << "center"
                            << "center";
    QTest::newRow("title only, right") << false << taRightJustify << "right"
                                       << "left";
}

void TestDBGrid::shouldAlignTitleAndCellText()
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
    focus(m_edit);
    const QImage image = grab();
    QCOMPARE(inkPlacement(image, m_grid->TitleRect(0)), title);
    // Row 1 shows record 2, not the current record, so no highlight hides its ink.
    QCOMPARE(inkPlacement(image, m_grid->CellRect(1, 0)), cell);
}

// Text wider than its cell shows from its start, cut at the cell's right edge, whatever its
// alignment: as it reads, and as a left-aligned cell shows it.
void TestDBGrid::shouldShowTheStartOfOverflowingAlignedText_data()
{
    QTest::addColumn<TAlignment>("alignment");
    QTest::addColumn<QString>("value"); // field1 of record 2, as SQL

    // Three hundred digits, written as an SQL literal.
    const QString digits = u'\'' + QStringLiteral("0123456789").repeated(30) + u'\'';
    // The hex of 5,000,000 zero bytes is 10,000,000 zeros. Each pair becomes lW, giving 10,000,000
    // characters.
    const QString tenMegabytes = QStringLiteral("replace(hex(zeroblob(5000000)), '00', 'lW')");
    // Characters of no width at all before the visible ones.
    const QString zeroWidthFirst =
        u'\'' + QString(1000, QChar(0x200B)) + QStringLiteral("lW").repeated(100) + u'\'';
    const std::pair<TAlignment, const char*> alignments[] = {{taRightJustify, "right"},
                                                             {taCenter, "centre"}};
    // Right and centre alignment each get the three values; left alignment gets only the
    // zero-width one.
    for (const auto& [alignment, name] : alignments) {
        QTest::addRow("%s, digits", name) << alignment << digits;
        QTest::addRow("%s, ten megabytes", name) << alignment << tenMegabytes;
        QTest::addRow("%s, zero-width characters first", name) << alignment << zeroWidthFirst;
    }
    QTest::newRow("left, zero-width characters first") << taLeftJustify << zeroWidthFirst;
}

void TestDBGrid::shouldShowTheStartOfOverflowingAlignedText()
{
    QFETCH(TAlignment, alignment);
    QFETCH(QString, value);

    // The table stays closed while a separate TestDatabase writes the value into record 2, the
    // record with field2 20. It then reopens and reads the value.
    m_table->Close();
    {
        TestDatabase db(m_path, false);
        QVERIFY2(
            db.exec(QStringLiteral("UPDATE main SET field1 = %1 WHERE field2 = 20").arg(value)),
            qPrintable(db.error()));
    }
    m_table->Open();
    TColumn* column = m_grid->AddColumn();
    column->SetFieldName(QStringLiteral("field1"));
    m_table->SetRecNo(2);
    // The title caption is the same long text, read from record 2. Record 1 then becomes current,
    // so row 1 shows record 2 without highlight.
    column->Title().SetCaption(m_table->FieldByName(QStringLiteral("field1"))->AsString());
    m_table->SetRecNo(1);
    focus(m_edit);
    const QRect cell = m_grid->CellRect(1, 0);
    const QRect title = m_grid->TitleRect(0);

    // Cell and title are grabbed left-aligned first, then aligned, and the two must match pixel
    // for pixel.
    const QImage left = grab();
    column->SetAlignment(alignment);
    column->Title().SetAlignment(alignment);
    const QImage aligned = grab();
    QCOMPARE(aligned.copy(cell), left.copy(cell));
    QCOMPARE(aligned.copy(title), left.copy(title));
    // The text starts at the margin and reaches the edge.
    for (const QRect& rect : {cell, title}) {
        const auto [first, last] = inkSpan(aligned, rect);
        // Ink must start no more than CellMargin + 2 pixels from the left and reach within 4
        // pixels of the right edge.
        QVERIFY2(first >= 0 && first <= rect.left() + TCustomDBGrid::CellMargin + 2,
                 qPrintable(QString::number(first)));
        QVERIFY2(last >= rect.right() - 4, qPrintable(QString::number(last)));
    }
}

// ---- the painting hook ----

void TestDBGrid::shouldPaintEachCellWithItsRecordActive_data()
{
    QTest::addColumn<bool>("rowSelect");

    QTest::newRow("cell select") << false;
    QTest::newRow("row select") << true;
}

void TestDBGrid::shouldPaintEachCellWithItsRecordActive()
{
    QFETCH(bool, rowSelect);

    m_grid->SetOptions(rowSelect ? TCustomDBGrid::DefaultOptions | dgRowSelect
                                 : TCustomDBGrid::DefaultOptions);
    // MoveBy(30) makes record 31 current, and the grid scrolls so that TopPosition is above 0.
    m_table->MoveBy(30);
    QStringList raised;
    // The hook records cells in the same form as PaintDataCell. Its QCOMPARE fails the test if the
    // sender is not the grid.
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
    const qint64 top = m_grid->TopPosition();
    QVERIFY(top > 0);
    // Rows run until one starts below the viewport or the records end, and columns outside the
    // viewport are skipped. Row r shows position top + r, record top + r + 1. If top were 20, row
    // 10 would be record 31, the current one. Its cells are selected all along with row select,
    // otherwise only in column 0.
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
    // The override and the hook must see the same cells in the same order.
    QCOMPARE(m_grid->painted, expected);
    QCOMPARE(raised, expected);
    // Painting makes each record active in turn but leaves the cursor where it was.
    QCOMPARE(m_table->RecNo(), 31);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), recordName(31));
}

void TestDBGrid::shouldPaintOnlyColorWhileLoadingOrUnlinked_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("titleShown");

    QTest::newRow("loading") << "loading" << false;
    QTest::newRow("no data source") << "no data source" << true;
    QTest::newRow("closed dataset") << "closed dataset" << true;
}

void TestDBGrid::shouldPaintOnlyColorWhileLoadingOrUnlinked()
{
    QFETCH(QString, condition);
    QFETCH(bool, titleShown);

    // Yellow makes every pixel painted as background easy to pick out.
    m_grid->SetColor(clYellow);
    // Loading hides the titles too, while a missing source or a closed dataset still shows them.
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
    // While loading, only yellow is expected from the top. Otherwise the title row shows the fixed
    // colour and everything below it is yellow.
    const int dataTop = titleShown ? m_grid->TitleHeight() : 0;
    // TitleHeight must be positive, or the title check would look at nothing.
    QVERIFY(m_grid->TitleHeight() > 0);
    if (titleShown)
        QCOMPARE(image.pixel(image.width() / 2, dataTop / 2), rgb(m_grid->FixedColor()));
    int others = 0;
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
    grab();
    QVERIFY(!m_grid->painted.isEmpty());
    // Each painted cell raises the hook exactly once.
    QCOMPARE(raised, m_grid->painted.size());
}

// ---- moving and selecting ----

void TestDBGrid::shouldFollowSelectionRules_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("recNo");

    // Plain clicks select one record, Ctrl toggles one, and Shift extends from the anchor, where
    // selecting began. With "c5 S8 S2", the anchor is 5: Shift to 8 gives 5..8, and Shift to 2
    // gives 2..5. A Ctrl click that removes a record still makes it current.
    QTest::newRow("click selects") << "c3" << QList<int>{3} << 3;
    QTest::newRow("click clears the others") << "c3 C5 c7" << QList<int>{7} << 7;
    QTest::newRow("ctrl+click adds") << "c3 C5 C8" << QList<int>{3, 5, 8} << 8;
    QTest::newRow("ctrl+click removes") << "c3 C5 C3" << QList<int>{5} << 3;
    QTest::newRow("shift+click extends down") << "c3 S6" << QList<int>{3, 4, 5, 6} << 6;
    QTest::newRow("shift+click extends up") << "c6 S3" << QList<int>{3, 4, 5, 6} << 3;
    QTest::newRow("shift+click shrinks") << "c3 S8 S5" << QList<int>{3, 4, 5} << 5;
    QTest::newRow("shift+click across the anchor") << "c5 S8 S2" << QList<int>{2, 3, 4, 5} << 2;
    QTest::newRow("shift+down extends") << "c3 S-Down S-Down" << QList<int>{3, 4, 5} << 5;
    QTest::newRow("shift+up shrinks") << "c3 S-Down S-Down S-Up" << QList<int>{3, 4} << 4;
    // c5 selects 5; S-Down gives 5, 6; S-Up gives 5; another S-Up gives 4, 5, with 4 current.
    QTest::newRow("shift+up across the anchor") << "c5 S-Down S-Up S-Up" << QList<int>{4, 5} << 4;
    QTest::newRow("shift+down from the start") << "S-Down S-Down" << QList<int>{1, 2, 3} << 3;
    QTest::newRow("down clears") << "c3 C5 Down" << QList<int>{} << 6;
    QTest::newRow("up clears") << "c3 S5 Up" << QList<int>{} << 4;
    QTest::newRow("code moves keep the selection") << "c3 C5 =9" << QList<int>{3, 5} << 9;
}

void TestDBGrid::shouldFollowSelectionRules()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, selected);
    QFETCH(int, recNo);

    // dgMultiSelect turns these rules on.
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    focus(m_grid);
    perform(steps);
    QCOMPARE(selectedRecNos(), selected);
    QCOMPARE(m_table->RecNo(), recNo);

    // A selected row shows highlighted in every cell; the second column of any other row,
    // never the selected column here, does not.
    const QImage image = grab();
    // Row r of the first 12 shows record TopPosition + r + 1.
    for (int row = 0; row < 12; ++row) {
        const bool rowSelected = selected.contains(int(m_grid->TopPosition()) + row + 1);
        QVERIFY2(highlighted(image, row, 1) == rowSelected, qPrintable(QString::number(row)));
    }
}

void TestDBGrid::shouldMoveWithNavigationKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("rowSelect");
    // The record reached: `fixed` plus `pages` times the rows that fit, within the table.
    QTest::addColumn<int>("fixed");
    QTest::addColumn<int>("pages");

    // For example, if 12 whole rows fit, page down from 5 reaches 17. Page up from 3 gives -9,
    // which is clamped to 1.
    QTest::newRow("down") << 5 << "Down" << false << 6 << 0;
    QTest::newRow("up") << 5 << "Up" << false << 4 << 0;
    QTest::newRow("up at the first") << 1 << "Up" << false << 1 << 0;
    QTest::newRow("down at the last") << kRows << "Down" << false << kRows << 0;
    QTest::newRow("page down") << 5 << "PgDn" << false << 5 << 1;
    QTest::newRow("page up") << 50 << "PgUp" << false << 50 << -1;
    QTest::newRow("page up near the first") << 3 << "PgUp" << false << 3 << -1;
    QTest::newRow("page down near the last") << kRows - 2 << "PgDn" << false << kRows - 2 << 1;
    QTest::newRow("ctrl+home") << 50 << "C-Home" << false << 1 << 0;
    QTest::newRow("ctrl+end") << 5 << "C-End" << false << kRows << 0;
    QTest::newRow("home with row select") << 50 << "Home" << true << 1 << 0;
    QTest::newRow("end with row select") << 5 << "End" << true << kRows << 0;
    // Without row select, Home moves to the first cell, so the record stays 50.
    QTest::newRow("home between cells") << 50 << "Home" << false << 50 << 0;
}

void TestDBGrid::shouldMoveWithNavigationKeys()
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
    // Both TopPosition and CurrentPosition count from 0.
    const int expected = std::clamp(fixed + pages * m_grid->FullVisibleRows(), 1, kRows);
    QCOMPARE(m_table->RecNo(), expected);
    // The grid shows the current record in a whole row.
    const qint64 row = m_table->CurrentPosition() - m_grid->TopPosition();
    QVERIFY2(row >= 0 && row < m_grid->FullVisibleRows(), qPrintable(QString::number(row)));
}

void TestDBGrid::shouldScrollToCursorMovedByCode_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");
    // The visible row the current record ends up in; -1 for the last whole row.
    QTest::addColumn<int>("row");

    // "+5" from record 1 reaches 6 in row 5. After "L" the grid shows the end, so "=3" puts record
    // 3 in the top row.
    QTest::newRow("within the view") << "+5" << 6 << 5;
    QTest::newRow("below the view") << "+30" << 31 << -1;
    QTest::newRow("to the last") << "L" << kRows << -1;
    QTest::newRow("above the view") << "L =3" << 3 << 0;
    QTest::newRow("back to the first") << "+60 F" << 1 << 0;
}

void TestDBGrid::shouldScrollToCursorMovedByCode()
{
    QFETCH(QString, steps);
    QFETCH(int, recNo);
    QFETCH(int, row);

    // Focus sits on the line edit, and dgAlwaysShowSelection keeps the current row highlighted
    // anyway.
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect | dgAlwaysShowSelection);
    focus(m_edit);
    perform(steps);
    if (row < 0)
        row = m_grid->FullVisibleRows() - 1;
    QCOMPARE(m_table->RecNo(), recNo);
    // For example, "+30" reaches 31; if 12 whole rows fit, it is in row 11 and TopPosition is 19.
    QCOMPARE(m_grid->TopPosition(), qint64(recNo - 1 - row));
    const QImage image = grab();
    // Only the current record's row is highlighted, not the rows above and below it.
    QVERIFY(highlighted(image, row, 0));
    if (row > 0)
        QVERIFY(!highlighted(image, row - 1, 0));
    QVERIFY(!highlighted(image, row + 1, 0));
}

void TestDBGrid::shouldTakeTabOnlyBetweenCells_data()
{
    QTest::addColumn<TDBGridOptions>("options");
    QTest::addColumn<bool>("keepsFocus");

    const TDBGridOptions base = TCustomDBGrid::DefaultOptions;
    // Tab stays in the grid, moving between cells, only with dgTabs and without dgRowSelect.
    // Otherwise focus goes on to the line edit.
    QTest::newRow("tabs between cells") << base << true;
    QTest::newRow("tabs with row select") << (base | dgRowSelect) << false;
    QTest::newRow("no tabs") << (base & ~dgTabs) << false;
}

void TestDBGrid::shouldTakeTabOnlyBetweenCells()
{
    QFETCH(TDBGridOptions, options);
    QFETCH(bool, keepsFocus);

    m_grid->SetOptions(options);
    focus(m_grid);
    QTest::keyClick(m_grid, Qt::Key_Tab);
    QCOMPARE(m_grid->hasFocus(), keepsFocus);
    QCOMPARE(m_edit->hasFocus(), !keepsFocus);
    if (keepsFocus) {
        // The selected cell moved on to the second column.
        const QImage image = grab();
        // Row 0 holds record 1, the current one.
        QVERIFY(!highlighted(image, 0, 0));
        QVERIFY(highlighted(image, 0, 1));
    }
}

// ---- deleting ----

void TestDBGrid::shouldDeleteWithCtrlDel_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<TModalResult>("answer");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QList<int>>("deleted");
    QTest::addColumn<QList<int>>("selectedAfter");

    // The single question comes for the current record or for one selected record; the other comes
    // for two or more selected.
    const QStringList one{QStringLiteral("Delete record?")};
    const QStringList all{QStringLiteral("Delete all selected records?")};
    QTest::newRow("current record")
        << "=4" << false << mrOK << one << QList<int>{4} << QList<int>{};
    QTest::newRow("two selected") << "c2 C5" << false << mrOK << all << QList<int>{2, 5}
                                  << QList<int>{};
    QTest::newRow("range selected")
        << "c3 S6" << false << mrOK << all << QList<int>{3, 4, 5, 6} << QList<int>{};
    // With one record selected and another current, the selected record 2 goes, not the current 6.
    QTest::newRow("one selected, another current")
        << "c2 =6" << false << mrOK << one << QList<int>{2} << QList<int>{};
    QTest::newRow("cancelled, current record")
        << "=4" << false << mrCancel << one << QList<int>{} << QList<int>{};
    QTest::newRow("cancelled, two selected")
        << "c2 C5" << false << mrCancel << all << QList<int>{} << QList<int>{2, 5};
    // A read-only grid asks nothing, deletes nothing and keeps the selection.
    QTest::newRow("read-only, current record")
        << "=4" << true << mrOK << QStringList() << QList<int>{} << QList<int>{};
    QTest::newRow("read-only, two selected")
        << "c2 C5" << true << mrOK << QStringList() << QList<int>{} << QList<int>{2, 5};
}

void TestDBGrid::shouldDeleteWithCtrlDel()
{
    QFETCH(QString, steps);
    QFETCH(bool, readOnly);
    QFETCH(TModalResult, answer);
    QFETCH(QStringList, questions);
    QFETCH(QList<int>, deleted);
    QFETCH(QList<int>, selectedAfter);

    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    m_grid->SetReadOnly(readOnly);
    m_answer = answer;
    focus(m_grid);
    perform(steps);
    QTest::keyClick(m_grid, Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(m_questions, questions);
    QList<int> remaining;
    // The remaining records are 1..kRows without the deleted ones.
    for (int recNo = 1; recNo <= kRows; ++recNo) {
        if (!deleted.contains(recNo))
            remaining.append(recNo);
    }
    // A separate connection reads field1 in rowid order, which is record order in this table.
    TestDatabase db(m_path, false);
    QCOMPARE(db.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid")),
             recordNames(remaining));
    QCOMPARE(db.error(), QString());
    QCOMPARE(m_table->RecordCount(), qint64(remaining.size()));
    QCOMPARE(selectedRecNos(), selectedAfter);
}

void TestDBGrid::shouldReportFailedDeleteAndKeepSelection_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("selected");

    QTest::newRow("selected records") << "c2 C5 C7" << QList<int>{2, 5, 7};
    QTest::newRow("current record") << "=5" << QList<int>{};
}

void TestDBGrid::shouldReportFailedDeleteAndKeepSelection()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, selected);

    // The table is closed while a trigger is added that refuses to delete r005. It is then
    // reopened.
    m_table->Close();
    {
        TestDatabase db(m_path, false);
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

    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.front().contains(QStringLiteral("record five is kept")),
             qPrintable(m_errors.front()));
    // The expected error is taken out so that cleanup's check passes.
    m_errors.clear();
    TestDatabase db(m_path, false);
    // All 100 records remain: no record is deleted, not even the selected ones other than five.
    QCOMPARE(db.number(QStringLiteral("SELECT count(*) FROM main")), qint64(kRows));
    QCOMPARE(m_table->RecordCount(), qint64(kRows));
    QCOMPARE(selectedRecNos(), selected);
    // The current record is 7, the last one clicked, or 5 when nothing was selected.
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(),
             recordName(selected.isEmpty() ? 5 : 7));
}

// ---- focus ----

void TestDBGrid::shouldRepaintCurrentRowOnFocusChange()
{
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect);
    // MoveBy(3) makes record 4 current, in row 3. The point is the background of its second cell,
    // in window coordinates.
    m_table->MoveBy(3);
    // What is on the screen, not a fresh rendering: the grid must repaint of its own accord.
    const QPoint point =
        m_grid->viewport()->mapTo(m_window.get(), background(m_grid->CellRect(3, 1)));
    const auto onScreen = [&] {
        return m_window->screen()->grabWindow(m_window->winId()).toImage().pixel(point);
    };
    focus(m_grid);
    // QTRY_COMPARE waits for the repaint to reach the screen.
    QTRY_COMPARE(onScreen(), rgb(clHighlight));
    // Tests TDBGrid, shown in a window beside a QLineEdit and linked through a TDataSource to a
    // TADOTable. The table reads a database file built anew for every test function and data row.
    // ProbeGrid records what the grid's hooks are asked (data cells and fixed cells painted, wheel
    // steps) and can answer wheel steps itself, so tests compare those lists against what the
    // numbered table holds. Pixels of a grabbed viewport are checked for highlight, line and fixed
    // colours, and the ink of text is located to judge alignment. perform turns a short step
    // string into clicks, keys and moves by code. Dialogs are answered and errors collected
    // through hooks set in init, and cleanup requires every error to have been taken out.
    focus(m_edit);
    QTRY_COMPARE(onScreen(), rgb(m_grid->Color()));
    focus(m_grid);
    QTRY_COMPARE(onScreen(), rgb(clHighlight));
}

// ---- the mouse wheel ----

void TestDBGrid::shouldStepOncePerWholeNotch_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<bool>>("results");
    // The steps each event makes, and whether each event is accepted.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<bool>>("accepted");

    // 120 is one notch. results are what ProbeGrid answers for each step. An event is accepted as
    // its last step's result says: {false, true} is accepted, {true, false} is not.
    QTest::newRow("one notch up") << QList<int>{120} << QList<bool>{true} << QStringList{"U"}
                                  << QList<bool>{true};
    QTest::newRow("two notches down at once")
        << QList<int>{-240} << QList<bool>{true} << QStringList{"DD"} << QList<bool>{true};
    // A part of a notch is kept for the next one, and so taken.
    QTest::newRow("two halves up") << QList<int>{60, 60} << QList<bool>{true}
                                   << QStringList{"", "U"} << QList<bool>{true, true};
    QTest::newRow("four quarters down")
        << QList<int>{-30, -30, -30, -30} << QList<bool>{true} << QStringList{"", "", "", "D"}
        << QList<bool>{true, true, true, true};
    QTest::newRow("up then down") << QList<int>{120, -120} << QList<bool>{true}
                                  << QStringList{"U", "D"} << QList<bool>{true, true};
    // 90 is kept; -60 leaves 30; -150 brings it to -120, one step down.
    QTest::newRow("mixed parts") << QList<int>{90, -60, -150} << QList<bool>{true}
                                 << QStringList{"", "", "D"} << QList<bool>{true, true, true};
    QTest::newRow("unhandled step")
        << QList<int>{120} << QList<bool>{false} << QStringList{"U"} << QList<bool>{false};
    QTest::newRow("last step handled")
        << QList<int>{-240} << QList<bool>{false, true} << QStringList{"DD"} << QList<bool>{true};
    QTest::newRow("last step unhandled")
        << QList<int>{-240} << QList<bool>{true, false} << QStringList{"DD"} << QList<bool>{false};
}

void TestDBGrid::shouldStepOncePerWholeNotch()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<bool>, results);
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, accepted);

    // With stepResults set the record never moves, so RecNo stays 1.
    m_grid->stepResults = results;
    QList<int> seen;
    m_grid->OnMouseWheel = [&](QObject*, TShiftState, int delta, const TPoint&, bool&) {
        seen.append(delta);
    };
    WheelCounter parent;
    // The filter on the window counts the wheel events passed on to it, expected only for events
    // that were not accepted.
    m_window->installEventFilter(&parent);

    QStringList stepsMade;
    QList<bool> acceptedNow;
    for (int delta : deltas) {
        m_grid->wheelSteps.clear();
        acceptedNow.append(sendWheel(delta));
        stepsMade.append(m_grid->wheelSteps);
    }
    QCOMPARE(stepsMade, steps);
    QCOMPARE(acceptedNow, accepted);
    // The general event comes once per event; an unaccepted event goes on to the parent.
    QCOMPARE(seen, deltas);
    QCOMPARE(parent.count, int(accepted.count(false)));
    QCOMPARE(m_table->RecNo(), 1);
}

void TestDBGrid::shouldStopAllStepsWhenOnMouseWheelHandles()
{
    // With handled set, no step is made, the events are accepted and the record stays 5.
    m_table->SetRecNo(5);
    m_grid->OnMouseWheel = [](QObject*, TShiftState, int, const TPoint&, bool& handled) {
        handled = true;
    };
    QVERIFY(sendWheel(-240));
    QVERIFY(sendWheel(60));
    QCOMPARE(m_grid->wheelSteps, QString());
    QCOMPARE(m_table->RecNo(), 5);

    // The handled half notch did not count towards the next one.
    m_grid->OnMouseWheel = nullptr;
    // Had the handled 60 counted, this 60 would complete a notch. Instead a step comes only after
    // the next 60.
    QVERIFY(sendWheel(60));
    QCOMPARE(m_grid->wheelSteps, QString());
    QVERIFY(sendWheel(60));
    QCOMPARE(m_grid->wheelSteps, QStringLiteral("U"));
    // One step up moves from record 5 to 4.
    QCOMPARE(m_table->RecNo(), 4);
}

void TestDBGrid::shouldMoveRecordWithDefaultSteps_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("recNo");

    // Starting from record 5, one notch down moves to the next record, two notches move two, and
    // one notch up moves back one.
    QTest::newRow("one notch down") << -120 << 6;
    QTest::newRow("two notches down") << -240 << 7;
    QTest::newRow("one notch up") << 120 << 4;
}

void TestDBGrid::shouldMoveRecordWithDefaultSteps()
{
    QFETCH(int, delta);
    QFETCH(int, recNo);

    m_table->SetRecNo(5);
    QVERIFY(sendWheel(delta));
    QCOMPARE(m_table->RecNo(), recNo);
}

// ---- the scroll bar ----

void TestDBGrid::shouldCountRecordsOnScrollBar_data()
{
    // Where the slider is dragged, as a fraction of the bar's range.
    QTest::addColumn<double>("fraction");

    QTest::newRow("to the top") << 0.0;
    QTest::newRow("to the middle") << 0.5;
    QTest::newRow("to the bottom") << 1.0;
}

void TestDBGrid::shouldCountRecordsOnScrollBar()
{
    QFETCH(double, fraction);

    // Larger than the dataset's cache, so that the count comes in from the background.
    const QString path = m_dir->filePath(QStringLiteral("big.mdb"));
    // VESK_MKDB builds the 10,000-record file and must exit with 0.
    QCOMPARE(QProcess::execute(QStringLiteral(VESK_MKDB),
                               {QStringLiteral("--rows"), QStringLiteral("10000"), path}),
             0);
    TestDatabase db(path, false);
    const qint64 rows = db.number(QStringLiteral("SELECT count(*) FROM main"));
    QCOMPARE(rows, qint64(10000));
    reopen(path);

    QScrollBar* bar = m_grid->verticalScrollBar();
    // The maximum is the record count minus 1. It arrives later, so QTRY_COMPARE waits for it.
    QTRY_COMPARE(bar->maximum(), int(rows - 1));
    m_table->SetRecNo(1234);
    // The slider value is RecNo - 1: record 1234 is at 1233.
    QCOMPARE(bar->value(), 1233);

    // With maximum 9999, 0.5 gives 4999, which is record 5000; 1.0 gives 9999, which is record
    // 10000.
    const int position = int(bar->maximum() * fraction);
    m_grid->painted.clear();
    bar->setSliderPosition(position);
    QCOMPARE(m_table->RecNo(), qint64(position + 1));
    // The expected text is read by SQL at offset position in rowid order. value(0) gives empty
    // text if no row comes back.
    const QString expected =
        db.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid LIMIT 1 OFFSET %1")
                     .arg(position))
            .value(0);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), expected);

    // The grid shows the record in a whole row.
    const qint64 row = m_table->CurrentPosition() - m_grid->TopPosition();
    QVERIFY2(row >= 0 && row < m_grid->FullVisibleRows(), qPrintable(QString::number(row)));
    m_grid->painted.clear();
    grab();
    // Column 0 of the current record must have been painted selected with that text.
    QVERIFY(m_grid->painted.contains(ProbeGrid::describe(int(row), 0, expected, true)));
}

QTEST_MAIN(TestDBGrid)
#include "tst_dbgrid.moc"
