#pragma once

// A grid over a table of numbered records, in a shown window beside a line edit, for the tests
// of the grid's features. Dialogs are answered by the fixture and written down; errors handed
// to the application's handler are collected.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "databasemaker.h"
#include "testdatabase.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

// A table main (field1 TEXT, field2 INTEGER) of `rows` records: record n (from 1) holds field1
// "r" and n in three digits and field2 n * 10; its rowid is 10 * n + 7, never its position.
inline QString numberedTable(int rows)
{
    return QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < %1) "
                          "INSERT INTO main (rowid, field1, field2) "
                          "SELECT 10 * i + 7, printf('r%03d', i), i * 10 FROM n;")
        .arg(rows);
}

inline QString recordName(qint64 recNo)
{
    return QStringLiteral("r%1").arg(recNo, 3, 10, QLatin1Char('0'));
}

template <typename Grid = TDBGrid, typename Table = TADOTable> class GridFixture
{
public:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    std::unique_ptr<TADOConnection> connection;
    std::unique_ptr<Table> table;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<QWidget> window;
    Grid* grid = nullptr;
    QLineEdit* edit = nullptr;
    // The texts of the dialogs shown, and how they are answered.
    QStringList dialogs;
    TModalResult answer = mrOK;
    QStringList errors;
    // Makes the grid: a test of a grid derived from Grid puts its own maker here.
    std::function<Grid*(QWidget*)> makeGrid = [](QWidget* parent) { return new Grid(parent); };

    // Makes the database with `sql`, the window with the grid, and opens table main; returns
    // what went wrong, or an empty string.
    QString setUp(const QString& sql, QSize size = QSize(420, 320))
    {
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("database.mdb"));
        {
            TestDatabase db(path);
            if (!db.exec(sql))
                return db.error();
        }
        return showAndOpen(size);
    }

    // The same over a copy of the database file `file` (an Access file, say), writable.
    QString setUpCopy(const QString& file, QSize size = QSize(420, 320))
    {
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("database.mdb"));
        if (!QFile::copy(file, path) ||
            !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
            return QStringLiteral("cannot copy %1").arg(file);
        return showAndOpen(size);
    }

    // The same on the database of `maker`, started afresh: a test whose cases run on every
    // engine writes its tables there, and the other program's changes through the maker.
    QString setUpOn(DatabaseMaker& maker, const QString& sql, QSize size = QSize(420, 320))
    {
        if (!maker.reset() || !maker.exec(sql))
            return maker.error();
        return showAndOpen(size, maker.connectionString());
    }

    // Shows the window and opens table main of the file at `path`, or of the database the
    // connection string names.
    QString showAndOpen(QSize size, const QString& connectionString = {})
    {
        dialogs.clear();
        errors.clear();
        answer = mrOK;
        Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
            dialogs.append(text);
            return answer;
        });
        Application()->SetErrorSink([this](const QString& message) { errors.append(message); });
        connection = std::make_unique<TADOConnection>();
        connection->SetLoginPrompt(false);
        connection->SetConnectionString(
            connectionString.isEmpty()
                ? QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(path)
                : connectionString);
        table = std::make_unique<Table>();
        table->SetConnection(connection.get());
        table->SetTableName(QStringLiteral("main"));
        source = std::make_unique<TDataSource>();
        source->SetDataSet(table.get());

        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        grid = makeGrid(window.get());
        grid->SetDataSource(source.get());
        edit = new QLineEdit(window.get());
        layout->addWidget(grid);
        layout->addWidget(edit);
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get()))
            return QStringLiteral("the window did not become active");
        const QString error = databaseError([this] { table->Open(); });
        return error.isNull() ? QString() : error;
    }

    void tearDown()
    {
        window.reset();
        source.reset();
        table.reset();
        connection.reset();
        dir.reset();
    }

    // Runs steps written space-separated: cN clicks record N's first cell, CN the same with
    // Ctrl, SN with Shift; =N is SetRecNo(N), +N/-N MoveBy, L Last, all by code; other steps
    // press keys (Down, Up, Right, Left, End, Home, Del, C) with optional S- (Shift) and C-
    // (Ctrl) prefixes. Returns the first step it does not understand, or an empty string.
    QString perform(const QString& steps)
    {
        for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
            const QChar kind = step.front();
            const bool numbered = step.size() > 1 && step.at(1).isDigit();
            if (numbered && (kind == u'c' || kind == u'C' || kind == u'S')) {
                const Qt::KeyboardModifiers modifiers = kind == u'C'   ? Qt::ControlModifier
                                                        : kind == u'S' ? Qt::ShiftModifier
                                                                       : Qt::NoModifier;
                const int row = int(step.mid(1).toLongLong() - 1 - grid->TopPosition());
                if (row < 0 || row >= grid->FullVisibleRows())
                    return step;
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                                  grid->CellRect(row, 0).center());
            } else if (kind == u'=') {
                table->SetRecNo(step.mid(1).toLongLong());
            } else if (numbered && (kind == u'+' || kind == u'-')) {
                table->MoveBy(step.toInt());
            } else if (step == u"L") {
                table->Last();
            } else if (!pressKey(step)) {
                return step;
            }
        }
        return {};
    }

private:
    bool pressKey(QString name)
    {
        Qt::KeyboardModifiers modifiers;
        while (name.size() > 2 && name.at(1) == u'-') {
            modifiers |= name.front() == u'S' ? Qt::ShiftModifier : Qt::ControlModifier;
            name = name.mid(2);
        }
        const std::pair<const char16_t*, Qt::Key> keys[] = {
            {u"Down", Qt::Key_Down},  {u"Up", Qt::Key_Up},     {u"Right", Qt::Key_Right},
            {u"Left", Qt::Key_Left},  {u"Home", Qt::Key_Home}, {u"End", Qt::Key_End},
            {u"Del", Qt::Key_Delete}, {u"C", Qt::Key_C},       {u"Ins", Qt::Key_Insert},
        };
        for (const auto& [known, key] : keys) {
            if (name == known) {
                QTest::keyClick(grid, key, modifiers);
                return true;
            }
        }
        return false;
    }
};
