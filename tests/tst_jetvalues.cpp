/*
 * Checks that the Jet engine reads real Access files the way their own tools show them: which
 * tables a file lists, each table's record and field counts, every value's type and text, and long
 * or unusual values in full. Each test copies or rewrites a fixture into the directory that
 * JetFixture's enter sets up. It then opens it through a TableOnFile, whose connection and table
 * it reads like any dataset. Values that no fixture holds, such as the extremes of Currency, Large
 * Number and Decimal, come from patching the fixture's bytes. storedInt64 and storedDecimal build
 * the byte image of the value the file holds and of the one to write, and patchDataPage swaps the
 * two before the file is written.
 */
#include "JetEngine.h"
#include "jetfixture.h"
#include "testdatabase.h"

#include <QCryptographicHash>
#include <climits>
#include <limits>

namespace {

// An 8-byte integer as a Jet file stores it: little-endian.
QByteArray storedInt64(qint64 value)
{
    QByteArray bytes(8, '\0');
    // Byte i takes bits 8i to 8i+7, lowest first. For example, 420000 (0x668A0) gives A0 68 06 00
    // 00 00 00 00. The cast to quint64 makes a negative value its two's complement, so the
    // smallest qint64 ends in 80.
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(quint64(value) >> (8 * i) & 0xff);
    return bytes;
}

// A Decimal as a Jet file stores it: a sign byte, then the 128-bit magnitude as four
// little-endian 32-bit words, the most significant first.
QByteArray storedDecimal(bool negative, unsigned __int128 magnitude)
{
    // Only the sign byte carries the sign; the magnitude that follows is the same for 5 and -5, so
    // 17 bytes in all.
    QByteArray bytes(1, negative ? char(0x80) : '\0');
    // Words go from the most significant (bits 96 to 127) down to the least, while the bytes
    // within each word stay little-endian. A magnitude of 1 thus gives the sign, twelve zero
    // bytes, then 01 00 00 00.
    for (int word = 3; word >= 0; --word) {
        // The cast keeps only the low 32 bits of the shifted value, which are the word wanted.
        const auto bits = quint32(magnitude >> (32 * word));
        for (int i = 0; i < 4; ++i)
            bytes.append(char(bits >> (8 * i) & 0xff));
    }
    return bytes;
}

// Replaces `stored` with `patched` where `stored` occurs in `file`, on a data page (type 1):
// false unless it occurs there exactly once, so that the patch hits the value meant.
bool patchDataPage(QByteArray& file, const QByteArray& stored, const QByteArray& patched)
{
    // Matches are assigned to pages by this size, so it must be the file's own page size.
    const qsizetype pageSize = pageSizeOf(file);
    qsizetype found = -1;
    // The search resumes one byte after each hit, so overlapping occurrences are counted too.
    for (qsizetype at = file.indexOf(stored); at >= 0; at = file.indexOf(stored, at + 1)) {
        // Rounding the offset down gives the start of its page; with 4096-byte pages, a hit at
        // 10000 belongs to the page at 8192. The page is skipped unless that first byte marks it
        // as a data page.
        if (file.at(at / pageSize * pageSize) != 0x01)
            continue;
        // A second hit on a data page makes the target ambiguous, so nothing is patched.
        if (found >= 0)
            return false;
        found = at;
    }
    // The sizes are checked only after the search; a different size would shift the rest of the
    // row and the page.
    if (found < 0 || stored.size() != patched.size())
        return false;
    // The replacement has the same length, so every other offset in the file stays where it was.
    file.replace(found, stored.size(), patched);
    return true;
}

} // namespace

// The values of real Access files as their tables show them: the tables and fields a file has,
// each value's type and text as the file holds it, long values and line breaks whole.
class TestJetValues : public QObject, private JetFixture
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after every row of every test, so each row starts from
    // a fresh enter.
    void init() { enter(); }
    void cleanup() { leave(); }

    // Each _data slot fills a table of rows, and QtTest runs the slot of the same name once for
    // each row, with QFETCH reading that row's columns.
    void shouldOpenTheTablesOfRealAccessFiles_data();
    void shouldOpenTheTablesOfRealAccessFiles();
    void shouldListTheTablesAPersonMade_data();
    void shouldListTheTablesAPersonMade();
    void shouldGiveEveryValueItsType_data();
    void shouldGiveEveryValueItsType();
    void shouldShowEachValueAsTheFileHoldsIt_data();
    void shouldShowEachValueAsTheFileHoldsIt();
    void shouldReadLongValuesWhole();
    void shouldKeepLineBreaksInsideAValue();
};

void TestJetValues::shouldOpenTheTablesOfRealAccessFiles_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<qint64>("recordCount");
    QTest::addColumn<int>("fieldCount");
    // The first field names.
    QTest::addColumn<QStringList>("fieldNames");
    // The first and the last record's first field, as text.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");

    // The last record's first field is null in this file, so its text is empty; the Jet 3 null row
    // below checks the same field.
    QTest::newRow("Jet 3, 512 records")
        << kJet3 << QStringLiteral("Table1") << qint64(512) << 3
        << QStringList{QStringLiteral("CD_AGENTE"), QStringLiteral("RS_AGENTE"),
                       QStringLiteral("DC_AGENTE")}
        << QStringLiteral("19") << QString();
    QTest::newRow("Jet 4, 74 fields")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << qint64(1) << 74
        << QStringList{QStringLiteral("PROJ_ID"), QStringLiteral("PROJ_NAME"),
                       QStringLiteral("PROJ_PROP_AUTHOR")}
        << QStringLiteral("1") << QStringLiteral("1");
    QTest::newRow("Jet 4 with nulls")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << qint64(11) << 3
        << QStringList{QStringLiteral("row"), QStringLiteral("data1"), QStringLiteral("data2")}
        << QStringLiteral("row0") << QStringLiteral("row3");
    // first and last are never compared for this row, because the test returns once it finds the
    // table empty.
    QTest::newRow("Jet 4, empty table")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls1_temp") << qint64(0) << 2
        << QStringList{QStringLiteral("row"), QStringLiteral("data")} << QString() << QString();
    QTest::newRow("Jet 4 with a database password")
        << kJet4Password << QStringLiteral("Table1") << qint64(3) << 2
        << QStringList{QStringLiteral("ID"), QStringLiteral("Data")} << QStringLiteral("1")
        << QStringLiteral("3");
    // The name is given in upper case, yet it must open Table1 with the same counts.
    QTest::newRow("name in another case")
        << kJet4Password << QStringLiteral("TABLE1") << qint64(3) << 2
        << QStringList{QStringLiteral("ID"), QStringLiteral("Data")} << QStringLiteral("1")
        << QStringLiteral("3");
}

void TestJetValues::shouldOpenTheTablesOfRealAccessFiles()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(qint64, recordCount);
    QFETCH(int, fieldCount);
    QFETCH(QStringList, fieldNames);
    QFETCH(QString, first);
    QFETCH(QString, last);

    QVERIFY(copyFixture(fixture));
    // The connection string points at the copy in the test directory, never at the fixture itself.
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOConnection& connection = opened.connection;
    TADOTable& table = opened.table;
    table.Open();
    QVERIFY(table.Active());
    // A wrong engine chosen for the file would show here before any value is read.
    QCOMPARE(connection.Engine()->engineName(), QStringLiteral("Microsoft Access (Jet)"));
    QCOMPARE(table.RecordCount(), recordCount);
    QStringList names;
    // Fields come in the table's order, which the name comparison below depends on.
    for (const TField* field : table.Fields())
        names.append(field->FieldName());
    QCOMPARE(names.size(), fieldCount);
    // Only the listed leading names are compared, so the 74-field row checks three names and the
    // full count.
    QCOMPARE(names.mid(0, fieldNames.size()), fieldNames);
    // An empty table has no current record whose field could be read, so the test stops here.
    if (recordCount == 0) {
        QVERIFY(table.IsEmpty());
        return;
    }
    QCOMPARE(table.Fields().front()->AsString(), first);
    // Moving to the last record and reading RecNo confirms that RecordCount agrees with the
    // records actually reached.
    table.Last();
    QCOMPARE(table.RecNo(), recordCount);
    QCOMPARE(table.Fields().front()->AsString(), last);
}

void TestJetValues::shouldListTheTablesAPersonMade_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("tables");

    // What mdb-tables lists for each file: neither system nor hidden tables.
    QTest::newRow("Jet 3") << kJet3 << QStringList{QStringLiteral("Table1")};
    QTest::newRow("Jet 4") << kJet4 << QStringList{QStringLiteral("MSP_PROJECTS")};
    QTest::newRow("Jet 4, six tables")
        << kJet4Nulls
        << QStringList{
               QStringLiteral("TableIgnoreNulls1"), QStringLiteral("TableIgnoreNulls1_temp"),
               QStringLiteral("TableIgnoreNulls2"), QStringLiteral("TableIgnoreNulls2_temp"),
               QStringLiteral("TableUnique1_temp"), QStringLiteral("TableUnique2_temp")};
}

void TestJetValues::shouldListTheTablesAPersonMade()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, tables);

    QVERIFY(copyFixture(fixture));
    // The file is opened through the engine directly, without a dataset on top.
    const std::unique_ptr<DataEngine> engine =
        openDatabaseFile(path(QStringLiteral("database.mdb")), EngineAccess::ReadWrite);
    // tableNames is reached only through JetEngine, so a file opened as some other engine fails
    // here.
    const auto* jet = dynamic_cast<const JetEngine*>(engine.get());
    QVERIFY(jet);
    QStringList names = jet->tableNames();
    // The expected lists are alphabetical, so the engine's own order is not relied on.
    names.sort();
    QCOMPARE(names, tables);
    // The system tables are there all the same, and open like any other.
    const std::unique_ptr<EngineTable> catalog = engine->openTable(QStringLiteral("MSysObjects"));
    QVERIFY(catalog->fieldNames().contains(QStringLiteral("Name")));
    // The catalog is asked for a count with no start key and the largest limit, and its rows must
    // outnumber the tables listed.
    QVERIFY(catalog->countKeys(std::nullopt, LLONG_MAX) > tables.size());
}

void TestJetValues::shouldGiveEveryValueItsType_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("fieldName");
    // The type is kept as an int so that it can be compared with QVariant::typeId.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");

    // The values as mdb-export shows them (dates with -T '%Y-%m-%d %H:%M:%S').
    const auto project = [](const char* name, const char* field, QMetaType::Type type,
                            const QString& text) {
        // Every row made through this lambda reads record 1 of MSP_PROJECTS in the Jet 4 file.
        QTest::newRow(name) << kJet4 << QStringLiteral("MSP_PROJECTS") << 1
                            << QString::fromLatin1(field) << int(type) << text;
    };
    project("Long Integer", "PROJ_ID", QMetaType::LongLong, QStringLiteral("1"));
    // Integer widths are not told apart: this smaller integer still comes back as LongLong.
    project("Integer", "PROJ_OPT_CURRENCY_DIGITS", QMetaType::LongLong, QStringLiteral("2"));
    project("Text", "PROJ_NAME", QMetaType::QString, QStringLiteral("Project1"));
    project("Text beyond ASCII", "PROJ_OPT_CURRENCY_SYMBOL", QMetaType::QString,
            QStringLiteral("\u00a3"));
    project("Text with a backslash", "PROJ_DATA_SOURCE", QMetaType::QString,
            QStringLiteral("Z:\\temp\\Project1.mpd"));
    // Yes/No values read as the integers 1 and 0, not as bool.
    project("Boolean, yes", "PROJ_OPT_CALC_ACT_COSTS", QMetaType::LongLong, QStringLiteral("1"));
    project("Boolean, no", "PROJ_IS_RES_POOL", QMetaType::LongLong, QStringLiteral("0"));
    project("Double", "PROJ_OPT_DEF_OVT_RATE", QMetaType::Double, QStringLiteral("0"));
    // Dates come back as formatted text, not as QDateTime, in the mdb-export form with seconds.
    project("Date and time", "PROJ_LAST_SAVED", QMetaType::QString,
            QStringLiteral("2006-02-03 22:11:00"));
    project("Date and time with seconds", "PROJ_CREATION_DATE_EX", QMetaType::QString,
            QStringLiteral("2006-02-03 22:11:05"));
    // A null comes back as an invalid QVariant whose text is empty, whatever type the column has.
    project("null Date", "PROJ_INFO_STATUS_DATE", QMetaType::UnknownType, QString());
    project("null Memo", "PROJ_PROP_CATEGORY", QMetaType::UnknownType, QString());
    project("null Long Integer", "PROJ_TYPE", QMetaType::UnknownType, QString());
    // Binary data keeps its bytes in the value, while its text is only a placeholder.
    project("OLE", "RESERVED_BINARY_DATA", QMetaType::QByteArray, QStringLiteral("(binary)"));

    QTest::newRow("Jet 3 Long Integer")
        << kJet3 << QStringLiteral("Table1") << 1 << QStringLiteral("CD_AGENTE")
        << int(QMetaType::LongLong) << QStringLiteral("19");
    // Record 512 is the last of the Jet 3 table.
    QTest::newRow("Jet 3 Text") << kJet3 << QStringLiteral("Table1") << 512
                                << QStringLiteral("DC_AGENTE") << int(QMetaType::QString)
                                << QStringLiteral("efg");
    QTest::newRow("Jet 3 null") << kJet3 << QStringLiteral("Table1") << 512
                                << QStringLiteral("CD_AGENTE") << int(QMetaType::UnknownType)
                                << QString();
    QTest::newRow("negative Long Integer")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << 10 << QStringLiteral("data2")
        << int(QMetaType::LongLong) << QStringLiteral("-5453");
    // An empty text value would be a QString; a null here must have no type at all.
    QTest::newRow("null Text, not empty text")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << 2 << QStringLiteral("data1")
        << int(QMetaType::UnknownType) << QString();
}

void TestJetValues::shouldGiveEveryValueItsType()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(int, recNo);
    QFETCH(QString, fieldName);
    QFETCH(int, type);
    QFETCH(QString, text);

    QVERIFY(copyFixture(fixture));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOTable& table = opened.table;
    table.Open();
    // RecNo is read back to make sure the move landed before a field is judged.
    table.SetRecNo(recNo);
    QCOMPARE(table.RecNo(), recNo);
    const TField* field = table.FieldByName(fieldName);
    // The type checked is that of the value's QVariant, not the field's declared type.
    QCOMPARE(field->Value().typeId(), type);
    // IsNull must hold exactly for the rows expecting no type, so it cannot disagree with the
    // value.
    QCOMPARE(field->IsNull(), type == QMetaType::UnknownType);
    QCOMPARE(field->AsString(), text);
}

void TestJetValues::shouldShowEachValueAsTheFileHoldsIt_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    // The record is the one whose keyField shows `key`; the first one when keyField is empty.
    QTest::addColumn<QString>("keyField");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("text");
    // When set, the copy of the file has the stored value's bytes replaced by these.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("patched");

    // The values the projects these files come from state in their own tests (expected.md).
    struct Point
    {
        const char* fixture;
        const char* table;
        const char* keyField;
        const char* key;
        const char* field;
        const char* text;
    };
    static constexpr const char* kVersionHistory =
        "VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880";
    // An empty keyField and key mean the first record of the table.
    const Point points[] = {
        // Calculated columns: each row's stored result, in the type of the result.
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "LastFirst", "Wayne, Bruce"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "LastFirstLen", "12"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "MonthlySalary", "83333.3333"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "IsRich", "1"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "AllNames", "Wayne, Bruce=Wayne, Bruce"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "WeeklySalary", "19230.7692307692"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "SalaryTest", "1000000.0000"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "BoolTest", "1"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "DecimalTest", "50.325000"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "FloatTest", "2583.2092"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "BigNumTest",
         "56505085819.424791296572280180"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "LastFirst", "Simpson, Bart"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "MonthlySalary", "-0.0833"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "IsRich", "0"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "WeeklySalary", "-0.0192307692307692"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "BigNumTest",
         "-0.0784734499180612994241100748"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "3", "MonthlySalary", "0.0000"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "4", "LastFirstLen", "10"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "4", "WeeklySalary", "1.92307692307692"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "4", "BigNumTest",
         "0.0000002787019289824216980830"},
        // Currency with its four decimals, Decimal with its scale's digits, all exact.
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "Salary", "1000000.0000"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "Salary", "-1.0000"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "1", "Popularity", "50.325000"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "2", "Popularity", "-36.222200"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "3", "Popularity", "0.012300"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "4", "Popularity", "102030405060.654321"},
        {"calcFieldTestV2010.accdb", "Table1", "ID", "4", "DecimalTest", "102030405060.654321"},
        {"currency.accdb", "Table", "", "", "Money", "42.0000"},
        {"fixedNumericTestV2000.mdb", "test", "", "", "col1", "some data"},
        {"fixedNumericTestV2000.mdb", "test", "", "", "col2", "1"},
        {"fixedNumericTestV2000.mdb", "test", "", "", "col3", "0"},
        {"fixedNumericTestV2000.mdb", "test", "", "", "col5", "4"},
        {"fixedNumericTestV2000.mdb", "test", "", "", "col6", "-1"},
        // Access 2016's Large Number and Access 2019's Date/Time Extended.
        {"bigint.accdb", "Table", "", "", "Numeric", "42"},
        {"extDateTestV2019.accdb", "Table1", "ID", "1", "DateExt", "2020-06-17"},
        {"extDateTestV2019.accdb", "Table1", "ID", "3", "DateExt", "2021-06-14 12:45:00.0000000"},
        {"extDateTestV2019.accdb", "Table1", "ID", "4", "DateExt", "2021-06-14 01:45:00.0000000"},
        {"extDateTestV2019.accdb", "Table1", "ID", "5", "DateExt", ""},
        {"extDateTestV2019.accdb", "Table1", "ID", "6", "DateExt", "2021-06-14 22:45:12.3456789"},
        {"extDateTestV2019.accdb", "Table1", "ID", "8", "DateExt", "0100-06-14 12:45:00.1234567"},
        {"extDateTestV2019.accdb", "Table1", "ID", "9", "DateExt", "1265-06-14 12:45:00.0000000"},
        {"extDateTestV2019.accdb", "Table1", "ID", "7", "DateNormal", "1765-06-14 12:45:00"},
        {"extDateTestV2019.accdb", "Table1", "ID", "6", "DateNormal", "2021-06-14 22:45:12"},
        // Text beyond the Basic Multilingual Plane, and Jet 3's code page.
        {"testEmoticonsV2010.accdb", "data", "key", "128512", "data", "a\U0001F600a"},
        {"testEmoticonsV2010.accdb", "data", "key", "128591", "data", "a\U0001F64Fa"},
        {"testIndexCodesV1997.mdb", "Table14", "", "", "data", "aa"},
        {"testIndexCodesV1997.mdb", "Table14", "name", "row128", "data", "a\u20aca"},
        {"testIndexCodesV1997.mdb", "Table14", "name", "row233", "data", "a\u00e9a"},
        // Replication IDs in the standard form.
        {"testIndexCodesV1997.mdb", "Table13", "name", "row0", "data",
         "{8E39276A-BCA8-4AC4-891E-49911D8438DD}"},
        {"testIndexCodesV1997.mdb", "Table13", "name", "row1", "data",
         "{BDBB72AF-4C87-4904-9FEA-DF6DC89BF23D}"},
        // Attachments by their file names, multi-value columns by their values, never the id
        // of the hidden rows that hold them.
        {"complexDataTestV2007.accdb", "Table1", "id", "row1", "multi-value-data", ""},
        {"complexDataTestV2007.accdb", "Table1", "id", "row2", "multi-value-data",
         "value1; value4"},
        {"complexDataTestV2007.accdb", "Table1", "id", "row3", "multi-value-data",
         "value1; value2; value3; value4"},
        {"complexDataTestV2007.accdb", "Table1", "id", "row4", "multi-value-data", ""},
        {"complexDataTestV2007.accdb", "Table1", "id", "row1", "attach-data", ""},
        {"complexDataTestV2007.accdb", "Table1", "id", "row2", "attach-data",
         "test_data.txt; test_data2.txt"},
        {"complexDataTestV2007.accdb", "Table1", "id", "row3", "attach-data", ""},
        {"complexDataTestV2007.accdb", "Table1", "id", "row4", "attach-data", "test_data2.txt"},
        {"complexDataTestV2007.accdb", "Table1", "id", "row3", "append-memo-data",
         "row3-memo-again"},
        // The version history of an append-only memo, whose hidden table's name the catalog
        // cuts short: its latest version, as the memo shows it.
        {"complexDataTestV2007.accdb", "Table1", "id", "row1", kVersionHistory, ""},
        {"complexDataTestV2007.accdb", "Table1", "id", "row2", kVersionHistory, "row2-memo"},
        {"complexDataTestV2007.accdb", "Table1", "id", "row3", kVersionHistory, "row3-memo-again"},
        {"complexDataTestV2007.accdb", "Table1", "id", "row4", kVersionHistory, "row4-memo"},
        // A Yes/No column inserted after the row existed reads as No, like any other No.
        {"withinsertedcol.accdb", "Table1", "", "", "col1", "1"},
        {"withinsertedcol.accdb", "Table1", "", "", "col2", "1"},
        {"withinsertedcol.accdb", "Table1", "", "", "col3", "0"},
    };
    // Every row from the table leaves stored and patched empty, so the test reads the file
    // unchanged. An empty key shows in the row name as a bare "=".
    for (const Point& point : points)
        QTest::addRow("%s %s %s=%s %s", point.fixture, point.table, point.keyField, point.key,
                      point.field)
            << QString::fromLatin1(point.fixture) << QString::fromLatin1(point.table)
            << QString::fromLatin1(point.keyField) << QString::fromLatin1(point.key)
            << QString::fromLatin1(point.field) << QString::fromUtf8(point.text) << QByteArray()
            << QByteArray();

    // The extremes of the exact types, written over a value the file holds: a double on the
    // way would round every one of them.
    constexpr qint64 Largest = std::numeric_limits<qint64>::max();
    constexpr qint64 Smallest = std::numeric_limits<qint64>::min();
    // 9999999999999999999 times 10^9 plus 999999999 is 28 nines, too many for 64 bits, so it is
    // built in 128 bits. At the six decimals Popularity shows, that is 22 integer digits and
    // .999999.
    const unsigned __int128 nines28 =
        (unsigned __int128)9999999999999999999ull * 1000000000ull + 999999999ull;
    // The ID=4 Popularity value, 102030405060.654321, is held as this integer with six implied
    // decimals; it is the value to find and overwrite.
    const unsigned __int128 popularity4 = 102030405060654321ull;
    // Currency holds 42.0000 as 420000, four implied decimals. The largest qint64,
    // 9223372036854775807, therefore reads as 922337203685477.5807.
    QTest::newRow("currency.accdb Money, the largest Currency")
        << QStringLiteral("currency.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Money") << QStringLiteral("922337203685477.5807") << storedInt64(420000)
        << storedInt64(Largest);
    QTest::newRow("currency.accdb Money, the smallest Currency")
        << QStringLiteral("currency.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Money") << QStringLiteral("-922337203685477.5808") << storedInt64(420000)
        << storedInt64(Smallest);
    // Large Number holds 42 as a plain 8-byte integer, with no scale.
    QTest::newRow("bigint.accdb Numeric, the largest Large Number")
        << QStringLiteral("bigint.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Numeric") << QStringLiteral("9223372036854775807") << storedInt64(42)
        << storedInt64(Largest);
    QTest::newRow("bigint.accdb Numeric, the smallest Large Number")
        << QStringLiteral("bigint.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Numeric") << QStringLiteral("-9223372036854775808") << storedInt64(42)
        << storedInt64(Smallest);
    // The same magnitude pattern gets its sign flipped on: the row writes the negative 28-digit
    // value over the positive one.
    QTest::newRow("calcFieldTestV2010.accdb Table1 ID=4 Popularity, 28 digits")
        << QStringLiteral("calcFieldTestV2010.accdb") << QStringLiteral("Table1")
        << QStringLiteral("ID") << QStringLiteral("4") << QStringLiteral("Popularity")
        << QStringLiteral("-9999999999999999999999.999999") << storedDecimal(false, popularity4)
        << storedDecimal(true, nines28);
}

void TestJetValues::shouldShowEachValueAsTheFileHoldsIt()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(QString, keyField);
    QFETCH(QString, key);
    QFETCH(QString, fieldName);
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, patched);

    // The bytes are read from the fixture and written as database.mdb only after any patch, so the
    // patch never reaches the fixture.
    QByteArray file = fixtureContent(fixture);
    QVERIFY(!file.isEmpty());
    // A patch that fails, because the value is missing or found more than once, stops the row
    // before the file is opened.
    if (!stored.isEmpty())
        QVERIFY2(patchDataPage(file, stored, patched), "the stored value is not there once");
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOTable& table = opened.table;
    table.Open();
    QVERIFY(!table.IsEmpty());
    // The record is found by walking from the first one and comparing the key field's text. A
    // missing key ends on Eof, which the check below reports.
    if (!keyField.isEmpty()) {
        const TField* keyValue = table.FieldByName(keyField);
        // keyValue is looked up once; the loop relies on it showing the current record after each
        // Next.
        while (!table.Eof() && keyValue->AsString() != key)
            table.Next();
        QVERIFY2(!table.Eof(),
                 qPrintable(QStringLiteral("no record with %1 = %2").arg(keyField, key)));
    }
    // The comparison is on the text, so the scale, the digits and the date format must all match
    // exactly.
    QCOMPARE(table.FieldByName(fieldName)->AsString(), text);
}

void TestJetValues::shouldReadLongValuesWhole()
{
    // The memo and the OLE object span data of their own pages; their size and content are
    // those mdb-export gives (the OLE object exported with -b raw).
    QVERIFY(copyFixture(kJet4));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")),
                       QStringLiteral("MSP_PROJECTS"));
    TADOTable& table = opened.table;
    table.Open();

    const QString memo = table.FieldByName(QStringLiteral("PROJ_PROP_AUTHOR"))->AsString();
    // 348 is a count of characters, not of stored bytes.
    QCOMPARE(memo.size(), 348);
    QVERIFY2(memo.startsWith(QLatin1String("Jon Iles this is a a vawesrasoih")), qPrintable(memo));
    QVERIFY2(memo.endsWith(QLatin1String("lksjadf as")), qPrintable(memo));

    const QByteArray ole =
        table.FieldByName(QStringLiteral("RESERVED_BINARY_DATA"))->Value().toByteArray();
    // The hash checks every one of the 22970 bytes without keeping them in the test.
    QCOMPARE(ole.size(), 22970);
    QCOMPARE(QCryptographicHash::hash(ole, QCryptographicHash::Md5).toHex(),
             QByteArray("c90c305ecaa92bf90c02839a41c77615"));
}

void TestJetValues::shouldKeepLineBreaksInsideAValue()
{
    // The text "Three" of the password file's third record, stored in Jet 4's compressed form,
    // becomes "T\r\nee": a line break inside a value must reach the field as it is.
    QByteArray file = fixtureContent(kJet4Password);
    // The FF FE prefix limits the search to the compressed form of the text.
    const qsizetype at = file.indexOf(QByteArray("\xff\xfeThree"));
    QVERIFY(at > 0);
    // A second occurrence would leave it unclear which one is patched.
    QCOMPARE(file.indexOf(QByteArray("\xff\xfeThree"), at + 1), -1);
    // at and at+1 hold FF FE and at+2 holds 'T'. Bytes at+3 and at+4, "hr", become CR LF, turning
    // "Three" into "T\r\nee" at the same length.
    file.replace(at + 3, 2, QByteArray("\r\n"));
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));

    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("Table1"));
    TADOTable& table = opened.table;
    table.Open();
    // The third record is the last one in this table.
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("Data"))->AsString(), QStringLiteral("T\r\nee"));
}

// No widget is shown, so QtTest runs these tests with a QCoreApplication.
QTEST_GUILESS_MAIN(TestJetValues)

#include "tst_jetvalues.moc"
