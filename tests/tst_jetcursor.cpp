/*
 * Checks how records of Access tables are reached, at two levels. At the engine level, the
 * forward, backward, by-key and counting calls and the background scanner run on the 512-record
 * Jet 3 table. Calls are written as short strings, and results are turned back into positions
 * through the table's own key list. At the dataset level, TADOTable moves, bookmarks and full
 * record-by-record reads run over several Jet and ACE files, and the demo's city file is checked
 * against demo/database.sql. Each test first copies its fixture to database.mdb.
 */
#include "JetEngine.h"
#include "jetfixture.h"
#include "testdatabase.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>

// Moving through an Access table: the engine's calls that fetch and count by key, the
// dataset's moves and bookmarks, and whole tables read record by record in the file's order.
class TestJetCursor : public QObject, private JetFixture
{
    Q_OBJECT

private slots:
    // enter and leave bracket every test function and every data row, so each one starts from a
    // fresh copy of its fixture.
    void init() { enter(); }
    void cleanup() { leave(); }

    void shouldFollowTheCursorContractOfTheEngines_data();
    void shouldFollowTheCursorContractOfTheEngines();
    void shouldMoveAndFindBookmarksInAJetTable();
    void shouldReadEveryRecordOfTheMainTables_data();
    void shouldReadEveryRecordOfTheMainTables();
    void shouldShowTheDemoCitiesFromARealAccessFile();
};

void TestJetCursor::shouldFollowTheCursorContractOfTheEngines_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QList<qint64>>("positions");

    // On the Jet 3 table of 512 records. Keys say where a record lies in the file, so the calls
    // name them by position: "200" is the key of the record at position 200, "0-7" a key 7
    // below the first, "511+1" one above the last. The results are positions too.
    QTest::newRow("forward from the start") << QStringLiteral("F - 0 3") << QList<qint64>{0, 1, 2};
    QTest::newRow("forward from a key, inclusive")
        << QStringLiteral("F 200 0 2") << QList<qint64>{200, 201};
    QTest::newRow("forward from a key, skipping")
        << QStringLiteral("F 200 5 2") << QList<qint64>{205, 206};
    QTest::newRow("forward from between two keys")
        << QStringLiteral("F 112+1 0 1") << QList<qint64>{113};
    // Asking for 10 records from position 509 yields only 509, 510 and 511, because 511 is the
    // last position.
    QTest::newRow("forward into the end")
        << QStringLiteral("F 509 0 10") << QList<qint64>{509, 510, 511};
    QTest::newRow("forward from before the first key")
        << QStringLiteral("F 0-7 0 2") << QList<qint64>{0, 1};
    // The skip puts the start at 400 + 200 = 600, past position 511, so nothing comes back.
    QTest::newRow("forward past the end") << QStringLiteral("F 400 200 5") << QList<qint64>{};
    QTest::newRow("backward from the end, descending")
        << QStringLiteral("B - 0 3") << QList<qint64>{511, 510, 509};
    // Backward from the end, skipping 500 starts at 511 - 500 = 11, then goes to 10 and 9.
    QTest::newRow("backward from the end, skipping")
        << QStringLiteral("B - 500 3") << QList<qint64>{11, 10, 9};
    // From position 10 inclusive, skipping 3 gives 7, then 6 and 5.
    QTest::newRow("backward from a key, skipping")
        << QStringLiteral("B 10 3 3") << QList<qint64>{7, 6, 5};
    QTest::newRow("backward from between two keys")
        << QStringLiteral("B 113-1 0 1") << QList<qint64>{112};
    QTest::newRow("backward into the start")
        << QStringLiteral("B 2 0 10") << QList<qint64>{2, 1, 0};
    // A start far above the last key begins at the last record.
    QTest::newRow("backward from past the last key")
        << QStringLiteral("B 511+9000 0 2") << QList<qint64>{511, 510};
    // Nothing lies at or before a key below the first, so the result is empty.
    QTest::newRow("backward from before the first key")
        << QStringLiteral("B 0-1 0 2") << QList<qint64>{};
    QTest::newRow("one key") << QStringLiteral("K 300 - -") << QList<qint64>{300};
    // fetchKey matches exact keys only, so a key between two stored keys finds nothing.
    QTest::newRow("a key between two") << QStringLiteral("K 112+1 - -") << QList<qint64>{};
    QTest::newRow("a key past the end") << QStringLiteral("K 511+1 - -") << QList<qint64>{};
    // countKeys gives a number, not positions.
    QTest::newRow("count of a range") << QStringLiteral("C 100 250 -") << QList<qint64>{150};
    QTest::newRow("count up to a key") << QStringLiteral("C - 40 -") << QList<qint64>{40};
    QTest::newRow("count over the end") << QStringLiteral("C 500 511+9000 -") << QList<qint64>{12};
}

// Decodes the row's call string and runs it against Table1, then maps each returned key back to
// its position for comparison.
void TestJetCursor::shouldFollowTheCursorContractOfTheEngines()
{
    // A call written as "<kind> <fromKey or -> <skip or toKey> <count>": F fetchForward,
    // B fetchBackward, K fetchKey, C countKeys (whose result is the one number in `positions`).
    QFETCH(QString, call);
    QFETCH(QList<qint64>, positions);

    QVERIFY(copyFixture(kJet3));
    const std::unique_ptr<DataEngine> engine =
        openDatabaseFile(path(QStringLiteral("database.mdb")), EngineAccess::ReadWrite);
    const std::unique_ptr<EngineTable> table = engine->openTable(QStringLiteral("Table1"));
    // Every key, in table order: they ascend.
    QList<qint64> keys;
    // A count of 1000 exceeds the 512 records, so this reads the whole table. Ascending, distinct
    // keys let indexOf turn any key into one position.
    for (const EngineRecord& record : table->fetchForward(std::nullopt, 0, 1000))
        keys.append(record.key.integer());
    QCOMPARE(keys.size(), 512);
    QVERIFY(std::is_sorted(keys.begin(), keys.end()));
    QCOMPARE(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    const QStringList parts = call.split(u' ');
    // Turns a key token into a key: "-" gives no key, "200" gives keys[200], and "0-7" gives
    // keys[0] - 7. With no offset, the empty capture converts to 0.
    const auto key = [&](int i) -> std::optional<qint64> {
        if (parts.at(i) == u'-')
            return std::nullopt;
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(\\d+)([+-]\\d+)?$")).match(parts.at(i));
        return keys.at(match.captured(1).toInt()) + match.captured(2).toLongLong();
    };
    QList<qint64> found;
    QList<EngineRecord> records;
    if (parts.at(0) == u'F')
        records = table->fetchForward(key(1), parts.at(2).toLongLong(), parts.at(3).toInt());
    else if (parts.at(0) == u'B')
        records = table->fetchBackward(key(1), parts.at(2).toLongLong(), parts.at(3).toInt());
    else if (parts.at(0) == u'K')
        records = table->fetchKey(*key(1)) ? QList<EngineRecord>{*table->fetchKey(*key(1))}
                                           : QList<EngineRecord>{};
    else
        found.append(table->countKeys(key(1), *key(2)));
    for (const EngineRecord& record : records) {
        // A returned key that is not among the table's keys becomes -1 here and fails the
        // comparison.
        found.append(keys.indexOf(record.key.integer()));
        QCOMPARE(record.values.size(), 3);
    }
    QCOMPARE(found, positions);

    // The background scanner counts and visits the same keys.
    const std::unique_ptr<EngineTableScanner> scanner = table->openScanner();
    QCOMPARE(scanner->count(), 512);
    QList<std::pair<qint64, qint64>> visited;
    std::atomic<bool> cancel = false;
    // The callback returns true each time and cancel stays false. With a step of 200, it sees
    // positions 0, 200 and 400 of the 512.
    scanner->scanKeys(
        200,
        [&](qint64 position, const EngineKey& visitedKey) {
            visited.append({position, visitedKey.integer()});
            return true;
        },
        cancel);
    QCOMPARE(visited, (QList<std::pair<qint64, qint64>>{
                          {0, keys.at(0)}, {200, keys.at(200)}, {400, keys.at(400)}}));
}

// Moves on Table1 compare record numbers and CD_AGENTE values and check that a bookmark outlives
// later moves.
void TestJetCursor::shouldMoveAndFindBookmarksInAJetTable()
{
    // More records than the dataset reads at once, so that its moves fetch forwards, backwards
    // and from the end. The values are mdb-export's for these record numbers.
    QVERIFY(copyFixture(kJet3));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("Table1"));
    TADOTable& table = opened.table;
    table.Open();
    TField* const agent = table.FieldByName(QStringLiteral("CD_AGENTE"));

    // From record 1, moving by 300 lands on record 301.
    QCOMPARE(table.MoveBy(300), 300);
    QCOMPARE(table.RecNo(), 301);
    QCOMPARE(agent->AsString(), QStringLiteral("3964"));
    const TBookmark bookmark = table.GetBookmark();

    table.Last();
    // The test expects Eof to already be true right after Last, on record 512.
    QVERIFY(table.Eof());
    QCOMPARE(table.RecNo(), 512);
    QCOMPARE(table.FieldByName(QStringLiteral("DC_AGENTE"))->AsString(), QStringLiteral("efg"));
    QCOMPARE(table.MoveBy(-2), -2);
    QCOMPARE(agent->AsString(), QStringLiteral("4813"));
    // From record 510 only 2 moves remain, so the move stops at 512 and returns 2 instead of 1000.
    QCOMPARE(table.MoveBy(1000), 2);

    table.SetRecNo(200);
    QCOMPARE(agent->AsString(), QStringLiteral("2747"));
    // The bookmark taken at record 301 must still be valid after jumps to the end and to record
    // 200.
    QVERIFY(table.BookmarkValid(bookmark));
    table.GotoBookmark(bookmark);
    QCOMPARE(table.RecNo(), 301);
    QCOMPARE(agent->AsString(), QStringLiteral("3964"));
    table.First();
    QVERIFY(table.Bof());
    QCOMPARE(agent->AsString(), QStringLiteral("19"));
    // At the first record no backward move is possible, so the result is 0.
    QCOMPARE(table.MoveBy(-1), 0);
}

// Each row gives a main-table file, its record count, and whether it carries an extra ID column.
void TestJetCursor::shouldReadEveryRecordOfTheMainTables_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<qint64>("recordCount");
    QTest::addColumn<bool>("hasId");

    QTest::newRow("Jet 4, Access 2000")
        << QStringLiteral("main-V2000-100.mdb") << qint64(100) << false;
    QTest::newRow("Jet 4, Access 2003")
        << QStringLiteral("main-V2003-100.mdb") << qint64(100) << false;
    QTest::newRow("Jet 4 without compression")
        << QStringLiteral("main-V2003-100-nocomp.mdb") << qint64(100) << false;
    QTest::newRow("Jet 4 with an AutoNumber key")
        << QStringLiteral("main-V2003-100-id.mdb") << qint64(100) << true;
    QTest::newRow("ACE, Access 2010")
        << QStringLiteral("main-V2010-100.accdb") << qint64(100) << false;
    QTest::newRow("Jet 4, 200,000 records") << kMain200k << qint64(200000) << false;
}

void TestJetCursor::shouldReadEveryRecordOfTheMainTables()
{
    QFETCH(QString, fixture);
    QFETCH(qint64, recordCount);
    QFETCH(bool, hasId);

    QVERIFY(QFile::copy(kMainFixtures + u'/' + fixture, path(QStringLiteral("database.mdb"))));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("main"));
    TADOTable& table = opened.table;
    table.Open();
    const TField* field1 = table.FieldByName(QStringLiteral("field1"));
    const TField* field2 = table.FieldByName(QStringLiteral("field2"));
    // An AutoNumber file has ID besides field1 and field2, hence three fields.
    QCOMPARE(table.Fields().size(), hasId ? 3 : 2);
    qint64 n = 0;
    for (; !table.Eof(); table.Next()) {
        ++n;
        if (hasId)
            QCOMPARE(table.FieldByName(QStringLiteral("ID"))->AsString(), QString::number(n));
        // field1 must be null exactly on every 101st record. The 100-record files have none, and
        // the 200,000-record file has 101, 202, and so on.
        if (field1->AsString() != mainField1(n) || field2->AsString() != mainField2(n) ||
            field1->IsNull() != (n % 101 == 0))
            QFAIL(qPrintable(QStringLiteral("record %1: \"%2\", \"%3\"")
                                 .arg(n)
                                 .arg(field1->AsString(), field2->AsString())));
    }
    QCOMPARE(n, recordCount);
    // RecordCount must agree with the number of records reached by walking to Eof.
    QCOMPARE(table.RecordCount(), recordCount);
}

void TestJetCursor::shouldShowTheDemoCitiesFromARealAccessFile()
{
    // The demo's own sample data, written by a real Access file writer, opened the demo's way;
    // its records are demo/database.sql's, in the file's order.
    QFile sql(QStringLiteral(VESK_SOURCE_DIR "/demo/database.sql"));
    // Expected values come from the SQL file's INSERT lines. field2 is kept as text and may be
    // negative, matching -?\d+.
    QVERIFY(sql.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpression insert(
        QStringLiteral("INSERT INTO main \\(field1, field2\\) VALUES \\('([^']*)', (-?\\d+)\\);"));
    QList<QPair<QString, QString>> expected;
    for (auto match = insert.globalMatch(QString::fromUtf8(sql.readAll())); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        expected.append({found.captured(1), found.captured(2)});
    }
    // A regex that matched no lines would otherwise leave an empty list, and the comparison below
    // would pass trivially.
    QCOMPARE(expected.size(), 52);

    QVERIFY(QFile::copy(kMainFixtures + QStringLiteral("/demo-cities-V2003.mdb"),
                        path(QStringLiteral("database.mdb"))));
    // kDemoString opens the file with the demo's own connection instead of connectionString.
    TableOnFile opened(kDemoString, QStringLiteral("main"));
    TADOTable& table = opened.table;
    table.Open();
    QCOMPARE(table.RecordCount(), expected.size());
    for (const auto& [city, population] : std::as_const(expected)) {
        QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), city);
        QCOMPARE(table.FieldByName(QStringLiteral("field2"))->AsString(), population);
        table.Next();
    }
    // Stepping past the last of the 52 records must reach Eof, so the file has no extra records.
    QVERIFY(table.Eof());
}

QTEST_GUILESS_MAIN(TestJetCursor)

#include "tst_jetcursor.moc"
