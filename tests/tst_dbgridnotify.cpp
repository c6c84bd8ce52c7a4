/*
 * Checks what a multi-selecting grid on a 100-record numbered table reports of its own accord. It
 * counts how often each of its three signals fires for a scripted action, checks that the cursor
 * has reached its final record when currentChanged arrives, and checks that changing a visible
 * setting repaints the screen without being asked. Each test gets a fresh fixture from init, which
 * waits for the record count and gives the grid focus; cleanup fails the test if the fixture
 * gathered errors. Repaints are judged by comparing the window as the screen shows it with a fresh
 * render of the viewport.
 */
#include "gridfixture.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>

using namespace Vesk;

namespace {

constexpr int kRows = 100;

// How often each of the grid's signals went out.
struct SignalCounts
{
    int current = 0;
    int selection = 0;
    int records = 0;
};

} // namespace

// What the grid tells the program and the screen of its own accord: its Qt signals when the
// current record, the multi-selection or the records change, and a repaint whenever a setting
// that shows changes.
class TestDBGridNotify : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldSignalEachChangeOnceAfterTheAction_data();
    void shouldSignalEachChangeOnceAfterTheAction();
    void shouldSignalWhenTheTableOpensAndCloses();

    void shouldRepaintWhenASettingThatShowsChanges_data();
    void shouldRepaintWhenASettingThatShowsChanges();

private:
    // The viewport as it is on the screen now, without painting it again.
    QImage onScreen() const;
    QImage freshlyPainted() const;

    GridFixture<> m_fixture;
};

void TestDBGridNotify::init()
{
    // setUp and perform return an empty string on success, so comparing with QString() makes any
    // message they return the failure text.
    QCOMPARE(m_fixture.setUp(numberedTable(kRows)), QString());
    // QTRY_VERIFY polls while events run; waiting here keeps the count's arrival out of the spies
    // each test sets up later.
    QTRY_VERIFY(m_fixture.table->IsRecordCountKnown());
    m_fixture.grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    m_fixture.grid->setFocus();
    // Focus arrives through the event loop, so the wait makes sure the grid holds it before any
    // test starts.
    QTRY_VERIFY(m_fixture.grid->hasFocus());
}

void TestDBGridNotify::cleanup()
{
    m_fixture.tearDown();
    // Errors the fixture gathered during the test fail it here, after the grid is torn down.
    QCOMPARE(m_fixture.errors, QStringList());
}

QImage TestDBGridNotify::onScreen() const
{
    QWidget* viewport = m_fixture.grid->viewport();
    // grabWindow takes window coordinates, so the viewport's origin is mapped into the window and
    // the grab is cut to the viewport's size; converting to RGB32 lets it compare equal to
    // freshlyPainted.
    const QPoint origin = viewport->mapTo(m_fixture.window.get(), QPoint(0, 0));
    return m_fixture.window->screen()
        ->grabWindow(m_fixture.window->winId(), origin.x(), origin.y(), viewport->width(),
                     viewport->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage TestDBGridNotify::freshlyPainted() const
{
    // QWidget::grab renders the viewport anew, whatever the screen holds, so this is what a
    // repaint would put there.
    return m_fixture.grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestDBGridNotify::shouldSignalEachChangeOnceAfterTheAction_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("selection");
    QTest::addColumn<int>("records");

    // An empty start means no steps run before the measured ones. The three counts are
    // currentChanged, selectionChanged and recordsChanged, in that order: Right Left moves the
    // current cell twice and expects two currentChanged, while Up at the first record moves
    // nothing and expects none.
    const QString start;
    QTest::newRow("down") << start << "Down" << 1 << 0 << 0;
    QTest::newRow("up at the first record") << start << "Up" << 0 << 0 << 0;
    QTest::newRow("to the next cell") << start << "Right" << 1 << 0 << 0;
    QTest::newRow("to the next cell and back") << start << "Right Left" << 2 << 0 << 0;
    QTest::newRow("left in the first cell") << start << "Left" << 0 << 0 << 0;
    QTest::newRow("ctrl+end") << start << "C-End" << 1 << 0 << 0;
    QTest::newRow("click selects another row") << start << "c3" << 1 << 1 << 0;
    QTest::newRow("click on the current row") << start << "c1" << 0 << 1 << 0;
    // A click where the cursor and the only selected row already are changes nothing, so no signal
    // is expected.
    QTest::newRow("click on the only selected row") << QStringLiteral("c3") << "c3" << 0 << 0 << 0;
    QTest::newRow("ctrl+click adds") << QStringLiteral("c3") << "C5" << 1 << 1 << 0;
    QTest::newRow("ctrl+click removes the current") << QStringLiteral("c3") << "C3" << 0 << 1 << 0;
    QTest::newRow("shift+click selects a range") << QStringLiteral("c3") << "S9" << 1 << 1 << 0;
    QTest::newRow("shift+down twice") << start << "S-Down S-Down" << 2 << 2 << 0;
    QTest::newRow("down clears the selection") << QStringLiteral("c3 C5") << "Down" << 1 << 1 << 0;
    QTest::newRow("moves by code") << start << "+5 -2 L" << 3 << 0 << 0;
    // Deleting the current record changes the records once and the cursor once; with no selection
    // there is none to report.
    QTest::newRow("delete the current record") << QStringLiteral("=4") << "C-Del" << 1 << 0 << 1;
    QTest::newRow("delete the selected records")
        << QStringLiteral("c2 C5") << "C-Del" << 1 << 1 << 1;
    QTest::newRow("delete the selection, another current")
        << QStringLiteral("c2 C5 =8") << "C-Del" << 0 << 1 << 1;
}

void TestDBGridNotify::shouldSignalEachChangeOnceAfterTheAction()
{
    QFETCH(QString, before);
    QFETCH(QString, steps);
    QFETCH(int, current);
    QFETCH(int, selection);
    QFETCH(int, records);

    TDBGrid* grid = m_fixture.grid;
    // The before steps run ahead of the spies, so only the measured steps are counted.
    QCOMPARE(m_fixture.perform(before), QString());
    QSignalSpy currentSpy(grid, &TCustomDBGrid::currentChanged);
    QSignalSpy selectionSpy(grid, &TCustomDBGrid::selectionChanged);
    QSignalSpy recordsSpy(grid, &TCustomDBGrid::recordsChanged);
    // What the grid shows when a signal arrives: the action is complete by then.
    QStringList seen;
    // Each currentChanged appends field1 as the handler sees it; the last entry must equal the
    // record where the steps end, which shows the signal went out after the cursor had moved and
    // not midway.
    connect(grid, &TCustomDBGrid::currentChanged, this, [&] {
        seen.append(m_fixture.table->FieldByName(QStringLiteral("field1"))->AsString());
    });

    QCOMPARE(m_fixture.perform(steps), QString());
    QCOMPARE(currentSpy.count(), current);
    QCOMPARE(selectionSpy.count(), selection);
    QCOMPARE(recordsSpy.count(), records);
    // seen is empty when no currentChanged is expected, and last() needs an entry.
    if (current > 0)
        QCOMPARE(seen.last(), m_fixture.table->FieldByName(QStringLiteral("field1"))->AsString());
}

void TestDBGridNotify::shouldSignalWhenTheTableOpensAndCloses()
{
    TDBGrid* grid = m_fixture.grid;
    // A two-record selection beforehand gives closing a selection to clear.
    m_fixture.perform(QStringLiteral("c3 C5"));
    QSignalSpy currentSpy(grid, &TCustomDBGrid::currentChanged);
    QSignalSpy selectionSpy(grid, &TCustomDBGrid::selectionChanged);
    QSignalSpy recordsSpy(grid, &TCustomDBGrid::recordsChanged);

    // Closing drops the current record, the selection and the records, and each is reported
    // exactly once.
    m_fixture.table->Close();
    QCOMPARE(currentSpy.count(), 1);
    QCOMPARE(selectionSpy.count(), 1);
    QCOMPARE(recordsSpy.count(), 1);

    m_fixture.table->Open();
    // Opening gives a current record again but brings back no selection, so selectionChanged stays
    // at one.
    QCOMPARE(currentSpy.count(), 2);
    QCOMPARE(selectionSpy.count(), 1);
    // Opened, and later the count arrives.
    QTRY_VERIFY(m_fixture.table->IsRecordCountKnown());
    // At least two rather than exactly two, since how often recordsChanged fires between opening
    // and the count is not fixed here.
    QVERIFY(recordsSpy.count() >= 2);
}

void TestDBGridNotify::shouldRepaintWhenASettingThatShowsChanges_data()
{
    QTest::addColumn<QString>("setting");

    // Each row names one setter, applied below to the grid or to its first column.
    QTest::newRow("Color") << "Color";
    QTest::newRow("FixedColor") << "FixedColor";
    QTest::newRow("title caption") << "caption";
    QTest::newRow("title alignment") << "alignment";
    QTest::newRow("column width") << "width";
    QTest::newRow("grid font") << "font";
    QTest::newRow("title font") << "title font";
    QTest::newRow("options: no titles") << "options";
    QTest::newRow("column hidden") << "hidden";
    QTest::newRow("column font") << "column font";
    QTest::newRow("loading from a layout") << "loading";
}

void TestDBGridNotify::shouldRepaintWhenASettingThatShowsChanges()
{
    QFETCH(QString, setting);

    TDBGrid* grid = m_fixture.grid;
    // Every column titled, so that title changes show.
    grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
    grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
    // Focus moves to the edit before the baseline so the grid's focus repaint has settled;
    // processEvents and the wait until screen and fresh render agree make before a picture with
    // nothing pending.
    m_fixture.edit->setFocus();
    QTRY_VERIFY(!grid->hasFocus());
    QCoreApplication::processEvents();
    QTRY_COMPARE(onScreen(), freshlyPainted());
    const QImage before = onScreen();
    // Kept for the font row: doubling the font makes rows taller, so fewer fit fully in the
    // viewport.
    const int rowsBefore = grid->FullVisibleRows();

    TColumn* column = grid->Column(0);
    if (setting == u"Color") {
        grid->SetColor(clYellow);
    } else if (setting == u"FixedColor") {
        grid->SetFixedColor(clGreen);
    } else if (setting == u"caption") {
        column->Title().SetCaption(QStringLiteral("a much longer title"));
    } else if (setting == u"alignment") {
        column->Title().SetAlignment(taRightJustify);
    } else if (setting == u"width") {
        column->SetWidth(60);
    } else if (setting == u"loading") {
        // BeginLoading counts as a setting here: while loading, the grid paints only its Color
        // (see tst_dbgridpainting), which changes the screen.
        grid->BeginLoading();
    } else if (setting == u"title font") {
        QFont font = grid->TitleFont();
        font.setBold(!font.bold());
        font.setPointSize(font.pointSize() + 4);
        grid->SetTitleFont(font);
    } else if (setting == u"options") {
        // Removing dgTitles drops the title row and shifts every record up.
        grid->SetOptions(grid->Options() & ~dgTitles);
    } else if (setting == u"hidden") {
        column->SetVisible(false);
    } else if (setting == u"column font") {
        QFont font = grid->font();
        font.setPointSize(font.pointSize() * 2);
        column->SetFont(font);
    } else {
        QFont font = grid->font();
        font.setPointSize(font.pointSize() * 2);
        // The remaining row, font, doubles the grid's own point size.
        grid->setFont(font);
    }
    // Nothing but the setter asks for the new look: the screen changes by itself and then
    // shows what a fresh painting shows.
    QTRY_VERIFY(onScreen() != before);
    // Both waits are needed: the first shows that a change reached the screen, the second that it
    // is the whole new look and not a partial update.
    QTRY_COMPARE(onScreen(), freshlyPainted());
    if (setting == u"font")
        QVERIFY(grid->FullVisibleRows() < rowsBefore);
}

QTEST_MAIN(TestDBGridNotify)
#include "tst_dbgridnotify.moc"
