#include "BenchStall.h"

#include "BenchGrids.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDataSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

namespace {

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void sendNotchDown(QWidget* viewport)
{
    const QPointF local(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

void dragThumbToMiddle(QScrollBar* bar)
{
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() / 2);
    bar->setSliderDown(false);
}

} // namespace

StallFigures measureStall(const QString& connectionString)
{
    StallFigures figures;
    Application()->SetDialogAnswerer([](const QString&, TMsgDlgType) { return mrOK; });
    QWidget window;
    auto* grid = new PaintCountingVeskGrid(&window);
    grid->setGeometry(8, 8, 389, 274);
    grid->SetOptions(dgTitles | dgRowLines | dgTabs | dgRowSelect | dgConfirmDelete |
                     dgCancelOnExit | dgMultiSelect);
    grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
    grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
    grid->SetMoveByRows(20);
    TADOConnection connection;
    TADOTable table;
    TDataSource source;
    connection.SetConnectionString(connectionString);
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    source.SetDataSet(&table);
    grid->SetDataSource(&source);
    window.resize(406, 319);
    window.show();
    grid->setFocus();

    // The gaps between the ticks of a 1 ms timer: each is time the thread served nothing else.
    QElapsedTimer sinceTick;
    double longestGapMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });

    // What the user does meanwhile, one step an event-loop turn apart.
    const auto timedJumpToMiddle = [&] {
        QElapsedTimer jump;
        jump.start();
        dragThumbToMiddle(grid->verticalScrollBar());
        grid->repaint();
        return double(jump.nsecsElapsed()) / 1e6;
    };
    QList<std::function<void()>> steps = {
        [&] { figures.jumpMiddleOpenMs = timedJumpToMiddle(); },
        [&] { sendKey(grid, Qt::Key_End, Qt::ControlModifier); },
        [&] { sendKey(grid, Qt::Key_Home, Qt::ControlModifier); }};
    for (int i = 0; i < 20; ++i)
        steps.append([&] { sendNotchDown(grid->viewport()); });
    steps.append([&] { sendKey(grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier); });

    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start(1);
    table.Open();
    qsizetype next = 0;
    while (!table.IsRecordCountKnown() || next < steps.size()) {
        if (next < steps.size() && grid->paints > 0)
            steps[next++]();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (total.elapsed() > 60000)
            return figures;
    }
    ticker.stop();
    figures.stallMaxMs = longestGapMs;
    sendKey(grid, Qt::Key_Home, Qt::ControlModifier);
    figures.jumpMiddleCountedMs = timedJumpToMiddle();
    return figures;
}
