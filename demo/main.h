#pragma once

#include "StdCtrls.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataSource.h"
#include "TForm.h"
#include "TSpinEdit.h"
#include "VeskDBGrid.h"

using namespace Vesk;

// The demonstration window: the records of table "main" of database.mdb in a TVeskDBGrid,
// with a spin box that sets how many records one wheel notch moves.
class TfmMain : public TForm
{
    Q_OBJECT
public:
    // The connection string: database.mdb in the current directory, shared with others.
    static const QString DatabaseConnectionString;

    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    TVeskDBGrid* VeskDBGrid = nullptr;
    TDataSource* DataSource = nullptr;
    TADOConnection* ADOConnection = nullptr;
    TButton* btClose = nullptr;
    TADOTable* ADOTable = nullptr;
    TLabel* lbMove = nullptr;
    TSpinEdit* spinWheel = nullptr;
    TLabel* lbRows = nullptr;

    void btCloseClick(QObject* Sender);
    void VeskDBGridMouseWheel(QObject* Sender, TShiftState Shift, const TPoint& MousePos,
                              bool& Handled);
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
};

// The main window, from its creation to the end of the program.
extern TfmMain* fmMain;
