// Shows TVeskDBGrid, laid out in a form made with Qt Designer, over table "main" of the SQLite
// file named on the command line. Exits with 0 when the table holds the expected number of
// records and the grid painted its first row in the multi-selection colours that the form sets
// and its second row in the grid's own colours.
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataSource.h"
#include "VeskDBGrid.h"
#include "ui_form.h"

#include <QApplication>
#include <QImage>
#include <cstdio>

using namespace Vesk;

namespace {

// Whether the cell is mostly filled with the background and shows text in the font colour.
bool painted(const QImage& image, const QRect& cell, TColor background, TColor font)
{
    const QRgb fill = ColorToQColor(background).rgb();
    const QRgb text = ColorToQColor(font).rgb();
    qint64 fillPixels = 0;
    qint64 textPixels = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            fillPixels += pixel == fill;
            textPixels += pixel == text;
        }
    }
    return fillPixels * 2 > qint64(cell.width()) * cell.height() && textPixels > 0;
}

} // namespace

int checkOwnNames();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (checkOwnNames() != 0) {
        std::fprintf(stderr, "the program's own Exception and the library's got mixed up\n");
        return 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: grid-consumer DATABASE RECORDS\n");
        return 2;
    }

    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                                   QString::fromLocal8Bit(argv[1]));
    TADOTable table;
    table.SetConnection(&connection);
    table.SetTableName(QStringLiteral("main"));
    TDataSource source;
    source.SetDataSet(&table);

    QWidget window;
    Ui::Form form;
    form.setupUi(&window);
    TVeskDBGrid* grid = form.grid;
    grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
    grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
    grid->SetDataSource(&source);
    try {
        table.Open();
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    const qint64 records = table.RecordCount();
    std::printf("%lld records, %d per wheel notch\n", records, grid->MoveByRows());
    if (records != QByteArray(argv[2]).toLongLong()) {
        std::fprintf(stderr, "expected %s records\n", argv[2]);
        return 1;
    }

    // What form.ui sets, through the setProperty() calls of uic's code.
    if (grid->MoveByRows() != 3 || grid->ActiveRowColor() != clGreen ||
        grid->ActiveRowFontColor() != clWhite) {
        std::fprintf(stderr, "the grid does not have the properties that the form sets\n");
        return 1;
    }

    // The first record joins the multi-selection; the grid has no focus, so no row shows the
    // current-row colours.
    grid->SelectedRows().SetCurrentRowSelected(true);
    window.show();
    const QImage image = grid->viewport()->grab().toImage();
    if (!painted(image, grid->CellRect(0, 0), clGreen, clWhite)) {
        std::fprintf(stderr, "the first row is not painted in the multi-selection colours\n");
        return 1;
    }
    if (!painted(image, grid->CellRect(1, 0), grid->Color(), clBlack)) {
        std::fprintf(stderr, "the second row is not painted in the grid's colours\n");
        return 1;
    }
    std::printf("painted\n");
    return 0;
}
