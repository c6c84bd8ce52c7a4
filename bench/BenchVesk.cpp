/*
 * Runs one timed session of the grid over table main and returns its Figures. Dialogs are answered
 * automatically and errors go to stderr, so the run needs no person. A window holds a grid with
 * two columns, and connection, table, data source and grid are chained together. A CountWatch on
 * the same data source notes when the count becomes exact. The steps then run in a fixed order,
 * each starting from the record and selection the previous one left: open to first paint,
 * Ctrl+End, the wheel, then (when writable) select-to-end, a scattered delete and a range delete.
 */
#include "BenchVesk.h"

#include "BenchGrids.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDataSource.h"
#include "TGridRows.h"

#include <QCoreApplication>
#include <cstdio>
#include <sys/resource.h>

using namespace Vesk;

namespace {

// The record count of the dataset as its data link hears of it.
class CountWatch : public TDataLink
{
public:
    std::function<void()> onCount;

protected:
    // The data link calls this whenever the dataset's record count changes; until onCount is
    // assigned, nothing happens.
    void RecordCountChanged() override
    {
        if (onCount)
            onCount();
    }
};

} // namespace

Figures runVesk(const Source& source, qint64 rows)
{
    const bool readOnly = rows < 0;
    Figures figures;
    // Answering every dialog with mrOK lets the confirmed Ctrl+Del deletions below go through
    // unattended.
    Application()->SetDialogAnswerer([](const QString&, TMsgDlgType) { return mrOK; });
    Application()->SetErrorSink(
        [](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); });
    QWidget window;
    auto* grid = new PaintCountingVeskGrid(&window);
    grid->setGeometry(GridGeometry);
    grid->SetOptions(dgTitles | dgRowLines | dgTabs | dgRowSelect | dgConfirmDelete |
                     dgCancelOnExit | dgMultiSelect);
    grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
    TColumn* second = grid->AddColumn();
    second->SetFieldName(QStringLiteral("field2"));
    second->SetAlignment(taRightJustify);
    TADOConnection connection;
    TADOTable table;
    TDataSource dataSource;
    CountWatch watch;

    // Started before the connection string is set, so the open and count figures include
    // connecting and opening.
    QElapsedTimer timer;
    timer.start();
    connection.SetConnectionString(source.connectionString());
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    dataSource.SetDataSet(&table);
    watch.SetDataSource(&dataSource);
    // Only the first qualifying notice is kept, since countExactMs is no longer negative
    // afterwards; a read-only run accepts any known count, a sized run only one equal to rows.
    watch.onCount = [&] {
        if (figures.countExactMs < 0 && table.IsRecordCountKnown() &&
            (readOnly || table.RecordCount() == rows))
            figures.countExactMs = msSince(timer);
    };
    table.Open();
    grid->SetDataSource(&dataSource);
    showActive(window, grid);
    waitUntil([&] { return grid->paints > 0; });
    figures.openFirstPaintMs = msSince(timer);

    QElapsedTimer jump;
    jump.start();
    sendKey(grid, Qt::Key_End, Qt::ControlModifier);
    // A synchronous repaint makes the elapsed time include drawing the grid, not just moving the
    // cursor.
    grid->viewport()->repaint();
    figures.jumpLastMs = msSince(jump);
    // From here on, rows holds the count the table reports after Ctrl+End.
    if (readOnly)
        rows = table.RecordCount();
    figures.rows = rows;
    if (table.RecNo() != rows)
        std::fprintf(stderr, "vesk: Ctrl+End reached record %lld of %lld\n", table.RecNo(), rows);
    waitUntil([&] { return figures.countExactMs >= 0; });

    table.First();
    grid->SetMoveByRows(NotchRows);
    grid->SetFocus();
    QCoreApplication::processEvents();
    QElapsedTimer notches;
    notches.start();
    for (int i = 0; i < Notches; ++i) {
        sendWheelNotchDown(grid->viewport());
        grid->viewport()->repaint();
    }
    figures.notchUs = double(notches.nsecsElapsed()) / 1e3 / Notches;
    // The wheel starts on record 1, so each notch adds NotchRows, capped at the last record: 3
    // notches of 10 rows would land on record 31.
    if (table.RecNo() != std::min<qint64>(rows, 1 + qint64(Notches) * NotchRows))
        std::fprintf(stderr, "vesk: the notches reached record %lld\n", table.RecNo());
    figures.peakKb = peakResidentKb();
    if (readOnly) {
        // The reader helper ends with the table; its peak is that of the children waited for.
        table.Close();
        // RUSAGE_CHILDREN reports only children that have ended and been waited for; ru_maxrss is
        // the largest resident size among them, in kilobytes on Linux.
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        figures.readerPeakKb = usage.ru_maxrss;
        return figures;
    }

    // Shift+Ctrl+End from the first record selects the whole table, until the grid shows it.
    sendKey(grid, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QElapsedTimer selection;
    selection.start();
    sendKey(grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    grid->viewport()->repaint();
    figures.selectToEndMs = msSince(selection);
    // Selecting the whole table may raise the peak above the figure taken after the wheel.
    figures.peakKb = std::max(figures.peakKb, peakResidentKb());
    sendKey(grid, Qt::Key_Home, Qt::ControlModifier);

    // Select every 100th record, up to 10,000 of them (not timed), then delete them at once.
    for (qint64 position = 0, picked = 0; position < rows && picked < DeleteCount;
         position += DeleteEvery, ++picked) {
        if (const std::optional<TBookmark> bookmark = TGridRows(&table).BookmarkAt(position))
            grid->SelectedRows().Select(*bookmark, true);
    }
    // The deleted figure is taken from the selection itself, so skipped positions are not counted.
    const qint64 scattered = grid->SelectedRows().Count();
    QElapsedTimer deletion;
    deletion.start();
    sendKey(grid, Qt::Key_Delete, Qt::ControlModifier);
    grid->viewport()->repaint();
    figures.delete10kMs = msSince(deletion);
    figures.deleted = scattered;

    // Every record from the 10th to the end, selected as the user does and deleted with a
    // confirmed Ctrl+Del, until the grid shows what is left.
    const qint64 left = rows - scattered;
    // Only when at least 10 records remain is there a 10th record to start the range from.
    if (left > 9) {
        sendKey(grid, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < 9; ++i)
            sendKey(grid, Qt::Key_Down, Qt::NoModifier);
        sendKey(grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QElapsedTimer rangeDeletion;
        rangeDeletion.start();
        sendKey(grid, Qt::Key_Delete, Qt::ControlModifier);
        grid->viewport()->repaint();
        figures.deleteSelectedMs = msSince(rangeDeletion);
        // Success is judged by exactly 9 records remaining: with 100 rows and 1 scattered
        // deletion, 99 are left and 90 are added to deleted.
        if (table.IsRecordCountKnown() && table.RecordCount() == 9)
            figures.deleted += left - 9;
        else
            std::fprintf(stderr, "vesk: %lld records shown after deleting from the 10th on\n",
                         table.IsRecordCountKnown() ? table.RecordCount() : -1);
    }
    return figures;
}
