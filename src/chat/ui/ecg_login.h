#pragma once
// The login dialog: user name and password (the name remembered in Config.txt, the password in
// the desktop's secret store), a login attempt by the chat account, and on success the chat
// window. While an attempt runs the dialog takes no input; a failed attempt says why and
// leaves the dialog open for another.

#include "chat/ui/chat_context.h"
#include "chat/chat_account.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLineEdit;
class QPushButton;

namespace mirvale {

class ChatDlg;
class ECG_FindBackUserAndPwd;

// A QDialog; the name, like ECG_FindBackUserAndPwd and UpdatePWD, is the dialogs' own and is kept
// on purpose.
class ECG_Login : public QDialog {
public:
    ECG_Login(ChatContext context, std::shared_ptr<ChatAccount> account, QWidget* chatParent);
    ~ECG_Login() override;

    // The chat window of the running session, if any.
    ChatDlg* chatWindow() const;
    QLineEdit* userNameEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }

    // Fills the edits from Config.txt and the secret store, whose password goes before one that
    // an older Config.txt still holds (called when the dialog opens).
    void OnInitDialog();
    // The OK button.
    void login();
    // Buttons 1168 and 1140.
    void OnRegister();
    void OnFindPassword();
    ECG_FindBackUserAndPwd* recoveryDialog() const { return recovery_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setWaiting(bool waiting);
    void onLoginAccepted(const QString& user, const QString& password);
    void onAttemptEnded(SessionEnd end);
    void tell(const char* key);

    ChatContext context_;
    QWidget* chatParent_;
    std::shared_ptr<ChatAccount> account_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* ok_;
    bool attempting_ = false;  // a login attempt runs
    QPointer<ChatDlg> chat_;
    ECG_FindBackUserAndPwd* recovery_;  // keeps its verification code while the login dialog lives
};

}  // namespace mirvale
