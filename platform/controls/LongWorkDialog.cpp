#include "LongWorkDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <exception>
#include <thread>

namespace Vesk {

namespace {

// Keeps windows open while the work runs, and tells what was to be closed instead.
class CloseGuard : public QObject
{
public:
    explicit CloseGuard(std::function<void(QWidget*)> onCloseAttempt)
        : m_onCloseAttempt(std::move(onCloseAttempt))
    {
        qApp->installEventFilter(this);
    }
    ~CloseGuard() override { qApp->removeEventFilter(this); }

    QPointer<QWidget> allowed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || !watched->isWidgetType() || watched == allowed)
            return false;
        event->ignore();
        m_onCloseAttempt(static_cast<QWidget*>(watched));
        return true;
    }

private:
    std::function<void(QWidget*)> m_onCloseAttempt;
};

// Closes the windows whose closing waited for the work, once the program is back in its event
// loop: the work's caller unwinds first, so nothing it still uses goes away under it.
void closeLater(const QList<QPointer<QWidget>>& windows)
{
    for (const QPointer<QWidget>& window : windows) {
        if (window)
            QMetaObject::invokeMethod(
                window.data(), [window] { window->close(); }, Qt::QueuedConnection);
    }
}

} // namespace

void RunWithProgressDialog(const QString& label, const std::function<void()>& work,
                           const std::function<void()>& cancel, LongWorkKind kind)
{
    if (!qApp || QThread::currentThread() != qApp->thread()) {
        work();
        return;
    }
    // Everything below is touched on this thread only; the worker posts its end to `relay`.
    QObject relay;
    bool finished = false;
    QEventLoop* running = nullptr;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &relay,
            [&] {
                finished = true;
                if (running)
                    running->quit();
            },
            Qt::QueuedConnection);
    });

    QPointer<QProgressDialog> shown;
    bool cancelled = false;
    const auto cancelOnce = [&] {
        if (std::exchange(cancelled, true))
            return;
        if (shown)
            shown->setLabelText(QStringLiteral("Cancelling…"));
        cancel();
    };
    // A read loses nothing when stopped: a close stops it and goes ahead when it has ended.
    // Other work may be changing data: a close waits for it, and shows the dialog at once.
    bool closeAttempted = false;
    QList<QPointer<QWidget>> closing;
    CloseGuard guard([&](QWidget* window) {
        if (kind == LongWorkKind::Reading) {
            if (!closing.contains(window))
                closing.append(window);
            cancelOnce();
            return;
        }
        closeAttempted = true;
        if (running)
            running->quit();
    });

    {
        // A short piece of work ends here, without a dialog flashing up. Input waits.
        QEventLoop quiet;
        running = &quiet;
        QTimer::singleShot(ShowAfterMs, &quiet, &QEventLoop::quit);
        if (!finished && !closeAttempted)
            quiet.exec(QEventLoop::ExcludeUserInputEvents);
        running = nullptr;
    }
    if (!finished) {
        QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, 0, QApplication::activeWindow());
        dialog.setWindowTitle(QCoreApplication::applicationName());
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(0);
        guard.allowed = &dialog;
        shown = &dialog;
        if (cancelled)
            dialog.setLabelText(QStringLiteral("Cancelling…"));
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, cancelOnce);
        dialog.show();
        QEventLoop loop;
        running = &loop;
        while (!finished)
            loop.exec();
        running = nullptr;
    }
    worker.join();
    closeLater(closing);
    if (error)
        std::rethrow_exception(error);
}

} // namespace Vesk
