// The password in the desktop's secret store: gnome-keyring in a private D-Bus session (the
// test program runs itself again under dbus-run-session), and no store at all.
#include "chat/secret_store.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirvale::test {
namespace {

// Runs the Qt event loop in 10 ms slices until done or 20 s pass. The closing check still counts a
// result that came in the last slice.
template <typename Predicate>
bool waitUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The password comes back through a callback; an empty optional means nothing is stored for that
// user.
std::optional<QString> readBack(const SecretStore& store, const QString& user)
{
    bool answered = false;
    std::optional<QString> result;
    store.readPassword(user, [&](std::optional<QString> password) {
        result = std::move(password);
        answered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    return result;
}

// Run only inside its private keyring session (the SecretStoreSession test).
TEST(SecretStoreInSession, RemembersReplacesAndForgetsAPassword)
{
    testApplication();
    // The variable is set only in the private keyring session; anywhere else the test stops here
    // with this message.
    ASSERT_TRUE(std::getenv("MIRVALE_KEYRING_SESSION")) << "runs inside its private keyring session (SecretStoreSession)";
    const SecretStore store(QStringLiteral("mirvale-test"));
    // answered and stored are kept apart, so a callback reporting failure is told from one that
    // never came.
    bool stored = false, answered = false;
    store.writePassword(QStringLiteral("alice"), QStringLiteral("first pässword"), [&](bool ok) {
        stored = ok;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(stored);
    EXPECT_EQ(readBack(store, QStringLiteral("alice")), QStringLiteral("first pässword"));
    // A user never written reads back as no password, not as an empty string.
    EXPECT_EQ(readBack(store, QStringLiteral("bob")), std::nullopt);

    answered = false;
    // Writing again for the same user replaces the password; the next read shows "second".
    store.writePassword(QStringLiteral("alice"), QStringLiteral("second"), [&](bool) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(readBack(store, QStringLiteral("alice")), QStringLiteral("second"));

    answered = false;
    store.deletePassword(QStringLiteral("alice"), [&](bool) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(readBack(store, QStringLiteral("alice")), std::nullopt);
}

TEST(SecretStore, WithoutAStoreNothingIsRememberedAndNothingBreaks)
{
    testApplication();
    // No session bus at all: the address points nowhere.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const SecretStore store(QStringLiteral("mirvale-test"));
    // stored starts true, so a false afterwards can only come from the callback.
    bool answered = false, stored = true;
    store.writePassword(QStringLiteral("alice"), QStringLiteral("pw"), [&](bool ok) {
        stored = ok;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(stored);
    EXPECT_EQ(readBack(store, QStringLiteral("alice")), std::nullopt);
}

}  // namespace
}  // namespace mirvale::test
