#pragma once

// A TVeskDBGrid over ten records in one of the windows a grid can be placed on (a TForm, a
// frame in a form, a plain widget, a main window, a scroll area), beside a spin box and a
// button, with every wheel event and notch its handlers see written down, and the places the
// pointer can be over it.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "TDataSource.h"
#include "TForm.h"
#include "TSpinEdit.h"
#include "VeskDBGrid.h"
#include "testdatabase.h"
#include "windowinput.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <memory>

using namespace Vesk;

constexpr int kRecords = 10;
constexpr int kNotch = 120;
constexpr int kMoveByRows = 5;

const QString kConnectionString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=database.mdb");

// The windows a grid can be placed on.
enum class Host
{
    Form,        // a TForm: wheel input goes to its focused control
    FormInFrame, // a TForm with the grid inside a frame
    Widget,      // a plain QWidget
    MainWindow,  // a QMainWindow, the grid in its central widget
    ScrollArea,  // a plain QWidget, the grid inside a QScrollArea taller than its view
};

// Where the pointer is.
enum class Over
{
    Rows,                // a data row
    Title,               // the title row
    ScrollBar,           // the vertical scroll bar
    HorizontalScrollBar, // the horizontal scroll bar, shown for a wide column
    Editor,              // the in-place editor
    BelowRows,           // the empty area below the last row
    SpinBox,             // another control
    Background,          // the window's own background, between the controls
};

// Which control has the keyboard focus when the wheel turns.
enum class Focus
{
    Grid,
    Editor, // the grid's in-place editor, open on the current cell
    SpinBox,
    Button,
};

// Every window, with the name its rows go by.
const std::pair<Host, const char*> kHosts[] = {{Host::Form, "form"},
                                               {Host::FormInFrame, "frame in a form"},
                                               {Host::Widget, "widget"},
                                               {Host::MainWindow, "main window"},
                                               {Host::ScrollArea, "scroll area"}};

Q_DECLARE_METATYPE(Host)
Q_DECLARE_METATYPE(Over)
Q_DECLARE_METATYPE(Focus)

// A test class's init() calls setUpTable(), its cleanup() tearDownTable(); each test function
// then places the grid with makeHost().
class GridWheelFixture
{
protected:
    void setUpTable();
    void tearDownTable();

    // With wideColumn, the grid's column is wider than the grid: the horizontal scroll bar
    // shows.
    void makeHost(Host host, bool wideColumn = false);
    void focus(Focus focus);
    QLineEdit* editor() const { return m_grid->viewport()->findChild<QLineEdit*>(); }
    // The outer scroll area's position (Host::ScrollArea).
    int areaScroll() const { return m_area->verticalScrollBar()->value(); }
    // The widget under the pointer and the point in it.
    std::pair<QWidget*, QPoint> pointerOver(Over over) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    TVeskDBGrid* m_grid = nullptr;
    TSpinEdit* m_spin = nullptr;
    QPushButton* m_button = nullptr;
    QWidget* m_controls = nullptr; // the widget the controls are laid out on
    QScrollArea* m_area = nullptr;

    // What reached the grid: every event it took (OnMouseWheel) and every notch (D or U).
    int m_events = 0;
    QString m_notches;
    QList<TShiftState> m_shifts;
};

inline void GridWheelFixture::setUpTable()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    {
        TestDatabase db(QStringLiteral("database.mdb"));
        QVERIFY2(db.exec(QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                        "SELECT i + 1 FROM n WHERE i < %1) "
                                        "INSERT INTO main SELECT 'record ' || i, i FROM n;")
                             .arg(kRecords)),
                 qPrintable(db.error()));
    }
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetConnectionString(kConnectionString);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());
    const QString message = databaseError([&] { m_table->Open(); });
    QVERIFY2(message.isNull(), qPrintable(message));
    QTRY_VERIFY(m_table->IsRecordCountKnown());
    m_events = 0;
    m_notches.clear();
    m_shifts.clear();
}

inline void GridWheelFixture::tearDownTable()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

inline void GridWheelFixture::makeHost(Host host, bool wideColumn)
{
    QWidget* controls = nullptr;
    m_area = nullptr;
    switch (host) {
    case Host::Form:
    case Host::FormInFrame:
        m_window = std::make_unique<TForm>();
        controls = m_window.get();
        break;
    case Host::Widget:
        m_window = std::make_unique<QWidget>();
        controls = m_window.get();
        break;
    case Host::MainWindow: {
        auto* window = new QMainWindow;
        m_window.reset(window);
        controls = new QWidget(window);
        window->setCentralWidget(controls);
        break;
    }
    case Host::ScrollArea:
        m_window = std::make_unique<QWidget>();
        m_area = new QScrollArea(m_window.get());
        (new QVBoxLayout(m_window.get()))->addWidget(m_area);
        controls = new QWidget;
        m_area->setWidgetResizable(true);
        m_area->setWidget(controls);
        break;
    }
    m_controls = controls;
    auto* layout = new QVBoxLayout(controls);
    if (host == Host::ScrollArea)
        layout->addSpacing(120); // the grid stays in view when the area scrolls a little
    QWidget* gridParent = controls;
    if (host == Host::FormInFrame) {
        gridParent = new QFrame(controls);
        layout->addWidget(gridParent);
        new QVBoxLayout(gridParent);
    }
    m_grid = new TVeskDBGrid(gridParent);
    gridParent->layout()->addWidget(m_grid);
    m_spin = new TSpinEdit(controls);
    m_spin->SetValue(7);
    layout->addWidget(m_spin);
    m_button = new QPushButton(QStringLiteral("Close"), controls);
    layout->addWidget(m_button);
    if (host == Host::ScrollArea) {
        m_grid->setFixedHeight(300);
        layout->addSpacing(1000); // room for the area to scroll
    }

    m_grid->SetMoveByRows(kMoveByRows);
    TColumn* column = m_grid->AddColumn();
    column->SetFieldName(QStringLiteral("field1"));
    if (wideColumn)
        column->SetWidth(1000);
    m_grid->SetDataSource(m_source.get());
    m_grid->OnMouseWheel = [this](QObject*, TShiftState, int, const TPoint&, bool&) { ++m_events; };
    const auto notch = [this](QChar direction) {
        return [this, direction](QObject*, TShiftState shift, const TPoint&, bool&) {
            m_notches += direction;
            m_shifts.append(shift);
        };
    };
    m_grid->OnMouseWheelDown = notch(u'D');
    m_grid->OnMouseWheelUp = notch(u'U');

    m_window->resize(360, 480);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Room below the last record, and a vertical scroll bar all the same (it counts records).
    QVERIFY(m_grid->FullVisibleRows() > kRecords);
    QVERIFY(m_grid->verticalScrollBar()->isVisible());
    QCOMPARE(m_grid->horizontalScrollBar()->isVisible(), wideColumn);
}

inline void GridWheelFixture::focus(Focus focus)
{
    if (focus == Focus::Editor) {
        // With dgAlwaysShowEditor the grid opens it as it gains the focus.
        m_grid->setFocus(Qt::OtherFocusReason);
        if (!m_grid->EditorMode())
            m_grid->SetEditorMode(true);
        QVERIFY(editor());
        QTRY_VERIFY(editor()->hasFocus());
        return;
    }
    QWidget* widget = focus == Focus::Grid      ? static_cast<QWidget*>(m_grid)
                      : focus == Focus::SpinBox ? static_cast<QWidget*>(m_spin)
                                                : m_button;
    widget->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(widget->hasFocus());
}

inline std::pair<QWidget*, QPoint> GridWheelFixture::pointerOver(Over over) const
{
    QWidget* viewport = m_grid->viewport();
    switch (over) {
    case Over::Rows: // near the cell's left end, which is in view also in a wide column
        return {viewport, m_grid->CellRect(2, 0).topLeft() + QPoint(10, 5)};
    case Over::Title:
        return {viewport, m_grid->TitleRect(0).center()};
    case Over::ScrollBar:
        return {m_grid->verticalScrollBar(), m_grid->verticalScrollBar()->rect().center()};
    case Over::HorizontalScrollBar:
        return {m_grid->horizontalScrollBar(), m_grid->horizontalScrollBar()->rect().center()};
    case Over::Editor:
        return {editor(), QPoint(10, editor()->height() / 2)};
    case Over::BelowRows:
        return {viewport, QPoint(m_grid->CellRect(0, 0).left() + 10,
                                 m_grid->CellRect(kRecords, 0).bottom() + 10)};
    case Over::SpinBox: {
        auto* text = m_spin->findChild<QWidget*>();
        return {text, text->rect().center()};
    }
    case Over::Background:
        return {m_controls, QPoint(2, 2)};
    }
    return {};
}
