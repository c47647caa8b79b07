/*
 * The login dialog fills in the last user name and password, checks the input, and starts the
 * account's login attempt. When the server accepts, it saves the credentials, opens the chat
 * window and accepts itself. Results arrive through callbacks that hold a QPointer, so they do
 * nothing once the dialog is gone. attempting_ marks an attempt in flight, and the destructor logs
 * out if one is still running. Before a new attempt it closes the window of an ended session, and
 * it passes a lost session on to that window.
 */
#include "chat/ui/ecg_login.h"

#include "chat/login_config.h"
#include "chat/secret_store.h"
#include "chat/ui/account_dialogs.h"
#include "chat/ui/chat_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace mirvale {

namespace {

// Converts std::string text, read as UTF-8, to a QString.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// user_ and password_ are built here, parented to the dialog so Qt deletes them; ok_ and recovery_
// start null and are built in the body.
ECG_Login::ECG_Login(ChatContext context, std::shared_ptr<ChatAccount> account, QWidget* chatParent)
    : QDialog(chatParent), context_(std::move(context)), chatParent_(chatParent), account_(std::move(account)),
      user_(new QLineEdit(this)), password_(new QLineEdit(this)), ok_(nullptr), recovery_(nullptr)
{
    setObjectName(QStringLiteral("ECG_Login"));
    setWindowTitle(qs(context_.text("Login")));
    user_->setObjectName(QStringLiteral("c1121"));
    password_->setObjectName(QStringLiteral("c1123"));
    password_->setEchoMode(QLineEdit::Password);

    auto* userLabel = new QLabel(qs(context_.text("username")), this);
    userLabel->setObjectName(QStringLiteral("c1120"));
    auto* passwordLabel = new QLabel(qs(context_.text("passwd")), this);
    passwordLabel->setObjectName(QStringLiteral("c1122"));
    auto* findPassword = new QPushButton(qs(context_.text("findpwd")), this);
    findPassword->setObjectName(QStringLiteral("c1140"));
    auto* registration = new QPushButton(qs(context_.text("register")), this);
    registration->setObjectName(QStringLiteral("c1168"));
    connect(findPassword, &QPushButton::clicked, this, [this] { OnFindPassword(); });
    connect(registration, &QPushButton::clicked, this, [this] { OnRegister(); });
    // Built once and reused: every OnFindPassword opens this same dialog.
    recovery_ = new ECG_FindBackUserAndPwd(context_, this);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(qs(context_.text("Login")), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("c1"));
    // Pressing Enter in either field presses Login.
    ok_->setDefault(true);
    auto* cancel = buttons->addButton(qs(context_.text("cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("c2"));
    // The Login button runs login() instead of accepting; the dialog accepts only after the server
    // accepts, in onLoginAccepted.
    connect(ok_, &QPushButton::clicked, this, [this] { login(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(userLabel, 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(findPassword, 2, 0);
    grid->addWidget(registration, 2, 1, Qt::AlignLeft);
    grid->addWidget(buttons, 3, 0, 1, 2);
    resize(360, sizeHint().height());
}

ECG_Login::~ECG_Login()
{
    // An attempt still running must not hand its result to a dialog that is gone.
    if (attempting_)
        account_->logout();
}

ChatDlg* ECG_Login::chatWindow() const
{
    return chat_.data();
}

void ECG_Login::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show, so reopening the dialog reads the config again and clears the password.
    OnInitDialog();
}

void ECG_Login::OnInitDialog()
{
    password_->clear();
    const LoginConfig config = readLoginConfig(context_.home / kLoginConfigFileName);
    user_->setText(qs(config.userName));
    // With no saved user name, both fields stay empty.
    if (config.userName.empty())
        return;
    // A file of an older version may still hold a password. The secret store's is newer (a
    // password change goes there only), so the file's stands in just until the store answers
    // and stays only when the store has none; it moves into the store with the next login.
    const QString filePassword = qs(config.password);
    password_->setText(filePassword);
    QPointer<ECG_Login> self(this);
    const QString user = user_->text();
    // The store answers later, so the callback applies its password only if the dialog still
    // exists, the answer is non-empty, and neither field has changed since: the same user name,
    // and the password still the file's.
    SecretStore().readPassword(user, [self, user, filePassword](std::optional<QString> password) {
        if (self && password && !password->isEmpty() && self->user_->text() == user &&
            self->password_->text() == filePassword)
            self->password_->setText(*password);
    });
}

void ECG_Login::tell(const char* key)
{
    // open() shows the box window-modal without blocking, and WA_DeleteOnClose frees it when it
    // closes.
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), qs(context_.text(key)), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("loginMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ECG_Login::setWaiting(bool waiting)
{
    // Only direct children are disabled, and message boxes and dialogs are skipped, so tell()'s
    // boxes and the register and recovery dialogs stay usable while waiting.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QMessageBox*>(w) && !qobject_cast<QDialog*>(w))
            w->setEnabled(!waiting);
    if (waiting)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void ECG_Login::login()
{
    const QString user = user_->text();
    const QString password = password_->text();
    // A field that is empty or only whitespace is refused, but the untrimmed text is what gets
    // sent.
    if (user.trimmed().isEmpty() || password.trimmed().isEmpty()) {
        tell("userpwdEmpty");
        return;
    }
    if (context_.settings.server.empty()) {
        tell("noChatServer");
        return;
    }
    if (account_->busy()) {
        tell("alreadyLoggedIn");
        return;
    }
    // The window of a session the server ended goes first: its objects belong to that session.
    if (chat_)
        chat_->closeEndedSession();
    QPointer<ECG_Login> self(this);
    LoginOutcome outcome;
    // Each callback captures a QPointer, so a result arriving after the dialog is destroyed is
    // dropped.
    outcome.accepted = [self, user, password] {
        if (self)
            self->onLoginAccepted(user, password);
    };
    outcome.ended = [self](SessionEnd end) {
        if (self)
            self->onAttemptEnded(end);
    };
    if (!account_->login(user.toStdString(), password.toStdString(), context_.settings, std::move(outcome))) {
        tell("alreadyLoggedIn");
        return;
    }
    // These flags are set only once the account has started the attempt.
    attempting_ = true;
    setWaiting(true);
}

void ECG_Login::onLoginAccepted(const QString& user, const QString& password)
{
    attempting_ = false;
    // The user name goes to the config file and the password to the secret store.
    writeLoginConfig(context_.home / kLoginConfigFileName, user.toStdString());
    SecretStore().writePassword(user, password);
    // The session keeps its events until the chat window attaches.
    chat_ = new ChatDlg(context_, account_, chatParent_);
    chat_->show();
    setWaiting(false);
    accept();
}

void ECG_Login::onAttemptEnded(SessionEnd end)
{
    setWaiting(false);
    attempting_ = false;
    // Each failure shows its own message. Lost reaches the open chat window and shows nothing when
    // there is none. UserLogout shows nothing.
    switch (end) {
    case SessionEnd::AuthFailed:
        tell("nuserFail");
        break;
    case SessionEnd::ConnectFailed:
        tell("connectFail");
        break;
    case SessionEnd::CertificateRefused:
        tell("certRefused");
        break;
    case SessionEnd::Lost:
        if (chat_)
            chat_->sessionLost();
        break;
    case SessionEnd::UserLogout:
        break;
    }
}

void ECG_Login::OnRegister()
{
    // The dialog deletes itself on close; when accepted, its user name and password fill this
    // dialog's fields so Login can be pressed at once.
    auto* dialog = new RegisterDlg(context_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        user_->setText(dialog->userName());
        password_->setText(dialog->password());
    });
    dialog->open();
}

void ECG_Login::OnFindPassword()
{
    recovery_->open();
}

}  // namespace mirvale
