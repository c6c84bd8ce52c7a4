// Measures TVeskDBGrid over its dataset against QSqlTableModel + QTableView, the way most Qt
// programs show a database table, on the same generated files. Every contender and size runs in
// a process of its own on the offscreen platform, with the demo window's grid geometry, columns
// and options, and prints one line of figures.

#include "BenchGrids.h"
#include "BenchPaint.h"
#include "BenchPostgres.h"
#include "BenchStall.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDataSource.h"
#include "TGridRows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cstdio>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Vesk;

namespace {

constexpr int Notches = 200;
constexpr int NotchRows = 20;
constexpr int DeleteEvery = 100;
constexpr int DeleteCount = 10000;
const QRect GridGeometry(8, 8, 389, 274);
// The peer's fetching and deleting cost time proportional to the table; past this budget a
// figure is reported as -1 rather than waited for.
constexpr qint64 PeerBudgetMs = 120000;
constexpr qint64 PeerDeleteLimitRows = 100000;

struct Figures
{
    double openFirstPaintMs = -1, countExactMs = -1, jumpLastMs = -1, notchUs = -1;
    long peakKb = -1;
    double delete10kMs = -1;
    // Shift+Ctrl+End from the first record, and the deletion of every record from the 10th on.
    double selectToEndMs = -1, deleteSelectedMs = -1;
    qint64 deleted = 0;
    // The records the table turned out to have, and the peak memory of the Jet reader helper.
    qint64 rows = -1;
    long readerPeakKb = -1;
};

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

qint64 sqliteNumber(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 result = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void sendWheelNotchDown(QWidget* viewport)
{
    const QPointF local(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

void showActive(QWidget& window, QWidget* focus)
{
    window.resize(406, 319);
    window.show();
    window.activateWindow();
    focus->setFocus();
}

// The record count of the dataset as its data link hears of it.
class CountWatch : public TDataLink
{
public:
    std::function<void()> onCount;

protected:
    void RecordCountChanged() override
    {
        if (onCount)
            onCount();
    }
};

// The database a contender opens: a file, or a database on the benchmark's PostgreSQL server.
struct Source
{
    // The SQLite or Access file, or the PostgreSQL database's name.
    QString database;
    // The server's socket folder; empty for a file.
    QString server;

    bool onServer() const { return !server.isEmpty(); }
    QString connectionString() const
    {
        if (onServer())
            return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=%2;"
                                  "User ID=vesk")
                .arg(server, database);
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(database);
    }
};

// rows < 0: a file of unknown size, read-only (an Access file): the count is whatever comes in,
// and nothing is deleted.
Figures runVesk(const Source& source, qint64 rows)
{
    const bool readOnly = rows < 0;
    Figures figures;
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

    QElapsedTimer timer;
    timer.start();
    connection.SetConnectionString(source.connectionString());
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    dataSource.SetDataSet(&table);
    watch.SetDataSource(&dataSource);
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
    grid->viewport()->repaint();
    figures.jumpLastMs = msSince(jump);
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
    if (table.RecNo() != std::min<qint64>(rows, 1 + qint64(Notches) * NotchRows))
        std::fprintf(stderr, "vesk: the notches reached record %lld\n", table.RecNo());
    figures.peakKb = peakResidentKb();
    if (readOnly) {
        // The reader helper ends with the table; its peak is that of the children waited for.
        table.Close();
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
    figures.peakKb = std::max(figures.peakKb, peakResidentKb());
    sendKey(grid, Qt::Key_Home, Qt::ControlModifier);

    // Select every 100th record, up to 10,000 of them (not timed), then delete them at once.
    for (qint64 position = 0, picked = 0; position < rows && picked < DeleteCount;
         position += DeleteEvery, ++picked) {
        if (const std::optional<TBookmark> bookmark = TGridRows(&table).BookmarkAt(position))
            grid->SelectedRows().Select(*bookmark, true);
    }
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
        if (table.IsRecordCountKnown() && table.RecordCount() == 9)
            figures.deleted += left - 9;
        else
            std::fprintf(stderr, "vesk: %lld records shown after deleting from the 10th on\n",
                         table.IsRecordCountKnown() ? table.RecordCount() : -1);
    }
    return figures;
}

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

double sqliteCountMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    sqliteNumber(path, "SELECT count(*) FROM main");
    return msSince(timer);
}

// One line of figures; `left` is the number of records the table has afterwards.
int printFigures(const QString& contender, qint64 rows, const Figures& figures, qint64 left)
{
    if (left != rows - figures.deleted)
        std::fprintf(stderr, "%s: %lld records left after deleting %lld of %lld\n",
                     qPrintable(contender), left, figures.deleted, rows);
    std::printf("contender=%s rows=%lld open_first_paint_ms=%.1f count_exact_ms=%.1f "
                "jump_last_ms=%.1f notch_us=%.0f peak_kB=%ld delete_10k_ms=%.1f "
                "select_to_end_ms=%.1f delete_selected_ms=%.1f\n",
                qPrintable(contender), rows, figures.openFirstPaintMs, figures.countExactMs,
                figures.jumpLastMs, figures.notchUs, figures.peakKb, figures.delete10kMs,
                figures.selectToEndMs, figures.deleteSelectedMs);
    return 0;
}

// A contender on a database of the benchmark's PostgreSQL server, which the parent process
// restores after each contender.
int runServerChild(const QString& contender, const Source& source, qint64 rows)
{
    BenchPostgres server;
    if (!server.start(source.server))
        return 1;
    if (contender == QLatin1String("vesk-stall")) {
        const StallFigures stall = measureStall(source.connectionString());
        std::printf("contender=vesk-stall rows=%lld stall_max_ms=%.1f jump_middle_ms=%.1f "
                    "jump_middle_counted_ms=%.1f\n",
                    rows, stall.stallMaxMs, stall.jumpMiddleOpenMs, stall.jumpMiddleCountedMs);
        return 0;
    }
    if (contender == QLatin1String("postgresql")) {
        std::printf("contender=postgresql rows=%lld count_exact_ms=%.1f\n", rows,
                    server.countMs(source.database));
        return 0;
    }
    const Figures figures = contender == QLatin1String("vesk") ? runVesk(source, rows)
                                                               : runQSqlTableModel(source, rows);
    qint64 left = -1;
    server.countMs(source.database, &left);
    return printFigures(contender, rows, figures, left);
}

int runChild(const QString& contender, const QString& file, qint64 rows)
{
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("database.mdb"));
    if (!QFile::copy(file, copy)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
        return 1;
    }
    // The copy's writing-back must not run into the figures.
    ::sync();
    if (contender == QLatin1String("jet")) {
        const Figures figures = runVesk({copy, {}}, -1);
        std::printf("contender=jet rows=%lld open_first_paint_ms=%.1f count_exact_ms=%.1f "
                    "jump_last_ms=%.1f notch_us=%.0f peak_kB=%ld reader_peak_kB=%ld\n",
                    figures.rows, figures.openFirstPaintMs, figures.countExactMs,
                    figures.jumpLastMs, figures.notchUs, figures.peakKb, figures.readerPeakKb);
        return 0;
    }
    if (contender == QLatin1String("vesk-stall")) {
        const StallFigures stall = measureStall(Source{copy, {}}.connectionString());
        std::printf("contender=vesk-stall rows=%lld stall_max_ms=%.1f jump_middle_ms=%.1f "
                    "jump_middle_counted_ms=%.1f\n",
                    rows, stall.stallMaxMs, stall.jumpMiddleOpenMs, stall.jumpMiddleCountedMs);
        return 0;
    }
    if (contender == QLatin1String("vesk-follow")) {
        double caughtUpMs = -1;
        const double stallMs = measureFollowStallMs(copy, &caughtUpMs);
        std::printf("contender=vesk-follow rows=%lld follow_stall_max_ms=%.1f caught_up_ms=%.1f\n",
                    rows, stallMs, caughtUpMs);
        return 0;
    }
    if (contender == QLatin1String("sqlite")) {
        std::printf("contender=sqlite rows=%lld count_exact_ms=%.1f\n", rows, sqliteCountMs(copy));
        return 0;
    }
    const Figures figures = contender == QLatin1String("vesk")
                                ? runVesk({copy, {}}, rows)
                                : runQSqlTableModel({copy, {}}, rows);
    return printFigures(contender, rows, figures, sqliteNumber(copy, "SELECT count(*) FROM main"));
}

QString databaseFor(const QString& directory, qint64 rows)
{
    const QString path = QDir(directory).filePath(QStringLiteral("main-%1.mdb").arg(rows));
    if (!QFile::exists(path)) {
        std::fprintf(stderr, "making %s\n", qPrintable(path));
        QProcess::execute(QStringLiteral(VESK_MKDB),
                          {QStringLiteral("--rows"), QString::number(rows), path});
    }
    return path;
}

void runChildProcess(const QString& contender, const QString& database, qint64 rows,
                     const QString& server = {})
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments = {QStringLiteral("--child"), contender,
                             QStringLiteral("--db"),    database,
                             QStringLiteral("--rows"),  QString::number(rows)};
    if (!server.isEmpty())
        arguments << QStringLiteral("--server") << server;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    std::fflush(stdout);
}

QString argumentAfter(const QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

int runAll(const QStringList& arguments)
{
    QList<qint64> sizes = {10000, 100000, 1000000, 10000000, 100000000};
    const bool server =
        argumentAfter(arguments, QStringLiteral("--engine")) == QLatin1String("postgresql");
    QString directory = QStringLiteral("bench-data");
    QStringList contenders = {QStringLiteral("vesk"), QStringLiteral("vesk-stall"),
                              QStringLiteral("vesk-paint"), QStringLiteral("qsqltablemodel"),
                              server ? QStringLiteral("postgresql") : QStringLiteral("sqlite")};
    // Another program writing to the file while the grid follows: SQLite files only.
    if (!server)
        contenders.insert(2, QStringLiteral("vesk-follow"));
    if (const QString given = argumentAfter(arguments, QStringLiteral("--sizes"));
        !given.isEmpty()) {
        sizes.clear();
        for (const QString& size : given.split(QLatin1Char(',')))
            sizes.append(size.toLongLong());
    }
    if (const QString given = argumentAfter(arguments, QStringLiteral("--dir")); !given.isEmpty())
        directory = given;
    if (const QString given = argumentAfter(arguments, QStringLiteral("--contenders"));
        !given.isEmpty())
        contenders = given.split(QLatin1Char(','));
    const QString jetFile = argumentAfter(arguments, QStringLiteral("--jet-file"));
    if (!jetFile.isEmpty()) {
        // An Access file, read by the Jet engine: made elsewhere, since nothing here writes them.
        runChildProcess(QStringLiteral("jet"), jetFile, -1);
        if (!arguments.contains(QLatin1String("--sizes")))
            return 0;
    }
    // Painting a long value does not depend on the table's size: measured once.
    if (contenders.removeAll(QStringLiteral("vesk-paint")) > 0)
        runChildProcess(QStringLiteral("vesk-paint"), QString(), -1);
    if (contenders.isEmpty())
        return 0;
    QDir().mkpath(directory);
    BenchPostgres postgres;
    if (server && !postgres.start(argumentAfter(arguments, QStringLiteral("--pg-socket"))))
        return 1;
    for (qint64 rows : sizes) {
        const QString path = databaseFor(directory, rows);
        if (!server) {
            for (const QString& contender : contenders)
                runChildProcess(contender, path, rows);
            continue;
        }
        const QString database = postgres.prepare(path, rows);
        if (database.isEmpty())
            return 1;
        for (const QString& contender : contenders) {
            runChildProcess(contender, database, rows, postgres.socketFolder());
            if (!postgres.restore(database))
                return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (arguments.size() >= 7 && arguments[1] == QLatin1String("--child")) {
        QApplication application(argc, argv);
        if (arguments[2] == QLatin1String("vesk-paint"))
            return runPaintBench();
        const QString server = argumentAfter(arguments, QStringLiteral("--server"));
        if (!server.isEmpty())
            return runServerChild(arguments[2], {arguments[4], server}, arguments[6].toLongLong());
        return runChild(arguments[2], arguments[4], arguments[6].toLongLong());
    }
    if (arguments.contains(QLatin1String("--help"))) {
        std::printf(
            "usage: vesk-bench [--sizes 10000,100000,1000000,10000000,100000000] [--dir DIR]\n"
            "                  [--contenders vesk,vesk-stall,vesk-follow,vesk-paint,"
            "qsqltablemodel,sqlite] "
            "[--jet-file FILE.mdb]\n"
            "                  [--engine postgresql [--pg-socket DIR]]\n"
            "With --jet-file alone, only that Access file's table main is measured.\n"
            "--engine postgresql loads the same generated tables into a PostgreSQL server\n"
            "(a throwaway cluster of its own unless --pg-socket names a server's socket\n"
            "folder) and measures QSqlTableModel over QPSQL as the peer; the contender\n"
            "postgresql times the server's own count.\n");
        return 0;
    }
    QCoreApplication application(argc, argv);
    return runAll(arguments);
}
