// Moving the dataset's cursor: across both ends, by any count, through a table larger than its
// cache, what its data links are told of it, and reading another record for a while.

#include "datasetfixture.h"

#include "TDataLink.h"
#include "TDataSource.h"
#include "TGridRows.h"

#include <climits>

using namespace Vesk;

namespace {

// Writes down what a data link is told, with whether the link was active at the time.
class RecordingLink : public TDataLink
{
public:
    // One entry per notification, in the order received; the tests clear it after linking, so only
    // what their own steps cause is compared.
    QStringList events;

protected:
    void ActiveChanged() override
    {
        // Active() is read inside the notification, so the entry shows the state the link has just
        // taken: "active on" after linking or opening, "active off" after closing.
        events.append(Active() ? QStringLiteral("active on") : QStringLiteral("active off"));
    }
    void DataSetChanged() override { events.append(QStringLiteral("changed")); }
    void DataSetScrolled(int distance) override
    {
        // The distance is what the dataset reports, and the data below shows it is the number of
        // records actually moved, not the count that was asked for.
        events.append(QStringLiteral("scrolled %1").arg(distance));
    }
};

} // namespace

// Each test slot gets a fresh table from init and loses it in cleanup, so no row sees the cursor
// position or the deletions of another row; the engine is set up once for the whole class.
class TestDataSetCursor : public QObject, protected DataSetFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpEngine(); }
    void init() { setUpTable(); }
    void cleanup() { tearDownTable(); }

    void shouldMoveAcrossBothEnds_data();
    void shouldMoveAcrossBothEnds();
    void shouldMoveByASignedCount_data();
    void shouldMoveByASignedCount();
    void shouldReadTheRightRecordInATableLargerThanTheCache_data();
    void shouldReadTheRightRecordInATableLargerThanTheCache();
    void shouldVisitEveryRecordOnceWalkingEitherWay_data();
    void shouldVisitEveryRecordOnceWalkingEitherWay();
    void shouldTellDataLinksWhatHappened_data();
    void shouldTellDataLinksWhatHappened();
    void shouldReadAnotherResidentRecordInsideAScope_data();
    void shouldReadAnotherResidentRecordInsideAScope();
};

// The rows show that Bof is set on opening, by First and by a Prior that cannot move, and that Eof
// is set by Last or by a Next that cannot move, while the record stays put.
void TestDataSetCursor::shouldMoveAcrossBothEnds_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");

    QTest::newRow("just opened") << 5 << "" << 1 << true << false;
    QTest::newRow("Prior on the first") << 5 << "P" << 1 << true << false;
    QTest::newRow("Next from the first") << 5 << "N" << 2 << false << false;
    QTest::newRow("Next onto the last") << 5 << "N N N N" << 5 << false << false;
    // Four Nexts reach record 5 with Eof still false; only the fifth, which cannot move, sets Eof,
    // and the record stays 5.
    QTest::newRow("Next past the last") << 5 << "N N N N N" << 5 << false << true;
    // After that failed Next, Prior goes to 4 rather than back to 5, so passing the end leaves no
    // extra position beyond the last record.
    QTest::newRow("Prior after passing the last") << 5 << "N N N N N P" << 4 << false << false;
    QTest::newRow("Next after passing the first") << 5 << "P P N" << 2 << false << false;
    // Unlike reaching record 5 with Next, Last sets Eof at once, and First likewise sets Bof at
    // once.
    QTest::newRow("Last") << 5 << "L" << 5 << false << true;
    QTest::newRow("Prior from Last") << 5 << "L P" << 4 << false << false;
    QTest::newRow("First from Last") << 5 << "L F" << 1 << true << false;
    QTest::newRow("SetRecNo into the middle") << 5 << "L =3" << 3 << false << false;
    QTest::newRow("single record, Next") << 1 << "N" << 1 << false << true;
    // With one record, a Prior after a failed Next swaps the flags, Bof true and Eof false, on the
    // same record.
    QTest::newRow("single record, Next then Prior") << 1 << "N P" << 1 << true << false;
    QTest::newRow("single record, Last") << 1 << "L" << 1 << false << true;
}

void TestDataSetCursor::shouldMoveAcrossBothEnds()
{
    QFETCH(int, rows);
    QFETCH(QString, steps);
    QFETCH(int, recNo);
    QFETCH(bool, bof);
    QFETCH(bool, eof);

    QVERIFY(openTable(numberedTable(rows)));
    apply(*m_table, steps);
    // Both arguments are the same number here because the cursor's position and the record read
    // always agree while only moving.
    QVERIFY(isAt(recNo, recNo));
    QCOMPARE(m_table->Bof(), bof);
    QCOMPARE(m_table->Eof(), eof);
    // No amount of moving changes the count the table reports.
    QCOMPARE(m_table->RecordCount(), rows);
}

void TestDataSetCursor::shouldMoveByASignedCount_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("distance");
    QTest::addColumn<int>("moved");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");

    // On a table of ten records.
    QTest::newRow("by zero") << 5 << 0 << 0 << 5 << false << false;
    QTest::newRow("forward") << 3 << 4 << 4 << 7 << false << false;
    QTest::newRow("backward") << 7 << -4 << -4 << 3 << false << false;
    QTest::newRow("forward onto the last") << 3 << 7 << 7 << 10 << false << false;
    QTest::newRow("backward onto the first") << 8 << -7 << -7 << 1 << false << false;
    // From 8 only two records lie ahead, so MoveBy stops on 10, sets Eof and returns 2, the
    // distance moved, not the 5 asked for.
    QTest::newRow("forward past the end") << 8 << 5 << 2 << 10 << false << true;
    QTest::newRow("backward past the start") << 3 << -5 << -2 << 1 << true << false;
    // On the last record a forward count moves nothing and returns 0, yet still sets Eof.
    QTest::newRow("forward on the last") << 10 << 1 << 0 << 10 << false << true;
    QTest::newRow("backward on the first") << 1 << -1 << 0 << 1 << true << false;
    // INT_MAX from record 5 returns 5, the distance to record 10, so the huge count is clipped to
    // the records that exist.
    QTest::newRow("by INT_MAX") << 5 << INT_MAX << 5 << 10 << false << true;
    // INT_MIN has no positive int counterpart; this row checks that a backward count at the very
    // bottom of the range still stops on record 1 and returns -4.
    QTest::newRow("by INT_MIN") << 5 << INT_MIN << -4 << 1 << true << false;
}

void TestDataSetCursor::shouldMoveByASignedCount()
{
    QFETCH(int, start);
    QFETCH(int, distance);
    QFETCH(int, moved);
    QFETCH(int, recNo);
    QFETCH(bool, bof);
    QFETCH(bool, eof);

    QVERIFY(openTable(numberedTable(10)));
    // SetRecNo places the cursor first, so each row's distance is measured from its own start
    // record.
    m_table->SetRecNo(start);
    QCOMPARE(m_table->MoveBy(distance), moved);
    QVERIFY(isAt(recNo, recNo));
    QCOMPARE(m_table->Bof(), bof);
    QCOMPARE(m_table->Eof(), eof);
}

void TestDataSetCursor::shouldReadTheRightRecordInATableLargerThanTheCache_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");

    // Targets are reached by jumps and long strides, so most of them lie far from where the table
    // opened.
    QTest::newRow("Last") << "L" << kLargeTable;
    QTest::newRow("Last, then back by 10000") << "L -10000" << kLargeTable - 10000;
    // Going back further than there are records stops on record 1.
    QTest::newRow("Last, then back past the start") << "L -30000" << 1;
    // Three strides of 5000 from record 1 end on record 15001.
    QTest::newRow("forward in long strides") << "+5000 +5000 +5000" << 15001;
    QTest::newRow("forward past the end") << "=19000 +5000" << kLargeTable;
    QTest::newRow("jump into the middle") << "=12345" << 12345;
    // SetRecNo past the end lands on the last record.
    QTest::newRow("jump past the end") << "=25000" << kLargeTable;
    QTest::newRow("jump near the end, then near the start") << "=19990 =3" << 3;
    // Going back 129 from 8193 must end on 8064.
    QTest::newRow("jump, then back across a page") << "=8193 -129" << 8064;
    QTest::newRow("Last, then step back") << "L P P" << kLargeTable - 2;
    QTest::newRow("jump far, then First") << "=17777 F" << 1;
}

void TestDataSetCursor::shouldReadTheRightRecordInATableLargerThanTheCache()
{
    QFETCH(QString, steps);
    QFETCH(int, recNo);

    QVERIFY(openTable(numberedTable(kLargeTable)));
    // The count is checked before and after the steps, so moving about a table this size never
    // changes what RecordCount reports.
    QCOMPARE(m_table->RecordCount(), kLargeTable);
    apply(*m_table, steps);
    QVERIFY(isAt(recNo, recNo));
    QCOMPARE(m_table->RecordCount(), kLargeTable);

    // The bookmark is that of the record read, and leads back to it from afar.
    DatabaseMaker& database = *m_maker;
    const TBookmark bookmark = m_table->GetBookmark();
    QVERIFY(!bookmark.IsNull());
    // The bookmark's key is looked up in the database through the key column; exactly one row must
    // match, and its field1 must be the name of the record the cursor reads.
    QCOMPARE(database.texts(QStringLiteral("SELECT field1 FROM main WHERE %1 = %2")
                                .arg(database.keyColumn())
                                .arg(bookmark.key->integer())),
             QStringList{largeTableRecordName(recNo)});
    // The cursor goes to the end farther from the bookmarked record, e.g. to First for record
    // 15001, so GotoBookmark has to reach it from the other side of the table.
    apply(*m_table, recNo > kLargeTable / 2 ? QStringLiteral("F") : QStringLiteral("L"));
    m_table->GotoBookmark(bookmark);
    QVERIFY(isAt(recNo, recNo));
}

void TestDataSetCursor::shouldVisitEveryRecordOnceWalkingEitherWay_data()
{
    QTest::addColumn<bool>("forward");

    QTest::newRow("forward with Next") << true;
    QTest::newRow("backward with Prior") << false;
}

void TestDataSetCursor::shouldVisitEveryRecordOnceWalkingEitherWay()
{
    QFETCH(bool, forward);

    // Over twice the cache, so that the walk both reads and drops pages.
    const int rows = TDataSet::CacheLimit * 2 + TDataSet::PageSize * 3 + 7;
    QVERIFY(openTable(numberedTable(rows)));
    QStringList expected;
    // Each expected entry pairs a RecNo with the name of that record, so a right position showing
    // wrong data fails.
    for (int recNo = 1; recNo <= rows; ++recNo)
        expected.append(QString::number(recNo) + u' ' + largeTableRecordName(recNo));
    if (!forward)
        std::reverse(expected.begin(), expected.end());

    QStringList visited;
    if (forward) {
        // Eof is only set by a Next that cannot move, so the body runs on the last record before
        // the loop ends and visits it exactly once; the backward loop relies on Bof the same way.
        for (m_table->First(); !m_table->Eof(); m_table->Next())
            visited.append(QString::number(m_table->RecNo()) + u' ' + field1());
    } else {
        for (m_table->Last(); !m_table->Bof(); m_table->Prior())
            visited.append(QString::number(m_table->RecNo()) + u' ' + field1());
    }
    // Comparing whole lists catches records skipped, repeated or out of order, and any RecNo that
    // disagrees with the data.
    QCOMPARE(visited, expected);
}

void TestDataSetCursor::shouldTellDataLinksWhatHappened_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("Next") << 10 << 5 << "N" << QStringList{"scrolled 1"};
    QTest::newRow("Prior") << 10 << 5 << "P" << QStringList{"scrolled -1"};
    QTest::newRow("MoveBy forward") << 10 << 5 << "+3" << QStringList{"scrolled 3"};
    QTest::newRow("MoveBy backward") << 10 << 5 << "-2" << QStringList{"scrolled -2"};
    // From 5 of 10 only five records lie ahead, so the link hears "scrolled 5", the distance
    // actually moved, not 100.
    QTest::newRow("MoveBy past the end") << 10 << 5 << "+100" << QStringList{"scrolled 5"};
    QTest::newRow("MoveBy past the start") << 10 << 5 << "-100" << QStringList{"scrolled -4"};
    // No move means no notification: MoveBy zero, Next on the last record and Prior on the first
    // send nothing.
    QTest::newRow("MoveBy zero") << 10 << 5 << "+0" << QStringList{};
    QTest::newRow("Next on the last record") << 10 << 10 << "N" << QStringList{};
    QTest::newRow("Prior on the first record") << 10 << 1 << "P" << QStringList{};
    // First and Last report the signed distance from the old record: from 5 to 1 is -4.
    QTest::newRow("First") << 10 << 5 << "F" << QStringList{"scrolled -4"};
    QTest::newRow("Last") << 10 << 5 << "L" << QStringList{"scrolled 5"};
    QTest::newRow("Last on the last record") << 10 << 10 << "L" << QStringList{};
    QTest::newRow("SetRecNo") << 10 << 5 << "=8" << QStringList{"scrolled 3"};
    QTest::newRow("SetRecNo to the current record") << 10 << 5 << "=5" << QStringList{};
    QTest::newRow("Last of a large table")
        << kLargeTable << 1 << "L"
        << QStringList{QStringLiteral("scrolled %1").arg(kLargeTable - 1)};
    // Deleting sends a change of the data, not a scroll, even when the deleted record is the last
    // one.
    QTest::newRow("Delete") << 10 << 5 << "D" << QStringList{"changed"};
    QTest::newRow("Delete the last record") << 10 << 10 << "D" << QStringList{"changed"};
    QTest::newRow("Close") << 10 << 5 << "C" << QStringList{"active off"};
    // Closing and reopening each reach the link as a change of Active.
    QTest::newRow("Close and open") << 10 << 5 << "C O" << QStringList{"active off", "active on"};
}

void TestDataSetCursor::shouldTellDataLinksWhatHappened()
{
    QFETCH(int, rows);
    QFETCH(int, start);
    QFETCH(QString, steps);
    QFETCH(QStringList, events);

    QVERIFY(openTable(numberedTable(rows)));
    m_table->SetRecNo(start);
    TDataSource source;
    source.SetDataSet(m_table.get());
    RecordingLink link;
    link.SetDataSource(&source);
    // Linking to an already open dataset sends exactly one "active on"; clearing it next leaves
    // only the events the steps cause.
    QCOMPARE(link.events, QStringList{"active on"});
    QCOMPARE(link.DataSet(), m_table.get());

    link.events.clear();
    apply(*m_table, steps);
    QCOMPARE(link.events, events);
}

// residentFirst and residentCount say which positions are fetched before the scope opens; shown is
// the record number expected to be read while a scope is on position.
void TestDataSetCursor::shouldReadAnotherResidentRecordInsideAScope_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("residentFirst");
    QTest::addColumn<int>("residentCount");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("resident");
    QTest::addColumn<int>("shown");

    // Positions count from 0, record numbers from 1.
    QTest::newRow("record after the current") << 10 << 2 << 0 << 10 << 6 << true << 7;
    QTest::newRow("record before the current") << 10 << 8 << 0 << 10 << 0 << true << 1;
    QTest::newRow("the current record") << 10 << 4 << 0 << 10 << 3 << true << 4;
    // Positions 15000 to 15019 are fetched, so position 15010, record 15011, is resident while the
    // cursor stays on record 1.
    QTest::newRow("far record of a large table")
        << kLargeTable << 1 << 15000 << 20 << 15010 << true << 15011;
    // Position 15000 was not fetched, so the scope leaves the current record's data showing.
    QTest::newRow("record not resident: the current one stays")
        << kLargeTable << 1 << 0 << 10 << 15000 << false << 1;
}

void TestDataSetCursor::shouldReadAnotherResidentRecordInsideAScope()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(int, residentFirst);
    QFETCH(int, residentCount);
    QFETCH(int, position);
    QFETCH(bool, resident);
    QFETCH(int, shown);

    QVERIFY(openTable(numberedTable(rows)));
    m_table->SetRecNo(current);
    TDataSource source;
    source.SetDataSet(m_table.get());
    RecordingLink link;
    link.SetDataSource(&source);
    link.events.clear();

    TGridRows gridRows(m_table.get());
    // Fetch returns how many rows it made resident; each row here asks for no more than the table
    // holds, so all of them must be.
    QCOMPARE(gridRows.Fetch(residentFirst, residentCount), residentCount);
    QCOMPARE(gridRows.IsAvailable(position), resident);
    {
        // The scope changes whose data is read but not RecNo, which is why isAt is given the
        // current record and the shown one separately.
        TDataSet::ActiveRecordScope scope(m_table.get(), position);
        QVERIFY(isAt(current, shown));
        {
            // Scopes nest: the inner one shows record residentFirst + 1, and closing it brings
            // back what the outer one showed, not the current record.
            TDataSet::ActiveRecordScope inner(m_table.get(), residentFirst);
            QVERIFY(isAt(current, residentFirst + 1));
        }
        QVERIFY(isAt(current, shown));
    }
    // Once every scope has ended, the cursor reads its own record again.
    QVERIFY(isAt(current, current));
    // Scopes reach no data link: neither a scroll nor a change is reported.
    QCOMPARE(link.events, QStringList{});
}

QTEST_GUILESS_MAIN(TestDataSetCursor)

#include "tst_datasetcursor.moc"
