/*
 * Creates the main window, runs the application loop until it ends, then frees the window.
 */
#include "TApplication.h"
#include "main.h"

#include <QApplication>

using namespace Vesk;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    fmMain = new TfmMain;
    Application()->SetMainForm(fmMain);
    const int exitCode = Application()->Run();
    fmMain->Free();
    fmMain = nullptr;
    return exitCode;
}
