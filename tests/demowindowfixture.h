#pragma once

// The demonstration window over a database.mdb that a test makes in a scratch directory of its
// own: its message boxes answered and written down instead of waiting for a person, another
// connection's locks on the file, and the keys, the wheel and the looks a person uses it by.

#include "TApplication.h"
#include "main.h"
#include "testdatabase.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <memory>

using namespace Vesk;

const QString DatabaseFile = QStringLiteral("database.mdb");

// Every file of a directory with a hash of its bytes: what a row compares before and after.
inline QMap<QString, QByteArray> directoryContents()
{
    QMap<QString, QByteArray> contents;
    const QDir directory = QDir::current();
    for (const QFileInfo& entry : directory.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(entry.filePath());
        if (entry.isDir())
            contents.insert(entry.fileName(), "(directory)");
        else if (file.open(QIODevice::ReadOnly))
            contents.insert(entry.fileName(),
                            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
        else
            contents.insert(entry.fileName(), "(unreadable)");
    }
    return contents;
}

// The records of table main in rowid order, each with the type and bytes of every value.
inline QStringList recordsOfMain()
{
    TestDatabase database(DatabaseFile, false);
    const QStringList columns =
        database.texts(QStringLiteral("SELECT name FROM pragma_table_info('main')"));
    QStringList values = {QStringLiteral("rowid")};
    for (const QString& column : columns)
        values.append(QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(sqlName(column)));
    const QStringList records =
        database.texts(QStringLiteral("SELECT %1 FROM main ORDER BY rowid")
                           .arg(values.join(QStringLiteral(" || '|' || "))));
    if (!database.error().isEmpty())
        qWarning() << "reading main:" << database.error();
    return records;
}

inline QString integrityOfFile()
{
    TestDatabase database(DatabaseFile, false);
    const QStringList result = database.texts(QStringLiteral("PRAGMA integrity_check"));
    return database.error().isEmpty() ? result.join(u' ') : database.error();
}

// Turns the mouse wheel over a widget by one notch: towards the user when forward.
inline void turnWheel(QWidget* target, bool forward)
{
    const QPointF local = QRectF(target->rect()).center();
    const QPoint notch(0, forward ? -QWheelEvent::DefaultDeltasPerStep
                                  : QWheelEvent::DefaultDeltasPerStep);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), notch, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// True when a cell shows text: a cell without any is one flat colour.
inline bool showsText(const QImage& image, const QRect& cell)
{
    const QRect inner = cell.adjusted(1, 1, -1, -1) & image.rect();
    if (inner.isEmpty())
        return false;
    const QRgb background = image.pixel(inner.topLeft());
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            if (image.pixel(x, y) != background)
                return true;
        }
    }
    return false;
}

// A test class's initTestCase() calls answerDialogs(), its init() enter() and its cleanup()
// closeLeftovers() and leave().
class DemoWindowFixture
{
protected:
    void answerDialogs();
    void enter();
    void closeLeftovers();
    void leave();

    [[nodiscard]] bool makeRecords(const QString& file, int rows, int seed = 1);
    [[nodiscard]] bool lock(const QString& statements);
    void unlock();

    [[nodiscard]] bool openWindow();
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void useWindow(bool farMoves);
    void closeWindow();

    QString m_previousDirectory;
    std::unique_ptr<QTemporaryDir> m_directory;
    QStringList m_errors;
    QStringList m_questions;
    TModalResult m_answer = mrCancel;
    std::unique_ptr<TestDatabase> m_locker;
};

inline void DemoWindowFixture::answerDialogs()
{
    // No message box may wait for a person: errors and questions are collected instead.
    Application()->SetErrorSink([this](const QString& message) { m_errors.append(message); });
    Application()->SetDialogAnswerer([this](const QString& text, TMsgDlgType) {
        m_questions.append(text);
        return m_answer;
    });
}

inline void DemoWindowFixture::enter()
{
    m_errors.clear();
    m_questions.clear();
    m_answer = mrCancel;
    m_previousDirectory = QDir::currentPath();
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    QVERIFY(QDir::setCurrent(m_directory->path()));
}

inline void DemoWindowFixture::closeLeftovers()
{
    // A row that failed half-way leaves its window and its lock behind.
    if (fmMain) {
        fmMain->Free();
        fmMain = nullptr;
    }
    unlock();
}

inline void DemoWindowFixture::leave()
{
    QDir::setCurrent(m_previousDirectory);
    m_directory.reset();
}

inline bool DemoWindowFixture::makeRecords(const QString& file, int rows, int seed)
{
    QProcess maker;
    maker.start(QStringLiteral(VESK_MKDB), {QStringLiteral("--rows"), QString::number(rows),
                                            QStringLiteral("--seed"), QString::number(seed), file});
    if (!maker.waitForFinished() || maker.exitStatus() != QProcess::NormalExit ||
        maker.exitCode() != 0) {
        qWarning() << "vesk-mkdb failed:" << maker.readAllStandardError();
        return false;
    }
    return true;
}

inline bool DemoWindowFixture::lock(const QString& statements)
{
    // Another connection, with a wait of its own should the window be reading right now.
    m_locker = std::make_unique<TestDatabase>(DatabaseFile, false);
    if (!m_locker->exec(QStringLiteral("PRAGMA busy_timeout = 10000;") + statements)) {
        qWarning() << "locking the database:" << m_locker->error();
        return false;
    }
    return true;
}

inline void DemoWindowFixture::unlock()
{
    if (m_locker) {
        m_locker->exec(QStringLiteral("ROLLBACK"));
        m_locker.reset();
    }
}

inline bool DemoWindowFixture::openWindow()
{
    fmMain = new TfmMain;
    fmMain->show();
    return QTest::qWaitForWindowActive(fmMain);
}

inline void DemoWindowFixture::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(fmMain->VeskDBGrid, key, modifiers);
}

inline void DemoWindowFixture::useWindow(bool farMoves)
{
    TVeskDBGrid* grid = fmMain->VeskDBGrid;
    QVERIFY(!fmMain->grab().toImage().isNull());
    pressKey(Qt::Key_Down);
    pressKey(Qt::Key_Up);
    turnWheel(grid->viewport(), true);
    turnWheel(grid->viewport(), false);
    if (farMoves) {
        pressKey(Qt::Key_End);
        QVERIFY(!grid->grab().toImage().isNull());
        pressKey(Qt::Key_Home);
    }
    QVERIFY(!fmMain->grab().toImage().isNull());
}

inline void DemoWindowFixture::closeWindow()
{
    QTest::mouseClick(fmMain->btClose, Qt::LeftButton);
    QTRY_VERIFY(!fmMain->isVisible());
    fmMain->Free();
    fmMain = nullptr;
}
