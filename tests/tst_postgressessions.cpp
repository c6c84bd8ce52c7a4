// The grid on a PostgreSQL table that other sessions change, and on a server that stops
// answering or stops: a delete deletes exactly what the user confirmed or nothing, the view
// follows what others commit, and no action waits on the server without end.
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TField.h"
#include "postgressession.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>
#include <optional>

using namespace Vesk;

namespace {

constexpr int Records = 3000;
const QString Refused = QStringLiteral("The table was changed by another program; nothing was "
                                       "deleted. Check the selection and delete again.");
// Names the grid's own sessions on the server, so that the test can find them.
const QString ApplicationName = QStringLiteral("vesk-sessions-test");

} // namespace

class TestPostgresSessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldDeleteNothingWhenAnotherSessionChangedARecord_data();
    void shouldDeleteNothingWhenAnotherSessionChangedARecord();
    void shouldRefuseARangeWhenAnotherSessionChangedTheTable_data();
    void shouldRefuseARangeWhenAnotherSessionChangedTheTable();
    void shouldDeleteRangesOneAfterAnother();
    void shouldFollowWhatAnotherSessionCommits_data();
    void shouldFollowWhatAnotherSessionCommits();
    void shouldGiveUpOnAServerThatStopsAnswering();
    void shouldStopADeleteTheServerDoesNotAnswer_data();
    void shouldStopADeleteTheServerDoesNotAnswer();
    void shouldKeepTheViewWhileTheServerIsDown();

private:
    void open(const QString& extra = {});
    // The grid's own session is the first one it made; the count has one of its own.
    int gridSessionPid()
    {
        return m_other
            ->value(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = "
                                   "'%1' ORDER BY backend_start LIMIT 1")
                        .arg(ApplicationName))
            .toInt();
    }
    QString field1() const { return m_table->FieldByName(QStringLiteral("field1"))->AsString(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_grid, key, modifiers);
    }
    // The ids in main, in key order, joined by commas.
    QString serverIds(const QString& where = QStringLiteral("true"))
    {
        return m_other->value(
            QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM main WHERE %1")
                .arg(where));
    }

    QString m_folder;
    std::unique_ptr<OtherSession> m_other;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    TDBGrid* m_grid = nullptr;
    QStringList m_errors;
};

void TestPostgresSessions::initTestCase()
{
    m_folder = socketFolder();
    QVERIFY2(!m_folder.isEmpty(),
             "no test cluster: VESK_PG_STATE must name cluster.sh's state file");
    m_other = std::make_unique<OtherSession>(m_folder);
    QVERIFY2(m_other->ok(), "cannot reach the test cluster");
}

void TestPostgresSessions::init()
{
    // A test that stopped the server leaves this session closed by it.
    if (m_other->value(QStringLiteral("SELECT 1")) != QLatin1String("1"))
        m_other = std::make_unique<OtherSession>(m_folder);
    QCOMPARE(m_other->exec(
                 QStringLiteral(
                     "DROP TABLE IF EXISTS main;"
                     "CREATE TABLE main (id bigint PRIMARY KEY, field1 text, field2 integer);"
                     "INSERT INTO main SELECT i * 3, 'Row ' || i, i FROM generate_series(1, %1) i;")
                     .arg(Records)),
             QString());
    m_errors.clear();
    Application()->SetDialogAnswerer([](const QString&, TMsgDlgType) { return mrOK; });
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());
    m_window = std::make_unique<QWidget>();
    m_grid = new TDBGrid(m_window.get());
    m_grid->SetOptions(TCustomDBGrid::DefaultOptions | dgRowSelect | dgMultiSelect);
    m_grid->SetDataSource(m_source.get());
    m_grid->resize(400, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestPostgresSessions::cleanup()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    QCOMPARE(m_errors, QStringList());
}

void TestPostgresSessions::open(const QString& extra)
{
    m_connection->SetConnectionString(
        QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=vesk;User ID=vesk;"
                       "application_name=%2%3")
            .arg(m_folder, ApplicationName, extra));
    m_table->Open();
    m_grid->setFocus();
    QCOMPARE(m_table->RecordCount(), Records);
}

void TestPostgresSessions::shouldDeleteNothingWhenAnotherSessionChangedARecord_data()
{
    QTest::addColumn<QString>("otherSql");
    QTest::addColumn<QString>("idsAfter");
    QTest::newRow("record deleted") << "DELETE FROM main WHERE id = 6"
                                    << "3,9";
    QTest::newRow("record changed") << "UPDATE main SET field1 = 'changed' WHERE id = 6"
                                    << "3,6,9";
    // The key now names a record the user never saw.
    QTest::newRow("key given to a new record")
        << "DELETE FROM main WHERE id = 6; INSERT INTO main VALUES (6, 'NEW ROW NOBODY SAW', 0)"
        << "3,6,9";
}

void TestPostgresSessions::shouldDeleteNothingWhenAnotherSessionChangedARecord()
{
    QFETCH(QString, otherSql);
    QFETCH(QString, idsAfter);
    open();
    press(Qt::Key_Down, Qt::ShiftModifier);
    press(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(m_grid->SelectedRows().Count(), 3);
    QCOMPARE(m_other->exec(otherSql), QString());

    press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_errors, QStringList{Refused});
    m_errors.clear();
    QCOMPARE(serverIds(QStringLiteral("id <= 9")), idsAfter);
    QCOMPARE(m_table->RecordCount(), Records - (idsAfter == QLatin1String("3,9") ? 1 : 0));
}

void TestPostgresSessions::shouldRefuseARangeWhenAnotherSessionChangedTheTable_data()
{
    QTest::addColumn<QString>("otherSql");
    // The session's statistics, which the change counter reads, reach the server's at once.
    QTest::newRow("counted") << "INSERT INTO main VALUES (31, 'NEW ROW NOBODY SAW', 0);"
                                "SELECT pg_stat_force_next_flush();";
    // A session that wrote less than a second ago sends its statistics only ten seconds
    // later: the rows themselves tell.
    QTest::newRow("not counted yet") << "INSERT INTO main VALUES (31, 'NEW ROW NOBODY SAW', 0)";
    QTest::newRow("changed, not counted yet")
        << "UPDATE main SET field1 = 'changed' WHERE id = 150";
}

void TestPostgresSessions::shouldRefuseARangeWhenAnotherSessionChangedTheTable()
{
    QFETCH(QString, otherSql);
    open();
    const QString before =
        serverIds() +
        m_other->value(QStringLiteral("SELECT string_agg(field1, ',' ORDER BY id) FROM main"));
    QCOMPARE(m_other->exec(otherSql), QString());
    const QString after =
        serverIds() +
        m_other->value(QStringLiteral("SELECT string_agg(field1, ',' ORDER BY id) FROM main"));
    QVERIFY(after != before);
    try {
        m_table->DeleteRecords({}, {{30, 300}});
        QFAIL("deleted a range that holds a record nobody saw");
    } catch (const ERecordsChanged&) {
    }
    QCOMPARE(serverIds() + m_other->value(QStringLiteral(
                               "SELECT string_agg(field1, ',' ORDER BY id) FROM main")),
             after);
    // Read again, the view shows the table as it is: now the range goes.
    try {
        m_table->DeleteRecords({}, {{30, 300}});
    } catch (const EDatabaseError& error) {
        QFAIL(qPrintable(error.Message()));
    }
    QCOMPARE(
        m_other->value(QStringLiteral("SELECT count(*) FROM main WHERE id BETWEEN 30 AND 300")),
        QStringLiteral("0"));
}

void TestPostgresSessions::shouldDeleteRangesOneAfterAnother()
{
    // The grid's own deletions are not another session's changes: the next range goes too.
    open();
    m_table->DeleteRecords({}, {{30, 300}});
    m_table->DeleteRecords({}, {{600, 900}});
    QCOMPARE(m_other->value(QStringLiteral("SELECT count(*) FROM main")),
             QString::number(Records - 91 - 101));
    QCOMPARE(m_table->RecordCount(), Records - 91 - 101);
}

void TestPostgresSessions::shouldFollowWhatAnotherSessionCommits_data()
{
    QTest::addColumn<QString>("otherSql");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("currentAfter");
    // The table has its primary key; else it is shown read-only, in the order of its storage.
    QTest::addColumn<bool>("keyed");
    const QString added = QStringLiteral("INSERT INTO main SELECT i * 3 + 1, 'New ' || i, i "
                                         "FROM generate_series(1, 10) i");
    for (const bool keyed : {true, false}) {
        const char* table = keyed ? "" : ", no primary key";
        QTest::addRow("records added%s", table) << added << Records + 10 << "Row 1" << keyed;
        QTest::addRow("current record deleted%s", table)
            << "DELETE FROM main WHERE id = 3" << Records - 1 << "Row 2" << keyed;
        QTest::addRow("table emptied%s", table) << "TRUNCATE main" << 0 << "" << keyed;
    }
    // In storage order a changed record may move anywhere: keyed only.
    QTest::newRow("current record changed")
        << "UPDATE main SET field1 = 'changed' WHERE id = 3" << Records << "changed" << true;
}

void TestPostgresSessions::shouldFollowWhatAnotherSessionCommits()
{
    QFETCH(QString, otherSql);
    QFETCH(int, count);
    QFETCH(QString, currentAfter);
    QFETCH(bool, keyed);
    if (!keyed)
        QCOMPARE(m_other->exec(QStringLiteral("ALTER TABLE main DROP CONSTRAINT main_pkey")),
                 QString());
    open();
    QCOMPARE(field1(), QStringLiteral("Row 1"));
    {
        // Another program that connects, writes and goes: its session's statistics, which the
        // grid follows, reach the server's as it ends (a session that stays open sends them
        // within about a second when busy, ten when it falls idle at once).
        OtherSession writer(m_folder);
        QCOMPARE(writer.exec(otherSql), QString());
    }
    // Nobody asks: the grid notices by itself.
    QTRY_VERIFY(m_table->IsRecordCountKnown() &&
                *m_table->EndPosition() - *m_table->FirstPosition() == count);
    QTRY_COMPARE(m_grid->verticalScrollBar()->maximum(), std::max(0, count - 1));
    if (count == 0) {
        QVERIFY(m_table->IsEmpty());
        return;
    }
    QTRY_COMPARE(field1(), currentAfter);
}

void TestPostgresSessions::shouldGiveUpOnAServerThatStopsAnswering()
{
    open(QStringLiteral(";Connect Timeout=3"));
    {
        const StoppedProcess stopped(gridSessionPid());
        QVERIFY(stopped.isStopped());
        try {
            m_table->SetRecNo(2500);
            QFAIL("read from a server that does not answer");
        } catch (const EDatabaseError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("did not answer within 3 seconds")),
                     qPrintable(error.Message()));
            QVERIFY2(!error.Message().contains(QLatin1Char('\n')), qPrintable(error.Message()));
        }
    }
    // The next action connects again.
    m_table->SetRecNo(2500);
    QCOMPARE(field1(), QStringLiteral("Row 2500"));
}

void TestPostgresSessions::shouldStopADeleteTheServerDoesNotAnswer_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("cleanUp");
    QTest::addColumn<QString>("message");
    // Another session holds the first record: the delete waits for it on the server.
    QTest::newRow("waiting for a lock") << "BEGIN; SELECT 1 FROM main WHERE id = 3 FOR UPDATE"
                                        << "ROLLBACK" << QString();
    // A deferred trigger that works at COMMIT: the delete may have been committed, or not.
    QTest::newRow("committing")
        << "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
           "$$BEGIN PERFORM pg_sleep(10); RETURN NULL; END$$;"
           "CREATE CONSTRAINT TRIGGER slow AFTER DELETE ON main DEFERRABLE INITIALLY DEFERRED "
           "FOR EACH ROW EXECUTE FUNCTION slow();"
        << "DROP TRIGGER slow ON main; DROP FUNCTION slow();"
        << "Whether the records were deleted is not known";
}

void TestPostgresSessions::shouldStopADeleteTheServerDoesNotAnswer()
{
    QFETCH(QString, setUp);
    QFETCH(QString, cleanUp);
    QFETCH(QString, message);
    open(QStringLiteral(";Connect Timeout=3"));
    press(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(m_grid->SelectedRows().Count(), 2);
    QCOMPARE(m_other->exec(setUp), QString());
    // While the delete waits on the server, the server stops answering, and the user cancels.
    const int pid = gridSessionPid();
    std::optional<StoppedProcess> stopped;
    bool cancelled = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto* shown = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible() || cancelled)
            return;
        stopped.emplace(pid);
        cancelled = true;
        QTest::mouseClick(shown->findChild<QPushButton*>(), Qt::LeftButton);
    });
    // Should the delete wait for the server, the server goes on after a long while, so that
    // the test ends.
    bool waitedForTheServer = false;
    QTimer::singleShot(30000, this, [&] {
        waitedForTheServer = true;
        stopped.reset();
    });
    watch.start();
    press(Qt::Key_Delete, Qt::ControlModifier);
    watch.stop();
    QVERIFY(cancelled);
    QVERIFY2(!waitedForTheServer, "the cancelled delete waited for the server to answer");
    QVERIFY(stopped && stopped->isStopped());
    stopped.reset();
    QCOMPARE(m_other->exec(cleanUp), QString());

    // Nothing deleted (the stopped session rolls back once it runs again), the selection
    // kept, and a message only where the outcome was not sure.
    if (message.isEmpty()) {
        QCOMPARE(m_errors, QStringList());
    } else {
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.front().contains(message), qPrintable(m_errors.front()));
        m_errors.clear();
    }
    QCOMPARE(serverIds(QStringLiteral("id <= 9")), QStringLiteral("3,6,9"));
    QCOMPARE(m_grid->SelectedRows().Count(), 2);
    // The next action connects again.
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(field1(), QStringLiteral("Row %1").arg(Records));
    QCOMPARE(m_errors, QStringList());
}

void TestPostgresSessions::shouldKeepTheViewWhileTheServerIsDown()
{
    open();
    press(Qt::Key_Down);
    const QString shown = field1();
    QCOMPARE(shown, QStringLiteral("Row 2"));
    QVERIFY(controlServer(QStringLiteral("stop-server")));
    // Far from what is cached, so that the grid must ask the server.
    press(Qt::Key_End, Qt::ControlModifier);
    const bool restarted = controlServer(QStringLiteral("start-server"));
    QVERIFY(restarted);
    QCOMPARE(m_errors.size(), 1);
    const QString message = m_errors.takeFirst();
    QVERIFY2(message.contains(QStringLiteral("the next action connects again")),
             qPrintable(message));
    QVERIFY2(!message.contains(QLatin1Char('\n')), qPrintable(message));
    QCOMPARE(field1(), shown);
    // The next action connects again.
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(field1(), QStringLiteral("Row %1").arg(Records));
}

QTEST_MAIN(TestPostgresSessions)
#include "tst_postgressessions.moc"
