#include "BenchPeer.h"

#include "BenchGrids.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <cstdio>

namespace {

// The peer's fetching and deleting cost time proportional to the table; past this budget a
// figure is reported as -1 rather than waited for.
constexpr qint64 PeerBudgetMs = 120000;
constexpr qint64 PeerDeleteLimitRows = 100000;

} // namespace

Figures runQSqlTableModel(const Source& source, qint64 rows)
{
    Figures figures;
    QWidget window;
    auto* view = new PaintCountingTableView(&window);
    view->setGeometry(GridGeometry);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);

    QElapsedTimer timer;
    timer.start();
    QSqlDatabase db = QSqlDatabase::addDatabase(source.onServer() ? QStringLiteral("QPSQL")
                                                                  : QStringLiteral("QSQLITE"));
    db.setDatabaseName(source.database);
    if (source.onServer()) {
        db.setHostName(source.server);
        db.setUserName(QStringLiteral("vesk"));
    }
    if (!db.open()) {
        std::fprintf(stderr, "qsqltablemodel: %s\n", qPrintable(db.lastError().text()));
        return figures;
    }
    QSqlTableModel model;
    model.setTable(QStringLiteral("main"));
    model.setEditStrategy(QSqlTableModel::OnManualSubmit);
    model.select();
    view->setModel(&model);
    showActive(window, view);
    waitUntil([&] { return view->paints > 0; });
    figures.openFirstPaintMs = msSince(timer);

    // The view's Ctrl+End only reaches the last row fetched so far: reaching the table's last
    // row means fetching every row first.
    QElapsedTimer jump;
    jump.start();
    while (model.canFetchMore() && jump.elapsed() < PeerBudgetMs)
        model.fetchMore();
    if (model.canFetchMore()) {
        std::fprintf(stderr, "qsqltablemodel: gave up fetching after %lld ms at %d rows\n",
                     PeerBudgetMs, model.rowCount());
        figures.peakKb = peakResidentKb();
        return figures;
    }
    sendKey(view, Qt::Key_End, Qt::ControlModifier);
    view->viewport()->repaint();
    figures.jumpLastMs = msSince(jump);
    if (model.rowCount() == rows)
        figures.countExactMs = msSince(timer);
    if (view->currentIndex().row() != rows - 1)
        std::fprintf(stderr, "qsqltablemodel: Ctrl+End reached row %d\n",
                     view->currentIndex().row());

    view->setCurrentIndex(model.index(0, 0));
    QCoreApplication::processEvents();
    QElapsedTimer notches;
    notches.start();
    for (int i = 0; i < Notches; ++i) {
        const int row = std::min<int>(int(rows) - 1, view->currentIndex().row() + NotchRows);
        view->setCurrentIndex(model.index(row, 0));
        view->viewport()->repaint();
    }
    figures.notchUs = double(notches.nsecsElapsed()) / 1e3 / Notches;
    figures.peakKb = peakResidentKb();
    // Selecting to the end makes the model fetch every row first, as jump_last_ms shows, and it
    // deletes row by row, as delete_10k_ms shows: the range figures are not taken for it.
    std::fprintf(stderr, "qsqltablemodel: select_to_end and delete_selected skipped (-1)\n");

    if (rows > PeerDeleteLimitRows) {
        // The model's submitAll costs time that grows with the table (about ten minutes for
        // 10,000 rows of a million-row table here) and cannot be interrupted: past this size
        // it is not started.
        std::fprintf(stderr, "qsqltablemodel: delete skipped above %lld rows (-1)\n",
                     PeerDeleteLimitRows);
        return figures;
    }
    // The model deletes row by row; the rows of the selection, highest first so that the row
    // numbers of those still to delete stay right.
    QList<int> selected;
    for (qint64 row = 0; row < rows && selected.size() < DeleteCount; row += DeleteEvery)
        selected.prepend(int(row));
    figures.deleted = selected.size();
    QElapsedTimer deletion;
    deletion.start();
    db.transaction();
    int removed = 0;
    for (int row : selected) {
        if (deletion.elapsed() >= PeerBudgetMs)
            break;
        model.removeRow(row);
        ++removed;
    }
    if (removed < selected.size()) {
        std::fprintf(stderr, "qsqltablemodel: gave up deleting after %lld ms at %d of %lld rows\n",
                     PeerBudgetMs, removed, qint64(selected.size()));
        db.rollback();
        figures.deleted = 0;
        return figures;
    }
    model.submitAll();
    db.commit();
    view->viewport()->repaint();
    figures.delete10kMs = msSince(deletion);
    return figures;
}
