#pragma once

// The plain grid over a table of numbered records, in a shown window beside a line edit, with
// what its painting and wheel hooks are asked written down. Dialogs are answered by the fixture
// and written down; errors handed to the application's handler are collected.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "gridfixture.h"
#include "testdatabase.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace Vesk;

constexpr int kRows = 100;

inline QRgb rgb(TColor color)
{
    return ColorToQColor(color).rgb();
}

// A point of a cell's background: right of any left-aligned text, inside any focus frame.
inline QPoint background(const QRect& cell)
{
    return {cell.right() - 3, cell.center().y()};
}

// The plain grid, with what its hooks are asked written down: every data cell painted, as
// "row R col C TEXT" (plus " selected" under gdSelected), and every wheel step, as U or D.
// With stepResults set, a step returns the next of them in turn instead of moving the record.
class ProbeGrid : public TDBGrid
{
public:
    using TDBGrid::TDBGrid;

    QStringList painted;
    // Every fixed cell drawn, as "fixed col C row R" plus " selected" under gdSelected.
    QStringList fixedCells;
    QString wheelSteps;
    QList<bool> stepResults;

    static QString describe(int row, int column, const QString& text, bool selected)
    {
        return QStringLiteral("row %1 col %2 %3%4")
            .arg(row)
            .arg(column)
            .arg(text, selected ? QStringLiteral(" selected") : QString());
    }

protected:
    bool WheelStepDown(TShiftState Shift, TPoint MousePos) override
    {
        wheelSteps += u'D';
        return stepResults.isEmpty() ? TDBGrid::WheelStepDown(Shift, MousePos) : nextResult();
    }
    bool WheelStepUp(TShiftState Shift, TPoint MousePos) override
    {
        wheelSteps += u'U';
        return stepResults.isEmpty() ? TDBGrid::WheelStepUp(Shift, MousePos) : nextResult();
    }
    void DrawFixedCell(const TRect& Rect, int Column, int Row, TGridDrawState State) override
    {
        if (State.testFlag(TGridDrawFlag::gdFixed))
            fixedCells.append(QStringLiteral("fixed col %1 row %2%3")
                                  .arg(Column)
                                  .arg(Row)
                                  .arg(State.testFlag(TGridDrawFlag::gdSelected)
                                           ? QStringLiteral(" selected")
                                           : QString()));
        TDBGrid::DrawFixedCell(Rect, Column, Row, State);
    }
    void PaintDataCell(const TRect& Rect, int DataCol, TColumn* Column,
                       TGridDrawState State) override
    {
        // Data cells are never fixed.
        if (State.testFlag(TGridDrawFlag::gdFixed))
            painted.append(QStringLiteral("fixed data cell"));
        painted.append(describe(RowAt(Rect.center()), DataCol, Column->Field()->AsString(),
                                State.testFlag(TGridDrawFlag::gdSelected)));
        TDBGrid::PaintDataCell(Rect, DataCol, Column, State);
    }

private:
    bool nextResult() { return stepResults.at(m_nextResult++ % stepResults.size()); }
    int m_nextResult = 0;
};

// Makes the database, the window with the probe grid and opens table main before each test
// function, and takes them down after it.
class DBGridProbeFixture
{
protected:
    void setUpGrid();
    void tearDownGrid();
    void reopen(const QString& path);
    void focus(QWidget* widget);
    QImage grab() const { return m_grid->viewport()->grab().toImage(); }
    bool highlighted(const QImage& image, int row, int column) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    ProbeGrid* m_grid = nullptr;
    QLineEdit* m_edit = nullptr;

    QStringList m_questions;
    TModalResult m_answer = mrOK;
    QStringList m_errors;
};

inline void DBGridProbeFixture::setUpGrid()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("database.mdb"));
    {
        TestDatabase db(m_path);
        QVERIFY2(db.exec(numberedTable(kRows)), qPrintable(db.error()));
    }
    m_questions.clear();
    m_errors.clear();
    m_answer = mrOK;
    Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
        m_questions.append(text);
        return m_answer;
    });
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });

    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
    m_table->SetTableName(QStringLiteral("main"));
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_table.get());

    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_grid = new ProbeGrid(m_window.get());
    m_grid->SetDataSource(m_source.get());
    m_edit = new QLineEdit(m_window.get());
    layout->addWidget(m_grid);
    layout->addWidget(m_edit);
    m_window->resize(420, 320);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    reopen(m_path);
}

inline void DBGridProbeFixture::tearDownGrid()
{
    m_window.reset();
    m_source.reset();
    m_table.reset();
    m_connection.reset();
    m_dir.reset();
    // Every error a test expects it takes out of the list.
    QCOMPARE(m_errors, QStringList());
}

// Opens the table of the database file at path, closing whatever was open before.
inline void DBGridProbeFixture::reopen(const QString& path)
{
    m_table->Close();
    m_connection->Close();
    m_connection->SetConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(path));
    m_table->Open();
    QVERIFY(m_grid->DataLink()->Active());
}

inline void DBGridProbeFixture::focus(QWidget* widget)
{
    widget->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(widget->hasFocus());
}

inline bool DBGridProbeFixture::highlighted(const QImage& image, int row, int column) const
{
    return image.pixel(background(m_grid->CellRect(row, column))) == rgb(clHighlight);
}
