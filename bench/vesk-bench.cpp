// Measures TVeskDBGrid over its dataset against QSqlTableModel + QTableView, the way most Qt
// programs show a database table, on the same generated files. Every contender and size runs in
// a process of its own on the offscreen platform, with the demo window's grid geometry, columns
// and options, and prints one line of figures.

#include "BenchContender.h"
#include "BenchPaint.h"
#include "BenchPeer.h"
#include "BenchPostgres.h"
#include "BenchStall.h"
#include "BenchVesk.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Opens the file read-only, runs sql and returns the first column of its first row; returns -1 if
// opening or preparing fails or no row comes back. sqlite3_close is called even when opening
// failed, because sqlite3_open_v2 can hand back a handle on failure.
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

// The count itself is discarded; only the time SQLite takes to count table main is returned.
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
    // A mismatch is reported but does not stop the line from printing; left is -1 when the count
    // could not be read.
    if (left != rows - figures.deleted)
        std::fprintf(stderr, "%s: %lld records left after deleting %lld of %lld\n",
                     qPrintable(contender), left, figures.deleted, rows);
    std::printf("contender=%s rows=%lld open_first_paint_ms=%.1f count_exact_ms=%.1f "
                "jump_last_ms=%.1f notch_us=%.0f peak_kB=%ld delete_10k_ms=%.1f "
                "select_to_end_ms=%.1f delete_selected_ms=%.1f\n",
                qPrintable(contender), rows, figures.openFirstPaintMs, figures.countExactMs,
                figures.jumpLastMs, figures.notchUs, figures.peakKb, figures.delete10kMs,
                figures.selectToEndMs, figures.deleteSelectedMs);
    // Always 0, so the parent never treats a count mismatch as a failed child.
    return 0;
}

// A contender on a database of the benchmark's PostgreSQL server, which the parent process
// restores after each contender.
int runServerChild(const QString& contender, const Source& source, qint64 rows)
{
    // Connects to the server whose socket folder the parent passed with --server.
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
    // Any other contender name falls through to QSqlTableModel.
    const Figures figures = contender == QLatin1String("vesk") ? runVesk(source, rows)
                                                               : runQSqlTableModel(source, rows);
    qint64 left = -1;
    // Besides timing the count, countMs stores the records left into left.
    server.countMs(source.database, &left);
    return printFigures(contender, rows, figures, left);
}

int runChild(const QString& contender, const QString& file, qint64 rows)
{
    // Each contender works on a fresh copy, so its deletions never reach the generated file that
    // the next contender opens; the copy goes away with scratch.
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("database.mdb"));
    if (!QFile::copy(file, copy)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
        return 1;
    }
    // The copy's writing-back must not run into the figures.
    ::sync();
    if (contender == QLatin1String("jet")) {
        // rows -1 selects the read-only path of runVesk, so the printed rows is the count that run
        // saw, not the argument.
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
    // The file is counted again through SQLite after the grid has closed it, independently of the
    // grid.
    return printFigures(contender, rows, figures, sqliteNumber(copy, "SELECT count(*) FROM main"));
}

// Files are named by size (100000 rows → main-100000.mdb) and made only when missing, so later
// runs reuse them; QProcess::execute waits for the maker to finish.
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
    // Running offscreen lets the widget benchmarks run without a display; forwarded channels send
    // the child's lines straight to this process's stdout and stderr.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments = {QStringLiteral("--child"), contender,
                             QStringLiteral("--db"),    database,
                             QStringLiteral("--rows"),  QString::number(rows)};
    if (!server.isEmpty())
        arguments << QStringLiteral("--server") << server;
    // Starts this same program again; main recognises the child by --child in position 1 and reads
    // contender, database and rows from positions 2, 4 and 6.
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // Waiting with no timeout keeps the children strictly one at a time, so none disturbs
    // another's timings.
    child.waitForFinished(-1);
    std::fflush(stdout);
}

QString argumentAfter(const QStringList& arguments, const QString& name)
{
    // at > 0 because position 0 is the program's own path; returns an empty string when name is
    // missing or is the last argument.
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
    // Sizes are comma separated; an entry that is not a number becomes 0.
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
        // With --jet-file but no --sizes, the Access file is the only thing measured.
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
        // The generated file is loaded into a database once per size; restore after each contender
        // undoes its deletions before the next one runs.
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
    // Line buffering makes each figure line leave whole as soon as it is printed, even into a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (arguments.size() >= 7 && arguments[1] == QLatin1String("--child")) {
        // A child needs a full QApplication for its widgets; the parent only starts processes and
        // makes do with QCoreApplication.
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
