#include "BenchStall.h"

#include "BenchContender.h"
#include "BenchGrids.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDataSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <thread>

namespace {

void dragThumbToMiddle(QScrollBar* bar)
{
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() / 2);
    bar->setSliderDown(false);
}

// The demonstration window's grid over table main of the database the connection string
// names; the window goes first, so the grid goes before its data source.
struct DemoGrid
{
    TADOConnection connection;
    TADOTable table;
    TDataSource source;
    QWidget window;
    PaintCountingVeskGrid* grid = nullptr;

    explicit DemoGrid(const QString& connectionString)
    {
        grid = new PaintCountingVeskGrid(&window);
        grid->setGeometry(8, 8, 389, 274);
        grid->SetOptions(dgTitles | dgRowLines | dgTabs | dgRowSelect | dgConfirmDelete |
                         dgCancelOnExit | dgMultiSelect);
        grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
        grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
        grid->SetMoveByRows(20);
        connection.SetConnectionString(connectionString);
        table.SetConnection(&connection);
        table.SetTableName(QStringLiteral("main"));
        source.SetDataSet(&table);
        grid->SetDataSource(&source);
        window.resize(406, 319);
        window.show();
        grid->setFocus();
    }
};

// The gaps between the ticks of a 1 ms timer: each is time the thread served nothing else.
class GapMeter
{
public:
    GapMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, double(m_sinceTick.nsecsElapsed()) / 1e6);
            m_sinceTick.restart();
        });
    }
    void start()
    {
        m_sinceTick.start();
        m_ticker.start(1);
    }
    double longestMs() const { return m_longestMs; }

private:
    QElapsedTimer m_sinceTick;
    QTimer m_ticker;
    double m_longestMs = 0;
};

} // namespace

StallFigures measureStall(const QString& connectionString)
{
    StallFigures figures;
    Application()->SetDialogAnswerer([](const QString&, TMsgDlgType) { return mrOK; });
    DemoGrid demo(connectionString);
    PaintCountingVeskGrid* grid = demo.grid;

    const auto timedJumpToMiddle = [&] {
        QElapsedTimer jump;
        jump.start();
        dragThumbToMiddle(grid->verticalScrollBar());
        grid->repaint();
        return double(jump.nsecsElapsed()) / 1e6;
    };
    // What the user does meanwhile, one step an event-loop turn apart.
    QList<std::function<void()>> steps = {
        [&] { figures.jumpMiddleOpenMs = timedJumpToMiddle(); },
        [&] { sendKey(grid, Qt::Key_End, Qt::ControlModifier); },
        [&] { sendKey(grid, Qt::Key_Home, Qt::ControlModifier); }};
    for (int i = 0; i < 20; ++i)
        steps.append([&] { sendWheelNotchDown(grid->viewport()); });
    steps.append([&] { sendKey(grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier); });

    QElapsedTimer total;
    total.start();
    GapMeter gaps;
    gaps.start();
    demo.table.Open();
    qsizetype next = 0;
    while (!demo.table.IsRecordCountKnown() || next < steps.size()) {
        if (next < steps.size() && grid->paints > 0)
            steps[next++]();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (total.elapsed() > 60000)
            return figures;
    }
    figures.stallMaxMs = gaps.longestMs();
    sendKey(grid, Qt::Key_Home, Qt::ControlModifier);
    figures.jumpMiddleCountedMs = timedJumpToMiddle();
    return figures;
}

double measureFollowStallMs(const QString& file, double* caughtUpMs)
{
    constexpr int Batches = 20;
    constexpr int BatchRows = 1000;
    DemoGrid demo(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(file));
    demo.window.activateWindow();
    demo.table.Open();
    QElapsedTimer total;
    total.start();
    while (!demo.table.IsRecordCountKnown() || !demo.window.isActiveWindow()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (total.elapsed() > 60000)
            return -1;
    }
    const qint64 expected = demo.table.RecordCount() + qint64(Batches) * BatchRows;
    // The middle of the table, where a refresh reads around the current record.
    demo.table.SetRecNo(demo.table.RecordCount() / 2);

    // Another program appends a batch of records every 100 ms, each in a transaction of its
    // own, while the grid follows; it waits for a lock of the grid's as SQLite's shell does.
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 10000);
        const QByteArray insert =
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < %1) INSERT INTO main (field1, field2) SELECT 'other ' || i, "
                           "i FROM n")
                .arg(BatchRows)
                .toUtf8();
        for (int batch = 0; batch < Batches && !failed; ++batch) {
            if (sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "other writer: %s\n", sqlite3_errmsg(db));
                failed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        sqlite3_close_v2(db);
    });
    GapMeter gaps;
    gaps.start();
    total.restart();
    // Until the grid shows the count with every record the other program wrote.
    while (!failed && (!demo.table.IsRecordCountKnown() ||
                       *demo.table.EndPosition() - *demo.table.FirstPosition() != expected)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (total.elapsed() > 60000)
            failed = true;
    }
    // From the other program's first write until the grid showed its last.
    *caughtUpMs = double(total.nsecsElapsed()) / 1e6;
    writer.join();
    return failed ? -1 : gaps.longestMs();
}
