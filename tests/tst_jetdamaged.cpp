#include "jetfixture.h"
#include "testdatabase.h"

namespace {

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

// Access files that are damaged and a reader that fails: a clear message naming the file, what
// could be read kept, the file left as it was, and no reader process left behind.
class TestJetDamaged : public QObject, private JetFixture
{
    Q_OBJECT

private slots:
    void init() { enter(); }
    void cleanup() { leave(); }

    void shouldKeepTheRecordsBeforeADamagedPage();
    void shouldSurviveAReaderThatBreaksDown();
    void shouldStopTheReaderWhenTheTableCloses();
    void shouldRefuseDamagedFilesClearly_data();
    void shouldRefuseDamagedFilesClearly();
};

void TestJetDamaged::shouldKeepTheRecordsBeforeADamagedPage()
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

void TestJetDamaged::shouldSurviveAReaderThatBreaksDown()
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

void TestJetDamaged::shouldStopTheReaderWhenTheTableCloses()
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

void TestJetDamaged::shouldRefuseDamagedFilesClearly_data()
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

void TestJetDamaged::shouldRefuseDamagedFilesClearly()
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

QTEST_GUILESS_MAIN(TestJetDamaged)

#include "tst_jetdamaged.moc"
