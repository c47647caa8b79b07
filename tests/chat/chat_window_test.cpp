// The login dialog and the chat window against a real prosody, with a second client playing
// the contact.
#include "session_probe.h"
#include "xmpp_fixture.h"

#include "chat/chat_log_store.h"
#include "chat/ui/chat_dlg.h"
#include "chat/ui/ecg_login.h"
#include "chat/ui/my_html.h"
#include "common/qt_test_app.h"

#include <gloox/client.h>
#include <gloox/rostermanager.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

// Chromium inside the web view frees some of its own objects with a sized delete of another
// type and keeps a few allocations of its threads (and of fontconfig and udev) to the end;
// that is its business, not this program's.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libudev.so\n";
}

namespace mirvale::test {
namespace {

// The web view needs these before the application object exists (root, no GPU).
const bool webEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        REQUIRE_XMPP_SERVER();
        ASSERT_TRUE(store.Open((home / "mirvale.db").string()));
        ASSERT_TRUE(store.EnsureTable());
    }
    void TearDown() override
    {
        if (login && login->chatWindow())
            login->chatWindow()->logout();
        GetConnection().Disconnect();
        QCoreApplication::processEvents();
    }

    ChatContext context(XmppSettings settings = XmppServer::instance().settings())
    {
        ChatContext c;
        c.home = home.path();
        c.picturesDir = std::filesystem::path(MIRVALE_SOURCE_DIR) / "data" / "pictures";
        c.archiveDir = home / "Corvana";
        c.settings = std::move(settings);
        c.store = &store;
        c.text = [](std::string_view key) { return std::string(key); };  // keys stand for their texts
        c.openRecord = [this](const std::filesystem::path& path) { opened.push_back(path); };
        return c;
    }

    ChatDlg* signIn(const std::string& user, const std::string& password)
    {
        if (!login)
            login = std::make_unique<ECG_Login>(context(), nullptr);
        login->show();
        login->userNameEdit()->setText(QString::fromStdString(user));
        login->passwordEdit()->setText(QString::fromStdString(password));
        login->login();
        waitUntil([&] { return login->chatWindow() != nullptr || login->findChild<QMessageBox*>() != nullptr; });
        return login->chatWindow();
    }

    // The text of the message the login dialog shows, once it shows one.
    std::string loginMessage()
    {
        QMessageBox* box = nullptr;
        waitUntil([&] { return (box = login->findChild<QMessageBox*>(QStringLiteral("loginMessage"))) != nullptr; });
        if (!box)
            return {};
        const std::string text = box->text().toStdString();
        box->close();
        QCoreApplication::processEvents();
        return text;
    }

    std::string page(const ChatDlg& chat) const { return readTextFile(chat.transcriptPath()); }

    TempDir home;
    ChatLogStore store;
    std::unique_ptr<ECG_Login> login;
    std::vector<std::filesystem::path> opened;
};

TEST_F(ChatWindowTest, ANewAccountChatsWithTheServiceAccountAndFindsTheConversationAgain)
{
    const std::string password = XmppServer::passwordOf("fresh2");
    ChatDlg* chat = signIn("fresh2", password);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(readTextFile(home / "Config.txt"), "m_userName=fresh2\r\nm_password=");
    ASSERT_TRUE(waitUntil([&] { return chat->currentContact() && chat->currentContact()->userName() == "quorvan"; }));
    EXPECT_EQ(chat->contactList()->currentRow(), chat->FindContactRow("quorvan"));

    XMPPConnection serviceConnection;
    SessionProbe service(serviceConnection);
    service.login("quorvan", XmppServer::passwordOf("quorvan"), XmppServer::instance().settings());
    ASSERT_TRUE(service.loggedIn());

    // From the contact to the user: shown at once and stored for both sides.
    service.session().sendMessage("fresh2@localhost", "welcome, how can we help?");
    ASSERT_TRUE(waitUntil([&] { return page(*chat).find("welcome, how can we help?") != std::string::npos; }));
    // From the user to the contact, with Enter in the input box.
    auto* input = chat->findChild<QPlainTextEdit*>(QStringLiteral("c1198"));
    input->setPlainText(QStringLiteral("my recorder beeps"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->toPlainText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !service.messages.empty(); }));
    EXPECT_EQ(service.messages[0].from, "fresh2");
    EXPECT_EQ(service.messages[0].body, "my recorder beeps");

    // Markup from a contact is shown as text.
    service.session().sendMessage("fresh2@localhost", "<script>alert(1)</script><a href=\"file:///etc/passwd\">x</a>");
    ASSERT_TRUE(waitUntil([&] { return page(*chat).find("&lt;script&gt;") != std::string::npos; }));
    EXPECT_EQ(page(*chat).find("<script"), std::string::npos);
    EXPECT_EQ(page(*chat).find("<a "), std::string::npos);
    EXPECT_EQ(store.Query("fresh2", "quorvan").size(), 3u);
    EXPECT_EQ(store.Query("quorvan", "fresh2").size(), 3u);

    // Signed out and in again: the transcript is rebuilt from the history, newest last.
    chat->logout();
    QCoreApplication::processEvents();
    EXPECT_FALSE(GetConnection().busy());
    std::filesystem::remove(home / "quorvan.html");
    login->passwordEdit()->clear();
    chat = signIn("fresh2", password);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->currentContact() && std::filesystem::exists(chat->transcriptPath()); }));
    const std::string rebuilt = page(*chat);
    EXPECT_LT(rebuilt.find("welcome, how can we help?"), rebuilt.find("my recorder beeps"));
    EXPECT_LT(rebuilt.find("my recorder beeps"), rebuilt.find("&lt;script&gt;"));
}

TEST_F(ChatWindowTest, MessagesOfAContactNotOnScreenWaitBehindTheUnreadLabel)
{
    ChatDlg* chat = signIn("alice", XmppServer::passwordOf("alice"));
    ASSERT_NE(chat, nullptr);
    // bob joins alice's roster; the server pushes him into the list.
    GetConnection().post([](gloox::Client& client) {
        client.rosterManager()->add(gloox::JID("bob@localhost"), "bob", {"friend"});
    });
    ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("bob") >= 0; }));
    if (chat->currentContact() && chat->currentContact()->userName() == "bob") {
        // Another contact goes on screen so that bob's messages are held back.
        GetConnection().post([](gloox::Client& client) {
            client.rosterManager()->add(gloox::JID("carol@localhost"), "carol", {"friend"});
        });
        ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("carol") >= 0; }));
        chat->contactList()->setCurrentRow(chat->FindContactRow("carol"));
    }
    ASSERT_TRUE(chat->currentContact() == nullptr || chat->currentContact()->userName() != "bob");

    XMPPConnection bobConnection;
    SessionProbe bob(bobConnection);
    bob.login("bob", XmppServer::passwordOf("bob"), XmppServer::instance().settings());
    ASSERT_TRUE(bob.loggedIn());
    bob.session().sendMessage("alice@localhost", "first");
    bob.session().sendMessage("alice@localhost", "second");
    const int row = chat->FindContactRow("bob");
    ASSERT_TRUE(waitUntil([&] { return chat->contactAt(row)->heldBack.size() == 2; }));
    EXPECT_EQ(chat->contactList()->item(row)->text().toStdString(), "bobnhave(2)nnewsnhave(0)nwaves");

    // Selecting bob clears the label and shows the messages from the history.
    chat->contactList()->setCurrentRow(row);
    EXPECT_EQ(chat->contactList()->item(row)->text().toStdString(), "bob");
    EXPECT_TRUE(chat->contactAt(row)->heldBack.empty());
    const std::string shown = page(*chat);
    EXPECT_LT(shown.find("first"), shown.find("second"));
}

TEST_F(ChatWindowTest, FailedLoginsSayWhyAndLeaveConfigUntouched)
{
    std::ofstream(home / "Config.txt", std::ios::binary) << "m_userName=dave\r\nm_password=";
    XmppSettings down = XmppServer::instance().settings();
    down.port = 1;
    XmppSettings foreign = XmppServer::instance().settings();
    foreign.caFile = XmppServer::instance().foreignCaFile();

    const struct {
        const char* name;
        XmppSettings settings;
        std::string user, password;
        const char* message;
    } cases[] = {
        {"wrong password", XmppServer::instance().settings(), "dave", "wrong", "nuserFail"},
        {"server down", down, "dave", XmppServer::passwordOf("dave"), "connectFail"},
        {"unknown CA", foreign, "dave", XmppServer::passwordOf("dave"), "certRefused"},
        {"blank user name", XmppServer::instance().settings(), "   ", "x", "userpwdEmpty"},
    };
    for (const auto& c : cases) {
        login = std::make_unique<ECG_Login>(context(c.settings), nullptr);
        EXPECT_EQ(signIn(c.user, c.password), nullptr) << c.name;
        EXPECT_EQ(loginMessage(), c.message) << c.name;
        EXPECT_TRUE(login->findChild<QPushButton*>(QStringLiteral("c1"))->isEnabled()) << c.name;
        EXPECT_EQ(readTextFile(home / "Config.txt"), "m_userName=dave\r\nm_password=") << c.name;
        EXPECT_FALSE(GetConnection().busy()) << c.name;
    }
}

TEST_F(ChatWindowTest, ASecondLoginWhileSignedInIsRefused)
{
    ASSERT_NE(signIn("carol", XmppServer::passwordOf("carol")), nullptr);
    auto second = std::make_unique<ECG_Login>(context(), nullptr);
    second->userNameEdit()->setText(QStringLiteral("dave"));
    second->passwordEdit()->setText(QString::fromStdString(XmppServer::passwordOf("dave")));
    second->login();
    auto* box = second->findChild<QMessageBox*>(QStringLiteral("loginMessage"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "alreadyLoggedIn");
    EXPECT_EQ(GetConnection().userName(), "carol");
}

}  // namespace
}  // namespace mirvale::test
