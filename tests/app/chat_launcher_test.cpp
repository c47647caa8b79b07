// The chat launcher on its own: the chat context read from mirvale.ini, when the login is
// offered, the login dialog and its rebuilding after a language switch, the history store.

#include "app/chat_launcher.h"
#include "chat/chat_log_store.h"
#include "chat/ui/ecg_login.h"
#include "device/record_archive.h"

#include "window_part_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include <fstream>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

struct Launcher : test::AppInTempHome {
    QWidget window;
    std::unique_ptr<ChatLauncher> chat;

    explicit Launcher(const std::string& ini = "")
    {
        std::ofstream(dir / "mirvale.ini") << ini;
        chat = std::make_unique<ChatLauncher>(app, &window);
    }
};

TEST(ChatLauncher, TheChatContextComesFromTheSettingsAndTheProgramHome)
{
    Launcher l("[xmpp]\nserver=chat.example\nport=5223\ncaFile=/etc/site-ca.pem\n"
               "[account]\nport=9191\n"
               "[mail]\nlogin=desk\npassword=pw\nsender=desk@example\nrecipient=help@example\nport=2525\nrequireTls=false\n"
               "[transfer]\nmaxReceiveBytes=4096\nstallSeconds=7\n"
               "[chat]\nmaxMessageBytes=512\n");
    RecordArchive archive(l.dir / "archive");
    l.chat->setArchive(&archive);
    const ChatContext c = l.chat->chatContext();
    EXPECT_EQ(c.home, l.dir.path());
    EXPECT_EQ(c.archiveDir, l.dir / kArchiveFolderName);
    EXPECT_FALSE(c.picturesDir.empty());
    EXPECT_EQ(c.settings.server, "chat.example");
    EXPECT_EQ(c.settings.port, 5223);
    EXPECT_EQ(c.settings.caFile, "/etc/site-ca.pem");
    EXPECT_EQ(c.accountPort, 9191);
    EXPECT_EQ(c.mail.login, "desk");
    EXPECT_EQ(c.mail.password, "pw");
    EXPECT_EQ(c.mail.sender, "desk@example");
    EXPECT_EQ(c.mail.recipient, "help@example");
    EXPECT_EQ(c.mail.smtp.port, 2525);
    EXPECT_FALSE(c.mail.smtp.requireTls);
    EXPECT_EQ(c.mail.smtp.caFile, "/etc/site-ca.pem") << "the site's CA serves its mail server too";
    EXPECT_EQ(c.maxReceiveBytes, 4096u);
    EXPECT_EQ(c.transferStallTimeout, std::chrono::seconds(7));
    EXPECT_EQ(c.maxMessageBytes, 512u);
    EXPECT_EQ(c.store, l.chat->store());
    EXPECT_EQ(c.archive, &archive);
    EXPECT_EQ(c.text("Login"), l.app.textUtf8("Login"));
    EXPECT_TRUE(c.changePassword);

    // A followed link reaches the window as a request to open the recording.
    QSignalSpy opened(l.chat.get(), &ChatLauncher::openRecordRequested);
    c.openRecord(l.dir / "received" / "c.ECG");
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString().toStdString(), (l.dir / "received" / "c.ECG").string());
}

// The login needs a reachable update server, or no update server at all and an XMPP server.
TEST(ChatLauncher, TheLoginIsOfferedWhereAServerCanBeReached)
{
    struct Case {
        const char* ini;
        bool reached;
        bool offered;
    };
    const Case cases[] = {
        {"", false, false},
        {"[xmpp]\nserver=localhost\n", false, true},
        {"[update]\nhost=updates.example\n[xmpp]\nserver=localhost\n", false, false},
        {"[update]\nhost=updates.example\n[xmpp]\nserver=localhost\n", true, true},
    };
    for (const Case& c : cases) {
        Launcher l(c.ini);
        QSignalSpy changed(l.chat.get(), &ChatLauncher::loginEnabledChanged);
        if (c.reached)
            l.chat->serverReached();
        EXPECT_EQ(l.chat->loginEnabled(), c.offered) << c.ini << c.reached;
        if (c.reached) {
            ASSERT_EQ(changed.count(), 1);
            EXPECT_EQ(changed.at(0).at(0).toBool(), c.offered);
        }
    }
}

// The dialog is kept while the language stays and built again, in the new language, after a
// switch; one still on the screen is left alone.
TEST(ChatLauncher, TheLoginDialogIsBuiltAgainAfterALanguageSwitch)
{
    Launcher l("[xmpp]\nserver=localhost\n");
    std::ofstream(l.dir / "Config.txt", std::ios::binary) << "m_userName=alice\r\nm_password=";
    l.chat->openLogin();
    QPointer<ECG_Login> first = l.chat->loginDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), &l.window);
    EXPECT_EQ(first->userNameEdit()->text(), QStringLiteral("alice"));
    EXPECT_TRUE(first->passwordEdit()->text().isEmpty());
    first->reject();
    l.chat->openLogin();
    EXPECT_EQ(l.chat->loginDialog(), first) << "rebuilt without a language switch";

    l.app.SwitchLanguage(kLanguageChinese);
    l.chat->openLogin();
    EXPECT_EQ(l.chat->loginDialog(), first) << "a dialog on the screen was rebuilt";
    first->reject();
    l.chat->openLogin();
    ASSERT_NE(l.chat->loginDialog(), nullptr);
    EXPECT_TRUE(first.isNull()) << "the dialog of the other language was kept";
    EXPECT_EQ(l.chat->loginDialog()->windowTitle().toStdString(), l.app.textUtf8("Login"));
    const auto* cancel = l.chat->loginDialog()->findChild<QPushButton*>(QStringLiteral("c2"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), l.app.textUtf8("cancel"));
    l.chat->loginDialog()->reject();
}

// A history file that cannot be opened leaves the history empty; the login is offered all the
// same, and the dialog goes with the launcher, before the store it holds.
TEST(ChatLauncher, AHistoryThatCannotBeOpenedStopsNothing)
{
    test::AppInTempHome home;
    std::filesystem::create_directories(home.dir / "mirvale.db");  // a folder where the file goes
    std::ofstream(home.dir / "mirvale.ini") << "[xmpp]\nserver=localhost\n";
    QWidget window;
    auto chat = std::make_unique<ChatLauncher>(home.app, &window);
    EXPECT_FALSE(chat->store()->lastError().empty());
    chat->openLogin();
    QPointer<ECG_Login> login = chat->loginDialog();
    ASSERT_NE(login, nullptr);
    login->reject();
    chat.reset();
    EXPECT_TRUE(login.isNull());
}

}  // namespace
}  // namespace mirvale
