#pragma once

// The grid of the component over the demo's database.mdb of ten records in the current
// directory, in a shown window beside a line edit, with the wheel handlers' calls written down.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataSource.h"
#include "VeskDBGrid.h"
#include "testdatabase.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

using namespace Vesk;

constexpr int kRecords = 10;

// The demo's connection string: database.mdb in the current directory.
const QString kConnectionString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

// Record n (from 1) holds field1 "WWW n" and field2 4000 + n: wide letters, so that every
// cell has plenty of text pixels to look for.
inline QString tableSql()
{
    return QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < %1) "
                          "INSERT INTO main (field1, field2) "
                          "SELECT printf('WWW %02d', i), 4000 + i FROM n;")
        .arg(kRecords);
}

// The grid with its wheel steps in reach of the test.
class WheelGrid : public TVeskDBGrid
{
public:
    using TVeskDBGrid::TVeskDBGrid;
    using TVeskDBGrid::WheelStepDown;
    using TVeskDBGrid::WheelStepUp;
};

// What one call of a wheel handler was given.
struct WheelCall
{
    bool up = false;
    QObject* sender = nullptr;
    TShiftState shift;
    TPoint mousePos;
};

// Sets the palette once for the test program and, before each test function, makes the
// database, the window with the grid and opens the table; takes them down after it.
class VeskDBGridFixture
{
protected:
    void setUpPalette();
    void setUpGrid();
    void tearDownGrid();
    void selectRecords(const QList<int>& recNos);
    void focusElsewhere();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<QWidget> m_window;
    WheelGrid* m_grid = nullptr;
    QLineEdit* m_edit = nullptr;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    QList<WheelCall> m_calls;
    // What a test lets the wheel handlers do besides writing their call down.
    std::function<void(bool up, bool& handled)> m_reaction;
};

inline void VeskDBGridFixture::setUpPalette()
{
    // Text of the palette other than black, so that the black text of plain rows cannot be
    // the palette's text colour by chance.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Text, QColor(0x60, 0x20, 0x20));
    QApplication::setPalette(palette);
    QCOMPARE_NE(ColorToQColor(clWindowText), QColor(Qt::black));
}

inline void VeskDBGridFixture::setUpGrid()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    {
        TestDatabase db(QStringLiteral("database.mdb"));
        QVERIFY2(db.exec(tableSql()), qPrintable(db.error()));
    }
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetConnectionString(kConnectionString);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());

    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_grid = new WheelGrid(m_window.get());
    m_edit = new QLineEdit(m_window.get());
    layout->addWidget(m_grid);
    layout->addWidget(m_edit);

    // Unsmoothed text is drawn in the pen colour alone, so text pixels can be told by colour.
    QFont font = m_grid->font();
    font.setStyleStrategy(QFont::NoAntialias);
    m_grid->setFont(font);
    m_grid->SetTitleFont(font);
    m_grid->SetOptions(dgTitles | dgRowLines | dgTabs | dgRowSelect | dgConfirmDelete |
                       dgCancelOnExit | dgMultiSelect);
    // A grid colour of its own, unlike any colour of the palette or the schemes.
    m_grid->SetColor(0xC0E0D0);
    m_grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
    TColumn* numbers = m_grid->AddColumn();
    numbers->SetFieldName(QStringLiteral("field2"));
    numbers->SetAlignment(taRightJustify);
    m_grid->AddColumn()->SetFieldName(QStringLiteral("missing"));
    m_grid->SetDataSource(m_source.get());

    m_calls.clear();
    m_reaction = nullptr;
    const auto handler = [this](bool up) {
        return
            [this, up](QObject* sender, TShiftState shift, const TPoint& mousePos, bool& handled) {
                m_calls.append({up, sender, shift, mousePos});
                if (m_reaction)
                    m_reaction(up, handled);
            };
    };
    m_grid->OnMouseWheelDown = handler(false);
    m_grid->OnMouseWheelUp = handler(true);

    const QString message = databaseError([&] { m_table->Open(); });
    QVERIFY2(message.isNull(), qPrintable(message));
    QTRY_VERIFY(m_table->IsRecordCountKnown());

    m_window->resize(520, 360);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_grid->setFocus();
    QTRY_VERIFY(m_grid->hasFocus());
    QVERIFY(m_grid->FullVisibleRows() >= kRecords);
    // Whatever setting up asked to be painted is painted now.
    QCoreApplication::processEvents();
}

inline void VeskDBGridFixture::tearDownGrid()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

inline void VeskDBGridFixture::selectRecords(const QList<int>& recNos)
{
    const qint64 current = m_table->RecNo();
    for (int recNo : recNos) {
        m_table->SetRecNo(recNo);
        m_grid->SelectedRows().Select(m_table->GetBookmark(), true);
    }
    m_table->SetRecNo(current);
}

inline void VeskDBGridFixture::focusElsewhere()
{
    m_edit->setFocus();
    QTRY_VERIFY(m_edit->hasFocus());
}
