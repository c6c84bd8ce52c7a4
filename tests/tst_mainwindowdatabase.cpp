// The demonstration window's database: the one the environment names, none at all or one
// without the table, and the order the window closes its table and its connection in.

#include "TDataLink.h"
#include "mainwindowfixture.h"
#include "testdatabase.h"

#include <QFile>
#include <QPointer>

using namespace Vesk;

namespace {

// Every file of a directory with its bytes: what a test compares before and after.
QMap<QString, QByteArray> directoryContents(const QString& path)
{
    // A file that cannot be opened, such as a directory entry, is stored as "?" so it still
    // appears in the comparison. Hidden and system entries are included, so any extra file the
    // database leaves behind changes the result.
    QMap<QString, QByteArray> contents;
    const QDir directory(path);
    for (const QString& name : directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot)) {
        QFile file(directory.filePath(name));
        contents.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return contents;
}

// Tells, at each opening or closing of the window's table, how the table, the connection and
// the window stood.
class StateRecorder : public TDataLink
{
public:
    // The pointers are QPointer, so describe() reports "closed" or "destroyed" once an object is
    // deleted instead of reading freed memory. Joining the window's data source makes
    // ActiveChanged fire when its data set opens or closes.
    explicit StateRecorder(TfmMain* form)
        : m_table(form->ADOTable), m_connection(form->ADOConnection), m_grid(form->VeskDBGrid)
    {
        SetDataSource(form->DataSource);
    }

    QString describe() const
    {
        return QStringLiteral("table %1, connection %2, window %3")
            .arg(m_table && m_table->Active() ? u"open" : u"closed",
                 m_connection && m_connection->Connected() ? u"open" : u"closed",
                 m_grid ? u"alive" : u"destroyed");
    }

    // One line from describe() for each ActiveChanged, in the order the changes happened.
    QStringList changes;

protected:
    void ActiveChanged() override { changes.append(describe()); }

private:
    QPointer<TADOTable> m_table;
    QPointer<TADOConnection> m_connection;
    QPointer<TVeskDBGrid> m_grid;
};

} // namespace

class TestMainWindowDatabase : public QObject, protected MainWindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { collectMessages(); }
    void init() { enterDirectory(); }
    void cleanup() { leaveDirectory(); }

    void shouldCloseTableBeforeConnection_data();
    void shouldCloseTableBeforeConnection();
    void shouldOpenTheDatabaseTheEnvironmentNames();
    void shouldStartWithoutDatabase_data();
    void shouldStartWithoutDatabase();
};

void TestMainWindowDatabase::shouldOpenTheDatabaseTheEnvironmentNames()
{
    // database.mdb (200 records) stays where it is; the variable names another file.
    QVERIFY(makeDatabase(200));
    QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
    // VESK_MKDB is run as a separate process to write a seven-record database into the
    // subdirectory.
    QProcess maker;
    maker.start(QStringLiteral(VESK_MKDB), {QStringLiteral("--rows"), QStringLiteral("7"),
                                            QStringLiteral("elsewhere/other.mdb")});
    QVERIFY(maker.waitForFinished() && maker.exitCode() == 0);
    const QString other = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                          QDir::current().absoluteFilePath(QStringLiteral("elsewhere/other.mdb"));
    qputenv("VESK_DEMO_CONNECTION", other.toUtf8());
    // The result is kept and the variable is cleared before QVERIFY, which may return early, so no
    // later test sees it.
    const bool opened = openWindow();
    qunsetenv("VESK_DEMO_CONNECTION");
    QVERIFY(opened);
    QCOMPARE(fmMain->ADOConnection->ConnectionString(), other);
    // Seven records rather than 200 shows that the file the variable names was opened, not
    // database.mdb.
    QCOMPARE(fmMain->ADOTable->RecordCount(), 7);
    QCOMPARE(m_errors, QStringList());
}

void TestMainWindowDatabase::shouldCloseTableBeforeConnection_data()
{
    QTest::addColumn<bool>("byButton");

    QTest::newRow("Close button") << true;
    QTest::newRow("window closed, as by its title bar") << false;
}

void TestMainWindowDatabase::shouldCloseTableBeforeConnection()
{
    QFETCH(bool, byButton);
    QVERIFY(makeDatabase(200));
    QVERIFY(openWindow());

    // The recorder joins only after the window is open, and its list is cleared, so only changes
    // made while closing are recorded.
    StateRecorder recorder(fmMain);
    recorder.changes.clear();
    QString afterFormDestroy;
    const TNotifyEvent formDestroy = fmMain->OnDestroy;
    QVERIFY(formDestroy);
    // The new handler calls the window's own OnDestroy first and then records the state, so
    // afterFormDestroy shows what that handler left behind.
    fmMain->OnDestroy = [&](QObject* sender) {
        formDestroy(sender);
        afterFormDestroy = recorder.describe();
    };

    if (byButton)
        QTest::mouseClick(fmMain->btClose, Qt::LeftButton);
    else
        QVERIFY(fmMain->close());
    QTRY_VERIFY(!fmMain->isVisible());
    // Hiding the window closes nothing: the table, the connection and the window all stay alive
    // until Free.
    QCOMPARE(recorder.describe(), QStringLiteral("table open, connection open, window alive"));

    fmMain->Free();
    fmMain = nullptr;
    // Exactly one change happens during Free: the table closes while the connection is still open,
    // which is the table-before-connection order.
    QCOMPARE(recorder.changes,
             QStringList({QStringLiteral("table closed, connection open, window alive")}));
    QCOMPARE(afterFormDestroy, QStringLiteral("table closed, connection closed, window alive"));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindowDatabase::shouldStartWithoutDatabase_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("reported");

    // With no file, the single error must name database.mdb; with a file that lacks the table, it
    // must name "main" in quotes.
    QTest::newRow("missing database") << false << "database.mdb";
    QTest::newRow("missing table") << true << "\"main\"";
}

void TestMainWindowDatabase::shouldStartWithoutDatabase()
{
    QFETCH(bool, withFile);
    QFETCH(QString, reported);
    if (withFile) {
        // The database object lives only inside this block, so its lifetime has ended before the
        // directory is recorded.
        TestDatabase database(DatabaseFile);
        QVERIFY2(database.exec(QStringLiteral("CREATE TABLE other (field1 TEXT, field2 INTEGER);"
                                              "INSERT INTO other VALUES ('a', 1);")),
                 qPrintable(database.error()));
    }
    const QMap<QString, QByteArray> before = directoryContents(m_directory->path());
    QCOMPARE(before.contains(DatabaseFile), withFile);

    QVERIFY(openWindow());
    // Exactly one error is reported when the window opens, and the table stays inactive.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.front().contains(reported), qPrintable(m_errors.front()));
    QVERIFY(!fmMain->ADOTable->Active());

    // The window works: the grid has the focus and shows no rows; the wheel and Ctrl+Del do
    // nothing and report nothing.
    QTRY_COMPARE(focusedControl(), QStringLiteral("VeskDBGrid"));
    turnWheel(gridViewport(), 2);
    QTest::keyClick(fmMain->VeskDBGrid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(rowColour(0), ColorToQColor(clWindow));
    // No question was asked, so Ctrl+Del on an inactive table asked for no confirmation to delete.
    QVERIFY(m_questions.isEmpty());

    QTest::mouseClick(fmMain->btClose, Qt::LeftButton);
    QTRY_VERIFY(!fmMain->isVisible());
    fmMain->Free();
    fmMain = nullptr;
    // Still one error, so closing the window reported nothing more. The unchanged directory shows
    // that nothing was created or written.
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(directoryContents(m_directory->path()), before);
}

QTEST_MAIN(TestMainWindowDatabase)
#include "tst_mainwindowdatabase.moc"
