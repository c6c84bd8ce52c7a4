/*
 * Builds the demonstration window from its Designer layout, takes the widgets from the layout and
 * finds the connection, table and data source by object name. It then wires the events. Creating
 * the form opens the connection and the table, and destroying it closes them in reverse order. The
 * Close button closes the window. Each wheel notch, in either direction, first sets the grid's
 * rows per notch from the spin box. OnCreate is assigned before DoCreate, so that FormCreate runs.
 */
#include "main.h"

#include "ui_main.h"

TfmMain* fmMain = nullptr;

const QString TfmMain::DatabaseConnectionString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

TfmMain::TfmMain(QWidget* parent) : TForm(parent)
{
    // Designer names the layout class after the window's object name, fmMain.
    Ui::fmMain layout;
    layout.setupUi(this);
    LoadLayout();

    VeskDBGrid = layout.VeskDBGrid;
    DataSource = findChild<TDataSource*>(QStringLiteral("DataSource"));
    ADOConnection = findChild<TADOConnection*>(QStringLiteral("ADOConnection"));
    btClose = layout.btClose;
    ADOTable = findChild<TADOTable*>(QStringLiteral("ADOTable"));
    lbMove = layout.lbMove;
    spinWheel = layout.spinWheel;
    lbRows = layout.lbRows;

    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnDestroy = [this](QObject* sender) { FormDestroy(sender); };
    connect(btClose, &QPushButton::clicked, this, [this] { btCloseClick(btClose); });
    const auto wheel = [this](QObject* sender, TShiftState shift, const TPoint& mousePos,
                              bool& handled) {
        VeskDBGridMouseWheel(sender, shift, mousePos, handled);
    };
    // Both directions share one handler, which reads the spin box at every notch, so a new value
    // applies from the next notch on.
    VeskDBGrid->OnMouseWheelDown = wheel;
    VeskDBGrid->OnMouseWheelUp = wheel;

    DoCreate();
}

TfmMain::~TfmMain() = default;

void TfmMain::btCloseClick(QObject*)
{
    fmMain->Close();
}

void TfmMain::VeskDBGridMouseWheel(QObject*, TShiftState, const TPoint&, bool&)
{
    VeskDBGrid->SetMoveByRows(spinWheel->Value());
}

void TfmMain::FormCreate(QObject*)
{
    // VESK_DEMO_CONNECTION points the window at another database, a server's table for one;
    // without it the window opens database.mdb in the current directory.
    const QString other = qEnvironmentVariable("VESK_DEMO_CONNECTION");
    // An empty or unset variable falls back to the built-in string.
    ADOConnection->SetConnectionString(other.isEmpty() ? DatabaseConnectionString : other);
    ADOConnection->SetConnected(true);
    ADOTable->SetActive(true);
}

void TfmMain::FormDestroy(QObject*)
{
    // The table is deactivated before its connection is closed, the reverse of the opening order.
    ADOTable->SetActive(false);
    ADOConnection->SetConnected(false);
}
