#include "TApplication.h"

#include "Exception.h"
#include "LongWork.h"
#include "LongWorkDialog.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QWidget>

namespace Vesk {

TApplication::TApplication()
{
    // Layouts name the classic Windows dialog font; where it is missing, a font of the same
    // metrics stands in, so that captions fit the sizes the layout gives them.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                QStringLiteral("Liberation Sans")});
    // Long work of the data layer (a big delete) runs with a progress dialog and Cancel.
    SetLongWorkRunner(RunWithProgressDialog);
}

TApplication::~TApplication()
{
    SetLongWorkRunner({});
}

TApplication* Application()
{
    static TApplication* application = [] {
        auto* created = new TApplication;
        // Owned by the QApplication, so it goes with it.
        created->setParent(qApp);
        return created;
    }();
    return application;
}

QString TApplication::Title() const
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

bool TApplication::Guarded(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (...) {
        HandleException();
        return false;
    }
}

void TApplication::HandleException()
{
    QString message;
    try {
        throw;
    } catch (const EAbort&) {
        return;
    } catch (const Exception& error) {
        message = error.Message();
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        message = QStringLiteral("An unknown error occurred.");
    }
    ShowException(message);
}

void TApplication::ShowException(const QString& message)
{
    if (m_errorSink) {
        m_errorSink(message);
        return;
    }
    // An error raised while the box is up (a repaint behind it, say) must not stack a second
    // box on top of the first.
    if (m_showingError)
        return;
    m_showingError = true;
    QMessageBox::critical(QApplication::activeWindow(), Title(), message);
    m_showingError = false;
}

TModalResult TApplication::MessageDlg(const QString& text, TMsgDlgType type, int buttons)
{
    if (m_answerer)
        return m_answerer(text, type);
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(Title());
    box.setText(text);
    const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                       QMessageBox::Information, QMessageBox::Question};
    box.setIcon(icons[type]);
    const std::pair<int, std::pair<QMessageBox::StandardButton, TModalResult>> known[] = {
        {mbOK, {QMessageBox::Ok, mrOK}},
        {mbCancel, {QMessageBox::Cancel, mrCancel}},
        {mbYes, {QMessageBox::Yes, mrYes}},
        {mbNo, {QMessageBox::No, mrNo}},
    };
    for (const auto& [flag, button] : known) {
        if (buttons & flag)
            box.addButton(button.first);
    }
    box.exec();
    for (const auto& [flag, button] : known) {
        if (box.clickedButton() == box.button(button.first))
            return button.second;
    }
    return (buttons & mbCancel) ? mrCancel : mrNone;
}

int TApplication::Run()
{
    if (m_mainForm)
        m_mainForm->show();
    return QApplication::exec();
}

} // namespace Vesk
