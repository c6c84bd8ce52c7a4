#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Vesk;

namespace {

// The demo's table main with 200,000 records, record n's field1 being "record n" (but for a
// few; see the README there).
const QString kBigTable =
    QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main/main-V2003-200k.mdb");
const QString kStandIn = QStringLiteral(VESK_SOURCE_DIR "/tests/jet-reader-stand-in.sh");

} // namespace

// A big Access table in a grid while the helper that reads it hangs partway (a stand-in runs
// the real reader and stops it sending): what the window does meanwhile.
class TestJetReading : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldShowTheLastRecordsWhileTheTableIsStillBeingRead();
    void shouldStayResponsiveWhileWaitingForAHungReader_data();
    void shouldStayResponsiveWhileWaitingForAHungReader();
    void shouldCloseTheWindowWhileWaitingForAHungReader_data();
    void shouldCloseTheWindowWhileWaitingForAHungReader();

private:
    void openGrid();
    // Runs `whileShown` once, from the event loop, when the wait's progress dialog is up during
    // Ctrl+End; returns whether it came up.
    bool pressCtrlEndAndWaitForTheDialog(const std::function<void(QProgressDialog*)>& whileShown);
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_grid, key, modifiers);
    }
    QString currentField1() const
    {
        return m_table->FieldByName(QStringLiteral("field1"))->AsString();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    TDBGrid* m_grid = nullptr;
    QStringList m_errors;
};

void TestJetReading::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFile::copy(kBigTable, m_dir->filePath(QStringLiteral("database.mdb"))));
    // The build places the real reader beside the test program.
    const QString reader =
        QCoreApplication::applicationDirPath() + QStringLiteral("/vesk-jet-reader");
    QVERIFY2(QFileInfo(reader).isExecutable(), qPrintable(reader));
    qputenv("VESK_REAL_JET_READER", QFile::encodeName(reader));
    qputenv("VESK_JET_READER", QFile::encodeName(kStandIn));
    m_errors.clear();
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });
}

void TestJetReading::openGrid()
{
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_connection->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
        m_dir->filePath(QStringLiteral("database.mdb")));
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());
    m_window = std::make_unique<QWidget>();
    m_grid = new TDBGrid(m_window.get());
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect);
    m_grid->SetDataSource(m_source.get());
    m_grid->resize(400, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_table->Open();
    m_grid->setFocus();
    QCOMPARE(currentField1(), QStringLiteral("record 1"));
}

void TestJetReading::cleanup()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    m_dir.reset();
    qunsetenv("VESK_JET_READER");
    qunsetenv("VESK_REAL_JET_READER");
    qunsetenv("VESK_STAND_IN_HANGS");
    qunsetenv("VESK_JET_READER_SILENCE_MS");
    Application()->SetErrorSink({});
}

void TestJetReading::shouldShowTheLastRecordsWhileTheTableIsStillBeingRead()
{
    // The reading from the start stops after its first records: the end comes from a reading
    // of the last pages, and the window can go back and forth there.
    openGrid();
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(currentField1(), QStringLiteral("record 200000"));
    QVERIFY(!m_table->IsRecordCountKnown());
    press(Qt::Key_Up);
    QCOMPARE(currentField1(), QStringLiteral("record 199999"));
    for (int i = 0; i < 50; ++i)
        press(Qt::Key_PageUp);
    const qint64 pageRows = m_grid->FullVisibleRows();
    QCOMPARE(currentField1(), QStringLiteral("record %1").arg(199999 - 50 * pageRows));
    press(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(currentField1(), QStringLiteral("record 1"));
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(currentField1(), QStringLiteral("record 200000"));
    QCOMPARE(m_errors, QStringList());
}

void TestJetReading::shouldStayResponsiveWhileWaitingForAHungReader_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("silenceLimitMs");

    QTest::newRow("the user cancels the wait") << true << QString();
    QTest::newRow("the hung reader is stopped") << false << QStringLiteral("4000");
}

bool TestJetReading::pressCtrlEndAndWaitForTheDialog(
    const std::function<void(QProgressDialog*)>& whileShown)
{
    bool dialogShown = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto* shown = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible() || dialogShown)
            return;
        dialogShown = true;
        whileShown(shown);
    });
    watch.start();
    press(Qt::Key_End, Qt::ControlModifier);
    return dialogShown;
}

void TestJetReading::shouldStayResponsiveWhileWaitingForAHungReader()
{
    QFETCH(bool, cancel);
    QFETCH(QString, silenceLimitMs);

    // Every reading of main hangs, the one of its last pages at once.
    qputenv("VESK_STAND_IN_HANGS", "all");
    if (!silenceLimitMs.isEmpty())
        qputenv("VESK_JET_READER_SILENCE_MS", silenceLimitMs.toLatin1());
    openGrid();

    QVERIFY(pressCtrlEndAndWaitForTheDialog([&](QProgressDialog* shown) {
        if (cancel)
            QTest::mouseClick(shown->findChild<QPushButton*>(), Qt::LeftButton);
    }));
    QVERIFY(m_window->isVisible());
    // The cursor stays where it was, on a record that was read.
    QCOMPARE(currentField1(), QStringLiteral("record 1"));
    if (cancel) {
        QCOMPARE(m_errors, QStringList());
    } else {
        QCOMPARE(m_errors.size(), 1);
        const QString& message = m_errors.front();
        QVERIFY2(message.contains(QStringLiteral("table \"main\"")) &&
                     message.contains(m_dir->filePath(QStringLiteral("database.mdb"))) &&
                     message.contains(QStringLiteral("sent nothing for 4 s and was stopped")) &&
                     message.contains(QRegularExpression(
                         QStringLiteral("Only its first [1-9][0-9]* records can be shown"))),
                 qPrintable(message));
    }
    // The window goes on as before, with the records that were read.
    press(Qt::Key_Down);
    QCOMPARE(currentField1(), QStringLiteral("record 2"));
}

void TestJetReading::shouldCloseTheWindowWhileWaitingForAHungReader_data()
{
    QTest::addColumn<bool>("byTheWindowSystem"); // else by the program, with close()

    QTest::newRow("closed by the window system") << true;
    QTest::newRow("closed by the program") << false;
}

void TestJetReading::shouldCloseTheWindowWhileWaitingForAHungReader()
{
    QFETCH(bool, byTheWindowSystem);

    // A read changes nothing: closing the window stops the wait and closes, without the 30 s
    // the hung reader would take to be stopped.
    qputenv("VESK_STAND_IN_HANGS", "all");
    openGrid();
    QVERIFY(pressCtrlEndAndWaitForTheDialog([&](QProgressDialog*) {
        if (byTheWindowSystem) {
            // What the platform sends the window when its close button is clicked.
            QCloseEvent close;
            QCoreApplication::sendEvent(m_window->windowHandle(), &close);
        } else {
            m_window->close();
        }
    }));
    QTRY_VERIFY(!m_window->isVisible());
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(currentField1(), QStringLiteral("record 1"));
}

QTEST_MAIN(TestJetReading)
#include "tst_jetreading.moc"
