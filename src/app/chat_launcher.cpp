#include "app/chat_launcher.h"

#include "app/app_settings.h"
#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "chat/chat_log_store.h"
#include "chat/ui/account_dialogs.h"
#include "chat/ui/chat_dlg.h"
#include "chat/ui/ecg_login.h"
#include "chat/chat_account.h"
#include "device/record_archive.h"
#include "record/current_record.h"

#include <QWidget>

#include <cstdio>

namespace mirvale {

ChatContext chatContextFrom(const AppSettings& settings, const ProgramHome& home)
{
    ChatContext context;
    context.home = home.dir();
    context.picturesDir = home.resource("pictures/contacts.bmp").parent_path();
    context.archiveDir = home.file(kArchiveFolderName);
    context.settings.server = settings.xmppServer().toStdString();
    context.settings.port = settings.xmppPort();
    context.settings.caFile = settings.xmppCaFile().toStdString();
    context.accountPort = settings.accountPort();
    context.mail.login = settings.mailLogin().toStdString();
    context.mail.password = settings.mailPassword().toStdString();
    context.mail.sender = settings.mailSender().toStdString();
    context.mail.recipient = settings.mailRecipient().toStdString();
    context.mail.yahooHost = settings.mailYahooHost().toStdString();
    context.mail.smtp.port = settings.mailPort();
    context.mail.smtp.requireTls = settings.mailRequireTls();
    context.mail.smtp.caFile = context.settings.caFile;  // the site's CA serves its mail server too
    context.maxReceiveBytes = settings.transferMaxReceiveBytes();
    context.transferStallTimeout = std::chrono::seconds(settings.transferStallSeconds());
    context.maxMessageBytes = settings.chatMaxMessageBytes();
    return context;
}

ChatLauncher::ChatLauncher(CMirvaleApp& app, QWidget* window)
    : QObject(window), app_(app), window_(window), store_(std::make_unique<ChatLogStore>())
{
    if (!store_->Open(app_.home().file("mirvale.db").string()) || !store_->EnsureTable())
        std::fprintf(stderr, "mirvale: chat history: %s\n", store_->lastError().c_str());
}

ChatLauncher::~ChatLauncher()
{
    delete login_.data();  // it holds the store
}

ECG_Login* ChatLauncher::loginDialog() const
{
    return login_.data();
}

ChatContext ChatLauncher::chatContext()
{
    ChatContext context = chatContextFrom(AppSettings(app_.home().file(kSettingsFileName)), app_.home());
    context.store = store_.get();
    // The chat window may outlive this launcher while the main window closes: the dictionary is
    // reached through the application object, never through the launcher.
    context.text = [&app = app_](std::string_view key) { return app.textUtf8(key); };
    context.openRecord = [this](const std::filesystem::path& path) {
        emit openRecordRequested(QString::fromStdString(path.string()));
    };
    context.archive = archive_;
    context.currentRecord = [] { return currentRecordPath(); };
    // The personal-information dialog's password button opens the password change.
    context.changePassword = [passwordContext = context, account = std::weak_ptr(account_)](QWidget* parent) {
        if (const auto owner = account.lock())
            openUpdatePwd(passwordContext, *owner, parent);
    };
    return context;
}

void ChatLauncher::serverReached()
{
    serverReachable_ = true;
    emit loginEnabledChanged(loginEnabled());
}

bool ChatLauncher::loginEnabled() const
{
    const AppSettings settings(app_.home().file(kSettingsFileName));
    return serverReachable_ || (settings.updateHost().isEmpty() && !settings.xmppServer().isEmpty());
}

void ChatLauncher::openLogin()
{
    if (!account_)
        account_ = std::make_shared<ChatAccount>();
    if (account_->busy()) {
        emit refused(QString::fromStdString(app_.textUtf8("alreadyLoggedIn")));
        return;
    }
    // A dialog built before a language switch is built again in the new language, unless it
    // still holds the window of an ended session (which it closes at the next login).
    if (login_ && loginLanguage_ != app_.m_language && !login_->chatWindow() && !login_->isVisible()) {
        delete login_.data();
        login_ = nullptr;
    }
    if (!login_) {
        loginLanguage_ = app_.m_language;
        login_ = new ECG_Login(chatContext(), account_, window_);
    }
    login_->open();
}

void ChatLauncher::endSession()
{
    if (login_ && login_->chatWindow())
        login_->chatWindow()->logout();
}

}  // namespace mirvale
