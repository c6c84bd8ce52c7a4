#include "TADOConnection.h"
#include "TADOTable.h"
#include "TGridRows.h"
#include "sqlitemaker.h"
#include "testdatabase.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Vesk;

namespace {

// Larger than the dataset's cache by far, so that a row far away is not read by chance.
constexpr int kLargeTable = 20000;

// The data tests' numbered table main (see SqliteMaker): record n holds field1 "r" and n in
// five digits, field2 n * 10, and rowid 3 * n + 4, so that neither a key nor a position can be
// taken for a record number by mistake.
QString numberedTable(int rows)
{
    return SqliteMaker().numberedTableSql(rows);
}

qint64 keyOf(qint64 recNo)
{
    return 3 * recNo + 4;
}

} // namespace

// What a grid asks of its rows, with the dataset browsing, editing or inserting: rows are
// counted as the grid shows them, an inserted record in a row of its own.
class TestGridRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldFetchTheRowsThatAreShown_data();
    void shouldFetchTheRowsThatAreShown();
    void shouldTellTheRecordOfEachRow_data();
    void shouldTellTheRecordOfEachRow();
    void shouldFindTheRowOfAKeyKnownWithoutWaiting_data();
    void shouldFindTheRowOfAKeyKnownWithoutWaiting();
    void shouldFindAFarKeyOnceTheIndexHasIt();
    void shouldReadRowsAsTextsForLongWork_data();
    void shouldReadRowsAsTextsForLongWork();

private:
    bool openTable(int rows);
    // Steps: "" browses on the first record, "I n" inserts before record n, "E n" edits record
    // n, "A" appends.
    void prepare(const QString& steps);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

void TestGridRows::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("data.db"));
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=Share Deny None")
            .arg(m_path));
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
}

void TestGridRows::cleanup()
{
    m_table.reset();
    m_connection.reset();
    m_dir.reset();
}

bool TestGridRows::openTable(int rows)
{
    {
        TestDatabase db(m_path);
        if (!db.exec(numberedTable(rows))) {
            qWarning("Cannot write the database: %s", qPrintable(db.error()));
            return false;
        }
    }
    m_table->SetTableName(QStringLiteral("main"));
    const QString message = databaseError([&] { m_table->Open(); });
    if (!message.isNull())
        qWarning("Cannot open main: %s", qPrintable(message));
    return message.isNull();
}

void TestGridRows::prepare(const QString& steps)
{
    const QStringList words = steps.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    if (words.front() == u"A") {
        m_table->Append();
        return;
    }
    m_table->SetRecNo(words.at(1).toLongLong());
    if (words.front() == u"I")
        m_table->Insert();
    else
        m_table->Edit();
}

void TestGridRows::shouldFetchTheRowsThatAreShown_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("fetched");

    // Positions count from 0, record numbers from 1.
    QTest::newRow("more than the table holds") << 10 << "" << 0 << 20 << 10;
    QTest::newRow("up to the end") << 10 << "" << 7 << 5 << 3;
    QTest::newRow("past the end") << 10 << "" << 12 << 5 << 0;
    QTest::newRow("far into a large table") << kLargeTable << "" << 15000 << 30 << 30;
    QTest::newRow("a record edited keeps its row") << 10 << "E 4" << 0 << 20 << 10;
    QTest::newRow("an inserted record takes a row") << 10 << "I 4" << 0 << 20 << 11;
    QTest::newRow("rows from the inserted record on") << 10 << "I 4" << 3 << 20 << 8;
    QTest::newRow("rows below the inserted record") << 10 << "I 4" << 8 << 5 << 3;
    QTest::newRow("rows that end before the inserted record") << 10 << "I 8" << 0 << 5 << 5;
    QTest::newRow("up to an appended record") << 10 << "A" << 5 << 10 << 6;
    QTest::newRow("the appended record alone") << 10 << "A" << 10 << 1 << 1;
}

void TestGridRows::shouldFetchTheRowsThatAreShown()
{
    QFETCH(int, records);
    QFETCH(QString, steps);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, fetched);

    QVERIFY(openTable(records));
    prepare(steps);
    TGridRows rows(m_table.get());
    QCOMPARE(rows.Fetch(first, count), fetched);
    for (int row = first; row < first + count; ++row)
        QVERIFY2(rows.IsAvailable(row) == (row < first + fetched),
                 qPrintable(QString::number(row)));
}

void TestGridRows::shouldTellTheRecordOfEachRow_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("position");
    // The record shown in that row, from 1; 0 for none that is stored.
    QTest::addColumn<int>("recNo");

    QTest::newRow("first row") << "" << 0 << 1;
    QTest::newRow("last row") << "" << 9 << 10;
    QTest::newRow("past the end") << "" << 10 << 0;
    QTest::newRow("before the table") << "" << -1 << 0;
    QTest::newRow("the record edited") << "E 4" << 3 << 4;
    QTest::newRow("above an inserted record") << "I 4" << 2 << 3;
    QTest::newRow("the inserted record") << "I 4" << 3 << 0;
    QTest::newRow("below an inserted record") << "I 4" << 4 << 4;
    QTest::newRow("last row below an inserted record") << "I 4" << 10 << 10;
    QTest::newRow("the appended record") << "A" << 10 << 0;
}

void TestGridRows::shouldTellTheRecordOfEachRow()
{
    QFETCH(QString, steps);
    QFETCH(int, position);
    QFETCH(int, recNo);

    QVERIFY(openTable(10));
    prepare(steps);
    const std::optional<TBookmark> bookmark = TGridRows(m_table.get()).BookmarkAt(position);
    m_table->Cancel();
    if (recNo == 0) {
        QCOMPARE(bookmark, std::nullopt);
        return;
    }
    QVERIFY(bookmark);
    m_table->SetRecNo(recNo);
    // The key and the fingerprint of what the record holds, as the cursor gives them.
    QCOMPARE(*bookmark, m_table->GetBookmark());
    QCOMPARE(bookmark->key, keyOf(recNo));
}

void TestGridRows::shouldFindTheRowOfAKeyKnownWithoutWaiting_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<qint64>("key");
    // -1 for none.
    QTest::addColumn<qint64>("position");

    QTest::newRow("a record read") << "" << keyOf(5) << qint64(4);
    QTest::newRow("the first record") << "" << keyOf(1) << qint64(0);
    QTest::newRow("a key no record has") << "" << keyOf(5) + 1 << qint64(-1);
    QTest::newRow("a key past the last") << "" << keyOf(11) << qint64(-1);
    QTest::newRow("a record edited") << "E 5" << keyOf(5) << qint64(4);
    QTest::newRow("above an inserted record") << "I 4" << keyOf(2) << qint64(1);
    QTest::newRow("the record the insert went before") << "I 4" << keyOf(4) << qint64(4);
    QTest::newRow("below an inserted record") << "I 4" << keyOf(9) << qint64(9);
}

void TestGridRows::shouldFindTheRowOfAKeyKnownWithoutWaiting()
{
    QFETCH(QString, steps);
    QFETCH(qint64, key);
    QFETCH(qint64, position);

    QVERIFY(openTable(10));
    prepare(steps);
    const std::optional<qint64> found = TGridRows(m_table.get()).PositionOf(key);
    QCOMPARE(found.value_or(-1), position);
}

void TestGridRows::shouldFindAFarKeyOnceTheIndexHasIt()
{
    // Far from every record read, the key's row is known once the background index reaches
    // it; asking meanwhile walks nothing and reads nothing.
    constexpr qint64 Far = 15000;
    QVERIFY(openTable(kLargeTable));
    TGridRows rows(m_table.get());
    QVERIFY(!rows.IsAvailable(Far - 1));
    QTRY_COMPARE_WITH_TIMEOUT(rows.PositionOf(keyOf(Far)).value_or(-1), Far - 1, 30000);
    QCOMPARE(rows.BookmarkAt(Far - 1)->key, keyOf(Far));
}

void TestGridRows::shouldReadRowsAsTextsForLongWork_data()
{
    QTest::addColumn<qint64>("fromKey");
    QTest::addColumn<int>("count");
    // The records read, by number.
    QTest::addColumn<QList<int>>("recNos");

    QTest::newRow("from a key") << keyOf(5) << 3 << QList<int>{5, 6, 7};
    QTest::newRow("from between two keys") << keyOf(5) + 1 << 2 << QList<int>{6, 7};
    QTest::newRow("up to the end") << keyOf(9) << 5 << QList<int>{9, 10};
    QTest::newRow("past the end") << keyOf(11) << 5 << QList<int>{};
    QTest::newRow("none asked") << keyOf(1) << 0 << QList<int>{};
}

void TestGridRows::shouldReadRowsAsTextsForLongWork()
{
    QFETCH(qint64, fromKey);
    QFETCH(int, count);
    QFETCH(QList<int>, recNos);

    QVERIFY(openTable(10));
    QList<TGridRow> read;
    TGridRows(m_table.get())
        .RunReadingWork(QStringLiteral("Reading"), [&](const TGridRows::RowReader& reader) {
            QVERIFY(m_table->IsBusy());
            read = reader(fromKey, count);
        });
    QVERIFY(!m_table->IsBusy());
    QCOMPARE(read.size(), recNos.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        const int recNo = recNos.at(i);
        QCOMPARE(read.at(i).key, keyOf(recNo));
        QCOMPARE(read.at(i).texts,
                 QStringList({QStringLiteral("r%1").arg(recNo, 5, 10, QLatin1Char('0')),
                              QString::number(recNo * 10)}));
    }
}

QTEST_GUILESS_MAIN(TestGridRows)

#include "tst_gridrows.moc"
