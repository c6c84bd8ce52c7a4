#pragma once

// The demonstration window over a database.mdb of vesk-mkdb's in a scratch directory of the
// test's own, with its error messages and questions collected instead of waiting for a person,
// and the looks, the focus and the wheel a person uses it by.

#include "TApplication.h"
#include "main.h"
#include "windowinput.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <memory>

using namespace Vesk;

const QString DatabaseFile = QStringLiteral("database.mdb");

// The colours the window is laid out with, as a person sees them on the screen.
const QColor FormBackground(120, 171, 248);
const QColor TitleBackground(208, 226, 253);
const QColor CurrentRowBackground(0, 64, 0);

// The control of the window that a widget belongs to: itself, or the window's direct child it
// is part of (the line edit inside the spin box, the viewport inside the grid).
inline QString controlName(const QWidget* widget, const QWidget* window)
{
    while (widget && widget->parentWidget() && widget->parentWidget() != window)
        widget = widget->parentWidget();
    return widget && widget->parentWidget() == window ? widget->objectName() : QString();
}

inline QString focusedControl()
{
    return controlName(QApplication::focusWidget(), fmMain);
}

// Turns the mouse wheel over the middle of a widget, one notch at a time, delivered as the
// window system's input is (to the widget under the pointer, then to its parents while it is
// not accepted): positive notches towards the user (the records move on), negative ones away
// from the user.
inline void turnWheel(QWidget* target, int notches)
{
    const QPoint notch(0, notches > 0 ? -QWheelEvent::DefaultDeltasPerStep
                                      : QWheelEvent::DefaultDeltasPerStep);
    for (int i = 0; i < std::abs(notches); ++i)
        ::turnWheel(target, target->rect().center(), notch);
}

inline QWidget* gridViewport()
{
    return fmMain->VeskDBGrid->viewport();
}

// The colour of a visible row on the screen, read near the right end of its first cell, clear
// of the text.
inline QColor rowColour(int visibleRow)
{
    const QRect cell = fmMain->VeskDBGrid->CellRect(visibleRow, 0);
    const QImage image = gridViewport()->grab().toImage();
    return image.pixelColor(cell.right() - 3, cell.center().y());
}

// A test class's initTestCase() calls collectMessages(), its init() enterDirectory() and its
// cleanup() leaveDirectory().
class MainWindowFixture
{
protected:
    void collectMessages();
    void enterDirectory();
    void leaveDirectory();

    [[nodiscard]] bool makeDatabase(int rows);
    [[nodiscard]] bool openWindow();

    QString m_previousDirectory;
    std::unique_ptr<QTemporaryDir> m_directory;
    QStringList m_errors;
    QStringList m_questions;
};

inline void MainWindowFixture::collectMessages()
{
    // No message box may wait for a person: errors and questions are collected instead.
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });
    Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
        m_questions.append(text);
        return mrCancel;
    });
}

inline void MainWindowFixture::enterDirectory()
{
    m_errors.clear();
    m_questions.clear();
    m_previousDirectory = QDir::currentPath();
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    QVERIFY(QDir::setCurrent(m_directory->path()));
}

inline void MainWindowFixture::leaveDirectory()
{
    // A test that failed half-way leaves its window behind.
    if (fmMain) {
        fmMain->Free();
        fmMain = nullptr;
    }
    QDir::setCurrent(m_previousDirectory);
    m_directory.reset();
}

inline bool MainWindowFixture::makeDatabase(int rows)
{
    QProcess maker;
    maker.start(QStringLiteral(VESK_MKDB),
                {QStringLiteral("--rows"), QString::number(rows), DatabaseFile});
    if (!maker.waitForFinished() || maker.exitStatus() != QProcess::NormalExit ||
        maker.exitCode() != 0) {
        qWarning() << "vesk-mkdb failed:" << maker.readAllStandardError();
        return false;
    }
    return true;
}

inline bool MainWindowFixture::openWindow()
{
    fmMain = new TfmMain;
    fmMain->show();
    return QTest::qWaitForWindowActive(fmMain);
}
