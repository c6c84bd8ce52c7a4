// The demonstration window against every kind of file a person may give it as database.mdb.
// Whatever the file, the window must not crash or hang, must report at most one clear error,
// must go on painting and taking keys and the wheel, must close normally, and must leave the
// file's bytes as they were unless a person confirmed a deletion.

#include "demowindowfixture.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString AccessFixture = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet/test2V2003.mdb");
// A real Access file with the demo's table main of 200,000 records "record 1", "record 2", ...
const QString AccessMainFixture =
    QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/main-V2003-200k.mdb");
// What database.mdb is when the window opens.
enum class Fixture
{
    Missing,
    Directory,
    Unreadable,
    Unwritable,
    Immutable,
    Empty,
    RandomBytes,
    Truncated,
    Text,
    Access,
    NoMainTable,
    MainIsView,
    NoField2,
    WithoutRowid,
    Nulls,
    Blobs,
    HugeText,
    InvalidUtf8,
    NoRecords,
    OneRecord,
    OddNames,
    LockedAtStart,
    WriteLockedAtStart,
};

// A three-record table main, as the demo's own database has it.
const QString PlainMain =
    QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                   "INSERT INTO main VALUES ('first', 1), ('second', 2), ('third', 3);");
// Which of the first row's cells show text, as a person sees the grid.
QList<bool> firstRowText()
{
    TVeskDBGrid* grid = fmMain->VeskDBGrid;
    const QImage image = grid->viewport()->grab().toImage();
    QList<bool> shown;
    for (int column = 0; column < grid->ColumnCount(); ++column)
        shown.append(showsText(image, grid->CellRect(0, column)));
    return shown;
}
} // namespace

Q_DECLARE_METATYPE(Fixture)

class TestHostileFiles : public QObject, private DemoWindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { answerDialogs(); }
    void init();
    void cleanup();

    void shouldKeepWorkingWhateverTheFile_data();
    void shouldKeepWorkingWhateverTheFile();
    void shouldReportADamagedAccessPageAndKeepTheRowsBeforeIt();

private:
    [[nodiscard]] bool makeFromSql(const QString& sql);
    [[nodiscard]] bool writeBytes(const QByteArray& bytes);
    // Makes the file's permissions count although the test runs as root; false, with the
    // reason in m_setUpFailure, when that is not possible here.
    [[nodiscard]] bool becomeOtherUser();
    [[nodiscard]] bool makeImmutable();
    void restoreFileSystem();
    void prepare(Fixture fixture);

    bool m_otherUser = false;
    bool m_immutable = false;
    QString m_setUpFailure;
};

void TestHostileFiles::init()
{
    m_setUpFailure.clear();
    enter();
}

void TestHostileFiles::cleanup()
{
    // A row that failed half-way also leaves its file settings behind.
    closeLeftovers();
    restoreFileSystem();
    leave();
}

bool TestHostileFiles::makeFromSql(const QString& sql)
{
    TestDatabase database(DatabaseFile);
    if (!database.exec(sql)) {
        qWarning() << "making the database:" << database.error();
        return false;
    }
    return true;
}

bool TestHostileFiles::writeBytes(const QByteArray& bytes)
{
    QFile file(DatabaseFile);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
bool TestHostileFiles::becomeOtherUser()
{
    if (geteuid() != 0)
        return true;
    // Root passes every permission check; the user "nobody" does not. Only the effective user
    // changes, which root can change back.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        m_setUpFailure = QStringLiteral("running as root and there is no user \"nobody\" to open "
                                        "the file as");
        return false;
    }
    // The directory must let the other user in; the file's own permissions decide the rest.
    QFile::setPermissions(m_directory->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther | QFile::ReadGroup |
                                                   QFile::ExeGroup);
    if (seteuid(nobody->pw_uid) != 0) {
        m_setUpFailure = QStringLiteral("running as root and cannot switch to user \"nobody\": %1")
                             .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_otherUser = true;
    return true;
}

bool TestHostileFiles::makeImmutable()
{
    // Root may write any file but one marked immutable, where the file system supports that.
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {QStringLiteral("+i"), DatabaseFile});
    if (!chattr.waitForFinished() || chattr.exitStatus() != QProcess::NormalExit ||
        chattr.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(chattr.readAllStandardError()).trimmed();
        m_setUpFailure = QStringLiteral("cannot mark the file immutable (chattr +i): %1")
                             .arg(said.isEmpty() ? chattr.errorString() : said);
        return false;
    }
    m_immutable = true;
    return true;
}

void TestHostileFiles::restoreFileSystem()
{
    if (m_otherUser) {
        if (seteuid(0) != 0)
            qFatal("cannot switch back to root: %s", strerror(errno));
        m_otherUser = false;
    }
    if (m_immutable) {
        QProcess::execute(QStringLiteral("chattr"),
                          {QStringLiteral("-i"), m_directory->filePath(DatabaseFile)});
        m_immutable = false;
    }
}

void TestHostileFiles::prepare(Fixture fixture)
{
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    switch (fixture) {
    case Fixture::Missing:
        break;
    case Fixture::Directory:
        QVERIFY(QDir::current().mkdir(DatabaseFile));
        break;
    case Fixture::Unreadable:
        QVERIFY(makeFromSql(PlainMain));
        QVERIFY(QFile::setPermissions(DatabaseFile, QFile::Permissions()));
        break;
    case Fixture::Unwritable:
        QVERIFY(makeRecords(DatabaseFile, 200));
        QVERIFY(QFile::setPermissions(DatabaseFile, readOnly));
        break;
    case Fixture::Immutable:
        QVERIFY(makeRecords(DatabaseFile, 200));
        break;
    case Fixture::Empty:
        QVERIFY(writeBytes({}));
        break;
    case Fixture::RandomBytes: {
        QByteArray bytes(8192, Qt::Uninitialized);
        QRandomGenerator generator(42);
        for (char& byte : bytes)
            byte = char(generator.bounded(256));
        QVERIFY(writeBytes(bytes));
        break;
    }
    case Fixture::Truncated: {
        QVERIFY(makeRecords(DatabaseFile, 5000));
        QFile file(DatabaseFile);
        QVERIFY(file.resize(file.size() / 2));
        break;
    }
    case Fixture::Text:
        QVERIFY(writeBytes("field1;field2\nfirst;1\nsecond;2\n"));
        break;
    case Fixture::Access: {
        QVERIFY(QFile::copy(AccessFixture, DatabaseFile));
        QVERIFY(QFile::setPermissions(DatabaseFile, readOnly | QFile::WriteOwner));
        break;
    }
    case Fixture::NoMainTable:
        QVERIFY(makeFromSql(QStringLiteral("CREATE TABLE other (field1 TEXT, field2 INTEGER);"
                                           "INSERT INTO other VALUES ('a', 1);")));
        break;
    case Fixture::MainIsView:
        QVERIFY(makeFromSql(QStringLiteral("CREATE TABLE data (field1 TEXT, field2 INTEGER);"
                                           "INSERT INTO data VALUES ('a', 1), ('b', 2);"
                                           "CREATE VIEW main AS SELECT * FROM data;")));
        break;
    case Fixture::NoField2:
        QVERIFY(makeFromSql(QStringLiteral("CREATE TABLE main (field1 TEXT, other INTEGER);"
                                           "INSERT INTO main VALUES ('a', 1), ('b', 2);")));
        break;
    case Fixture::WithoutRowid:
        QVERIFY(makeFromSql(
            QStringLiteral("CREATE TABLE main (field1 TEXT PRIMARY KEY, field2 INTEGER) "
                           "WITHOUT ROWID;"
                           "INSERT INTO main VALUES ('a', 1), ('b', 2);")));
        break;
    case Fixture::Nulls:
        QVERIFY(makeFromSql(QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                                           "INSERT INTO main VALUES (NULL, NULL), ('b', NULL),"
                                           "(NULL, 3);")));
        break;
    case Fixture::Blobs:
        QVERIFY(makeFromSql(QStringLiteral("CREATE TABLE main (field1 BLOB, field2 BLOB);"
                                           "INSERT INTO main VALUES (x'00ff10', x''),"
                                           "(zeroblob(100000), x'41');")));
        break;
    case Fixture::HugeText:
        // One megabyte of text in the first record.
        QVERIFY(makeFromSql(
            QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                           "INSERT INTO main VALUES "
                           "(replace(hex(zeroblob(524288)), '0', 'x'), 1), ('b', 2);")));
        break;
    case Fixture::InvalidUtf8:
        QVERIFY(makeFromSql(QStringLiteral("CREATE TABLE main (field1 TEXT, field2 TEXT);"
                                           "INSERT INTO main VALUES (CAST(x'66ff6f80c3' AS TEXT), "
                                           "CAST(x'c328e282' AS TEXT)), ('b', 'c');")));
        break;
    case Fixture::NoRecords:
        QVERIFY(makeRecords(DatabaseFile, 0));
        break;
    case Fixture::OneRecord:
        QVERIFY(makeRecords(DatabaseFile, 1));
        break;
    case Fixture::OddNames:
        QVERIFY(makeFromSql(QStringLiteral(
            "CREATE TABLE \"we\"\"ird; DROP TABLE main; --\" (\"a\"\"b;c\" TEXT, \";\" INTEGER);"
            "INSERT INTO \"we\"\"ird; DROP TABLE main; --\" VALUES ('x', 1);"
            "CREATE VIEW \"v\"\";\" AS SELECT 1;"
            "CREATE TABLE main (field1 TEXT, field2 INTEGER, \"quote\"\"d; field\" TEXT);"
            "INSERT INTO main VALUES ('a', 1, 'q'), ('b', 2, 'r'), ('c', 3, 's');")));
        break;
    case Fixture::LockedAtStart:
        QVERIFY(makeFromSql(PlainMain));
        break;
    case Fixture::WriteLockedAtStart:
        QVERIFY(makeRecords(DatabaseFile, 200));
        break;
    }
}
void TestHostileFiles::shouldKeepWorkingWhateverTheFile_data()
{
    QTest::addColumn<Fixture>("fixture");
    // Part of the one message the window reports on opening; empty when it reports none.
    QTest::addColumn<QString>("reported");
    // The records of the open table; -1 when the table stays closed.
    QTest::addColumn<int>("records");
    // Which cells of the first row show text.
    QTest::addColumn<QList<bool>>("firstRow");
    // How Ctrl+Del on the first record goes: the answer to the confirmation, and part of the
    // one message that refuses the deletion (empty when nothing refuses it).
    QTest::addColumn<TModalResult>("answer");
    QTest::addColumn<QString>("refusal");

    const QList<bool> none;
    const QList<bool> both = {true, true};
    const QString readOnly = QStringLiteral("read-only");

    QTest::newRow("missing file") << Fixture::Missing << "does not exist" << -1 << none << mrOK
                                  << "";
    QTest::newRow("directory named database.mdb")
        << Fixture::Directory << "is a directory" << -1 << none << mrOK << "";
    QTest::newRow("no read permission")
        << Fixture::Unreadable << "Cannot read" << -1 << none << mrOK << "";
    QTest::newRow("no write permission")
        << Fixture::Unwritable << "" << 200 << both << mrOK << readOnly;
    QTest::newRow("immutable file") << Fixture::Immutable << "" << 200 << both << mrOK << readOnly;
    QTest::newRow("zero bytes") << Fixture::Empty << "not a database file" << -1 << none << mrOK
                                << "";
    QTest::newRow("random bytes") << Fixture::RandomBytes << "not a database file" << -1 << none
                                  << mrOK << "";
    QTest::newRow("SQLite file cut in half")
        << Fixture::Truncated << "malformed" << -1 << none << mrOK << "";
    QTest::newRow("text file") << Fixture::Text << "not a database file" << -1 << none << mrOK
                               << "";
    // Either the Access file cannot be read, or it can and has no table main: one message
    // naming the file either way.
    QTest::newRow("Access file") << Fixture::Access << DatabaseFile << -1 << none << mrOK << "";
    QTest::newRow("no table main")
        << Fixture::NoMainTable << "no table \"main\"" << -1 << none << mrOK << "";
    QTest::newRow("main is a view")
        << Fixture::MainIsView << "is a view" << -1 << none << mrOK << "";
    QTest::newRow("main without field2")
        << Fixture::NoField2 << "" << 2 << QList<bool>{true, false} << mrOK << "";
    QTest::newRow("WITHOUT ROWID table") << Fixture::WithoutRowid << "" << 2 << both << mrOK << "";
    QTest::newRow("NULLs") << Fixture::Nulls << "" << 3 << QList<bool>{false, false} << mrOK << "";
    QTest::newRow("BLOBs") << Fixture::Blobs << "" << 2 << both << mrOK << "";
    QTest::newRow("1 MB text value") << Fixture::HugeText << "" << 2 << both << mrOK << "";
    QTest::newRow("text that is not UTF-8")
        << Fixture::InvalidUtf8 << "" << 2 << both << mrOK << "";
    QTest::newRow("no records") << Fixture::NoRecords << "" << 0 << none << mrOK << "";
    QTest::newRow("one record") << Fixture::OneRecord << "" << 1 << both << mrOK << "";
    QTest::newRow("quotes and semicolons in names")
        << Fixture::OddNames << "" << 3 << both << mrOK << "";
    QTest::newRow("deletion cancelled") << Fixture::OddNames << "" << 3 << both << mrCancel << "";
    QTest::newRow("locked exclusively at start")
        << Fixture::LockedAtStart << "locked" << -1 << none << mrOK << "";
    QTest::newRow("write-locked at start")
        << Fixture::WriteLockedAtStart << "" << 200 << both << mrOK << "locked";
}

void TestHostileFiles::shouldKeepWorkingWhateverTheFile()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, reported);
    QFETCH(int, records);
    QFETCH(QList<bool>, firstRow);
    QFETCH(TModalResult, answer);
    QFETCH(QString, refusal);
    const QString readOnly = QStringLiteral("read-only");
    if (fixture == Fixture::Access)
        QVERIFY2(QFile::exists(AccessFixture),
                 qPrintable(QStringLiteral("no Access file at %1").arg(AccessFixture)));
    prepare(fixture);
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> before = directoryContents();
    const QStringList recordsBefore = records > 0 ? recordsOfMain() : QStringList();
    if (fixture == Fixture::LockedAtStart)
        QVERIFY(lock(QStringLiteral("BEGIN EXCLUSIVE;")));
    if (fixture == Fixture::WriteLockedAtStart)
        QVERIFY(lock(QStringLiteral("BEGIN IMMEDIATE;"
                                    "UPDATE main SET field1 = 'changed' WHERE rowid = 1;")));
    if (fixture == Fixture::Unreadable || fixture == Fixture::Unwritable) {
        if (!becomeOtherUser())
            QFAIL(qPrintable(m_setUpFailure));
    }
    if (fixture == Fixture::Immutable && !makeImmutable())
        QFAIL(qPrintable(m_setUpFailure));

    m_answer = answer;
    QVERIFY(openWindow());
    QTRY_VERIFY(fmMain->VeskDBGrid->hasFocus());
    TADOTable* table = fmMain->ADOTable;
    if (reported.isEmpty()) {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    } else {
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.front().contains(reported), qPrintable(m_errors.front()));
    }
    QCOMPARE(table->Active(), records >= 0);
    if (records >= 0) {
        QCOMPARE(table->RecordCount(), records);
        const QList<bool> nothingShown = {false, false};
        QCOMPARE(firstRowText(), firstRow.isEmpty() ? nothingShown : firstRow);
    }

    // Down and up, the wheel towards the user and back: the cursor goes and comes back.
    const qint64 start = table->RecNo();
    useWindow(false);
    QCOMPARE(table->RecNo(), start);
    pressKey(Qt::Key_Down);
    QCOMPARE(table->RecNo(), records >= 2 ? start + 1 : start);
    pressKey(Qt::Key_Up);
    QCOMPARE(table->RecNo(), start);
    QCOMPARE(m_errors.size(), reported.isEmpty() ? 0 : 1);

    // Ctrl+Del on the first record.
    const int errorsBefore = int(m_errors.size());
    pressKey(Qt::Key_Delete, Qt::ControlModifier);
    const bool deleted = records > 0 && refusal.isEmpty() && answer == mrOK;
    if (!refusal.isEmpty()) {
        QCOMPARE(m_errors.size(), errorsBefore + 1);
        QVERIFY2(m_errors.back().contains(refusal), qPrintable(m_errors.back()));
    } else {
        QCOMPARE(m_errors.size(), errorsBefore);
    }
    // Nothing to delete is not asked about, and neither is what cannot be deleted.
    QCOMPARE(m_questions.size(), records > 0 && refusal != readOnly ? 1 : 0);
    if (records >= 0)
        QCOMPARE(table->RecordCount(), deleted ? records - 1 : records);
    useWindow(true);
    QVERIFY2(m_errors.size() <= 1, qPrintable(m_errors.join(u'\n')));
    closeWindow();
    QVERIFY2(m_errors.size() <= 1, qPrintable(m_errors.join(u'\n')));

    unlock();
    restoreFileSystem();
    if (deleted) {
        // Exactly the first record went, in a file that is still sound.
        QCOMPARE(recordsOfMain(), recordsBefore.mid(1));
        QCOMPARE(integrityOfFile(), QStringLiteral("ok"));
    } else {
        QCOMPARE(directoryContents(), before);
    }
}
void TestHostileFiles::shouldReportADamagedAccessPageAndKeepTheRowsBeforeIt()
{
    // The data page holding record 100000 of the Access file's main: its second row said to
    // lie past the end of the page.
    QFile original(AccessMainFixture);
    QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(AccessMainFixture));
    QByteArray bytes = original.readAll();
    const qsizetype at = bytes.indexOf(QByteArray("\xff\xferecord 100000", 15));
    QVERIFY(at > 0);
    const qsizetype page = at / 4096 * 4096;
    bytes[page + 16] = char(0xf0);
    bytes[page + 17] = char(0x1f);
    QVERIFY(writeBytes(bytes));
    const QMap<QString, QByteArray> before = directoryContents();

    QVERIFY(openWindow());
    TADOTable* table = fmMain->ADOTable;
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(), QStringLiteral("record 1"));
    QCOMPARE(firstRowText(), (QList<bool>{true, true}));

    // Going to the end reaches the damaged page: one message, naming the file and the table.
    pressKey(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.front().contains(DatabaseFile) &&
                 m_errors.front().contains(QLatin1String("\"main\"")) &&
                 m_errors.front().contains(QLatin1String("damaged")),
             qPrintable(m_errors.front()));
    // The rows before it stay readable, to the last one.
    pressKey(Qt::Key_End, Qt::ControlModifier);
    const qint64 last = table->RecNo();
    QVERIFY2(last > 90000 && last < 100000, qPrintable(QString::number(last)));
    QCOMPARE(table->FieldByName(QStringLiteral("field1"))->AsString(),
             QStringLiteral("record %1").arg(last));
    pressKey(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(table->RecNo(), 1);
    useWindow(true);
    QCOMPARE(m_errors.size(), 1);
    closeWindow();
    QCOMPARE(directoryContents(), before);
}
QTEST_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
