// Bookmarks of the dataset, and deleting: the current record, many records at once, and all
// of them or none.

#include "datasetfixture.h"

using namespace Vesk;

namespace {

// Builds a comma-separated SQL list of record numbers times factor, with the product in 64 bits so
// it cannot overflow int; the tests pass 10 because field2 holds ten times the record number.
QString sqlList(const QList<int>& recNos, int factor)
{
    QStringList items;
    for (int recNo : recNos)
        items.append(QString::number(qint64(recNo) * factor));
    return items.join(u',');
}

} // namespace

class TestDataSetDeleting : public QObject, protected DataSetFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpEngine(); }
    void init() { setUpTable(); }
    void cleanup() { tearDownTable(); }

    void shouldFindBookmarkedRecordsAfterOthersAreDeleted_data();
    void shouldFindBookmarkedRecordsAfterOthersAreDeleted();
    void shouldOrderBookmarks_data();
    void shouldOrderBookmarks();
    void shouldDeleteTheCurrentRecord_data();
    void shouldDeleteTheCurrentRecord();
    void shouldDeleteManyRecordsAtOnce_data();
    void shouldDeleteManyRecordsAtOnce();
    void shouldDeleteAllOrNothing_data();
    void shouldDeleteAllOrNothing();
};

void TestDataSetDeleting::shouldFindBookmarkedRecordsAfterOthersAreDeleted_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("bookmarked");
    QTest::addColumn<QList<int>>("deleted");

    QTest::newRow("records before and after deleted") << 10 << 7 << QList<int>{1, 2, 9};
    QTest::newRow("both neighbours deleted") << 10 << 5 << QList<int>{4, 6};
    QList<int> nearStart;
    for (int recNo = 10; recNo <= 20; ++recNo)
        nearStart.append(recNo);
    // Besides the run near the start, one deletion lies past the bookmarked record 18000, so only
    // some of the deletions may shift its RecNo.
    nearStart.append(19000);
    QTest::newRow("large table, far record, records near the start deleted")
        << kLargeTable << 18000 << nearStart;
    QTest::newRow("large table, near record, far records deleted")
        << kLargeTable << 30 << QList<int>{5000, 15000, kLargeTable};
}

void TestDataSetDeleting::shouldFindBookmarkedRecordsAfterOthersAreDeleted()
{
    QFETCH(int, rows);
    QFETCH(int, bookmarked);
    QFETCH(QList<int>, deleted);

    QVERIFY(openTable(numberedTable(rows)));
    // Every bookmark is taken before any deletion, so those of deleted records turn stale rather
    // than never existing.
    const TBookmark bookmark = bookmarkAt(bookmarked);
    QList<TBookmark> gone;
    for (int recNo : deleted)
        gone.append(bookmarkAt(recNo));
    m_table->DeleteRecords(gone);
    QCOMPARE(m_table->RecordCount(), rows - deleted.size());

    // Only deletions before the bookmarked record move it: with 7 bookmarked and 1, 2, 9 deleted,
    // two lie before, so it is found at RecNo 5, still showing record 7.
    const qint64 deletedBefore = std::count_if(deleted.begin(), deleted.end(),
                                               [&](int recNo) { return recNo < bookmarked; });
    apply(*m_table, bookmarked > rows / 2 ? QStringLiteral("F") : QStringLiteral("L"));
    QVERIFY(m_table->BookmarkValid(bookmark));
    m_table->GotoBookmark(bookmark);
    QVERIFY(isAt(bookmarked - deletedBefore, bookmarked));

    for (const TBookmark& other : gone) {
        QVERIFY(!m_table->BookmarkValid(other));
        // Going to a deleted record's bookmark raises a database error, and the check after it
        // shows the cursor did not move.
        QVERIFY(!databaseError([&] { m_table->GotoBookmark(other); }).isNull());
        QVERIFY(isAt(bookmarked - deletedBefore, bookmarked));
    }

    m_table->Delete();
    // Deleting the record invalidates its own bookmark, and a null bookmark is never valid.
    QVERIFY(!m_table->BookmarkValid(bookmark));
    QVERIFY(!m_table->BookmarkValid(TBookmark{}));
}

void TestDataSetDeleting::shouldOrderBookmarks_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("order");

    // Record numbers on a table of five; 0 stands for the null bookmark.
    QTest::newRow("earlier record first") << 2 << 4 << -1;
    QTest::newRow("later record first") << 4 << 2 << 1;
    QTest::newRow("same record") << 3 << 3 << 0;
    // A null bookmark orders before any record, and two null bookmarks compare equal.
    QTest::newRow("null before a record") << 0 << 1 << -1;
    QTest::newRow("record after null") << 1 << 0 << 1;
    QTest::newRow("both null") << 0 << 0 << 0;
}

void TestDataSetDeleting::shouldOrderBookmarks()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, order);

    QVERIFY(openTable(numberedTable(5)));
    const TBookmark a = first ? bookmarkAt(first) : TBookmark{};
    // Taken after moving elsewhere, a bookmark of the same record is the same bookmark.
    m_table->Last();
    const TBookmark b = second ? bookmarkAt(second) : TBookmark{};
    const int result = m_table->CompareBookmarks(a, b);
    // Only the sign of CompareBookmarks is checked, so any positive or negative result is mapped
    // to 1 or -1 first.
    QCOMPARE((result > 0) - (result < 0), order);
}

void TestDataSetDeleting::shouldDeleteTheCurrentRecord_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("recNo");

    QTest::newRow("first") << 5 << 1;
    QTest::newRow("in the middle") << 5 << 3;
    QTest::newRow("last") << 5 << 5;
    QTest::newRow("the only record") << 1 << 1;
    QTest::newRow("far into a large table") << kLargeTable << 15000;
    QTest::newRow("last of a large table") << kLargeTable << kLargeTable;
}

void TestDataSetDeleting::shouldDeleteTheCurrentRecord()
{
    QFETCH(int, rows);
    QFETCH(int, recNo);

    QVERIFY(openTable(numberedTable(rows)));
    m_table->SetRecNo(recNo);
    m_table->Delete();

    DatabaseMaker& database = *m_maker;
    // The database itself is counted, so the deletion must have reached storage and not only the
    // table's view.
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), rows - 1);
    QCOMPARE(database.number(
                 QStringLiteral("SELECT count(*) FROM main WHERE field2 = %1").arg(recNo * 10)),
             0);
    QCOMPARE(m_table->RecordCount(), rows - 1);
    // With the only record gone, the table is empty and Bof and Eof are both set.
    if (rows == 1) {
        QVERIFY(m_table->IsEmpty());
        QVERIFY(m_table->Bof() && m_table->Eof());
        return;
    }

    // On the next record, or on the new last one; its neighbours are those left in the table.
    const int now = std::min(recNo, rows - 1);
    // Maps a position after the deletion to the original record number: earlier positions keep
    // theirs, later ones shift by one, so after deleting 3, position 3 is record 4.
    const auto nameAt = [&](int position) { return position < recNo ? position : position + 1; };
    QVERIFY(isAt(now, nameAt(now)));
    // Prior checks the record before the cursor, skipped on position 1, where Prior cannot move.
    if (now > 1) {
        m_table->Prior();
        QVERIFY(isAt(now - 1, nameAt(now - 1)));
        m_table->Next();
    }
    // Next from the last position stays there, hence the min in the expected position.
    m_table->Next();
    QVERIFY(isAt(std::min(now + 1, rows - 1), nameAt(std::min(now + 1, rows - 1))));
}

void TestDataSetDeleting::shouldDeleteManyRecordsAtOnce_data()
{
    QTest::addColumn<int>("current");

    QTest::newRow("current record kept") << 150;
    QTest::newRow("current record deleted") << 8;
    QTest::newRow("current record deleted with those after it") << kLargeTable;
}

void TestDataSetDeleting::shouldDeleteManyRecordsAtOnce()
{
    QFETCH(int, current);

    QVERIFY(openTable(numberedTable(kLargeTable)));
    QList<int> deleted;
    // Every seventh record from 1 to 995 gives 143 records; with the four below, 147 deletions
    // spread over the whole table.
    for (int recNo = 1; recNo <= 1000; recNo += 7)
        deleted.append(recNo);
    deleted += QList<int>{5000, 12000, kLargeTable - 1, kLargeTable};
    QList<TBookmark> bookmarks;
    for (int recNo : deleted)
        bookmarks.append(bookmarkAt(recNo));
    // A bookmark given twice, and a null one, change nothing.
    bookmarks.append(bookmarks.front());
    bookmarks.append(TBookmark{});

    m_table->SetRecNo(current);
    m_table->DeleteRecords(bookmarks);

    DatabaseMaker& database = *m_maker;
    // deleted.size() counts each record once, so this count also shows the repeated and null
    // bookmarks removed nothing extra.
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")),
             kLargeTable - deleted.size());
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main WHERE field2 IN (%1)")
                                 .arg(sqlList(deleted, 10))),
             0);
    QCOMPARE(m_table->RecordCount(), kLargeTable - deleted.size());

    // The cursor stays on its record, or goes to the next one left, or to the new last.
    int expected = current;
    // Walks forward to the first kept record: for 8, which is deleted, that is 9; the bound stops
    // the walk at the last record.
    while (deleted.contains(expected) && expected < kLargeTable)
        ++expected;
    // Only a walk that ends on a deleted last record goes back: for kLargeTable, the last two
    // records are deleted, giving kLargeTable - 2.
    while (deleted.contains(expected))
        --expected;
    // The expected RecNo is the record number less the deletions before it: for 9, records 1 and 8
    // are gone, giving 7; for 150, the 22 deletions from 1 to 148 give 128.
    const qint64 before =
        std::count_if(deleted.begin(), deleted.end(), [&](int recNo) { return recNo < expected; });
    QVERIFY(isAt(expected - before, expected));
}

void TestDataSetDeleting::shouldDeleteAllOrNothing_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("deleted");
    QTest::addColumn<int>("protectedRecord");

    QTest::newRow("refused in the middle") << 10 << 3 << QList<int>{2, 4, 5, 6, 8} << 5;
    QTest::newRow("refused first") << 10 << 9 << QList<int>{1, 2, 3} << 1;
    QTest::newRow("refused last") << 10 << 1 << QList<int>{4, 7, 10} << 10;
    QTest::newRow("current record among them") << 10 << 4 << QList<int>{3, 4, 5} << 5;
    QTest::newRow("large table") << kLargeTable << 19000 << QList<int>{10, 9000, 15000, 19999}
                                 << 15000;
}

void TestDataSetDeleting::shouldDeleteAllOrNothing()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(QList<int>, deleted);
    QFETCH(int, protectedRecord);

    // The added SQL protects the record whose field2 is ten times protectedRecord, so any deletion
    // that includes it must fail.
    QVERIFY(openTable(numberedTable(rows) + m_maker->protectRecordSql(protectedRecord * 10)));
    QList<TBookmark> bookmarks;
    for (int recNo : deleted)
        bookmarks.append(bookmarkAt(recNo));
    m_table->SetRecNo(current);

    // The message must mention protection, so the test only passes when the deletion failed for
    // that reason.
    const QString message = databaseError([&] { m_table->DeleteRecords(bookmarks); });
    QVERIFY2(message.contains(QLatin1String("protected")), qPrintable(message));

    DatabaseMaker& database = *m_maker;
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), rows);
    // Every record asked for is still in the database, including those listed before the protected
    // one, so nothing was deleted in part.
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main WHERE field2 IN (%1)")
                                 .arg(sqlList(deleted, 10))),
             deleted.size());
    QCOMPARE(m_table->RecordCount(), rows);
    QVERIFY(isAt(current, current));
    // A refused deletion leaves every bookmark valid.
    for (const TBookmark& bookmark : bookmarks)
        QVERIFY(m_table->BookmarkValid(bookmark));
    // The neighbours keep their original numbers, so the table's view shows no gap after the
    // refused attempt.
    if (current > 1) {
        m_table->Prior();
        QVERIFY(isAt(current - 1, current - 1));
        m_table->Next();
    }
    if (current < rows) {
        m_table->Next();
        QVERIFY(isAt(current + 1, current + 1));
    }

    // Without the protected record the same deletion goes through.
    const int at = deleted.indexOf(protectedRecord);
    bookmarks.removeAt(at);
    m_table->DeleteRecords(bookmarks);
    // Without the protected record, the rest of the same deletion goes through, in the database
    // and in the table's count.
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), rows - bookmarks.size());
    QCOMPARE(m_table->RecordCount(), rows - bookmarks.size());
}

QTEST_GUILESS_MAIN(TestDataSetDeleting)

#include "tst_datasetdeleting.moc"
