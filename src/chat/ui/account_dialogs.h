#pragma once
// The account dialogs around the login: registration of a new account, the password change of
// the signed-in account and the password recovery. The server work of each runs off the UI
// thread; meanwhile the dialog takes no input and shows the wait cursor.

#include "chat/account_registration.h"
#include "chat/ui/chat_context.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLineEdit;
class QMessageBox;

namespace mirvale {

class ChatAccount;

// A message box of the account dialogs (object name "accountMessage"), not blocking the caller.
QMessageBox* showAccountMessage(QWidget* parent, const ChatContext& context, const char* key);

class RegisterDlg : public QDialog {
    Q_OBJECT

public:
    RegisterDlg(ChatContext context, QWidget* parent);
    ~RegisterDlg() override;

    // What the login dialog takes over after OK.
    QString userName() const;
    QString password() const;

    // Button 1192.
    void OnRegister();

private:
    void registrationEnded(RegistrationOutcome outcome);
    void setBusy(bool busy);

    ChatContext context_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
};

class UpdatePWD : public QDialog {
    Q_OBJECT

public:
    UpdatePWD(ChatContext context, XMPPConnection& connection, QWidget* parent);

    // The OK button.
    void OnOK();

private:
    void changeEnded(bool changed, const QString& user, const QString& newPassword);

    ChatContext context_;
    XMPPConnection& connection_;
    int attempt_ = 0;  // an answer to an earlier attempt, after its time-out, is passed over
    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* confirmation_;
};

// Opens the password change of the signed-in session as a window-modal dialog over `parent`.
UpdatePWD* openUpdatePwd(const ChatContext& context, ChatAccount& account, QWidget* parent);

class ECG_FindBackUserAndPwd : public QDialog {
    Q_OBJECT

public:
    ECG_FindBackUserAndPwd(ChatContext context, QWidget* parent);
    ~ECG_FindBackUserAndPwd() override;

    // Button 1151 and OK.
    void OnSendCode();
    void OnOK();

private:
    void setBusy(bool busy);
    void run(std::function<void()> work);
    void codeSent(bool userKnown, const QString& code, bool mailed, bool unsafe);

    ChatContext context_;
    QLineEdit* user_;
    QLineEdit* code_;
    QString newestCode_;  // kept across showings; only this code is accepted
    std::thread worker_;
};

}  // namespace mirvale
