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

// One piece of long work waited for on this thread, which goes on serving the user interface
// meanwhile. Everything here is touched on this thread only; the worker posts its end.
class LongWorkWait
{
public:
    LongWorkWait(const std::function<void()>& cancel, LongWorkKind kind)
        : m_cancel(cancel), m_kind(kind),
          m_guard([this](QWidget* window) { closeAttempted(window); })
    {
    }

    // Called on the worker's thread once the work has ended.
    void postFinished()
    {
        QMetaObject::invokeMethod(
            &m_relay,
            [this] {
                m_finished = true;
                if (m_running)
                    m_running->quit();
            },
            Qt::QueuedConnection);
    }

    bool finished() const { return m_finished; }

    // A short piece of work ends here, without a dialog flashing up. Input waits.
    void waitQuietly()
    {
        QEventLoop quiet;
        m_running = &quiet;
        QTimer::singleShot(ShowAfterMs, &quiet, &QEventLoop::quit);
        if (!m_finished && !m_closeAttempted)
            quiet.exec(QEventLoop::ExcludeUserInputEvents);
        m_running = nullptr;
    }

    // Until the work ends, with a modal progress dialog whose Cancel cancels it.
    void waitWithDialog(const QString& label)
    {
        QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, 0, QApplication::activeWindow());
        dialog.setWindowTitle(QCoreApplication::applicationName());
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(0);
        m_guard.allowed = &dialog;
        m_shown = &dialog;
        if (m_cancelled)
            dialog.setLabelText(Cancelling);
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [this] { cancelOnce(); });
        dialog.show();
        QEventLoop loop;
        m_running = &loop;
        while (!m_finished)
            loop.exec();
        m_running = nullptr;
    }

    // Closes the windows whose closing waited for the work, once the program is back in its
    // event loop: the work's caller unwinds first, so nothing it still uses goes away under it.
    void closeLater() const
    {
        for (const QPointer<QWidget>& window : m_closing) {
            if (window)
                QMetaObject::invokeMethod(
                    window.data(), [window] { window->close(); }, Qt::QueuedConnection);
        }
    }

private:
    static inline const QString Cancelling = QStringLiteral("Cancelling…");

    // A read loses nothing when stopped: a close stops it and goes ahead when it has ended.
    // Other work may be changing data: a close waits for it, and shows the dialog at once.
    void closeAttempted(QWidget* window)
    {
        if (m_kind == LongWorkKind::Reading) {
            if (!m_closing.contains(window))
                m_closing.append(window);
            cancelOnce();
            return;
        }
        m_closeAttempted = true;
        if (m_running)
            m_running->quit();
    }

    void cancelOnce()
    {
        if (std::exchange(m_cancelled, true))
            return;
        if (m_shown)
            m_shown->setLabelText(Cancelling);
        m_cancel();
    }

    const std::function<void()>& m_cancel;
    const LongWorkKind m_kind;
    QObject m_relay;
    bool m_finished = false;
    QEventLoop* m_running = nullptr;
    bool m_cancelled = false;
    bool m_closeAttempted = false;
    QList<QPointer<QWidget>> m_closing;
    QPointer<QProgressDialog> m_shown;
    CloseGuard m_guard;
};

} // namespace

void RunWithProgressDialog(const QString& label, const std::function<void()>& work,
                           const std::function<void()>& cancel, LongWorkKind kind)
{
    if (!qApp || QThread::currentThread() != qApp->thread()) {
        work();
        return;
    }
    LongWorkWait wait(cancel, kind);
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        wait.postFinished();
    });
    wait.waitQuietly();
    if (!wait.finished())
        wait.waitWithDialog(label);
    worker.join();
    wait.closeLater();
    if (error)
        std::rethrow_exception(error);
}

} // namespace Vesk
