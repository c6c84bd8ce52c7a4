#include "JetEngine.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "testdatabase.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

using namespace Vesk;

// The Access files the tests read: real Jet 3 and Jet 4 files from public test suites, kept
// beside the repository (see SOURCES.md there for what each holds).
#ifndef VESK_JET_FIXTURES
#error "VESK_JET_FIXTURES must name the folder of the Access test files"
#endif

namespace {

const QString kFixtures = QStringLiteral(VESK_JET_FIXTURES);
// Files with the demo's table main, whose records follow the rule of mainField1/mainField2.
const QString kMainFixtures = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main");
const QString kMain200k = QStringLiteral("main-V2003-200k.mdb");

// The values of record n (from 1) of the generated main tables (see README.md there).
QString mainField1(qint64 n)
{
    if (n % 101 == 0)
        return QString();
    if (n % 97 == 0)
        return QStringLiteral(
                   "Z\u00fcrich \u2013 \u00c6r\u00f8 \u2013 \u0141\u00f3d\u017a \u2013 "
                   "Krak\u00f3w \u2013 Malm\u00f6 \u2013 Reykjav\u00edk \u2013 \u0160kofja "
                   "Loka \u2013 \u00dast\u00ed nad Labem \u2013 S\u00e3o Paulo \u2013 ") +
               QString::number(n);
    return QStringLiteral("record ") + QString::number(n);
}

QString mainField2(qint64 n)
{
    return n % 103 == 0 ? QString() : QString::number(n * 7 - 3000);
}

// The children of this process, from the kernel's list of each of its threads.
QStringList childProcesses()
{
    QStringList children;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + u'/' + task + QStringLiteral("/children"));
        if (list.open(QIODevice::ReadOnly))
            children += QString::fromLatin1(list.readAll()).split(u' ', Qt::SkipEmptyParts);
    }
    return children;
}

const QString kJet3 = QStringLiteral("compIndexTestV1997.mdb");
const QString kJet4 = QStringLiteral("test2V2003.mdb");
const QString kJet4Nulls = QStringLiteral("testIndexPropertiesV2003.mdb");
const QString kJet4Password = QStringLiteral("V2003_with-password.mdb");

// The connection string the demo program opens its database with.
const QString kDemoString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

QString connectionString(const QString& file)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file;
}

// A table of a database file on a connection of its own, set up but not opened.
struct TableOnFile
{
    TableOnFile(const QString& connectionString, const QString& tableName)
    {
        connection.SetConnectionString(connectionString);
        table.SetConnection(&connection);
        table.SetTableName(tableName);
    }

    TADOConnection connection;
    TADOTable table;
};

QByteArray fixtureContent(const QString& name)
{
    QFile file(kFixtures + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every name in the directory, hidden ones included: a lock file would show here.
QStringList listing(const QString& dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes that look like nothing in particular, the same on every run.

// The page size of the Jet file whose bytes these are, from its format version byte.
qsizetype pageSizeOf(const QByteArray& file)
{
    return file.at(0x14) == 0 ? 2048 : 4096;
}

// Renames a table of a Jet 4 file. The catalog's row holds the name as plain UTF-16; it is
// overwritten with the new name in Jet 4's compressed form (0xFF 0xFE, then one byte a
// character) and padded with zero bytes, which that form reads as switches of its mode: the
// row keeps its length and reads the new name. Only pages of the catalog (data pages of the
// table defined on page 2) are touched, and the old name must be there exactly once.
bool renameJet4Table(QByteArray& file, const QString& from, const QByteArray& to)
{
    const QByteArray old(reinterpret_cast<const char*>(from.utf16()), from.size() * 2);
    const QByteArray renamed = QByteArray("\xff\xfe") + to;
    if (pageSizeOf(file) != 4096 || renamed.size() > old.size())
        return false;
    qsizetype found = -1;
    for (qsizetype page = 0; page + 4096 <= file.size(); page += 4096) {
        if (file.at(page) != 0x01 || file.mid(page + 4, 4) != QByteArray("\x02\0\0\0", 4))
            continue;
        for (qsizetype at = file.indexOf(old, page); at >= 0 && at + old.size() <= page + 4096;
             at = file.indexOf(old, at + 1)) {
            if (found >= 0)
                return false;
            found = at;
        }
    }
    if (found < 0)
        return false;
    file.replace(found, old.size(), renamed + QByteArray(old.size() - renamed.size(), '\0'));
    return true;
}

// An 8-byte integer as a Jet file stores it: little-endian.
QByteArray storedInt64(qint64 value)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(quint64(value) >> (8 * i) & 0xff);
    return bytes;
}

// A Decimal as a Jet file stores it: a sign byte, then the 128-bit magnitude as four
// little-endian 32-bit words, the most significant first.
QByteArray storedDecimal(bool negative, unsigned __int128 magnitude)
{
    QByteArray bytes(1, negative ? char(0x80) : '\0');
    for (int word = 3; word >= 0; --word) {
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
    const qsizetype pageSize = pageSizeOf(file);
    qsizetype found = -1;
    for (qsizetype at = file.indexOf(stored); at >= 0; at = file.indexOf(stored, at + 1)) {
        if (file.at(at / pageSize * pageSize) != 0x01)
            continue;
        if (found >= 0)
            return false;
        found = at;
    }
    if (found < 0 || stored.size() != patched.size())
        return false;
    file.replace(found, stored.size(), patched);
    return true;
}

enum class Damage
{
    None,
    CutToHalf,
    CutToHalfItsPages,
    CutToOnePage,
    ZeroedAfterHeader,
    NoiseAfterHeader,
    VersionByte,
    CatalogMapPastEnd,
};

// The bytes of `file` damaged as `damage` says; `value` is the version byte to write.
QByteArray damaged(QByteArray file, Damage damage, int value)
{
    const qsizetype pageSize = pageSizeOf(file);
    switch (damage) {
    case Damage::None:
        break;
    case Damage::CutToHalf:
        file.truncate(file.size() / 2);
        break;
    case Damage::CutToHalfItsPages:
        file.truncate(file.size() / pageSize / 2 * pageSize);
        break;
    case Damage::CutToOnePage:
        file.truncate(pageSize);
        break;
    case Damage::ZeroedAfterHeader:
        file.replace(pageSize, file.size() - pageSize, QByteArray(file.size() - pageSize, '\0'));
        break;
    case Damage::NoiseAfterHeader:
        file.replace(pageSize, file.size() - pageSize, noise(file.size() - pageSize));
        break;
    case Damage::VersionByte:
        file[0x14] = char(value);
        break;
    case Damage::CatalogMapPastEnd: {
        // The catalog's definition (page 2) names the page of its page map in the upper three
        // bytes of a pointer: make that a page well past the end.
        const qsizetype pointer = 2 * pageSize + (pageSize == 2048 ? 35 : 55);
        const quint32 page = quint32(file.size() / pageSize + 5);
        const quint32 value = page << 8;
        file.replace(pointer, 4, QByteArray(reinterpret_cast<const char*>(&value), 4));
        break;
    }
    }
    return file;
}

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestJetEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldOpenTheTablesOfRealAccessFiles_data();
    void shouldOpenTheTablesOfRealAccessFiles();
    void shouldListTheTablesAPersonMade_data();
    void shouldListTheTablesAPersonMade();
    void shouldGiveEveryValueItsType_data();
    void shouldGiveEveryValueItsType();
    void shouldShowEachValueAsTheFileHoldsIt_data();
    void shouldShowEachValueAsTheFileHoldsIt();
    void shouldReadEveryRecordOfTheMainTables_data();
    void shouldReadEveryRecordOfTheMainTables();
    void shouldKeepTheRecordsBeforeADamagedPage();
    void shouldSurviveAReaderThatBreaksDown();
    void shouldStopTheReaderWhenTheTableCloses();
    void shouldReadLongValuesWhole();
    void shouldKeepLineBreaksInsideAValue();
    void shouldFollowTheCursorContractOfTheEngines_data();
    void shouldFollowTheCursorContractOfTheEngines();
    void shouldMoveAndFindBookmarksInAJetTable();
    void shouldRefuseChangesAndLeaveTheFileAlone_data();
    void shouldRefuseChangesAndLeaveTheFileAlone();
    void shouldRefuseTablesItDoesNotHave_data();
    void shouldRefuseTablesItDoesNotHave();
    void shouldRefuseDamagedFilesClearly_data();
    void shouldRefuseDamagedFilesClearly();
    void shouldOpenTheDemoDatabaseMadeFromAnAccessFile();
    void shouldShowTheDemoCitiesFromARealAccessFile();

private:
    // Copies the fixture into the test's directory as `name`, writable, so that only the engine
    // keeps it from being changed.
    bool copyFixture(const QString& fixture, const QString& name = QStringLiteral("database.mdb"));
    bool writeFile(const QString& name, const QByteArray& content);
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void TestJetEngine::init()
{
    QVERIFY2(QFileInfo(kFixtures + u'/' + kJet4).isFile(),
             qPrintable(QStringLiteral("The Access test files are not at %1").arg(kFixtures)));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestJetEngine::cleanup()
{
    if (!m_previousDir.isEmpty())
        QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

bool TestJetEngine::copyFixture(const QString& fixture, const QString& name)
{
    const QByteArray content = fixtureContent(fixture);
    return !content.isEmpty() && writeFile(name, content);
}

bool TestJetEngine::writeFile(const QString& name, const QByteArray& content)
{
    QFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void TestJetEngine::shouldOpenTheTablesOfRealAccessFiles_data()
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
    QTest::newRow("Jet 4, empty table")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls1_temp") << qint64(0) << 2
        << QStringList{QStringLiteral("row"), QStringLiteral("data")} << QString() << QString();
    QTest::newRow("Jet 4 with a database password")
        << kJet4Password << QStringLiteral("Table1") << qint64(3) << 2
        << QStringList{QStringLiteral("ID"), QStringLiteral("Data")} << QStringLiteral("1")
        << QStringLiteral("3");
    QTest::newRow("name in another case")
        << kJet4Password << QStringLiteral("TABLE1") << qint64(3) << 2
        << QStringList{QStringLiteral("ID"), QStringLiteral("Data")} << QStringLiteral("1")
        << QStringLiteral("3");
}

void TestJetEngine::shouldOpenTheTablesOfRealAccessFiles()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(qint64, recordCount);
    QFETCH(int, fieldCount);
    QFETCH(QStringList, fieldNames);
    QFETCH(QString, first);
    QFETCH(QString, last);

    QVERIFY(copyFixture(fixture));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOConnection& connection = opened.connection;
    TADOTable& table = opened.table;
    table.Open();
    QVERIFY(table.Active());
    QCOMPARE(connection.Engine()->engineName(), QStringLiteral("Microsoft Access (Jet)"));
    QCOMPARE(table.RecordCount(), recordCount);
    QStringList names;
    for (const TField* field : table.Fields())
        names.append(field->FieldName());
    QCOMPARE(names.size(), fieldCount);
    QCOMPARE(names.mid(0, fieldNames.size()), fieldNames);
    if (recordCount == 0) {
        QVERIFY(table.IsEmpty());
        return;
    }
    QCOMPARE(table.Fields().front()->AsString(), first);
    table.Last();
    QCOMPARE(table.RecNo(), recordCount);
    QCOMPARE(table.Fields().front()->AsString(), last);
}

void TestJetEngine::shouldListTheTablesAPersonMade_data()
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

void TestJetEngine::shouldListTheTablesAPersonMade()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, tables);

    QVERIFY(copyFixture(fixture));
    const std::unique_ptr<DataEngine> engine =
        openDatabaseFile(path(QStringLiteral("database.mdb")), EngineAccess::ReadWrite);
    const auto* jet = dynamic_cast<const JetEngine*>(engine.get());
    QVERIFY(jet);
    QStringList names = jet->tableNames();
    names.sort();
    QCOMPARE(names, tables);
    // The system tables are there all the same, and open like any other.
    const std::unique_ptr<EngineTable> catalog = engine->openTable(QStringLiteral("MSysObjects"));
    QVERIFY(catalog->fieldNames().contains(QStringLiteral("Name")));
    QVERIFY(catalog->countKeys(std::nullopt, LLONG_MAX) > tables.size());
}

void TestJetEngine::shouldGiveEveryValueItsType_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");

    // The values as mdb-export shows them (dates with -T '%Y-%m-%d %H:%M:%S').
    const auto project = [](const char* name, const char* field, QMetaType::Type type,
                            const QString& text) {
        QTest::newRow(name) << kJet4 << QStringLiteral("MSP_PROJECTS") << 1
                            << QString::fromLatin1(field) << int(type) << text;
    };
    project("Long Integer", "PROJ_ID", QMetaType::LongLong, QStringLiteral("1"));
    project("Integer", "PROJ_OPT_CURRENCY_DIGITS", QMetaType::LongLong, QStringLiteral("2"));
    project("Text", "PROJ_NAME", QMetaType::QString, QStringLiteral("Project1"));
    project("Text beyond ASCII", "PROJ_OPT_CURRENCY_SYMBOL", QMetaType::QString,
            QStringLiteral("\u00a3"));
    project("Text with a backslash", "PROJ_DATA_SOURCE", QMetaType::QString,
            QStringLiteral("Z:\\temp\\Project1.mpd"));
    project("Boolean, yes", "PROJ_OPT_CALC_ACT_COSTS", QMetaType::LongLong, QStringLiteral("1"));
    project("Boolean, no", "PROJ_IS_RES_POOL", QMetaType::LongLong, QStringLiteral("0"));
    project("Double", "PROJ_OPT_DEF_OVT_RATE", QMetaType::Double, QStringLiteral("0"));
    project("Date and time", "PROJ_LAST_SAVED", QMetaType::QString,
            QStringLiteral("2006-02-03 22:11:00"));
    project("Date and time with seconds", "PROJ_CREATION_DATE_EX", QMetaType::QString,
            QStringLiteral("2006-02-03 22:11:05"));
    project("null Date", "PROJ_INFO_STATUS_DATE", QMetaType::UnknownType, QString());
    project("null Memo", "PROJ_PROP_CATEGORY", QMetaType::UnknownType, QString());
    project("null Long Integer", "PROJ_TYPE", QMetaType::UnknownType, QString());
    project("OLE", "RESERVED_BINARY_DATA", QMetaType::QByteArray, QStringLiteral("(binary)"));

    QTest::newRow("Jet 3 Long Integer")
        << kJet3 << QStringLiteral("Table1") << 1 << QStringLiteral("CD_AGENTE")
        << int(QMetaType::LongLong) << QStringLiteral("19");
    QTest::newRow("Jet 3 Text") << kJet3 << QStringLiteral("Table1") << 512
                                << QStringLiteral("DC_AGENTE") << int(QMetaType::QString)
                                << QStringLiteral("efg");
    QTest::newRow("Jet 3 null") << kJet3 << QStringLiteral("Table1") << 512
                                << QStringLiteral("CD_AGENTE") << int(QMetaType::UnknownType)
                                << QString();
    QTest::newRow("negative Long Integer")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << 10 << QStringLiteral("data2")
        << int(QMetaType::LongLong) << QStringLiteral("-5453");
    QTest::newRow("null Text, not empty text")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << 2 << QStringLiteral("data1")
        << int(QMetaType::UnknownType) << QString();
}

void TestJetEngine::shouldGiveEveryValueItsType()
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
    table.SetRecNo(recNo);
    QCOMPARE(table.RecNo(), recNo);
    const TField* field = table.FieldByName(fieldName);
    QCOMPARE(field->Value().typeId(), type);
    QCOMPARE(field->IsNull(), type == QMetaType::UnknownType);
    QCOMPARE(field->AsString(), text);
}

void TestJetEngine::shouldShowEachValueAsTheFileHoldsIt_data()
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
    const unsigned __int128 nines28 =
        (unsigned __int128)9999999999999999999ull * 1000000000ull + 999999999ull;
    const unsigned __int128 popularity4 = 102030405060654321ull;
    QTest::newRow("currency.accdb Money, the largest Currency")
        << QStringLiteral("currency.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Money") << QStringLiteral("922337203685477.5807") << storedInt64(420000)
        << storedInt64(Largest);
    QTest::newRow("currency.accdb Money, the smallest Currency")
        << QStringLiteral("currency.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Money") << QStringLiteral("-922337203685477.5808") << storedInt64(420000)
        << storedInt64(Smallest);
    QTest::newRow("bigint.accdb Numeric, the largest Large Number")
        << QStringLiteral("bigint.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Numeric") << QStringLiteral("9223372036854775807") << storedInt64(42)
        << storedInt64(Largest);
    QTest::newRow("bigint.accdb Numeric, the smallest Large Number")
        << QStringLiteral("bigint.accdb") << QStringLiteral("Table") << QString() << QString()
        << QStringLiteral("Numeric") << QStringLiteral("-9223372036854775808") << storedInt64(42)
        << storedInt64(Smallest);
    QTest::newRow("calcFieldTestV2010.accdb Table1 ID=4 Popularity, 28 digits")
        << QStringLiteral("calcFieldTestV2010.accdb") << QStringLiteral("Table1")
        << QStringLiteral("ID") << QStringLiteral("4") << QStringLiteral("Popularity")
        << QStringLiteral("-9999999999999999999999.999999") << storedDecimal(false, popularity4)
        << storedDecimal(true, nines28);
}

void TestJetEngine::shouldShowEachValueAsTheFileHoldsIt()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(QString, keyField);
    QFETCH(QString, key);
    QFETCH(QString, fieldName);
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, patched);

    QByteArray file = fixtureContent(fixture);
    QVERIFY(!file.isEmpty());
    if (!stored.isEmpty())
        QVERIFY2(patchDataPage(file, stored, patched), "the stored value is not there once");
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOTable& table = opened.table;
    table.Open();
    QVERIFY(!table.IsEmpty());
    if (!keyField.isEmpty()) {
        const TField* keyValue = table.FieldByName(keyField);
        while (!table.Eof() && keyValue->AsString() != key)
            table.Next();
        QVERIFY2(!table.Eof(),
                 qPrintable(QStringLiteral("no record with %1 = %2").arg(keyField, key)));
    }
    QCOMPARE(table.FieldByName(fieldName)->AsString(), text);
}

void TestJetEngine::shouldReadEveryRecordOfTheMainTables_data()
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

void TestJetEngine::shouldReadEveryRecordOfTheMainTables()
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
    QCOMPARE(table.Fields().size(), hasId ? 3 : 2);
    qint64 n = 0;
    for (; !table.Eof(); table.Next()) {
        ++n;
        if (hasId)
            QCOMPARE(table.FieldByName(QStringLiteral("ID"))->AsString(), QString::number(n));
        if (field1->AsString() != mainField1(n) || field2->AsString() != mainField2(n) ||
            field1->IsNull() != (n % 101 == 0))
            QFAIL(qPrintable(QStringLiteral("record %1: \"%2\", \"%3\"")
                                 .arg(n)
                                 .arg(field1->AsString(), field2->AsString())));
    }
    QCOMPARE(n, recordCount);
    QCOMPARE(table.RecordCount(), recordCount);
}

void TestJetEngine::shouldKeepTheRecordsBeforeADamagedPage()
{
    // A data page of main in the middle of the 200,000 records, its table of rows made to
    // point outside the page.
    QFile original(kMainFixtures + u'/' + kMain200k);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray file = original.readAll();
    const QByteArray marker = QByteArray("\xff\xferecord 100000", 15);
    const qsizetype at = file.indexOf(marker);
    QVERIFY(at > 0);
    const qsizetype page = at / 4096 * 4096;
    QCOMPARE(file.at(page), char(0x01));
    const quint16 rows = quint16(uchar(file.at(page + 12)) | uchar(file.at(page + 13)) << 8);
    QVERIFY(rows > 2);
    // Row 1's offset: past the end of the page.
    file[page + 16] = char(0xf0);
    file[page + 17] = char(0x1f);
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));

    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("main"));
    TADOTable& table = opened.table;
    table.Open();
    const TField* field1 = table.FieldByName(QStringLiteral("field1"));
    QCOMPARE(field1->AsString(), QStringLiteral("record 1"));
    const QString message = databaseError([&] { table.Last(); });
    QVERIFY2(message.contains(QLatin1String("database.mdb")) &&
                 message.contains(QLatin1String("\"main\"")) &&
                 message.contains(QLatin1String("damaged")) &&
                 message.contains(QLatin1String("Only its first")),
             qPrintable(message));
    // What was read before the damaged page stays readable, up to the last record before it.
    const qint64 count = table.RecordCount();
    QVERIFY2(count > 90000 && count < 100000, qPrintable(QString::number(count)));
    table.First();
    QCOMPARE(field1->AsString(), QStringLiteral("record 1"));
    table.Last();
    QCOMPARE(table.RecNo(), count);
    QCOMPARE(field1->AsString(), mainField1(count));

    QFile after(path(QStringLiteral("database.mdb")));
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == file);
}

void TestJetEngine::shouldSurviveAReaderThatBreaksDown()
{
    // A reader that dies of a signal, as libmdb may on a hostile file: the program goes on and
    // says what happened.
    QVERIFY(writeFile(QStringLiteral("crashing-reader"), "#!/bin/sh\nkill -SEGV $$\n"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("crashing-reader")),
                                  QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(copyFixture(kJet4Password));
    qputenv("VESK_JET_READER", path(QStringLiteral("crashing-reader")).toLocal8Bit());
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("Table1"));
    const QString message = databaseError([&] { opened.table.Open(); });
    qunsetenv("VESK_JET_READER");
    QVERIFY2(message.contains(QLatin1String("database.mdb")) &&
                 message.contains(QLatin1String("broke down")) &&
                 message.contains(QLatin1String("signal 11")),
             qPrintable(message));
    QVERIFY(!opened.table.Active());

    // With the real reader, the same connection opens the table.
    opened.table.Open();
    QCOMPARE(opened.table.RecordCount(), 3);
}

void TestJetEngine::shouldStopTheReaderWhenTheTableCloses()
{
    QVERIFY(QFile::copy(kMainFixtures + u'/' + kMain200k, path(QStringLiteral("database.mdb"))));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("main"));
    TADOTable& table = opened.table;
    table.Open();
    QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("record 1"));
    table.Close();
    QVERIFY(!table.Active());
    QTRY_COMPARE(childProcesses(), QStringList());
}

void TestJetEngine::shouldReadLongValuesWhole()
{
    // The memo and the OLE object span data of their own pages; their size and content are
    // those mdb-export gives (the OLE object exported with -b raw).
    QVERIFY(copyFixture(kJet4));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")),
                       QStringLiteral("MSP_PROJECTS"));
    TADOTable& table = opened.table;
    table.Open();

    const QString memo = table.FieldByName(QStringLiteral("PROJ_PROP_AUTHOR"))->AsString();
    QCOMPARE(memo.size(), 348);
    QVERIFY2(memo.startsWith(QLatin1String("Jon Iles this is a a vawesrasoih")), qPrintable(memo));
    QVERIFY2(memo.endsWith(QLatin1String("lksjadf as")), qPrintable(memo));

    const QByteArray ole =
        table.FieldByName(QStringLiteral("RESERVED_BINARY_DATA"))->Value().toByteArray();
    QCOMPARE(ole.size(), 22970);
    QCOMPARE(QCryptographicHash::hash(ole, QCryptographicHash::Md5).toHex(),
             QByteArray("c90c305ecaa92bf90c02839a41c77615"));
}

void TestJetEngine::shouldKeepLineBreaksInsideAValue()
{
    // The text "Three" of the password file's third record, stored in Jet 4's compressed form,
    // becomes "T\r\nee": a line break inside a value must reach the field as it is.
    QByteArray file = fixtureContent(kJet4Password);
    const qsizetype at = file.indexOf(QByteArray("\xff\xfeThree"));
    QVERIFY(at > 0);
    QCOMPARE(file.indexOf(QByteArray("\xff\xfeThree"), at + 1), -1);
    file.replace(at + 3, 2, QByteArray("\r\n"));
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));

    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("Table1"));
    TADOTable& table = opened.table;
    table.Open();
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("Data"))->AsString(), QStringLiteral("T\r\nee"));
}

void TestJetEngine::shouldFollowTheCursorContractOfTheEngines_data()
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
    QTest::newRow("forward into the end")
        << QStringLiteral("F 509 0 10") << QList<qint64>{509, 510, 511};
    QTest::newRow("forward from before the first key")
        << QStringLiteral("F 0-7 0 2") << QList<qint64>{0, 1};
    QTest::newRow("forward past the end") << QStringLiteral("F 400 200 5") << QList<qint64>{};
    QTest::newRow("backward from the end, descending")
        << QStringLiteral("B - 0 3") << QList<qint64>{511, 510, 509};
    QTest::newRow("backward from the end, skipping")
        << QStringLiteral("B - 500 3") << QList<qint64>{11, 10, 9};
    QTest::newRow("backward from a key, skipping")
        << QStringLiteral("B 10 3 3") << QList<qint64>{7, 6, 5};
    QTest::newRow("backward from between two keys")
        << QStringLiteral("B 113-1 0 1") << QList<qint64>{112};
    QTest::newRow("backward into the start")
        << QStringLiteral("B 2 0 10") << QList<qint64>{2, 1, 0};
    QTest::newRow("backward from past the last key")
        << QStringLiteral("B 511+9000 0 2") << QList<qint64>{511, 510};
    QTest::newRow("backward from before the first key")
        << QStringLiteral("B 0-1 0 2") << QList<qint64>{};
    QTest::newRow("one key") << QStringLiteral("K 300 - -") << QList<qint64>{300};
    QTest::newRow("a key between two") << QStringLiteral("K 112+1 - -") << QList<qint64>{};
    QTest::newRow("a key past the end") << QStringLiteral("K 511+1 - -") << QList<qint64>{};
    // countKeys gives a number, not positions.
    QTest::newRow("count of a range") << QStringLiteral("C 100 250 -") << QList<qint64>{150};
    QTest::newRow("count up to a key") << QStringLiteral("C - 40 -") << QList<qint64>{40};
    QTest::newRow("count over the end") << QStringLiteral("C 500 511+9000 -") << QList<qint64>{12};
}

void TestJetEngine::shouldFollowTheCursorContractOfTheEngines()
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
    for (const EngineRecord& record : table->fetchForward(std::nullopt, 0, 1000))
        keys.append(record.key);
    QCOMPARE(keys.size(), 512);
    QVERIFY(std::is_sorted(keys.begin(), keys.end()));
    QCOMPARE(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    const QStringList parts = call.split(u' ');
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
        found.append(keys.indexOf(record.key));
        QCOMPARE(record.values.size(), 3);
    }
    QCOMPARE(found, positions);

    // The background scanner counts and visits the same keys.
    const std::unique_ptr<EngineTableScanner> scanner = table->openScanner();
    QCOMPARE(scanner->count(), 512);
    QList<std::pair<qint64, qint64>> visited;
    std::atomic<bool> cancel = false;
    scanner->scanKeys(
        200,
        [&](qint64 position, qint64 visitedKey) {
            visited.append({position, visitedKey});
            return true;
        },
        cancel);
    QCOMPARE(visited, (QList<std::pair<qint64, qint64>>{
                          {0, keys.at(0)}, {200, keys.at(200)}, {400, keys.at(400)}}));
}

void TestJetEngine::shouldMoveAndFindBookmarksInAJetTable()
{
    // More records than the dataset reads at once, so that its moves fetch forwards, backwards
    // and from the end. The values are mdb-export's for these record numbers.
    QVERIFY(copyFixture(kJet3));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), QStringLiteral("Table1"));
    TADOTable& table = opened.table;
    table.Open();
    TField* const agent = table.FieldByName(QStringLiteral("CD_AGENTE"));

    QCOMPARE(table.MoveBy(300), 300);
    QCOMPARE(table.RecNo(), 301);
    QCOMPARE(agent->AsString(), QStringLiteral("3964"));
    const TBookmark bookmark = table.GetBookmark();

    table.Last();
    QVERIFY(table.Eof());
    QCOMPARE(table.RecNo(), 512);
    QCOMPARE(table.FieldByName(QStringLiteral("DC_AGENTE"))->AsString(), QStringLiteral("efg"));
    QCOMPARE(table.MoveBy(-2), -2);
    QCOMPARE(agent->AsString(), QStringLiteral("4813"));
    QCOMPARE(table.MoveBy(1000), 2);

    table.SetRecNo(200);
    QCOMPARE(agent->AsString(), QStringLiteral("2747"));
    QVERIFY(table.BookmarkValid(bookmark));
    table.GotoBookmark(bookmark);
    QCOMPARE(table.RecNo(), 301);
    QCOMPARE(agent->AsString(), QStringLiteral("3964"));
    table.First();
    QVERIFY(table.Bof());
    QCOMPARE(agent->AsString(), QStringLiteral("19"));
    QCOMPARE(table.MoveBy(-1), 0);
}

void TestJetEngine::shouldRefuseChangesAndLeaveTheFileAlone_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QString>("mode");

    QTest::newRow("Jet 3, opened for writing")
        << kJet3 << QStringLiteral("Table1") << QStringLiteral("Share Deny None");
    QTest::newRow("Jet 4, opened for writing")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << QStringLiteral("ReadWrite");
    QTest::newRow("Jet 4, opened for reading")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << QStringLiteral("Read");
    QTest::newRow("Jet 4 with a database password")
        << kJet4Password << QStringLiteral("Table1") << QStringLiteral("Share Exclusive");
}

void TestJetEngine::shouldRefuseChangesAndLeaveTheFileAlone()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(QString, mode);

    QVERIFY(copyFixture(fixture));
    const QString file = path(QStringLiteral("database.mdb"));
    // Back-dated, so that a write in the same clock tick as the copy would still show.
    {
        QFile touched(file);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                    QFileDevice::FileModificationTime));
    }
    QVERIFY(QFileInfo(file).isWritable());
    const QByteArray before = fixtureContent(fixture);
    const QDateTime modified = QFileInfo(file).lastModified();
    const QStringList entries = listing(m_dir->path());

    {
        TableOnFile opened(connectionString(QStringLiteral("database.mdb;Mode=")) + mode,
                           tableName);
        TADOConnection& connection = opened.connection;
        TADOTable& table = opened.table;
        table.Open();
        QVERIFY(connection.Engine()->isReadOnly());
        QVERIFY(!table.CanModify());
        QCOMPARE(listing(m_dir->path()), entries);

        const qint64 count = table.RecordCount();
        const QString message = databaseError([&] { table.Delete(); });
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        QCOMPARE(table.RecordCount(), count);
        QCOMPARE(table.RecNo(), 1);

        // The engine's own refusal, below the dataset's, names the file and the table.
        const std::unique_ptr<EngineTable> engineTable = connection.Engine()->openTable(tableName);
        const QString refused = databaseError([&] { engineTable->deleteKeys({0}); });
        QVERIFY2(refused.contains(QLatin1String("read-only")) &&
                     refused.contains(QLatin1String("database.mdb")) && refused.contains(tableName),
                 qPrintable(refused));
        QCOMPARE(engineTable->countKeys(std::nullopt, LLONG_MAX), table.RecordCount());
    }

    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == before);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
    QCOMPARE(listing(m_dir->path()), entries);
}

void TestJetEngine::shouldRefuseTablesItDoesNotHave_data()
{
    QTest::addColumn<QString>("tableName");

    QTest::newRow("missing table") << QStringLiteral("main");
    QTest::newRow("a name with a quote") << QStringLiteral("Table1\"; DROP TABLE Table1");
}

void TestJetEngine::shouldRefuseTablesItDoesNotHave()
{
    QFETCH(QString, tableName);

    QVERIFY(copyFixture(kJet4Password));
    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOTable& table = opened.table;
    const QString message = databaseError([&] { table.Open(); });
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY2(message.contains(u'"' + tableName + u'"'), qPrintable(message));
    QVERIFY(!table.Active());

    // The connection stays usable.
    table.SetTableName(QStringLiteral("Table1"));
    table.Open();
    QCOMPARE(table.RecordCount(), 3);
}

void TestJetEngine::shouldRefuseDamagedFilesClearly_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("value");
    // Words the message must hold, beside the file's name.
    QTest::addColumn<QString>("reason");

    QTest::newRow("Jet 3 cut to half (whole pages)")
        << kJet3 << QStringLiteral("Table1") << Damage::CutToHalf << 0
        << QStringLiteral("past the end of the file");
    QTest::newRow("Jet 4 cut to half (not whole pages)")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << Damage::CutToHalf << 0
        << QStringLiteral("not a whole number of the 4096-byte pages");
    QTest::newRow("Jet 4 cut to half its pages")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << Damage::CutToHalfItsPages << 0
        << QStringLiteral("past the end of the file");
    QTest::newRow("Jet 3 cut to one page")
        << kJet3 << QStringLiteral("Table1") << Damage::CutToOnePage << 0
        << QStringLiteral("truncated");
    QTest::newRow("Jet 4 cut to one page")
        << kJet4Password << QStringLiteral("Table1") << Damage::CutToOnePage << 0
        << QStringLiteral("truncated");
    QTest::newRow("Jet 3 zero-filled after the header")
        << kJet3 << QStringLiteral("Table1") << Damage::ZeroedAfterHeader << 0
        << QStringLiteral("no table definition");
    QTest::newRow("Jet 4 zero-filled after the header")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << Damage::ZeroedAfterHeader << 0
        << QStringLiteral("no table definition");
    QTest::newRow("Jet 4 random bytes after the header")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls1") << Damage::NoiseAfterHeader << 0
        << QStringLiteral("damaged");
    QTest::newRow("Jet 3 random bytes after the header")
        << kJet3 << QStringLiteral("Table1") << Damage::NoiseAfterHeader << 0
        << QStringLiteral("damaged");
    QTest::newRow("Jet 4 marked Jet 3: the wrong page size")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << Damage::VersionByte << 0
        << QStringLiteral("format version byte is wrong");
    QTest::newRow("Jet 3 marked Jet 4: the wrong page size")
        << kJet3 << QStringLiteral("Table1") << Damage::VersionByte << 1
        << QStringLiteral("damaged");
    QTest::newRow("Jet signature with an ACE version byte")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << Damage::VersionByte << 2
        << QStringLiteral("signature says Jet");
    QTest::newRow("unknown version byte")
        << kJet4 << QStringLiteral("MSP_PROJECTS") << Damage::VersionByte << 0x47
        << QStringLiteral("version byte (at offset 0x14) is 71");
    QTest::newRow("Jet 3 catalog pointing past the end")
        << kJet3 << QStringLiteral("Table1") << Damage::CatalogMapPastEnd << 0
        << QStringLiteral("table of tables points past the end of the file");
    QTest::newRow("ACE with Office's agile encryption")
        << QStringLiteral("db2013-enc.accdb") << QStringLiteral("Customers") << Damage::None << 0
        << QStringLiteral("is an encrypted Microsoft Access database: it can be opened only with "
                          "its password, and this program does not open encrypted");
    QTest::newRow("Jet 4 catalog pointing past the end")
        << kJet4Nulls << QStringLiteral("TableIgnoreNulls2") << Damage::CatalogMapPastEnd << 0
        << QStringLiteral("table of tables points past the end of the file");
}

void TestJetEngine::shouldRefuseDamagedFilesClearly()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tableName);
    QFETCH(Damage, damage);
    QFETCH(int, value);
    QFETCH(QString, reason);

    const QByteArray content = damaged(fixtureContent(fixture), damage, value);
    QVERIFY(writeFile(QStringLiteral("database.mdb"), content));
    const QStringList entries = listing(m_dir->path());

    TableOnFile opened(connectionString(QStringLiteral("database.mdb")), tableName);
    TADOTable& table = opened.table;
    const QString message = databaseError([&] { table.Open(); });
    QVERIFY2(!message.isNull(), "the damaged file opened");
    QVERIFY2(message.contains(QLatin1String("database.mdb")), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY(!table.Active());

    QFile after(path(QStringLiteral("database.mdb")));
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == content);
    QCOMPARE(listing(m_dir->path()), entries);
}

void TestJetEngine::shouldOpenTheDemoDatabaseMadeFromAnAccessFile()
{
    // The demo's own path: "database.mdb" in the current directory, an Access file with a
    // table named main (the password file's Table1, renamed in its catalog).
    QByteArray file = fixtureContent(kJet4Password);
    QVERIFY(renameJet4Table(file, QStringLiteral("Table1"), "main"));
    QVERIFY(writeFile(QStringLiteral("database.mdb"), file));

    QCOMPARE(kDemoString.size(), 143);
    TableOnFile opened(kDemoString, QStringLiteral("main"));
    TADOConnection& connection = opened.connection;
    TADOTable& table = opened.table;
    table.Open();
    QVERIFY(connection.Connected());
    QVERIFY(connection.Engine()->isReadOnly());
    QCOMPARE(dynamic_cast<JetEngine*>(connection.Engine())->tableNames(),
             QStringList{QStringLiteral("main")});
    QCOMPARE(table.RecordCount(), 3);
    QCOMPARE(table.FieldByName(QStringLiteral("Data"))->AsString(), QStringLiteral("One"));
    table.Last();
    QCOMPARE(table.FieldByName(QStringLiteral("ID"))->AsString(), QStringLiteral("3"));
    QCOMPARE(table.FieldByName(QStringLiteral("Data"))->AsString(), QStringLiteral("Three"));
    QVERIFY(!table.CanModify());
    const QString message = databaseError([&] { table.Delete(); });
    QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));

    // The old name is gone from the catalog.
    TADOTable old;
    old.SetConnection(&connection);
    old.SetTableName(QStringLiteral("Table1"));
    QVERIFY(databaseError([&] { old.Open(); }).contains(QLatin1String("has no table")));
}

void TestJetEngine::shouldShowTheDemoCitiesFromARealAccessFile()
{
    // The demo's own sample data, written by a real Access file writer, opened the demo's way;
    // its records are demo/database.sql's, in the file's order.
    QFile sql(QStringLiteral(VESK_SOURCE_DIR "/demo/database.sql"));
    QVERIFY(sql.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpression insert(
        QStringLiteral("INSERT INTO main \\(field1, field2\\) VALUES \\('([^']*)', (-?\\d+)\\);"));
    QList<QPair<QString, QString>> expected;
    for (auto match = insert.globalMatch(QString::fromUtf8(sql.readAll())); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        expected.append({found.captured(1), found.captured(2)});
    }
    QCOMPARE(expected.size(), 52);

    QVERIFY(QFile::copy(kMainFixtures + QStringLiteral("/demo-cities-V2003.mdb"),
                        path(QStringLiteral("database.mdb"))));
    TableOnFile opened(kDemoString, QStringLiteral("main"));
    TADOTable& table = opened.table;
    table.Open();
    QCOMPARE(table.RecordCount(), expected.size());
    for (const auto& [city, population] : std::as_const(expected)) {
        QCOMPARE(table.FieldByName(QStringLiteral("field1"))->AsString(), city);
        QCOMPARE(table.FieldByName(QStringLiteral("field2"))->AsString(), population);
        table.Next();
    }
    QVERIFY(table.Eof());
}

QTEST_GUILESS_MAIN(TestJetEngine)

#include "tst_jetengine.moc"
