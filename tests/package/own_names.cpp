// A program's own names beside the component's: a class Exception of its own (a common name)
// must not collide with anything the installed headers declare, also when they are all
// included together, in a program that asks for C++17 only.
#include "Exception.h"
#include "StdCtrls.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TBookmarkList.h"
#include "TCanvas.h"
#include "TColumn.h"
#include "TCustomDBGrid.h"
#include "TDBGrid.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"
#include "TField.h"
#include "TForm.h"
#include "TSpinEdit.h"
#include "VclTypes.h"
#include "VeskDBGrid.h"

#include <string>

class Exception
{
public:
    explicit Exception(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// The program's Exception and the library's side by side; 0 when both are what they claim.
int checkOwnNames()
{
    const Exception own("own");
    const Vesk::EDatabaseError library(QStringLiteral("library"));
    return own.text() == "own" && library.Message() == QLatin1String("library") ? 0 : 1;
}
