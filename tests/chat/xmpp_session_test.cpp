/*
 * Checks XMPPConnection and ChatAccount against the shared test server: logins, rosters, messages
 * both ways, refusals, failed attempts and the order of posted tasks. SetUp first creates the test
 * application, then fails when the server did not start, so no test body runs without it.
 * SessionProbe wraps one connection, logs in and collects what the session reports: roster, added
 * contacts, messages, refused messages and how it ended. Tests wait on those with waitUntil. The
 * server keeps rosters and offline messages for the whole program, which is why fresh0 starts with
 * an empty roster only once.
 */
#include "session_probe.h"
#include "xmpp_fixture.h"

#include "chat/chat_account.h"
#include "common/qt_test_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace mirvale::test {
namespace {

class XmppSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application exists before any connection is made, even when the server check then
        // fails.
        testApplication();
        REQUIRE_XMPP_SERVER();
    }
    XmppSettings settings() const { return XmppServer::instance().settings(); }
};

TEST_F(XmppSessionTest, ANewAccountGetsTheServiceAccountPushedIntoItsEmptyRoster)
{
    // fresh0 starts with an empty stored roster. The service account is expected to be pushed in
    // as an added contact while busy() reports the running session.
    XMPPConnection connection;
    SessionProbe user(connection);
    user.login("fresh0", XmppServer::passwordOf("fresh0"), settings());
    ASSERT_TRUE(user.loggedIn());
    EXPECT_TRUE(connection.busy());
    ASSERT_TRUE(waitUntil([&] { return user.rosterSeen && !user.added.empty(); }));
    EXPECT_TRUE(user.roster.empty());
    EXPECT_EQ(user.added.front(), "quorvan@localhost");

    // The next login finds it in the stored roster.
    user.logout();
    // Right after logout the connection is no longer busy.
    EXPECT_FALSE(connection.busy());
    // The same account logs in again and now finds the pushed contact in its stored roster.
    user.login("fresh0", XmppServer::passwordOf("fresh0"), settings());
    ASSERT_TRUE(user.loggedIn());
    ASSERT_TRUE(waitUntil([&] { return user.rosterSeen; }));
    ASSERT_EQ(user.roster.size(), 1u);
    EXPECT_EQ(user.roster[0].bareJid, "quorvan@localhost");
}

TEST_F(XmppSessionTest, MessagesTravelBothWaysWithTheirTextIntact)
{
    XMPPConnection aliceConnection, bobConnection;
    SessionProbe alice(aliceConnection), bob(bobConnection);
    alice.login("alice", XmppServer::passwordOf("alice"), settings());
    bob.login("bob", XmppServer::passwordOf("bob"), settings());
    ASSERT_TRUE(alice.loggedIn());
    ASSERT_TRUE(bob.loggedIn());

    // Plain text, markup that must not be altered, right-to-left text with a direction mark, and
    // 100 KiB of text are all expected to arrive byte for byte.
    const std::string texts[] = {"hello bob", "<script>alert(1)</script><a href=\"x\">x</a>", "שלום עולם ‏rtl",
                                 std::string(100 * 1024, 'k')};
    for (const std::string& text : texts)
        alice.session().sendMessage("bob@localhost", text);
    // The messages arrive in sending order, and from holds only the sender's local part.
    ASSERT_TRUE(waitUntil([&] { return bob.messages.size() == std::size(texts); }));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(bob.messages[i].from, "alice");
        EXPECT_EQ(bob.messages[i].body, texts[i]);
    }
    // A full JID with the resource "gloox" reaches the logged-in alice as well.
    bob.session().sendMessage("alice@localhost/gloox", "hi alice");
    ASSERT_TRUE(waitUntil([&] { return !alice.messages.empty(); }));
    EXPECT_EQ(alice.messages[0].from, "bob");
    EXPECT_EQ(alice.messages[0].body, "hi alice");
}

TEST_F(XmppSessionTest, AMessageToAnOfflineContactArrivesWhenTheContactLogsIn)
{
    XMPPConnection aliceConnection, bobConnection;
    SessionProbe alice(aliceConnection), bob(bobConnection);
    alice.login("alice", XmppServer::passwordOf("alice"), settings());
    ASSERT_TRUE(alice.loggedIn());
    // bob is not logged in yet, so the server has to hold the message until he is.
    alice.session().sendMessage("bob@localhost/gloox", "while you were away");

    bob.login("bob", XmppServer::passwordOf("bob"), settings());
    ASSERT_TRUE(bob.loggedIn());
    ASSERT_TRUE(waitUntil([&] { return !bob.messages.empty(); }));
    EXPECT_EQ(bob.messages[0].from, "alice");
    EXPECT_EQ(bob.messages[0].body, "while you were away");
    // A message the server held is not a refusal, so alice's undelivered list stays empty.
    EXPECT_TRUE(alice.undelivered.empty());
}

TEST_F(XmppSessionTest, AMessageTheServerRefusesComesBackWithItsId)
{
    XMPPConnection connection;
    SessionProbe alice(connection);
    alice.login("alice", XmppServer::passwordOf("alice"), settings());
    ASSERT_TRUE(alice.loggedIn());
    // sendMessage returns the stanza id. Each refusal comes back in undelivered with that id in
    // body and the recipient's local part in from.
    const std::string first = alice.session().sendMessage("nobody@localhost", "anyone there?");
    const std::string second = alice.session().sendMessage("nobody@localhost", "hello?");
    EXPECT_NE(first, second);
    ASSERT_TRUE(waitUntil([&] { return alice.undelivered.size() == 2; }));
    EXPECT_EQ(alice.undelivered[0].from, "nobody");
    EXPECT_EQ(alice.undelivered[0].body, first);
    EXPECT_EQ(alice.undelivered[1].body, second);
    EXPECT_TRUE(alice.messages.empty());  // a refusal is no message
}

TEST_F(XmppSessionTest, FailedAttemptsSayWhy)
{
    XmppSettings down = settings();
    // Port 1 has no listener, so the attempt fails before any TLS takes place.
    down.port = 1;  // nothing listens there
    XmppSettings foreign = settings();
    foreign.caFile = XmppServer::instance().foreignCaFile();
    
    XmppSettings noCa = settings();
    // With no CA file only the system CAs are left, and they did not sign the test CA's
    // certificate.
    noCa.caFile.clear();

    const struct {
        const char* name;
        std::string password;
        XmppSettings settings;
        SessionEnd end;
    } cases[] = {
        {"wrong password", "not-the-password", settings(), SessionEnd::AuthFailed},
        {"server down", XmppServer::passwordOf("carol"), down, SessionEnd::ConnectFailed},
        {"certificate of an unknown CA", XmppServer::passwordOf("carol"), foreign, SessionEnd::CertificateRefused},
        {"only the system CAs", XmppServer::passwordOf("carol"), noCa, SessionEnd::CertificateRefused},
    };
    // Each case uses a new connection. None may report connected, and the connection must be idle
    // once the end is known.
    for (const auto& c : cases) {
        XMPPConnection connection;
        SessionProbe user(connection);
        user.login("carol", c.password, c.settings);
        EXPECT_EQ(user.waitForEnd(), c.end) << c.name;
        EXPECT_FALSE(user.connectedSeen) << c.name;
        EXPECT_FALSE(connection.busy()) << c.name;
    }
}

TEST_F(XmppSessionTest, ASecondLoginIsRefusedWhileOneRuns)
{
    XMPPConnection connection;
    SessionProbe user(connection);
    user.login("dave", XmppServer::passwordOf("dave"), settings());
    ASSERT_TRUE(user.loggedIn());
    // A second Connect on a running connection returns false and leaves the first session
    // connected.
    EXPECT_FALSE(connection.Connect("dave", XmppServer::passwordOf("dave"), settings(), {}));
    EXPECT_TRUE(connection.connected());
}

TEST_F(XmppSessionTest, PostedTasksRunInOrderFromAnyThreadAndStillRunWhileTheSessionEnds)
{
    XMPPConnection connection;
    // Only the network thread touches ran until the session is over, so the test thread reads it
    // only after Disconnect.
    std::vector<std::string> ran;  // network thread only, until the session is over
    std::atomic<bool> inSession{false};
    std::atomic<int> ended{-1};
    // The four callbacks go by position: an empty first one, one run inside gloox's handler once
    // the session is up, a release step with the client, and the end report.
    connection.Connect("fresh1", XmppServer::passwordOf("fresh1"), settings(),
                       {{},
                        [&] {
                            // Inside gloox's own handler: the task waits until the handler returns.
                            EXPECT_TRUE(connection.post([&](gloox::Client&) { ran.push_back("posted by a handler"); }));
                            ran.push_back("handler");
                            inSession = true;
                        },
                        [&](gloox::Client&) { ran.push_back("release"); },
                        [&](SessionEnd end) { ended = static_cast<int>(end); }});
    // Waits for either the handler or the end of the session, so a failed login stops the test
    // right away.
    ASSERT_TRUE(waitUntil([&] { return inSession.load() || !connection.busy(); }));
    ASSERT_TRUE(inSession);
    ASSERT_TRUE(connection.post([&](gloox::Client&) {
        ran.push_back("posted by the UI thread");
        // Posted from the network thread while the session may already be ending.
        EXPECT_TRUE(connection.post([&](gloox::Client&) { ran.push_back("posted by a task"); }));
    }));
    // The order below expects tasks to run first in, first out: the UI thread's task before the
    // one it posted, and everything before release.
    connection.Disconnect();  // does not drop what was posted before
    EXPECT_EQ(ran, (std::vector<std::string>{"handler", "posted by a handler", "posted by the UI thread",
                                             "posted by a task", "release"}));
    EXPECT_EQ(ended, static_cast<int>(SessionEnd::UserLogout));
    // Once the session is over there is nothing to run a task.
    EXPECT_FALSE(connection.post([&](gloox::Client&) { ran.push_back("too late"); }));
    EXPECT_EQ(ran.back(), "release");
}

// The account owns the connection and each login's session and tells the UI thread how a login
// went; ending a session never waits for the UI thread.
TEST_F(XmppSessionTest, TheAccountTellsTheUiThreadHowALoginWentAndLogsOutWithoutWaitingForIt)
{
    ChatAccount account;
    std::vector<std::string> heard;
    const auto outcome = [&] {
        return LoginOutcome{[&] { heard.push_back("accepted"); },
                            [&](SessionEnd end) { heard.push_back("ended " + std::to_string(static_cast<int>(end))); }};
    };
    EXPECT_EQ(account.session(), nullptr);

    // A wrong password still starts the login and returns true. The failure reaches the outcome as
    // AuthFailed.
    ASSERT_TRUE(account.login("fresh1", "not-the-password", settings(), outcome()));
    ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, (std::vector<std::string>{"ended " + std::to_string(static_cast<int>(SessionEnd::AuthFailed))}));

    heard.clear();
    ASSERT_TRUE(account.login("fresh1", XmppServer::passwordOf("fresh1"), settings(), outcome()));
    // A second login is refused while the first one runs.
    EXPECT_FALSE(account.login("fresh1", XmppServer::passwordOf("fresh1"), settings(), outcome()));
    const std::shared_ptr<ChatSession> session = account.session();
    ASSERT_NE(session, nullptr);
    // The UI thread does not serve the news of the accepted login; the session ends anyway.
    while (!account.connected() && account.busy())
        std::this_thread::yield();
    // The loop above spins on the account's own state, because heard is filled on the UI thread.
    ASSERT_TRUE(account.connected());
    EXPECT_EQ(account.userName(), "fresh1");
    // logout returns without serving the UI thread, and busy() is already false afterwards.
    account.logout();
    EXPECT_FALSE(account.busy());
    EXPECT_EQ(account.session(), session);  // the last login's, until the next
    // Both reports arrive afterwards, in the order of the session's events.
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"accepted", "ended " + std::to_string(static_cast<int>(SessionEnd::UserLogout))}));
}

}  // namespace
}  // namespace mirvale::test
