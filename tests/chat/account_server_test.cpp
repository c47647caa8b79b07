// Registration and password change against a real prosody with in-band registration on.
#include "session_probe.h"
#include "xmpp_fixture.h"

#include "chat/account_registration.h"
#include "common/qt_test_app.h"
#include "http_fixture_server.h"

#include <gtest/gtest.h>

namespace mirvale::test {
namespace {

// Every test needs the Qt test application and the running XMPP test server. keepGoing is handed
// to each registerAccount call.
class AccountServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        REQUIRE_XMPP_SERVER();
    }
    XmppSettings settings() const { return XmppServer::instance().settings(); }
    std::atomic<bool> keepGoing{false};
};

// A taken name is refused whatever the password, and "alice" already exists on the server. Signing
// in with the first password shows the second attempt did not overwrite it.
TEST_F(AccountServerTest, ANewNameIsRegisteredOnceAndCanSignIn)
{
    EXPECT_EQ(registerAccount("newcomer", "first-pw", settings(), keepGoing), RegistrationOutcome::Success);
    EXPECT_EQ(registerAccount("newcomer", "other-pw", settings(), keepGoing), RegistrationOutcome::Conflict);
    EXPECT_EQ(registerAccount("alice", "x", settings(), keepGoing), RegistrationOutcome::Conflict);
    EXPECT_STREQ(registrationMessageKey(RegistrationOutcome::Conflict), "nuserExist");

    // The account exists with the first password.
    XMPPConnection connection;
    SessionProbe user(connection);
    user.login("newcomer", "first-pw", settings());
    ASSERT_TRUE(user.loggedIn());
}

// A closed port, a server certificate from a CA that is not trusted (with system CAs off), and
// default-built settings all end in ConnectFailed. The later Success for "somebody" shows that the
// refused attempt created no account.
TEST_F(AccountServerTest, UnusableNamesAndUnverifiedServersAreRefused)
{
    // Not a valid XMPP user name: the server is never asked to create it.
    EXPECT_EQ(registerAccount("two words", "pw", settings(), keepGoing), RegistrationOutcome::Failed);

    XmppSettings down = settings();
    down.port = closedLoopbackPort();
    EXPECT_EQ(registerAccount("somebody", "pw", down, keepGoing), RegistrationOutcome::ConnectFailed);

    XmppSettings foreign = settings();
    foreign.caFile = XmppServer::instance().foreignCaFile();
    foreign.systemCas = false;
    EXPECT_EQ(registerAccount("somebody", "pw", foreign, keepGoing), RegistrationOutcome::ConnectFailed);
    // Nothing was created by the refused attempt.
    EXPECT_EQ(registerAccount("somebody", "pw", settings(), keepGoing), RegistrationOutcome::Success);

    XmppSettings none;
    EXPECT_EQ(registerAccount("somebody", "pw", none, keepGoing), RegistrationOutcome::ConnectFailed);
}

TEST_F(AccountServerTest, ThePasswordChangesOnTheServerAndInTheSession)
{
    XMPPConnection connection;
    SessionProbe user(connection);
    user.login("fresh1", XmppServer::passwordOf("fresh1"), settings());
    ASSERT_TRUE(user.loggedIn());
    EXPECT_EQ(connection.password(), XmppServer::passwordOf("fresh1"));

    // Stays -1 until the callback runs; it may run on another thread, hence the atomic and the
    // wait.
    std::atomic<int> result{-1};
    changePassword(connection, "changed-pw", [&](bool changed) { result = changed ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return result >= 0; }));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(connection.password(), "changed-pw");
    user.logout();

    // The old password no longer signs in; the new one does.
    user.login("fresh1", XmppServer::passwordOf("fresh1"), settings());
    EXPECT_FALSE(user.loggedIn());
    user.logout();
    user.login("fresh1", "changed-pw", settings());
    EXPECT_TRUE(user.loggedIn());
}

}  // namespace
}  // namespace mirvale::test
