/*
 * Builds the three account dialogs and runs their server work without blocking the UI thread.
 * While work is out, a dialog disables its own widgets and shows the wait cursor. The work goes to
 * a std::thread (registration, recovery) or to a callback (password change), and its result comes
 * back through onUiThread, which drops it if the dialog no longer exists. Messages are
 * non-blocking boxes from showAccountMessage. A result that closes a dialog is shown over the
 * dialog's parent, so the box stays after accept. A worker thread is joined before the next one
 * starts and again in the destructor.
 */
#include "chat/ui/account_dialogs.h"

#include "chat/account_recovery.h"
#include "chat/chat_account.h"
#include "chat/login_config.h"
#include "chat/secret_store.h"
#include "ui_thread/ui_thread.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace mirvale {

namespace {

// How long the password change waits for the server's answer.
constexpr std::chrono::seconds kPasswordChangeTimeout{30};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Adds a label and an edit as one new row below the rows already in the grid: the label in column
// 0, the edit in column 1. Both are parented to the dialog, so setDialogBusy finds them as direct
// children. A secret edit hides what is typed.
QLineEdit* addEdit(QDialog* dialog, QGridLayout* grid, const ChatContext& context, const char* labelKey,
                   const char* labelName, const char* editName, bool secret)
{
    auto* label = new QLabel(qs(context.text(labelKey)), dialog);
    label->setObjectName(QString::fromLatin1(labelName));
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::fromLatin1(editName));
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

// The button belongs to the box, so disabling the box in setDialogBusy disables the button too.
QPushButton* addButton(QDialogButtonBox* box, const ChatContext& context, const char* key, const char* name,
                       QDialogButtonBox::ButtonRole role)
{
    QPushButton* button = box->addButton(qs(context.text(key)), role);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Only direct children are switched. That covers the labels, the edits and the button box, but
// skips the message boxes parented to the dialog, so a message shown while the dialog is busy can
// still be closed.
void setDialogBusy(QDialog* dialog, bool busy)
{
    for (QWidget* w : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QMessageBox*>(w))
            w->setEnabled(!busy);
    if (busy)
        dialog->setCursor(Qt::WaitCursor);
    else
        dialog->unsetCursor();
}

// Runs `work` on the UI thread, with the object `target` if it still exists then. Callable from
// any thread: the application object outlives every dialog.
template <class Dialog>
void onUiThread(QPointer<Dialog> target, std::function<void(Dialog&)> work)
{
    // The pointer is tested when the posted call runs on the UI thread, not when it is posted. A
    // dialog deleted in between gets nothing.
    runOnUiThread(qApp, [target, work = std::move(work)] {
        if (target)
            work(*target);
    });
}

}  // namespace

// open() returns at once and makes the box window-modal over `parent`. With no parent the title is
// empty. The box deletes itself when closed. It is returned so that callers can wait for its
// finished signal. The key is stored as a property of the box.
QMessageBox* showAccountMessage(QWidget* parent, const ChatContext& context, const char* key)
{
    auto* box = new QMessageBox(QMessageBox::Information, parent ? parent->windowTitle() : QString(),
                                qs(context.text(key)), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("accountMessage"));
    box->setProperty("key", QString::fromLatin1(key));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

// ---- registration ----

RegisterDlg::RegisterDlg(ChatContext context, QWidget* parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("RegisterDlg"));
    setWindowTitle(qs(context_.text("register")));
    auto* grid = new QGridLayout(this);
    user_ = addEdit(this, grid, context_, "nusername", "c1132", "c1142", false);
    password_ = addEdit(this, grid, context_, "npwd", "c1188", "c1189", true);
    confirmation_ = addEdit(this, grid, context_, "nconfirm", "c1190", "c1191", true);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* reg = addButton(buttons, context_, "nreg", "c1192", QDialogButtonBox::ActionRole);
    reg->setDefault(true);
    QPushButton* cancel = addButton(buttons, context_, "ncancel", "c1228", QDialogButtonBox::RejectRole);
    connect(reg, &QPushButton::clicked, this, [this] { OnRegister(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(buttons, grid->rowCount(), 0, 1, 2);
    resize(360, sizeHint().height());
}

// cancel_ is set before the join, so a running registerAccount that reads the flag sees the dialog
// going away. The join also keeps cancel_ alive for the worker, which reaches it through `this`.
RegisterDlg::~RegisterDlg()
{
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

QString RegisterDlg::userName() const
{
    return user_->text();
}

QString RegisterDlg::password() const
{
    return password_->text();
}

void RegisterDlg::setBusy(bool busy)
{
    setDialogBusy(this, busy);
}

void RegisterDlg::OnRegister()
{
    // checkRegistrationInput returns the dictionary key of the first problem, or null when the
    // three fields are acceptable.
    const std::string user = user_->text().toStdString();
    const std::string password = password_->text().toStdString();
    if (const char* problem = checkRegistrationInput(user, password, confirmation_->text().toStdString())) {
        showAccountMessage(this, context_, problem);
        return;
    }
    // The dialog is busy until registrationEnded runs, and the worker posts that call as its last
    // step. So a new click can only come after the last worker has finished its work, and this
    // join returns at once.
    if (worker_.joinable())
        worker_.join();  // the last attempt has already reported
    setBusy(true);
    cancel_ = false;
    QPointer<RegisterDlg> self(this);
    // The name, the password and the settings are copied into the thread. Only cancel_ is read
    // through `this`, which the destructor's join keeps valid. The result goes back through
    // `self`, so it is dropped if the dialog is deleted first.
    worker_ = std::thread([self, user, password, settings = context_.settings, this] {
        const RegistrationOutcome outcome = registerAccount(user, password, settings, cancel_);
        onUiThread<RegisterDlg>(self, [outcome](RegisterDlg& dialog) { dialog.registrationEnded(outcome); });
    });
}

void RegisterDlg::registrationEnded(RegistrationOutcome outcome)
{
    setBusy(false);
    // When the server could not be reached, the dialog stays open with the message over it, so the
    // user can try again.
    if (outcome == RegistrationOutcome::ConnectFailed) {
        showAccountMessage(this, context_, registrationMessageKey(outcome));
        return;
    }
    // The answer outlives this dialog: the login dialog takes over the name either way.
    showAccountMessage(parentWidget(), context_, registrationMessageKey(outcome));
    accept();
}

// ---- password change ----

UpdatePWD::UpdatePWD(ChatContext context, XMPPConnection& connection, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), connection_(connection)
{
    setObjectName(QStringLiteral("UpdatePWD"));
    setWindowTitle(qs(context_.text("nupwd")));
    auto* grid = new QGridLayout(this);
    old_ = addEdit(this, grid, context_, "noldpwd", "c1234", "c1142", true);
    new_ = addEdit(this, grid, context_, "nnewpwd", "c1236", "c1230", true);
    confirmation_ = addEdit(this, grid, context_, "nconfirm", "c1237", "c1235", true);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = addButton(buttons, context_, "nok", "c1", QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QPushButton* cancel = addButton(buttons, context_, "ncancel", "c2", QDialogButtonBox::RejectRole);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(buttons, grid->rowCount(), 0, 1, 2);
    resize(360, sizeHint().height());
}

void UpdatePWD::OnOK()
{
    const QString newPassword = new_->text();
    // checkPasswordChange compares the typed old password with the session's own and returns a
    // message key, or null when the three fields are acceptable.
    if (const char* problem = checkPasswordChange(old_->text().toStdString(), newPassword.toStdString(),
                                                  confirmation_->text().toStdString(), connection_.password())) {
        showAccountMessage(this, context_, problem);
        return;
    }
    if (!connection_.connected()) {
        showAccountMessage(this, context_, "updatePwdFal");
        return;
    }
    setDialogBusy(this, true);
    const QString user = QString::fromStdString(connection_.userName());
    QPointer<UpdatePWD> self(this);
    // Each attempt gets the next number. Only an answer or a timer that carries the current number
    // may end the attempt.
    const int attempt = ++attempt_;
    // The answer may come on any thread, so it is passed to the UI thread. There it counts only if
    // no later attempt and no time-out has taken the number since. Example: attempt 1 times out
    // after 30 s, and changeEnded raises attempt_ to 2. A server answer for 1 that arrives later
    // is then ignored.
    changePassword(connection_, newPassword.toStdString(), [self, user, newPassword, attempt](bool changed) {
        onUiThread<UpdatePWD>(self, [changed, user, newPassword, attempt](UpdatePWD& dialog) {
            if (dialog.attempt_ == attempt)
                dialog.changeEnded(changed, user, newPassword);
        });
    });
    // A server that never answers, or a session that ends first, must not leave the dialog
    // waiting for ever.
    QTimer::singleShot(kPasswordChangeTimeout, this, [this, user, newPassword, attempt] {
        // The timer has the dialog as context, so Qt drops it if the dialog is deleted first.
        if (attempt_ == attempt)
            changeEnded(false, user, newPassword);
    });
}

void UpdatePWD::changeEnded(bool changed, const QString& user, const QString& newPassword)
{
    // Raising the number makes the second of the two finishers, answer or timer, find a mismatch
    // and do nothing.
    ++attempt_;  // this attempt has its outcome
    setDialogBusy(this, false);
    if (!changed) {
        showAccountMessage(this, context_, "updatePwdFal");
        return;
    }
    // The remembered password follows the server's.
    SecretStore().writePassword(user, newPassword);
    showAccountMessage(parentWidget(), context_, "updatePwdSuc");
    accept();
}

UpdatePWD* openUpdatePwd(const ChatContext& context, ChatAccount& account, QWidget* parent)
{
    // The dialog deletes itself when closed. open() does not block the caller.
    auto* dialog = new UpdatePWD(context, account.connection(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// ---- password recovery ----

ECG_FindBackUserAndPwd::ECG_FindBackUserAndPwd(ChatContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("ECG_FindBackUserAndPwd"));
    setWindowTitle(qs(context_.text("findpwd")));
    auto* grid = new QGridLayout(this);
    user_ = addEdit(this, grid, context_, "nusername", "c1144", "c1142", false);
    code_ = addEdit(this, grid, context_, "validCode", "c1143", "c1145", false);
    auto* send = new QPushButton(qs(context_.text("sendCode")), this);
    send->setObjectName(QStringLiteral("c1151"));
    // Placed in column 2 of the code's row, beside the code edit. The button box below spans all
    // three columns.
    grid->addWidget(send, 1, 2);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = addButton(buttons, context_, "ok", "c1", QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QPushButton* cancel = addButton(buttons, context_, "cancel", "c2", QDialogButtonBox::RejectRole);
    connect(send, &QPushButton::clicked, this, [this] { OnSendCode(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(buttons, grid->rowCount(), 0, 1, 3);
    resize(420, sizeHint().height());
}

// No cancel flag exists here, so the destructor waits for the worker to finish.
ECG_FindBackUserAndPwd::~ECG_FindBackUserAndPwd()
{
    // The HTTP requests and the mail each end within their time limits.
    if (worker_.joinable())
        worker_.join();
}

void ECG_FindBackUserAndPwd::setBusy(bool busy)
{
    setDialogBusy(this, busy);
}

// The dialog stays busy until the work posts a call that clears it: codeSent, or the reset's
// completion in OnOK. By the next click the earlier thread has already done its work.
void ECG_FindBackUserAndPwd::run(std::function<void()> work)
{
    if (worker_.joinable())
        worker_.join();  // the last piece of work has already reported
    setBusy(true);
    worker_ = std::thread(std::move(work));
}

void ECG_FindBackUserAndPwd::OnSendCode()
{
    const QString user = user_->text();
    // A name of spaces only counts as empty.
    if (user.trimmed().isEmpty()) {
        showAccountMessage(this, context_, "userEmpty");
        return;
    }
    AccountServer server{context_.settings.server, context_.accountPort, {}};
    QPointer<ECG_FindBackUserAndPwd> self(this);
    // The server, the name and the mail settings are copied into the thread. Only the result comes
    // back, through `self`.
    run([self, server, user = user.toStdString(), mail = context_.mail] {
        // An unknown user, or one without a mail address, gets no code at all.
        if (!userHasMailAddress(server, user)) {
            onUiThread<ECG_FindBackUserAndPwd>(self, [](ECG_FindBackUserAndPwd& d) { d.codeSent(false, {}, false, false); });
            return;
        }
        // The code is made here, not by the server, and comes back to the dialog as newestCode_.
        // OnOK checks the typed code against it.
        const std::string code = makeVerificationCode();
        std::string why;
        bool unsafe = false;
        // MailVerificationCode fills `why` with the reason for a failure and sets `unsafe` for the
        // case that gets its own message. The reason goes only to stderr.
        const bool mailed = MailVerificationCode(code, mail, &why, &unsafe);
        if (!mailed)
            std::fprintf(stderr, "verification mail: %s\n", why.c_str());
        onUiThread<ECG_FindBackUserAndPwd>(self, [code = QString::fromStdString(code), mailed,
                                                  unsafe](ECG_FindBackUserAndPwd& d) {
            d.codeSent(true, code, mailed, unsafe);
        });
    });
}

void ECG_FindBackUserAndPwd::codeSent(bool userKnown, const QString& code, bool mailed, bool unsafe)
{
    setBusy(false);
    if (!userKnown) {
        showAccountMessage(this, context_, "userError");
        return;
    }
    newestCode_ = code;  // replaces any earlier code, whether or not this mail went out
    // The mail's own outcome first, then what it means for the recovery.
    QMessageBox* first = showAccountMessage(this, context_, mailed ? "mailSent" : unsafe ? "mailUnsafe" : "mailFailed");
    QPointer<ECG_FindBackUserAndPwd> self(this);
    connect(first, &QMessageBox::finished, this, [self, mailed] {
        if (self)
            showAccountMessage(self, self->context_, mailed ? "successEmail" : "failEmail");
    });
}

void ECG_FindBackUserAndPwd::OnOK()
{
    const std::string user = user_->text().toStdString();
    // checkRecoveryCode compares the name and the typed code with the newest code sent. It returns
    // a message key, or null when they match.
    if (const char* problem = checkRecoveryCode(user, code_->text().toStdString(), newestCode_.toStdString())) {
        showAccountMessage(this, context_, problem);
        return;
    }
    AccountServer server{context_.settings.server, context_.accountPort, {}};
    QPointer<ECG_FindBackUserAndPwd> self(this);
    // The dialog is accepted once requestPasswordReset returns. Its result is not passed back.
    run([self, server, user] {
        requestPasswordReset(server, user);
        onUiThread<ECG_FindBackUserAndPwd>(self, [](ECG_FindBackUserAndPwd& d) {
            d.setBusy(false);
            d.accept();
        });
    });
}

}  // namespace mirvale
