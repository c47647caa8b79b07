// The login dialog and the chat window against a real prosody, with a second client playing
// the contact.
#include "session_probe.h"
#include "transfer_probe.h"
#include "xmpp_fixture.h"

#include "chat/chat_log_store.h"
#include "chat/ui/chat_dlg.h"
#include "chat/ui/ecg_login.h"
#include "chat/ui/my_html.h"
#include "chat/ui/self_info_dlg.h"
#include "chat/ui/transfer_list.h"
#include "common/qt_test_app.h"

#include <gloox/client.h>
#include <gloox/rostermanager.h>

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>
#include <QScrollBar>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

// The message box of `owner` with this name once it shows, closed after its text is taken.
std::string takeMessage(QWidget* owner, const char* name)
{
    QMessageBox* box = nullptr;
    waitUntil([&] { return (box = owner->findChild<QMessageBox*>(QString::fromLatin1(name))) != nullptr && box->isVisible(); });
    if (!box)
        return {};
    const std::string text = box->text().toStdString();
    box->close();
    QCoreApplication::processEvents();
    return text;
}

// Cuts this program's connections to the server at `port` as a network failure would: the
// socket stays open but carries nothing more.
int cutConnectionsTo(int port)
{
    int cut = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port && ::shutdown(fd, SHUT_RDWR) == 0)
            ++cut;
    }
    return cut;
}

// A contact's row shows each of its lines whole: none is cut off (the list needs no sideways
// scrolling), and the row is as high as its picture and its lines.
void expectRowLegible(const ChatDlg& chat, int row, const QStringList& lines)
{
    QListWidget* list = chat.contactList();
    QCoreApplication::processEvents();  // the list lays its items out on the next pass
    const QListWidgetItem* item = list->item(row);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().split(QLatin1Char('\n')), lines);
    EXPECT_FALSE(item->icon().isNull());
    const QRect rect = list->visualItemRect(item);
    EXPECT_GE(rect.height(), list->iconSize().height()) << item->text().toStdString();
    EXPECT_GE(rect.height(), lines.size() * list->fontMetrics().lineSpacing()) << item->text().toStdString();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << item->text().toStdString();
}

// The number of message bubbles on a transcript page.
int bubbleCount(const std::string& page)
{
    int count = 0;
    for (auto at = page.find("<font size = 4"); at != std::string::npos; at = page.find("<font size = 4", at + 1))
        ++count;
    return count;
}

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
        account->logout();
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
        c.archive = &archive;
        c.currentRecord = [this] { return currentRecord; };
        return c;
    }

    ChatDlg* signIn(const std::string& user, const std::string& password)
    {
        if (!login)
            login = std::make_unique<ECG_Login>(context(), account, nullptr);
        login->show();
        login->userNameEdit()->setText(QString::fromStdString(user));
        login->passwordEdit()->setText(QString::fromStdString(password));
        login->login();
        waitUntil([&] { return login->chatWindow() != nullptr || login->findChild<QMessageBox*>() != nullptr; });
        return login->chatWindow();
    }

    // The text of the message the login dialog shows, once it shows one.
    std::string loginMessage() { return takeMessage(login.get(), "loginMessage"); }

    std::string page(const ChatDlg& chat) const { return readTextFile(chat.transcriptPath()); }

    TempDir home;
    RecordArchive archive{home / "Corvana"};
    std::filesystem::path currentRecord;
    ChatLogStore store;
    std::shared_ptr<ChatAccount> account = std::make_shared<ChatAccount>();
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
    EXPECT_EQ(chat->findChild<QLabel*>(QStringLiteral("friendList"))->text(), "friendList");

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
    EXPECT_FALSE(account->busy());
    std::filesystem::remove(home / "quorvan.html");
    login->passwordEdit()->clear();
    chat = signIn("fresh2", password);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->currentContact() && std::filesystem::exists(chat->transcriptPath()); }));
    const std::string rebuilt = page(*chat);
    EXPECT_LT(rebuilt.find("welcome, how can we help?"), rebuilt.find("my recorder beeps"));
    // The service account's row, now from the stored roster, keeps its picture and height.
    expectRowLegible(*chat, chat->FindContactRow("quorvan"), {QStringLiteral("quorvan")});
    EXPECT_LT(rebuilt.find("my recorder beeps"), rebuilt.find("&lt;script&gt;"));
}

TEST_F(ChatWindowTest, MessagesOfAContactNotOnScreenWaitBehindTheUnreadLabel)
{
    ChatDlg* chat = signIn("alice", XmppServer::passwordOf("alice"));
    ASSERT_NE(chat, nullptr);
    // bob joins alice's roster; the server pushes him into the list.
    account->connection().post([](gloox::Client& client) {
        client.rosterManager()->add(gloox::JID("bob@localhost"), "bob", {"friend"});
    });
    ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("bob") >= 0; }));
    if (chat->currentContact() && chat->currentContact()->userName() == "bob") {
        // Another contact goes on screen so that bob's messages are held back.
        account->connection().post([](gloox::Client& client) {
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
    expectRowLegible(*chat, row, {QStringLiteral("bob"), QStringLiteral("nhave(2)nnews")});

    // Selecting bob clears the label and shows the messages from the history.
    chat->contactList()->setCurrentRow(row);
    EXPECT_EQ(chat->contactList()->item(row)->text().toStdString(), "bob");
    EXPECT_TRUE(chat->contactAt(row)->heldBack.empty());
    const std::string shown = page(*chat);
    EXPECT_LT(shown.find("first"), shown.find("second"));
}

// A contact floods the window: the messages that arrived together are shown with one load of
// the page, the page keeps only the newest of them, and the history keeps them all.
TEST_F(ChatWindowTest, AFloodOfMessagesIsShownAtOnceAndThePageKeepsTheNewest)
{
    ChatDlg* chat = signIn("fresh8", XmppServer::passwordOf("fresh8"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->findChild<SelfInfoDlg*>() != nullptr; }));
    chat->findChild<SelfInfoDlg*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return chat->currentContact() && chat->currentContact()->userName() == "quorvan"; }));
    XMPPConnection serviceConnection;
    SessionProbe service(serviceConnection);
    service.login("quorvan", XmppServer::passwordOf("quorvan"), XmppServer::instance().settings());
    ASSERT_TRUE(service.loggedIn());
    // What the login asked of the server (the contacts' cards) has been answered and shown.
    ASSERT_TRUE(pingAndWait(account->connection(), "localhost"));
    QCoreApplication::processEvents();

    constexpr int kFlood = 600;
    const int shownBefore = chat->transcriptView()->timesShown();
    for (int i = 0; i < kFlood; ++i)
        service.session().sendMessage("fresh8@localhost", "flood " + std::to_string(i));
    // The whole flood has reached the window's queue before the window runs again.
    ASSERT_TRUE(pingAndWait(serviceConnection, "fresh8@localhost/gloox"));
    ASSERT_TRUE(waitUntil([&] { return page(*chat).find("flood 599<") != std::string::npos; }));
    EXPECT_EQ(chat->transcriptView()->timesShown() - shownBefore, 1);

    const std::string shown = page(*chat);
    EXPECT_EQ(bubbleCount(shown), ChatLogStore::kHistoryRows);
    EXPECT_NE(shown.find("flood 550<"), std::string::npos);
    EXPECT_EQ(shown.find("flood 549<"), std::string::npos);
    EXPECT_LT(shown.find("flood 598<"), shown.find("flood 599<"));
    const auto stored = store.Query("fresh8", "quorvan", 10 * kFlood);
    ASSERT_EQ(stored.size(), std::size_t(kFlood));
    EXPECT_EQ(stored.front().content, "flood 0");
    EXPECT_EQ(stored.back().content, "flood 599");

    // The user's own message after the flood joins the newest part; the page stays bounded.
    auto* input = chat->findChild<QPlainTextEdit*>(QStringLiteral("c1198"));
    input->setPlainText(QStringLiteral("one at a time, please"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page(*chat).find("one at a time, please") != std::string::npos; }));
    EXPECT_EQ(bubbleCount(page(*chat)), ChatLogStore::kHistoryRows);
    EXPECT_EQ(page(*chat).find("flood 550<"), std::string::npos);
    EXPECT_EQ(store.Query("fresh8", "quorvan", 10 * kFlood).size(), std::size_t(kFlood + 1));
}

TEST_F(ChatWindowTest, AMessageTheServerRefusesIsMarkedNotDeliveredInTheTranscriptAndTheHistory)
{
    // Once with the history, whose mark the rebuilt page shows, once without any.
    for (const bool withHistory : {true, false}) {
        SCOPED_TRACE(withHistory ? "with history" : "without history");
        if (!withHistory)
            store.Close();
        ChatDlg* chat = signIn("alice", XmppServer::passwordOf("alice"));
        ASSERT_NE(chat, nullptr);
        account->connection().post([](gloox::Client& client) {
            client.rosterManager()->add(gloox::JID("nobody@localhost"), "nobody", {"friend"});
        });
        ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("nobody") >= 0; }));
        chat->contactList()->setCurrentRow(chat->FindContactRow("nobody"));
        auto* input = chat->findChild<QPlainTextEdit*>(QStringLiteral("c1198"));
        const std::string text = withHistory ? "is anyone there?" : "still nobody?";
        input->setPlainText(QString::fromStdString(text));
        QTest::keyClick(input, Qt::Key_Return);

        // The note follows the refused message's text.
        ASSERT_TRUE(waitUntil([&] { return page(*chat).find("notDelivered") != std::string::npos; }));
        const std::string shown = page(*chat);
        EXPECT_LT(shown.rfind(text), shown.find("notDelivered"));
        if (withHistory) {
            const auto logs = store.Query("alice", "nobody");
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_TRUE(logs[0].undelivered);
            EXPECT_EQ(shown.find("notDelivered"), shown.rfind("notDelivered"));
        }
        chat->logout();
        QCoreApplication::processEvents();
        login->passwordEdit()->clear();
    }
}

TEST_F(ChatWindowTest, AMessageOverTheLimitIsNotSentAndStaysInTheInput)
{
    ChatDlg* chat = signIn("dave", XmppServer::passwordOf("dave"));
    ASSERT_NE(chat, nullptr);
    account->connection().post([](gloox::Client& client) {
        client.rosterManager()->add(gloox::JID("carol@localhost"), "carol", {"friend"});
    });
    ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("carol") >= 0; }));
    chat->contactList()->setCurrentRow(chat->FindContactRow("carol"));
    XMPPConnection carolConnection;
    SessionProbe carol(carolConnection);
    carol.login("carol", XmppServer::passwordOf("carol"), XmppServer::instance().settings());
    ASSERT_TRUE(carol.loggedIn());

    // 480 KB pasted: more than the server takes in one stanza.
    auto* input = chat->findChild<QPlainTextEdit*>(QStringLiteral("c1198"));
    const QString pasted(480 * 1024, QLatin1Char('p'));
    input->setPlainText(pasted);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(takeMessage(chat, "chatMessage"), "messageTooLong");
    EXPECT_TRUE(input->toPlainText() == pasted);  // not printed: 480 KB
    EXPECT_TRUE(store.Query("dave", "carol").empty());

    // The session goes on: a message at the limit (counted in UTF-8 bytes) is sent.
    const std::string atLimit = std::string(32 * 1024 - 3, 'a') + "é!";
    input->setPlainText(QString::fromStdString(atLimit));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !carol.messages.empty(); }));
    EXPECT_EQ(carol.messages[0].body, atLimit);
    EXPECT_TRUE(input->toPlainText().isEmpty());
    EXPECT_TRUE(account->connected());
    EXPECT_EQ(chat->findChild<QMessageBox*>(QStringLiteral("chatMessage")), nullptr);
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
        login = std::make_unique<ECG_Login>(context(c.settings), account, nullptr);
        EXPECT_EQ(signIn(c.user, c.password), nullptr) << c.name;
        EXPECT_EQ(loginMessage(), c.message) << c.name;
        EXPECT_TRUE(login->findChild<QPushButton*>(QStringLiteral("c1"))->isEnabled()) << c.name;
        EXPECT_EQ(readTextFile(home / "Config.txt"), "m_userName=dave\r\nm_password=") << c.name;
        EXPECT_FALSE(account->busy()) << c.name;
    }
}

TEST_F(ChatWindowTest, AHistoryFileThatIsALinkIsRefusedAndTheChatSaysItRunsWithoutHistory)
{
    store.Close();
    std::filesystem::remove(home / "mirvale.db");
    const TempDir outside;
    std::ofstream(outside / "elsewhere") << "someone else's file";
    std::filesystem::create_symlink(outside / "elsewhere", home / "mirvale.db");
    ASSERT_FALSE(store.Open((home / "mirvale.db").string()));

    ChatDlg* chat = signIn("carol", XmppServer::passwordOf("carol"));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(takeMessage(chat, "chatMessage"), "noChatHistory");
    EXPECT_EQ(readTextFile(outside / "elsewhere"), "someone else's file");
}

TEST_F(ChatWindowTest, ASecondLoginWhileSignedInIsRefused)
{
    ASSERT_NE(signIn("carol", XmppServer::passwordOf("carol")), nullptr);
    auto second = std::make_unique<ECG_Login>(context(), account, nullptr);
    second->userNameEdit()->setText(QStringLiteral("dave"));
    second->passwordEdit()->setText(QString::fromStdString(XmppServer::passwordOf("dave")));
    second->login();
    auto* box = second->findChild<QMessageBox*>(QStringLiteral("loginMessage"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "alreadyLoggedIn");
    EXPECT_EQ(account->userName(), "carol");
}

TEST_F(ChatWindowTest, AfterALostSessionASecondLoginReplacesTheOldWindow)
{
    QPointer<ChatDlg> first = signIn("bob", XmppServer::passwordOf("bob"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return first->contactList()->count() > 0; }));
    ASSERT_GT(cutConnectionsTo(XmppServer::instance().settings().port), 0);
    EXPECT_EQ(takeMessage(first, "chatMessage"), "sessionLost");
    EXPECT_FALSE(account->busy());

    // Signing in again: the old window, which still holds the ended session's objects, goes;
    // the new one gets the roster of a working session.
    login->login();
    ASSERT_TRUE(waitUntil([&] { return first.isNull() && login->chatWindow() != nullptr; }));
    ChatDlg* second = login->chatWindow();
    ASSERT_TRUE(waitUntil([&] { return second->contactList()->count() > 0; }));
    EXPECT_TRUE(account->connected());
    EXPECT_EQ(account->userName(), "bob");
}

TEST_F(ChatWindowTest, ANewAccountSaysWhoItIsAndAPatientMaySendRecordings)
{
    ChatDlg* chat = signIn("fresh5", XmppServer::passwordOf("fresh5"));
    ASSERT_NE(chat, nullptr);
    // An empty roster: the personal information opens by itself.
    SelfInfoDlg* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = chat->findChild<SelfInfoDlg*>()) != nullptr; }));
    auto* sendRecording = chat->findChild<QPushButton*>(QStringLiteral("c1202"));
    EXPECT_FALSE(sendRecording->isVisible());
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("c1142"))->text(), QStringLiteral("fresh5"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("c1230"))->text(), QStringLiteral("validateNoPass"));
    EXPECT_EQ(dialog->currentRecord().userType, -1);  // no role until the user chooses one

    // Saving checks the fields in order, then stores the vCard.
    PersonalRecord record;
    record.name = "Ann Lee";
    record.address = "1 High Street";
    record.month = "05";
    record.day = "07";
    record.userType = 1;
    record.workNumber = "INS-7";
    record.telephone = "555";
    record.email = "ann.lee@example.org";
    dialog->showRecord(record);  // a year outside the box selects none
    dialog->accept();
    EXPECT_EQ(takeMessage(dialog, "selfInfoMessage"), "bornEmpty");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("c1219"))->text(), QStringLiteral("insurance"));
    record.year = "1980";
    record.email = "ann@example";
    dialog->showRecord(record);
    dialog->accept();
    EXPECT_EQ(takeMessage(dialog, "selfInfoMessage"), "emailFormat");
    record.email = "ann.lee@example.org";
    dialog->showRecord(record);
    dialog->accept();
    EXPECT_EQ(takeMessage(chat, "selfInfoMessage"), "saveSucc");
    EXPECT_EQ(savedUserType(), kPatient);
    ASSERT_TRUE(waitUntil([&] { return chat->findChild<SelfInfoDlg*>() == nullptr; }));
    EXPECT_TRUE(sendRecording->isVisible());

    // Button 1227 shows what the server now holds.
    chat->findChild<QPushButton*>(QStringLiteral("c1227"))->click();
    ASSERT_TRUE(waitUntil([&] { return (dialog = chat->findChild<SelfInfoDlg*>()) != nullptr; }));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("c1206"));
    ASSERT_TRUE(waitUntil([&] { return name->text() == QStringLiteral("Ann Lee"); }));
    const PersonalRecord shown = dialog->currentRecord();
    EXPECT_EQ(shown.year + shown.month + shown.day, "19800507");
    EXPECT_EQ(shown.userType, kPatient);
    EXPECT_EQ(shown.email, "ann.lee@example.org");
    dialog->reject();

    // Signed in again later: the saved patient's name and send button come back with the vCard.
    chat->logout();
    QCoreApplication::processEvents();
    setSavedUserType(0);  // a new start of the program knows nothing yet
    login->passwordEdit()->setText(QString::fromStdString(XmppServer::passwordOf("fresh5")));
    chat = signIn("fresh5", XmppServer::passwordOf("fresh5"));
    ASSERT_NE(chat, nullptr);
    sendRecording = chat->findChild<QPushButton*>(QStringLiteral("c1202"));
    EXPECT_TRUE(waitUntil([&] { return sendRecording->isVisible(); }, 5000));
    EXPECT_EQ(chat->windowTitle(), QStringLiteral("Ann Lee"));
}

TEST_F(ChatWindowTest, ARecordingFromAContactIsFiledAndItsLinkOpensIt)
{
    TempDir senderHome;
    const auto source = senderHome / "sample.ECG";
    writeSampleRecording(source);
    ASSERT_TRUE(archive.scan());

    ChatDlg* chat = signIn("fresh6", XmppServer::passwordOf("fresh6"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->findChild<SelfInfoDlg*>() != nullptr; }));
    chat->findChild<SelfInfoDlg*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("quorvan") >= 0; }));
    // Cancelled, the personal information gave no role: the peers are not taken for patients.
    EXPECT_EQ(chat->transferList()->headerItem()->text(CListCtrlEx::kPeerColumn), QStringLiteral("doctor"));
    EXPECT_EQ(chat->ownContact().userType, kUndetermined);
    // Another contact on screen: the recording waits behind the service account's row.
    account->connection().post([](gloox::Client& client) {
        client.rosterManager()->add(gloox::JID("bob@localhost"), "bob", {"friend"});
    });
    ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("bob") >= 0; }));
    chat->contactList()->setCurrentRow(chat->FindContactRow("bob"));

    Program service("quorvan", senderHome.path());
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(service.transfer->send("fresh6@localhost/gloox", source));
    QMessageBox* offer = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (offer = chat->findChild<QMessageBox*>(QStringLiteral("transferOffer"))) != nullptr; }));
    EXPECT_EQ(offer->text(), QStringLiteral("<quorvansendFilesample.ECGisAgree"));
    offer->button(QMessageBox::Yes)->click();

    const std::filesystem::path page = home / "quorvan.html";
    ASSERT_TRUE(waitUntil([&] { return readTextFile(page).find("<a href = ") != std::string::npos; }));
    RecordInfo info = RecordInfo::fromFile(source);
    info.ParseHeader();
    const auto place = home / "Corvana" / userFolderName(info) / monthFolderName(info.startTime) / recordFileName(info.startTime);
    EXPECT_EQ(readFileBytes(place), readFileBytes(source));
    auto* list = chat->transferList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("100%"));
    EXPECT_EQ(list->topLevelItem(0)->text(5), QStringLiteral("receive"));
    expectRowLegible(*chat, chat->FindContactRow("quorvan"), {QStringLiteral("quorvan"), QStringLiteral("nhave(1)nwaves")});
    chat->contactList()->setCurrentRow(chat->FindContactRow("quorvan"));
    expectRowLegible(*chat, chat->FindContactRow("quorvan"), {QStringLiteral("quorvan")});
    // The history keeps the notice as a message of the receiver to the sender; it names the sender.
    const auto logs = store.Query("fresh6", "quorvan");
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().sender, "fresh6");
    EXPECT_NE(logs.back().content.find("recvFile"), std::string::npos);
    EXPECT_NE(logs.back().content.find("successrecvSenderquorvan</a>"), std::string::npos);
    EXPECT_NE(readTextFile(page).find("recvSenderquorvan</a>"), std::string::npos);

    // Following the link opens the archived recording in the main window.
    const std::string html = readTextFile(page);
    const auto at = html.find("<a href = \"") + 11;
    const QUrl link(QString::fromStdString(html.substr(at, html.find('"', at) - at)));
    chat->transcriptView()->page()->load(link);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(std::filesystem::canonical(opened[0]), std::filesystem::canonical(place));
}

TEST_F(ChatWindowTest, TheChatWindowIsNotKeptAboveTheMainWindow)
{
    // A window kept above its owner would hide the recording opened from its transcript.
    QWidget mainWindow;
    mainWindow.show();
    auto* chat = new ChatDlg(context(), std::make_shared<ChatAccount>(), &mainWindow);
    chat->show();
    ASSERT_NE(chat->windowHandle(), nullptr);
    EXPECT_EQ(chat->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(chat->parentWidget(), &mainWindow);
    chat->closeEndedSession();
}

// Each bubble's picture stays beside its text, at its top, however long the text: measured in
// the rendered page of the transcript view.
TEST(TranscriptBubbles, ThePictureStaysBesideItsTextWhateverTheLength)
{
    testApplication();
    TempDir home;
    const TranscriptPictures pictures{std::filesystem::path(MIRVALE_SOURCE_DIR) / "data" / "pictures"};
    std::string longText;
    for (int i = 0; i < 30; ++i)
        longText += "The recording of last night shows pauses; please look at the marked pages. ";
    const std::string oneWord(3000, 'x');  // longer than any line
    const struct {
        const char* text;
        bool own;
        int role;
    } bubbles[] = {
        {"short", false, kDoctor},          {longText.c_str(), false, kDoctor},
        {longText.c_str(), true, kPatient}, {"short again", true, kPatient},
        {oneWord.c_str(), false, kService},
    };
    const auto page = home / "bob.html";
    for (const auto& b : bubbles)
        ASSERT_TRUE(AppendToTranscript({b.text, b.own ? "me" : "bob", "2026-12-13 10:00:00"}, page, b.own, b.role, pictures));

    MyHtml view(home.path(), home / "Corvana", {}, nullptr);
    view.resize(700, 500);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view.showTranscript(page);
    ASSERT_TRUE(waitUntil([&] { return loaded; }));

    // For each picture (in page order): its box and the box of the text beside it in its bubble.
    QJsonArray boxes;
    bool measured = false;
    view.page()->runJavaScript(QStringLiteral(R"(
        JSON.stringify(Array.from(document.images).map(img => {
            const cell = img.parentElement;
            const text = Array.from(cell.parentElement.children).find(c => c !== cell);
            const p = img.getBoundingClientRect(), t = text.getBoundingClientRect();
            return [p.left, p.top, p.right, p.bottom, t.left, t.top, t.right, t.bottom, img.complete && img.naturalWidth];
        })))"),
                               QWebEngineScript::ApplicationWorld, [&](const QVariant& result) {
                                   boxes = QJsonDocument::fromJson(result.toString().toUtf8()).array();
                                   measured = true;
                               });
    ASSERT_TRUE(waitUntil([&] { return measured; }));
    ASSERT_EQ(boxes.size(), static_cast<qsizetype>(std::size(bubbles)));
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE("bubble " + std::to_string(i));
        const QJsonArray box = boxes[i].toArray();
        const double pictureLeft = box[0].toDouble(), pictureTop = box[1].toDouble(), pictureRight = box[2].toDouble(),
                     pictureBottom = box[3].toDouble();
        const double textLeft = box[4].toDouble(), textTop = box[5].toDouble(), textRight = box[6].toDouble();
        EXPECT_GT(box[8].toInt(), 0) << "the picture is shown";
        // The text begins beside the picture, not below it, and stays on its side.
        EXPECT_LT(textTop, pictureBottom);
        EXPECT_LE(std::abs(textTop - pictureTop), 1.0);
        if (bubbles[i].own)
            EXPECT_GE(textLeft, pictureRight - 0.5);
        else
            EXPECT_LE(textRight, pictureLeft + 0.5);
        // Nothing runs out of the view sideways.
        EXPECT_LE(std::max(textRight, pictureRight), view.width());
        EXPECT_GE(std::min(textLeft, pictureLeft), 0.0);
    }
}

// Run by ctest on the offscreen platform with a 1280x720 screen, a 1920x1080 one, and both side
// by side (the sizes in MIRVALE_TEST_SCREEN), and at the platform's default size with the other
// tests. The window opens over its owner (the main window) on the last screen.
TEST(ChatWindowPlacement, TheWindowFitsTheScreenItOpensOnAndIsCentredThere)
{
    testApplication();
    QStringList sizes;
    for (const QScreen* s : QGuiApplication::screens())
        sizes << QStringLiteral("%1x%2").arg(s->geometry().width()).arg(s->geometry().height());
    if (const char* expected = std::getenv("MIRVALE_TEST_SCREEN")) {
        ASSERT_EQ(sizes.join(QLatin1Char('+')), QString::fromLatin1(expected));
    }
    QScreen* screen = QGuiApplication::screens().last();
    const QRect area = screen->availableGeometry();
    QWidget owner;
    owner.setScreen(screen);
    owner.setGeometry(area.adjusted(20, 20, -20, -20));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    ASSERT_EQ(owner.screen(), screen);
    TempDir home;
    ChatContext context;
    context.home = home.path();
    context.picturesDir = std::filesystem::path(MIRVALE_SOURCE_DIR) / "data" / "pictures";
    context.text = [](std::string_view key) { return std::string(key); };
    QPointer<ChatDlg> chat = new ChatDlg(context, std::make_shared<ChatAccount>(), &owner);
    chat->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat));

    // The window with its frame is on the screen, centred; it is no smaller than it needs to be.
    const QRect frame = chat->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
    EXPECT_EQ(chat->width(), std::min(980, area.width() - (frame.width() - chat->width())));
    EXPECT_EQ(chat->height(), std::min(780, area.height() - (frame.height() - chat->height())));
    // The transfer list, at the bottom, is shown whole.
    const QWidget* transfers = chat->transferList();
    const QRect list(transfers->mapToGlobal(QPoint(0, 0)), transfers->size());
    EXPECT_TRUE(area.contains(list));
    EXPECT_TRUE(chat->rect().contains(transfers->geometry()));
    EXPECT_GT(transfers->height(), 60);

    if (const char* shots = std::getenv("MIRVALE_SHOT_DIR"))  // a look at it, for a person
        screen->grabWindow(0).save(QString::fromLocal8Bit(shots) + QStringLiteral("/chat-window-%1.png").arg(sizes.join(QLatin1Char('+'))));
    chat->closeEndedSession();
}

// The visible message boxes of `owner` with this name.
int shownBoxes(QWidget* owner, const char* name)
{
    int count = 0;
    for (QMessageBox* box : owner->findChildren<QMessageBox*>(QString::fromLatin1(name)))
        count += box->isVisible() ? 1 : 0;
    return count;
}

// Offers are asked one at a time, and the question of a sender who goes offline closes.
TEST_F(ChatWindowTest, OffersAreAskedOneAtATimeAndCloseWhenTheirSenderGoes)
{
    TempDir serviceHome;
    writeSampleRecording(serviceHome / "sample.ECG");
    auto service = std::make_unique<Program>("quorvan", serviceHome.path());
    ASSERT_TRUE(service->ready());
    ChatDlg* chat = signIn("fresh9", XmppServer::passwordOf("fresh9"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->findChild<SelfInfoDlg*>() != nullptr; }));
    chat->findChild<SelfInfoDlg*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return chat->currentContact() && chat->currentContact()->online; }));

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(service->transfer->send("fresh9@localhost/gloox", serviceHome / "sample.ECG"));
    ASSERT_TRUE(waitUntil([&] { return shownBoxes(chat, "transferOffer") > 0; }));
    ASSERT_TRUE(pingAndWait(service->connection, "fresh9@localhost/gloox"));  // all three have arrived
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBoxes(chat, "transferOffer"), 1);

    service.reset();  // logs off without waiting for an answer
    ASSERT_TRUE(waitUntil([&] { return shownBoxes(chat, "transferOffer") == 0; }));
    ASSERT_TRUE(pingAndWait(account->connection(), "localhost"));  // whatever the sender's leaving caused is queued
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBoxes(chat, "transferOffer"), 0);
    EXPECT_TRUE(emptyFolder(home / "incoming"));
}

// Many offers that fail alike are told once; a failure of another kind is told again.
TEST_F(ChatWindowTest, ManyOffersThatFailAlikeAreToldOnce)
{
    ChatDlg* chat = signIn("fresh4", XmppServer::passwordOf("fresh4"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->findChild<SelfInfoDlg*>() != nullptr; }));
    chat->findChild<SelfInfoDlg*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return chat->FindContactRow("quorvan") >= 0; }));
    RawSender service("quorvan");
    ASSERT_TRUE(service.ready());

    for (int i = 0; i < 20; ++i)
        service.offer("fresh4@localhost/gloox", "huge.ECG", long(3) << 30, "");
    ASSERT_TRUE(pingAndWait(service.connection(), "fresh4@localhost/gloox"));  // all twenty were declined
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBoxes(chat, "chatMessage"), 1);
    EXPECT_EQ(takeMessage(chat, "chatMessage"), "huge.ECGrecvTooLarge");
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBoxes(chat, "chatMessage"), 0);

    service.offer("fresh4@localhost/gloox", "notes.ECG", 4000, std::string(4000, 'a'));
    QMessageBox* offer = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (offer = chat->findChild<QMessageBox*>(QStringLiteral("transferOffer"))) != nullptr; }));
    offer->button(QMessageBox::Yes)->click();
    EXPECT_EQ(takeMessage(chat, "chatMessage"), "notes.ECGrecvNotRecording");
}

// A recording that cannot go is told to its sender, once for failures alike, and its row says
// why instead of keeping its last percentage: declined (twice), then a recipient who leaves
// before answering.
TEST_F(ChatWindowTest, ARecordingThatCannotGoIsToldOnceAndShownOnItsRow)
{
    TempDir serviceHome;
    currentRecord = home / "sample.ECG";
    writeSampleRecording(currentRecord);

    auto service = std::make_unique<Program>("quorvan", serviceHome.path());
    ASSERT_TRUE(service->ready());
    service->events.accept = false;
    ChatDlg* chat = signIn("fresh7", XmppServer::passwordOf("fresh7"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->findChild<SelfInfoDlg*>() != nullptr; }));
    chat->findChild<SelfInfoDlg*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return chat->currentContact() && chat->currentContact()->online; }));
    auto* list = chat->transferList();
    const auto newestRowSays = [&](int rows, const char* status) {
        return waitUntil([&] { return list->topLevelItemCount() == rows && list->topLevelItem(0)->text(0) == QLatin1String(status); });
    };

    chat->SendRecording();
    EXPECT_EQ(takeMessage(chat, "chatMessage"), "sample.ECGsendFileError1");
    EXPECT_TRUE(newestRowSays(1, "statusDeclined"));
    EXPECT_EQ(list->topLevelItem(0)->text(5), QStringLiteral("send"));
    EXPECT_EQ(service->events.offers.size(), 1u);
    EXPECT_TRUE(emptyFolder(serviceHome / "Corvana"));

    chat->SendRecording();
    EXPECT_TRUE(newestRowSays(2, "statusDeclined"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBoxes(chat, "chatMessage"), 0);  // declined again: told already

    service->events.answer = false;
    chat->SendRecording();
    ASSERT_TRUE(waitUntil([&] { return service->events.offers.size() == 3; }));
    service.reset();  // logs off without answering
    EXPECT_EQ(takeMessage(chat, "chatMessage"), "quorvansendPeerGone");
    EXPECT_TRUE(newestRowSays(3, "statusOffline"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("statusDeclined"));
}

}  // namespace
}  // namespace mirvale::test
