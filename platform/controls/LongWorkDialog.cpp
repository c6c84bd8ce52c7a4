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

// Keeps windows open while the work runs, and asks for the dialog instead.
class CloseGuard : public QObject
{
public:
    explicit CloseGuard(std::function<void()> onCloseAttempt)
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
        m_onCloseAttempt();
        return true;
    }

private:
    std::function<void()> m_onCloseAttempt;
};

} // namespace

void RunWithProgressDialog(const QString& label, const std::function<void()>& work,
                           const std::function<void()>& cancel)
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

    bool closeAttempted = false;
    CloseGuard guard([&] {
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
        bool cancelled = false;
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
            if (std::exchange(cancelled, true))
                return;
            dialog.setLabelText(QStringLiteral("Cancelling…"));
            cancel();
        });
        dialog.show();
        QEventLoop loop;
        running = &loop;
        while (!finished)
            loop.exec();
        running = nullptr;
    }
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace Vesk
