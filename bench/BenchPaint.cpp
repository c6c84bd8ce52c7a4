#include "BenchPaint.h"

#include "BenchGrids.h"
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>
#include <utility>

namespace {

constexpr int Repaints = 200;

// A database with table main (field1 TEXT, field2 INTEGER) of one record, field1 = valueSql.
bool makeDatabase(const QString& path, const QString& valueSql)
{
    sqlite3* db = nullptr;
    bool made = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    const QByteArray sql = QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                                          "INSERT INTO main VALUES (%1, 1);")
                               .arg(valueSql)
                               .toUtf8();
    made = made && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return made;
}

// The mean time of a repaint of the demo's grid over the database at path, in microseconds;
// -1 when the table did not open or the grid did not paint.
double meanRepaintUs(const QString& path)
{
    TADOConnection connection;
    TADOTable table;
    TDataSource source;
    connection.SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(path));
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    source.SetDataSet(&table);
    QWidget window; // destroyed first: the grid goes before its data source
    auto* grid = new PaintCountingVeskGrid(&window);
    grid->setGeometry(8, 8, 389, 274);
    TColumn* column = grid->AddColumn();
    column->SetFieldName(QStringLiteral("field1"));
    column->SetAlignment(taRightJustify);
    grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
    grid->SetDataSource(&source);
    try {
        table.Open();
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.Message()));
        return -1;
    }
    window.resize(405, 290);
    window.show();
    QApplication::processEvents();
    grid->viewport()->repaint();
    const int paintsBefore = grid->paints;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Repaints; ++i)
        grid->viewport()->repaint();
    const double us = double(timer.nsecsElapsed()) / 1e3 / Repaints;
    return grid->paints - paintsBefore == Repaints ? us : -1;
}

} // namespace

int runPaintBench()
{
    // A value of 1,000 characters is already much wider than its cell: the same cost for one
    // of ten million tells that the cost does not grow with the length.
    const std::pair<const char*, QString> values[] = {
        {"short", QStringLiteral("'lWlWlWlWlW'")},
        {"1kchars", QStringLiteral("replace(hex(zeroblob(500)), '00', 'lW')")},
        {"10mchars", QStringLiteral("replace(hex(zeroblob(5000000)), '00', 'lW')")}};
    QTemporaryDir scratch;
    QString figures;
    for (const auto& [name, valueSql] : values) {
        const QString file = scratch.filePath(QLatin1String(name) + QLatin1String(".mdb"));
        if (!makeDatabase(file, valueSql)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(file));
            return 1;
        }
        figures += QStringLiteral(" paint_%1_us=%2")
                       .arg(QLatin1String(name))
                       .arg(meanRepaintUs(file), 0, 'f', 0);
    }
    std::printf("contender=vesk-paint%s\n", qPrintable(figures));
    return 0;
}
