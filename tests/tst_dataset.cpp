/*
 * Exercises a table dataset against a real database engine chosen at startup. Each case writes
 * tables with SQL through the maker and opens one as a TADOTable. It then checks cursor position,
 * Bof and Eof, field text, bookmarks, deletion and data-link notices, both through the dataset and
 * by querying the database directly. The helpers at the top turn step strings into cursor moves
 * and record what a link is told. initTestCase picks the engine once; before each case, init
 * resets the database and builds a fresh connection and table, and cleanup destroys them
 * afterwards. Most cases are data-driven: a _data function feeds rows to the case of the same
 * name.
 */
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataLink.h"
#include "TDataSource.h"
#include "TGridRows.h"
#include "enginemaker.h"

#include <QTest>
#include <climits>
#include <memory>

using namespace Vesk;

namespace {

// Larger than the dataset's cache by far, so that moving through it reads and drops pages.
constexpr int kLargeTable = 20000;

// Builds the field1 text a numbered record is expected to hold: "r" followed by the number
// zero-padded to five digits, so 7 gives "r00007" and 20000 gives "r20000".
QString recordName(qint64 recNo)
{
    return QStringLiteral("r%1").arg(recNo, 5, 10, QLatin1Char('0'));
}

// Joins record numbers, each multiplied by factor, into a comma list for an SQL IN clause. The
// product is taken in qint64 so large numbers cannot overflow int. For example, {1, 8} with factor
// 10 gives "10,80", which matches the field2 values that isAt expects.
QString sqlList(const QList<int>& recNos, int factor)
{
    QStringList items;
    for (int recNo : recNos)
        items.append(QString::number(qint64(recNo) * factor));
    return items.join(u',');
}

// Moves written as space-separated steps: F First, L Last, N Next, P Prior, +n or -n MoveBy,
// =n SetRecNo, D Delete, C Close, O Open. Returns what the last MoveBy returned.
int apply(TDataSet& dataSet, const QString& steps)
{
    int moved = 0;
    // Empty parts are skipped, so an empty steps string makes no move and returns 0.
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        const QChar kind = step.front();
        // The sign is not cut off for MoveBy: the whole step such as "-3" is parsed, so the count
        // keeps its sign. Only "=" uses the text after the letter.
        const QString argument = step.mid(1);
        if (kind == u'F')
            dataSet.First();
        else if (kind == u'L')
            dataSet.Last();
        else if (kind == u'N')
            dataSet.Next();
        else if (kind == u'P')
            dataSet.Prior();
        else if (kind == u'+' || kind == u'-')
            moved = dataSet.MoveBy(step.toInt());
        else if (kind == u'=')
            dataSet.SetRecNo(argument.toLongLong());
        else if (kind == u'D')
            dataSet.Delete();
        else if (kind == u'C')
            dataSet.Close();
        else if (kind == u'O')
            dataSet.Open();
        else
            qFatal("Unknown step %s", qPrintable(step));
    }
    // Stays 0 unless a MoveBy step ran, so the caller sees only the distance of the last MoveBy.
    return moved;
}

// Writes down what a data link is told, with whether the link was active at the time.
class RecordingLink : public TDataLink
{
public:
    // Filled in call order by the overrides below, and compared whole by the tests after they
    // clear it.
    QStringList events;

protected:
    void ActiveChanged() override
    {
        // Active() is read inside the notice, so the entry shows the state the link is in after
        // the change.
        events.append(Active() ? QStringLiteral("active on") : QStringLiteral("active off"));
    }
    void DataSetChanged() override { events.append(QStringLiteral("changed")); }
    void DataSetScrolled(int distance) override
    {
        // The distance is kept as given, so a test can check both the sign and the size of a
        // scroll.
        events.append(QStringLiteral("scrolled %1").arg(distance));
    }
};

} // namespace

class TestDataSet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldMoveAcrossBothEnds_data();
    void shouldMoveAcrossBothEnds();
    void shouldMoveByASignedCount_data();
    void shouldMoveByASignedCount();
    void shouldReadTheRightRecordInATableLargerThanTheCache_data();
    void shouldReadTheRightRecordInATableLargerThanTheCache();
    void shouldVisitEveryRecordOnceWalkingEitherWay_data();
    void shouldVisitEveryRecordOnceWalkingEitherWay();
    void shouldShowAnEmptyTableAsEmpty();
    void shouldFindFieldsByName_data();
    void shouldFindFieldsByName();
    void shouldShowStoredValuesAsText_data();
    void shouldShowStoredValuesAsText();
    void shouldShowUnreadableValuesWithoutFailing_data();
    void shouldShowUnreadableValuesWithoutFailing();
    void shouldApplyOnGetTextToDisplayTextOnly();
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
    void shouldHandleHostileNames_data();
    void shouldHandleHostileNames();
    void shouldTellDataLinksWhatHappened_data();
    void shouldTellDataLinksWhatHappened();
    void shouldReadAnotherResidentRecordInsideAScope_data();
    void shouldReadAnotherResidentRecordInsideAScope();

private:
    // Writes the database from sql and opens tableName on it.
    bool openTable(const QString& sql, const QString& tableName = QStringLiteral("main"));
    // Text of field1 on the current record, looked up by name on each call.
    QString field1() const { return m_table->FieldByName(QStringLiteral("field1"))->AsString(); }
    // Moves to the record and returns its bookmark.
    TBookmark bookmarkAt(qint64 recNo);
    // Checks the cursor's record number and that the record standing there is record `name`.
    bool isAt(qint64 recNo, qint64 name);

    // The maker decides the SQL for a table "main" whose records the helpers name by number.
    QString numberedTable(int rows) const { return m_maker->numberedTableSql(rows); }

    // Created once in initTestCase and kept across cases; init resets its database before each
    // case.
    std::unique_ptr<DatabaseMaker> m_maker;
    std::unique_ptr<TADOConnection> m_connection;
    // Holds a raw pointer to the connection through SetConnection, so cleanup destroys it first.
    std::unique_ptr<TADOTable> m_table;
};

void TestDataSet::initTestCase()
{
    // The environment variable picks the engine, and the second argument names its database.
    m_maker = makerOfTheEngine("VESK_DATASET_ENGINE", "vesk_dataset");
    QVERIFY(m_maker);
    // A maker that came back with an error message means the engine could not be prepared, and
    // every case would fail.
    QVERIFY2(m_maker->error().isEmpty(), qPrintable(m_maker->error()));
    qInfo("The cases run on %s.", qPrintable(m_maker->engineName()));
}

void TestDataSet::init()
{
    // Each case starts from an emptied database, so tables written by an earlier case cannot
    // change counts or names here.
    QVERIFY2(m_maker->reset(), qPrintable(m_maker->error()));
    m_connection = std::make_unique<TADOConnection>();
    // With no login prompt, opening the table cannot stop to ask for credentials during the test
    // run.
    m_connection->SetLoginPrompt(false);
    m_connection->SetConnectionString(m_maker->connectionString());
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
}

void TestDataSet::cleanup()
{
    // The table goes first because it points at the connection; freeing the connection first would
    // leave that pointer dangling.
    m_table.reset();
    m_connection.reset();
}

bool TestDataSet::openTable(const QString& sql, const QString& tableName)
{
    // All statements are written before the table is opened, so the dataset reads what the SQL
    // left behind.
    if (!m_maker->exec(sql)) {
        qWarning("Cannot write the database: %s", qPrintable(m_maker->error()));
        return false;
    }
    m_table->SetTableName(tableName);
    // databaseError runs the call and captures the message of any database error. A null message
    // is taken as success.
    const QString message = databaseError([&] { m_table->Open(); });
    if (!message.isNull())
        qWarning("Cannot open %s: %s", qPrintable(tableName), qPrintable(message));
    return message.isNull();
}

TBookmark TestDataSet::bookmarkAt(qint64 recNo)
{
    // Moving the cursor is needed because GetBookmark only describes the current record.
    m_table->SetRecNo(recNo);
    return m_table->GetBookmark();
}

// recNo is the cursor's position and name is the number the record was created with. The two
// differ once earlier records are deleted: after deleting records 1 and 2, record 7 stands at
// RecNo 5. field2 must be ten times the name.
bool TestDataSet::isAt(qint64 recNo, qint64 name)
{
    if (m_table->RecNo() == recNo && field1() == recordName(name) &&
        m_table->FieldByName(QStringLiteral("field2"))->Value().toLongLong() == name * 10)
        return true;
    // Logs where the cursor actually stands, so a failing row shows both positions.
    qWarning("At RecNo %lld on %s, expected RecNo %lld on %s", m_table->RecNo(),
             qPrintable(field1()), recNo, qPrintable(recordName(name)));
    return false;
}

void TestDataSet::shouldMoveAcrossBothEnds_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");

    // A table just opened stands on record 1 with Bof set, because nothing has moved it forward
    // yet.
    QTest::newRow("just opened") << 5 << "" << 1 << true << false;
    QTest::newRow("Prior on the first") << 5 << "P" << 1 << true << false;
    QTest::newRow("Next from the first") << 5 << "N" << 2 << false << false;
    QTest::newRow("Next onto the last") << 5 << "N N N N" << 5 << false << false;
    // The fifth Next on five records finds no record after the last one, so it sets Eof and stays
    // on record 5.
    QTest::newRow("Next past the last") << 5 << "N N N N N" << 5 << false << true;
    QTest::newRow("Prior after passing the last") << 5 << "N N N N N P" << 4 << false << false;
    // Two Priors on the first record only set Bof. The Next that follows moves from 1 to 2, not
    // from some position before the start.
    QTest::newRow("Next after passing the first") << 5 << "P P N" << 2 << false << false;
    // Last is expected to set Eof as well as move to record 5.
    QTest::newRow("Last") << 5 << "L" << 5 << false << true;
    QTest::newRow("Prior from Last") << 5 << "L P" << 4 << false << false;
    QTest::newRow("First from Last") << 5 << "L F" << 1 << true << false;
    QTest::newRow("SetRecNo into the middle") << 5 << "L =3" << 3 << false << false;
    QTest::newRow("single record, Next") << 1 << "N" << 1 << false << true;
    // On one record, Next sets Eof; the following Prior clears Eof and sets Bof, still on record
    // 1.
    QTest::newRow("single record, Next then Prior") << 1 << "N P" << 1 << true << false;
    QTest::newRow("single record, Last") << 1 << "L" << 1 << false << true;
}

void TestDataSet::shouldMoveAcrossBothEnds()
{
    QFETCH(int, rows);
    QFETCH(QString, steps);
    QFETCH(int, recNo);
    QFETCH(bool, bof);
    QFETCH(bool, eof);

    QVERIFY(openTable(numberedTable(rows)));
    apply(*m_table, steps);
    QVERIFY(isAt(recNo, recNo));
    QCOMPARE(m_table->Bof(), bof);
    QCOMPARE(m_table->Eof(), eof);
    // The count must not change however the cursor moved.
    QCOMPARE(m_table->RecordCount(), rows);
}

void TestDataSet::shouldMoveByASignedCount_data()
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
    // Worked example: from 8, only 2 steps reach record 10, so MoveBy returns 2 and sets Eof.
    QTest::newRow("forward past the end") << 8 << 5 << 2 << 10 << false << true;
    QTest::newRow("backward past the start") << 3 << -5 << -2 << 1 << true << false;
    // Already on the last record, a forward move travels 0 but still sets Eof.
    QTest::newRow("forward on the last") << 10 << 1 << 0 << 10 << false << true;
    QTest::newRow("backward on the first") << 1 << -1 << 0 << 1 << true << false;
    // From 5 the largest count still moves only 5 steps, to record 10.
    QTest::newRow("by INT_MAX") << 5 << INT_MAX << 5 << 10 << false << true;
    // INT_MIN has no positive counterpart in int, so this row checks that the backward move is
    // clamped without negating it: from 5, 4 steps reach record 1.
    QTest::newRow("by INT_MIN") << 5 << INT_MIN << -4 << 1 << true << false;
}

void TestDataSet::shouldMoveByASignedCount()
{
    QFETCH(int, start);
    QFETCH(int, distance);
    QFETCH(int, moved);
    QFETCH(int, recNo);
    QFETCH(bool, bof);
    QFETCH(bool, eof);

    QVERIFY(openTable(numberedTable(10)));
    m_table->SetRecNo(start);
    QCOMPARE(m_table->MoveBy(distance), moved);
    QVERIFY(isAt(recNo, recNo));
    QCOMPARE(m_table->Bof(), bof);
    QCOMPARE(m_table->Eof(), eof);
}

void TestDataSet::shouldReadTheRightRecordInATableLargerThanTheCache_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("recNo");

    QTest::newRow("Last") << "L" << kLargeTable;
    // 20000 - 10000 = 10000 is the record expected.
    QTest::newRow("Last, then back by 10000") << "L -10000" << kLargeTable - 10000;
    // The backward move is clamped at record 1 rather than going below it.
    QTest::newRow("Last, then back past the start") << "L -30000" << 1;
    // Three strides of 5000 from record 1 reach 1 + 15000 = 15001.
    QTest::newRow("forward in long strides") << "+5000 +5000 +5000" << 15001;
    // 19000 + 5000 is beyond 20000, so the move stops on the last record.
    QTest::newRow("forward past the end") << "=19000 +5000" << kLargeTable;
    QTest::newRow("jump into the middle") << "=12345" << 12345;
    // SetRecNo past the count is expected to clamp to the last record.
    QTest::newRow("jump past the end") << "=25000" << kLargeTable;
    QTest::newRow("jump near the end, then near the start") << "=19990 =3" << 3;
    // 8193 - 129 = 8064.
    QTest::newRow("jump, then back across a page") << "=8193 -129" << 8064;
    QTest::newRow("Last, then step back") << "L P P" << kLargeTable - 2;
    QTest::newRow("jump far, then First") << "=17777 F" << 1;
}

void TestDataSet::shouldReadTheRightRecordInATableLargerThanTheCache()
{
    QFETCH(QString, steps);
    QFETCH(int, recNo);

    QVERIFY(openTable(numberedTable(kLargeTable)));
    QCOMPARE(m_table->RecordCount(), kLargeTable);
    apply(*m_table, steps);
    QVERIFY(isAt(recNo, recNo));
    QCOMPARE(m_table->RecordCount(), kLargeTable);

    // The bookmark is that of the record read, and leads back to it from afar.
    DatabaseMaker& database = *m_maker;
    // The bookmark's key integer is used below as the value of the engine's key column.
    const TBookmark bookmark = m_table->GetBookmark();
    QVERIFY(!bookmark.IsNull());
    // Querying the database by that key must give the same record, so the bookmark cannot point at
    // a neighbour.
    QCOMPARE(database.texts(QStringLiteral("SELECT field1 FROM main WHERE %1 = %2")
                                .arg(database.keyColumn())
                                .arg(bookmark.key->integer())),
             QStringList{recordName(recNo)});
    // Moves to the end farther from the record, so GotoBookmark has to reach the record from a
    // distance rather than from nearby.
    apply(*m_table, recNo > kLargeTable / 2 ? QStringLiteral("F") : QStringLiteral("L"));
    m_table->GotoBookmark(bookmark);
    QVERIFY(isAt(recNo, recNo));
}

void TestDataSet::shouldVisitEveryRecordOnceWalkingEitherWay_data()
{
    QTest::addColumn<bool>("forward");

    QTest::newRow("forward with Next") << true;
    QTest::newRow("backward with Prior") << false;
}

void TestDataSet::shouldVisitEveryRecordOnceWalkingEitherWay()
{
    QFETCH(bool, forward);

    // Over twice the cache, so that the walk both reads and drops pages.
    const int rows = TDataSet::CacheLimit * 2 + TDataSet::PageSize * 3 + 7;
    QVERIFY(openTable(numberedTable(rows)));
    QStringList expected;
    for (int recNo = 1; recNo <= rows; ++recNo)
        expected.append(QString::number(recNo) + u' ' + recordName(recNo));
    if (!forward)
        std::reverse(expected.begin(), expected.end());

    QStringList visited;
    if (forward) {
        // The loop ends when Next sets Eof on the last record. The last record is still added,
        // because the check comes before the next Next.
        for (m_table->First(); !m_table->Eof(); m_table->Next())
            visited.append(QString::number(m_table->RecNo()) + u' ' + field1());
    } else {
        for (m_table->Last(); !m_table->Bof(); m_table->Prior())
            visited.append(QString::number(m_table->RecNo()) + u' ' + field1());
    }
    QCOMPARE(visited, expected);
}

void TestDataSet::shouldShowAnEmptyTableAsEmpty()
{
    QVERIFY(openTable(numberedTable(0)));
    QVERIFY(m_table->Active());
    QCOMPARE(m_table->RecordCount(), 0);
    // Every kind of move, including SetRecNo 1, must leave an empty table empty with both Bof and
    // Eof set and RecNo 0.
    for (const char* steps : {"", "+0", "+3", "-3", "N", "P", "F", "L", "=1"}) {
        QCOMPARE(apply(*m_table, steps), 0);
        QVERIFY2(m_table->IsEmpty(), steps);
        QVERIFY2(m_table->Bof() && m_table->Eof(), steps);
        QCOMPARE(m_table->RecNo(), 0);
    }
    QVERIFY(m_table->GetBookmark().IsNull());
    // The engine may add its own key fields to the two declared ones.
    QCOMPARE(m_table->Fields().size(), 2 + m_maker->keyFieldCount());
    // With no record, a field reads as null and its text as an empty string.
    QVERIFY(m_table->FieldByName(QStringLiteral("field1"))->IsNull());
    QCOMPARE(field1(), QString());

    // Deleting with no current record must raise a database error.
    QVERIFY(!databaseError([&] { m_table->Delete(); }).isNull());
    // Called outside databaseError, so a null bookmark on an empty table is expected to be ignored
    // rather than raise an error.
    m_table->DeleteRecords({TBookmark{}});
    QCOMPARE(m_table->RecordCount(), 0);
}

void TestDataSet::shouldFindFieldsByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");

    QTest::newRow("first field") << "field1" << 0;
    QTest::newRow("second field") << "field2" << 1;
    // Field lookup ignores letter case.
    QTest::newRow("other letter case") << "FIELD2" << 1;
    QTest::newRow("missing field") << "field3" << -1;
    // Names are not trimmed, so a trailing space makes the lookup miss.
    QTest::newRow("field name with a space") << "field1 " << -1;
}

void TestDataSet::shouldFindFieldsByName()
{
    QFETCH(QString, name);
    QFETCH(int, index);

    QVERIFY(openTable(numberedTable(2)));
    TField* const found = m_table->FindField(name);
    if (index < 0) {
        QVERIFY(!found);
        const QString message = databaseError([&] { m_table->FieldByName(name); });
        // The failure message must quote the name that was asked for.
        QVERIFY2(message.contains(u'"' + name + u'"'), qPrintable(message));
        return;
    }
    QVERIFY(found);
    QCOMPARE(found->Index(), index);
    // FindField, Fields() and FieldByName must all return the same TField object.
    QCOMPARE(found, m_table->Fields().at(index));
    QCOMPARE(m_table->FieldByName(name), found);
    QCOMPARE(found->DataSet(), m_table.get());
}

void TestDataSet::shouldShowStoredValuesAsText_data()
{
    QTest::addColumn<QString>("sqlValue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");

    // NULL shows as empty text, and its value has no type.
    QTest::newRow("null") << "NULL"
                          << "" << int(QMetaType::UnknownType);
    QTest::newRow("integer") << "42"
                             << "42" << int(QMetaType::LongLong);
    QTest::newRow("negative integer") << "-7"
                                      << "-7" << int(QMetaType::LongLong);
    // The largest qint64 must come through without losing digits.
    QTest::newRow("largest integer") << "9223372036854775807"
                                     << "9223372036854775807" << int(QMetaType::LongLong);
    // Cast, as a server would take a literal with a fraction for an exact decimal number.
    QTest::newRow("real with a fraction") << "CAST(2.5 AS DOUBLE PRECISION)"
                                          << "2.5" << int(QMetaType::Double);
    // Expected as "0.1", so doubles are written in their shortest round-trip form and not as the
    // full binary expansion.
    QTest::newRow("real binary cannot hold exactly") << "CAST(0.1 AS DOUBLE PRECISION)"
                                                     << "0.1" << int(QMetaType::Double);
    // A whole double is written without a fractional part.
    QTest::newRow("whole real") << "CAST(3.0 AS DOUBLE PRECISION)"
                                << "3" << int(QMetaType::Double);
    QTest::newRow("negative real") << "CAST(-1234.75 AS DOUBLE PRECISION)"
                                   << "-1234.75" << int(QMetaType::Double);
    QTest::newRow("text") << "'abc'"
                          << "abc" << int(QMetaType::QString);
    QTest::newRow("empty text") << "''"
                                << "" << int(QMetaType::QString);
    QTest::newRow("text of digits") << "'007'"
                                    << "007" << int(QMetaType::QString);
    // Quotes are doubled inside the SQL literal; the stored text holds a single quote.
    QTest::newRow("text with quotes and separators")
        << "'it''s; \"quoted\"'"
        << "it's; \"quoted\"" << int(QMetaType::QString);
    QTest::newRow("text beyond ASCII") << QStringLiteral("'Größe ✓ 東京'")
                                       << QStringLiteral("Größe ✓ 東京") << int(QMetaType::QString);
}

void TestDataSet::shouldShowStoredValuesAsText()
{
    QFETCH(QString, sqlValue);
    QFETCH(QString, text);
    QFETCH(int, type);

    QVERIFY(openTable(m_maker->valueTableSql({sqlValue}), QStringLiteral("t")));
    const TField* const field = m_table->FieldByName(QStringLiteral("v"));
    QCOMPARE(field->AsString(), text);
    QCOMPARE(field->DisplayText(), text);
    // Only the NULL row may read as null; an empty string is a value and not null.
    QCOMPARE(field->IsNull(), type == QMetaType::UnknownType);
    // typeId() is compared as an int with the type the row expects for the engine's value.
    QCOMPARE(field->Value().typeId(), type);
}

void TestDataSet::shouldShowUnreadableValuesWithoutFailing_data()
{
    QTest::addColumn<QString>("sqlValue");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("notShown");

    // Only a column that keeps any value holds text that is not UTF-8: a server refuses text
    // that is not in its encoding.
    if (m_maker->keepsAnyValue()) {
        QTest::newRow("text that is not UTF-8") << "CAST(X'FFFE616263C3' AS TEXT)"
                                                << "abc" << QString();
        QTest::newRow("text of a lone continuation byte") << "CAST(X'80' AS TEXT)"
                                                          << "" << QString();
    }
    // An empty kept string is contained in any text. The check that matters for binary data is
    // that its bytes are not shown as the word given in notShown.
    QTest::newRow("binary data") << m_maker->binaryValue(QByteArray("hello\0\xff", 7)) << ""
                                 << "hello";
    // A null notShown skips that check; the non-empty text check still applies to empty binary
    // data.
    QTest::newRow("empty binary data") << m_maker->binaryValue({}) << "" << QString();
}

void TestDataSet::shouldShowUnreadableValuesWithoutFailing()
{
    QFETCH(QString, sqlValue);
    QFETCH(QString, kept);
    QFETCH(QString, notShown);

    // The record after holds nothing, the one value a column of any type can hold beside it.
    QVERIFY(
        openTable(m_maker->valueTableSql({sqlValue, QStringLiteral("NULL")}), QStringLiteral("t")));
    // The same field pointer is used after moving, so the field must follow the cursor.
    const TField* const field = m_table->FieldByName(QStringLiteral("v"));
    QVERIFY(!field->IsNull());
    const QString text = field->AsString();
    // Whatever the bytes are, a non-null value must show some text, so it stays distinct from
    // NULL.
    QVERIFY2(!text.isEmpty(), "a stored value shows as nothing");
    QVERIFY2(text.contains(kept), qPrintable(text));
    if (!notShown.isNull())
        QVERIFY2(!text.contains(notShown), qPrintable(text));
    // Moving to the NULL record must clear what was shown for the unreadable value.
    m_table->Next();
    QVERIFY(field->IsNull());
    QCOMPARE(field->AsString(), QString());
    m_table->Prior();
    // Coming back must give the same text, so the value is turned into text the same way on every
    // read.
    QCOMPARE(field->AsString(), text);
}

void TestDataSet::shouldApplyOnGetTextToDisplayTextOnly()
{
    QVERIFY(openTable(numberedTable(3)));
    TField* const field = m_table->FieldByName(QStringLiteral("field1"));
    TField* const other = m_table->FieldByName(QStringLiteral("field2"));
    QList<TField*> senders;
    // The handler wraps the text with the displayText flag. arg(bool) writes true as 1.
    field->OnGetText = [&](TField* sender, QString& text, bool displayText) {
        senders.append(sender);
        text = QStringLiteral("<%1|%2>").arg(text).arg(displayText);
    };

    m_table->Next();
    // AsString is expected to bypass the handler, and senders confirms that only DisplayText
    // called it.
    QCOMPARE(field->AsString(), recordName(2));
    QCOMPARE(field->DisplayText(), QStringLiteral("<%1|1>").arg(recordName(2)));
    QCOMPARE(senders, QList<TField*>{field});
    // A field with no handler shows the same text in both forms and adds nothing to senders.
    QCOMPARE(other->DisplayText(), other->AsString());
    QCOMPARE(senders.size(), 1);
}

void TestDataSet::shouldFindBookmarkedRecordsAfterOthersAreDeleted_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("bookmarked");
    QTest::addColumn<QList<int>>("deleted");

    QTest::newRow("records before and after deleted") << 10 << 7 << QList<int>{1, 2, 9};
    QTest::newRow("both neighbours deleted") << 10 << 5 << QList<int>{4, 6};
    QList<int> nearStart;
    // Eleven records near the start, 10 to 20, plus one far record.
    for (int recNo = 10; recNo <= 20; ++recNo)
        nearStart.append(recNo);
    nearStart.append(19000);
    QTest::newRow("large table, far record, records near the start deleted")
        << kLargeTable << 18000 << nearStart;
    QTest::newRow("large table, near record, far records deleted")
        << kLargeTable << 30 << QList<int>{5000, 15000, kLargeTable};
}

void TestDataSet::shouldFindBookmarkedRecordsAfterOthersAreDeleted()
{
    QFETCH(int, rows);
    QFETCH(int, bookmarked);
    QFETCH(QList<int>, deleted);

    QVERIFY(openTable(numberedTable(rows)));
    // The bookmark is taken before any deletion, so it must survive the removal of other records.
    const TBookmark bookmark = bookmarkAt(bookmarked);
    QList<TBookmark> gone;
    // All bookmarks are taken before deleting, because the positions shift after a deletion.
    for (int recNo : deleted)
        gone.append(bookmarkAt(recNo));
    m_table->DeleteRecords(gone);
    QCOMPARE(m_table->RecordCount(), rows - deleted.size());

    // Worked example: bookmarked 7 with 1, 2 and 9 deleted gives 2 records before it, so it must
    // be found at RecNo 5.
    const qint64 deletedBefore = std::count_if(deleted.begin(), deleted.end(),
                                               [&](int recNo) { return recNo < bookmarked; });
    // Starts from the end farther from the record, so GotoBookmark cannot rely on a nearby
    // position.
    apply(*m_table, bookmarked > rows / 2 ? QStringLiteral("F") : QStringLiteral("L"));
    QVERIFY(m_table->BookmarkValid(bookmark));
    m_table->GotoBookmark(bookmark);
    QVERIFY(isAt(bookmarked - deletedBefore, bookmarked));

    for (const TBookmark& other : gone) {
        QVERIFY(!m_table->BookmarkValid(other));
        // Going to a deleted record's bookmark must raise an error and leave the cursor where it
        // was.
        QVERIFY(!databaseError([&] { m_table->GotoBookmark(other); }).isNull());
        QVERIFY(isAt(bookmarked - deletedBefore, bookmarked));
    }

    // The cursor stands on the bookmarked record, so this deletes it and its bookmark must become
    // invalid.
    m_table->Delete();
    QVERIFY(!m_table->BookmarkValid(bookmark));
    QVERIFY(!m_table->BookmarkValid(TBookmark{}));
}

void TestDataSet::shouldOrderBookmarks_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("order");

    // Record numbers on a table of five; 0 stands for the null bookmark.
    QTest::newRow("earlier record first") << 2 << 4 << -1;
    QTest::newRow("later record first") << 4 << 2 << 1;
    QTest::newRow("same record") << 3 << 3 << 0;
    QTest::newRow("null before a record") << 0 << 1 << -1;
    QTest::newRow("record after null") << 1 << 0 << 1;
    QTest::newRow("both null") << 0 << 0 << 0;
}

void TestDataSet::shouldOrderBookmarks()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, order);

    QVERIFY(openTable(numberedTable(5)));
    // 0 stands for the null bookmark, as the data says.
    const TBookmark a = first ? bookmarkAt(first) : TBookmark{};
    // Taken after moving elsewhere, a bookmark of the same record is the same bookmark.
    m_table->Last();
    const TBookmark b = second ? bookmarkAt(second) : TBookmark{};
    const int result = m_table->CompareBookmarks(a, b);
    // Reduces the result to -1, 0 or 1, since only the sign of the comparison is checked.
    QCOMPARE((result > 0) - (result < 0), order);
}

void TestDataSet::shouldDeleteTheCurrentRecord_data()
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

void TestDataSet::shouldDeleteTheCurrentRecord()
{
    QFETCH(int, rows);
    QFETCH(int, recNo);

    QVERIFY(openTable(numberedTable(rows)));
    m_table->SetRecNo(recNo);
    m_table->Delete();

    DatabaseMaker& database = *m_maker;
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), rows - 1);
    QCOMPARE(database.number(
                 QStringLiteral("SELECT count(*) FROM main WHERE field2 = %1").arg(recNo * 10)),
             0);
    QCOMPARE(m_table->RecordCount(), rows - 1);
    if (rows == 1) {
        QVERIFY(m_table->IsEmpty());
        QVERIFY(m_table->Bof() && m_table->Eof());
        return;
    }

    // On the next record, or on the new last one; its neighbours are those left in the table.
    const int now = std::min(recNo, rows - 1);
    // Maps a position after the deletion to the original record number: positions before recNo
    // keep their number and later ones move up by one. With 5 rows and 3 deleted, position 3 holds
    // record 4.
    const auto nameAt = [&](int position) { return position < recNo ? position : position + 1; };
    QVERIFY(isAt(now, nameAt(now)));
    if (now > 1) {
        m_table->Prior();
        QVERIFY(isAt(now - 1, nameAt(now - 1)));
        m_table->Next();
    }
    m_table->Next();
    // On the new last record, Next stays put with Eof set, so the expected position is clamped to
    // rows - 1.
    QVERIFY(isAt(std::min(now + 1, rows - 1), nameAt(std::min(now + 1, rows - 1))));
}

void TestDataSet::shouldDeleteManyRecordsAtOnce_data()
{
    QTest::addColumn<int>("current");

    QTest::newRow("current record kept") << 150;
    QTest::newRow("current record deleted") << 8;
    QTest::newRow("current record deleted with those after it") << kLargeTable;
}

void TestDataSet::shouldDeleteManyRecordsAtOnce()
{
    QFETCH(int, current);

    QVERIFY(openTable(numberedTable(kLargeTable)));
    QList<int> deleted;
    // Takes every seventh record from 1 to 995, 143 in all; the four added below make 147.
    for (int recNo = 1; recNo <= 1000; recNo += 7)
        deleted.append(recNo);
    deleted += QList<int>{5000, 12000, kLargeTable - 1, kLargeTable};
    QList<TBookmark> bookmarks;
    for (int recNo : deleted)
        bookmarks.append(bookmarkAt(recNo));
    // A bookmark given twice, and a null one, change nothing.
    bookmarks.append(bookmarks.front());
    // The count checks below use deleted.size(), so the duplicate must not be counted twice and
    // the null bookmark must not delete anything.
    bookmarks.append(TBookmark{});

    m_table->SetRecNo(current);
    m_table->DeleteRecords(bookmarks);

    DatabaseMaker& database = *m_maker;
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")),
             kLargeTable - deleted.size());
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main WHERE field2 IN (%1)")
                                 .arg(sqlList(deleted, 10))),
             0);
    QCOMPARE(m_table->RecordCount(), kLargeTable - deleted.size());

    // The cursor stays on its record, or goes to the next one left, or to the new last.
    int expected = current;
    // Walks forward to the next record that was kept. The bound stops at the table's end, where
    // the second loop walks back to the new last record.
    while (deleted.contains(expected) && expected < kLargeTable)
        ++expected;
    while (deleted.contains(expected))
        --expected;
    // Worked example: current 20000 is deleted, as is 19999, so expected becomes 19998. The 145
    // deleted records below it give RecNo 19853.
    const qint64 before =
        std::count_if(deleted.begin(), deleted.end(), [&](int recNo) { return recNo < expected; });
    QVERIFY(isAt(expected - before, expected));
}

void TestDataSet::shouldDeleteAllOrNothing_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("deleted");
    QTest::addColumn<int>("protectedRecord");

    QTest::newRow("refused in the middle") << 10 << 3 << QList<int>{2, 4, 5, 6, 8} << 5;
    QTest::newRow("refused first") << 10 << 9 << QList<int>{1, 2, 3} << 1;
    QTest::newRow("refused last") << 10 << 1 << QList<int>{4, 7, 10} << 10;
    QTest::newRow("current record among them") << 10 << 4 << QList<int>{3, 4, 5} << 5;
    // 19999 is in the list, so the refusal here involves records far apart in the table.
    QTest::newRow("large table") << kLargeTable << 19000 << QList<int>{10, 9000, 15000, 19999}
                                 << 15000;
}

void TestDataSet::shouldDeleteAllOrNothing()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(QList<int>, deleted);
    QFETCH(int, protectedRecord);

    // Adds the maker's protection on the record whose field2 is protectedRecord times ten.
    // Deleting that record is expected to fail with a message containing "protected".
    QVERIFY(openTable(numberedTable(rows) + m_maker->protectRecordSql(protectedRecord * 10)));
    QList<TBookmark> bookmarks;
    for (int recNo : deleted)
        bookmarks.append(bookmarkAt(recNo));
    m_table->SetRecNo(current);

    const QString message = databaseError([&] { m_table->DeleteRecords(bookmarks); });
    QVERIFY2(message.contains(QLatin1String("protected")), qPrintable(message));

    DatabaseMaker& database = *m_maker;
    // The database must still hold every record: the refusal of one record undoes the deletion of
    // the others.
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), rows);
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main WHERE field2 IN (%1)")
                                 .arg(sqlList(deleted, 10))),
             deleted.size());
    QCOMPARE(m_table->RecordCount(), rows);
    QVERIFY(isAt(current, current));
    // No bookmark may be dropped, since none of the records went away.
    for (const TBookmark& bookmark : bookmarks)
        QVERIFY(m_table->BookmarkValid(bookmark));
    // The neighbours are checked too, so that a partly applied deletion in the cache would be
    // caught.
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
    // bookmarks now holds one fewer entry than deleted, so the counts expect exactly the
    // unprotected records gone.
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), rows - bookmarks.size());
    QCOMPARE(m_table->RecordCount(), rows - bookmarks.size());
}

void TestDataSet::shouldHandleHostileNames_data()
{
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QString>("fieldName");

    // The names embed SQL aimed at the decoy table x, whose rows are counted at the end.
    QTest::newRow("quotes, semicolons and comments") << "ma\"in; DROP TABLE x; --"
                                                     << "f\"1\"; DELETE FROM x; --";
    QTest::newRow("single quotes") << "it's; DELETE FROM x"
                                   << "o'clock; --";
    QTest::newRow("brackets and backticks") << "[x]`x`"
                                            << "[field1]";
    QTest::newRow("keywords") << "select"
                              << "from";
    QTest::newRow("spaces and letters beyond ASCII")
        << QStringLiteral("Tabelle Größe") << QStringLiteral("Feld ✓");
    // The rowid is then read under another of its names, never from the field. Only a key that
    // is no field of the table can be named by one.
    if (m_maker->keyFieldCount() == 0)
        QTest::newRow("field named rowid") << "numbers"
                                           << "rowid";
}

void TestDataSet::shouldHandleHostileNames()
{
    QFETCH(QString, tableName);
    QFETCH(QString, fieldName);

    // sqlName gives the names as they are written into the maker's SQL.
    const QString table = sqlName(tableName);
    // The field counts down while the records' order counts up.
    const QString field = sqlName(fieldName);
    QVERIFY(
        openTable(m_maker->tableSql(QStringLiteral("x"), QStringLiteral("a INTEGER")) +
                      "INSERT INTO x (a) VALUES (1), (2), (3);" +
                      m_maker->tableSql(QStringLiteral("main"), QStringLiteral("field1 INTEGER")) +
                      "INSERT INTO main (field1) VALUES (1);" +
                      m_maker->tableSql(table, field + " INTEGER, other INTEGER") +
                      QStringLiteral("INSERT INTO %1 (%2, other) VALUES "
                                     "(999, 1), (998, 2), (997, 3), (996, 4), (995, 5);")
                          .arg(table, field),
                  tableName));
    // The engine may add key fields, but the declared field must still come first and keep the
    // name exactly as written.
    QCOMPARE(m_table->Fields().size(), 2 + m_maker->keyFieldCount());
    QCOMPARE(m_table->Fields().at(0)->FieldName(), fieldName);
    TField* const named = m_table->FieldByName(fieldName);
    TField* const other = m_table->FieldByName(QStringLiteral("other"));
    QCOMPARE(m_table->RecordCount(), 5);
    // Reading 999 first shows the records come in their stored order, not sorted by the named
    // field.
    QCOMPARE(named->AsString(), QStringLiteral("999"));
    m_table->Last();
    QCOMPARE(named->AsString(), QStringLiteral("995"));

    m_table->SetRecNo(2);
    m_table->Delete();
    // Deleting RecNo 2 (other 2) leaves the cursor on the next record, other 3.
    QCOMPARE(other->AsString(), QStringLiteral("3"));
    const TBookmark third = m_table->GetBookmark();
    // Both bookmarks are taken before any deletion. After the earlier delete, positions 1 and 3
    // hold other 1 and other 4, so other 3 and other 5 remain.
    m_table->DeleteRecords({bookmarkAt(1), bookmarkAt(3)});
    QCOMPARE(m_table->RecordCount(), 2);
    QVERIFY(m_table->BookmarkValid(third));

    DatabaseMaker& database = *m_maker;
    QCOMPARE(database.texts(QStringLiteral("SELECT other FROM %1 ORDER BY other").arg(table)),
             (QStringList{QStringLiteral("3"), QStringLiteral("5")}));
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM x")), 3);
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), 1);
    // The only tables are x, main and the hostile one, so none was dropped or added by the names.
    QCOMPARE(database.tableCount(), 3);
}

void TestDataSet::shouldTellDataLinksWhatHappened_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("Next") << 10 << 5 << "N" << QStringList{"scrolled 1"};
    QTest::newRow("Prior") << 10 << 5 << "P" << QStringList{"scrolled -1"};
    QTest::newRow("MoveBy forward") << 10 << 5 << "+3" << QStringList{"scrolled 3"};
    QTest::newRow("MoveBy backward") << 10 << 5 << "-2" << QStringList{"scrolled -2"};
    // The scroll reports the distance actually moved: from 5 to 10 is 5, not 100.
    QTest::newRow("MoveBy past the end") << 10 << 5 << "+100" << QStringList{"scrolled 5"};
    QTest::newRow("MoveBy past the start") << 10 << 5 << "-100" << QStringList{"scrolled -4"};
    // A move that goes nowhere sends no notice at all.
    QTest::newRow("MoveBy zero") << 10 << 5 << "+0" << QStringList{};
    QTest::newRow("Next on the last record") << 10 << 10 << "N" << QStringList{};
    QTest::newRow("Prior on the first record") << 10 << 1 << "P" << QStringList{};
    QTest::newRow("First") << 10 << 5 << "F" << QStringList{"scrolled -4"};
    QTest::newRow("Last") << 10 << 5 << "L" << QStringList{"scrolled 5"};
    QTest::newRow("Last on the last record") << 10 << 10 << "L" << QStringList{};
    QTest::newRow("SetRecNo") << 10 << 5 << "=8" << QStringList{"scrolled 3"};
    QTest::newRow("SetRecNo to the current record") << 10 << 5 << "=5" << QStringList{};
    // The distance is not capped: from 1 to the last record is one scroll of 19999.
    QTest::newRow("Last of a large table")
        << kLargeTable << 1 << "L"
        << QStringList{QStringLiteral("scrolled %1").arg(kLargeTable - 1)};
    // Deleting reports a change of data, not a scroll, even though the cursor may move.
    QTest::newRow("Delete") << 10 << 5 << "D" << QStringList{"changed"};
    QTest::newRow("Delete the last record") << 10 << 10 << "D" << QStringList{"changed"};
    QTest::newRow("Close") << 10 << 5 << "C" << QStringList{"active off"};
    // Closing and reopening each report the link's state as it is after the change.
    QTest::newRow("Close and open") << 10 << 5 << "C O" << QStringList{"active off", "active on"};
}

void TestDataSet::shouldTellDataLinksWhatHappened()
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
    // Attaching the link to an open dataset reports it active; the events are cleared next so the
    // steps are judged alone.
    QCOMPARE(link.events, QStringList{"active on"});
    QCOMPARE(link.DataSet(), m_table.get());

    link.events.clear();
    apply(*m_table, steps);
    QCOMPARE(link.events, events);
}

void TestDataSet::shouldReadAnotherResidentRecordInsideAScope_data()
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
    // Fetches positions 15000 to 15019, so position 15010 is record 15011 even though the cursor
    // is on record 1.
    QTest::newRow("far record of a large table")
        << kLargeTable << 1 << 15000 << 20 << 15010 << true << 15011;
    // Only positions 0 to 9 are fetched, so position 15000 is not available and the scope keeps
    // showing the current record.
    QTest::newRow("record not resident: the current one stays")
        << kLargeTable << 1 << 0 << 10 << 15000 << false << 1;
}

void TestDataSet::shouldReadAnotherResidentRecordInsideAScope()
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
    // Fetch is expected to return how many rows it made available, here all that were asked for.
    QCOMPARE(gridRows.Fetch(residentFirst, residentCount), residentCount);
    QCOMPARE(gridRows.IsAvailable(position), resident);
    {
        // Within the scope, fields read the record at position while RecNo still reports the
        // cursor's record.
        TDataSet::ActiveRecordScope scope(m_table.get(), position);
        QVERIFY(isAt(current, shown));
        {
            // A nested scope shows its own record and gives back the outer scope's record when it
            // closes.
            TDataSet::ActiveRecordScope inner(m_table.get(), residentFirst);
            QVERIFY(isAt(current, residentFirst + 1));
        }
        QVERIFY(isAt(current, shown));
    }
    // Leaving the scopes restores the cursor's own record.
    QVERIFY(isAt(current, current));
    // Reading through scopes is not a move, so the link must be told nothing.
    QCOMPARE(link.events, QStringList{});
}

// Runs the cases without a GUI application.
QTEST_GUILESS_MAIN(TestDataSet)

#include "tst_dataset.moc"
