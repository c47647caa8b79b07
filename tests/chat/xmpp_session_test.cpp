#include "session_probe.h"
#include "xmpp_fixture.h"

#include "common/qt_test_app.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mirvale::test {
namespace {

class XmppSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        REQUIRE_XMPP_SERVER();
    }
    XmppSettings settings() const { return XmppServer::instance().settings(); }
};

TEST_F(XmppSessionTest, ANewAccountGetsTheServiceAccountPushedIntoItsEmptyRoster)
{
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
    EXPECT_FALSE(connection.busy());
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

    const std::string texts[] = {"hello bob", "<script>alert(1)</script><a href=\"x\">x</a>", "שלום עולם ‏rtl",
                                 std::string(100 * 1024, 'k')};
    for (const std::string& text : texts)
        alice.session().sendMessage("bob@localhost", text);
    ASSERT_TRUE(waitUntil([&] { return bob.messages.size() == std::size(texts); }));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(bob.messages[i].from, "alice");
        EXPECT_EQ(bob.messages[i].body, texts[i]);
    }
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
    alice.session().sendMessage("bob@localhost/gloox", "while you were away");

    bob.login("bob", XmppServer::passwordOf("bob"), settings());
    ASSERT_TRUE(bob.loggedIn());
    ASSERT_TRUE(waitUntil([&] { return !bob.messages.empty(); }));
    EXPECT_EQ(bob.messages[0].from, "alice");
    EXPECT_EQ(bob.messages[0].body, "while you were away");
    EXPECT_TRUE(alice.undelivered.empty());
}

TEST_F(XmppSessionTest, AMessageTheServerRefusesComesBackWithItsId)
{
    XMPPConnection connection;
    SessionProbe alice(connection);
    alice.login("alice", XmppServer::passwordOf("alice"), settings());
    ASSERT_TRUE(alice.loggedIn());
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
    down.port = 1;  // nothing listens there
    XmppSettings foreign = settings();
    foreign.caFile = XmppServer::instance().foreignCaFile();
    
    XmppSettings noCa = settings();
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
    EXPECT_FALSE(connection.Connect("dave", XmppServer::passwordOf("dave"), settings(), {}));
    EXPECT_TRUE(connection.connected());
}

TEST_F(XmppSessionTest, EndingTheSessionDuringTheHandOverDoesNotWaitForTheUi)
{
    XMPPConnection connection;
    std::atomic<bool> handingOver{false};
    bool handedOver = false;
    QObject context;
    connection.Connect("fresh1", XmppServer::passwordOf("fresh1"), settings(),
                       {{},
                        [&] {
                            handingOver = true;
                            connection.handOver(&context, [&] { handedOver = true; });
                        },
                        {}});
    // The UI thread does not serve the hand-over; it ends the session instead.
    while (!handingOver && connection.busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(handingOver);
    connection.Disconnect();
    EXPECT_FALSE(connection.busy());
    QCoreApplication::processEvents();
    EXPECT_FALSE(handedOver);
}

}  // namespace
}  // namespace mirvale::test
