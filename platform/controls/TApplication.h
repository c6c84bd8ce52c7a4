#pragma once

#include "VeskControlsExport.h"

#include <QObject>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace Vesk {

enum TMsgDlgType
{
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation
};
enum TModalResult
{
    mrNone = 0,
    mrOK = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7
};
enum TMsgDlgButton
{
    mbOK = 0x1,
    mbCancel = 0x2,
    mbYes = 0x4,
    mbNo = 0x8
};

// The application object: its main window, its message loop and its error handler. Errors
// raised in handlers end up here, are shown in a message box, and the program goes on.
class VESK_CONTROLS_EXPORT TApplication : public QObject
{
    Q_OBJECT
public:
    // Answers a message dialog instead of a person: gets the text and returns the button.
    using DialogAnswerer = std::function<TModalResult(const QString& text, TMsgDlgType type)>;
    // Receives error messages instead of a message box.
    using ErrorSink = std::function<void(const QString& message)>;

    TApplication();
    ~TApplication() override;

    // The program's name, used as the title of message boxes.
    QString Title() const;

    // Runs work, handing any error it raises to HandleException, so that no error ever travels
    // through Qt's event loop. Returns false when work raised an error.
    bool Guarded(const std::function<void()>& work);
    // Shows the message of the exception being handled (call from inside a catch block).
    void HandleException();
    void ShowException(const QString& message);

    // Asks a question with the given buttons (a combination of TMsgDlgButton) and returns the
    // button chosen.
    TModalResult MessageDlg(const QString& text, TMsgDlgType type, int buttons);

    // Runs the message loop until the main window closes; returns the exit code.
    int Run();
    QWidget* MainForm() const { return m_mainForm; }
    void SetMainForm(QWidget* form) { m_mainForm = form; }

    // For tests and embedding hosts: replaces the message boxes.
    void SetDialogAnswerer(DialogAnswerer answerer) { m_answerer = std::move(answerer); }
    void SetErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

private:
    DialogAnswerer m_answerer;
    ErrorSink m_errorSink;
    QWidget* m_mainForm = nullptr;
    bool m_showingError = false;
};

// The one application object; created on first use, after the QApplication.
VESK_CONTROLS_EXPORT TApplication* Application();

} // namespace Vesk
