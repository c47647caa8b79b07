/*
 * Tests SingleInstance, where the first start on a server name becomes the primary and later
 * starts on that name become secondaries that pass their recording argument to it over a local
 * socket. The primary reports each request through its activated signal, which every test reads
 * with a QSignalSpy. Tests start a primary, then start further instances or write raw bytes to its
 * socket, and check both the role each start returns and the path the primary received. The cases
 * cover relative and non-ASCII paths, oversized or malformed requests, a file left where the
 * socket belongs, and names derived from a program home.
 */
#include "app/single_instance.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

namespace mirvale {
namespace {

using test::TempDir;

// Each test has its own socket, a full path in its own folder.
class SingleInstanceTest : public ::testing::Test {
protected:
    // The socket name is a full path in the fixture's own temporary folder, so one test never
    // reaches another test's socket or that of a running program.
    QString name() const { return QString::fromStdString((dir / "instance").string()); }

    // Declared before dir so the shared application exists before anything else in the fixture;
    // the spy waits below depend on its event loop.
    QApplication& qt = test::testApplication();
    TempDir dir;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsRecordingToTheFirst)
{
    SingleInstance first(name());
    // Started with an empty argument, the first instance on a free name claims it and becomes the
    // primary.
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy activated(&first, &SingleInstance::activated);

    struct Case {
        QString argument;
        QString received;
    };
    const QString cwd = QDir::currentPath();
    // Expected arrivals: an absolute path comes through unchanged, a relative one is resolved
    // against the current folder ("rel/x.ECG" arrives as cwd + "/rel/x.ECG"), an empty one stays
    // empty, and a non-ASCII path survives the trip.
    for (const Case& c : {Case{"/data/rec one.ECG", "/data/rec one.ECG"}, Case{"rel/x.ECG", cwd + "/rel/x.ECG"},
                          Case{"", ""}, Case{"/病人/记录.ECG", "/病人/记录.ECG"}}) {
        // Cleared each round so that at(0) is this round's activation and not one left from an
        // earlier case.
        activated.clear();
        SingleInstance later(name());
        EXPECT_EQ(later.start(c.argument), SingleInstance::Role::Secondary) << c.argument.toStdString();
        // The primary handles the request only when its event loop runs, which the spy's wait
        // provides for up to five seconds.
        ASSERT_TRUE(activated.wait(5000)) << c.argument.toStdString();
        EXPECT_EQ(activated.at(0).at(0).toString(), c.received);
    }
}

TEST_F(SingleInstanceTest, AnOversizedOrForeignRequestOpensNothing)
{
    SingleInstance first(name());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy activated(&first, &SingleInstance::activated);

    struct Case {
        QByteArray bytes;
        bool activates;
    };
    // Writes raw bytes to the primary's socket rather than going through SingleInstance, so that
    // requests SingleInstance itself would never send can be delivered.
    const auto send = [this](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(name());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    };
    // A valid request sent after all the others is the fence: once its activation is in, every
    // earlier request has been handled, and only the ones that should have activated did.
    int expected = 0;
    // The first case is ten bytes over kMaxRequestBytes and must not activate; a path with an
    // embedded NUL and a relative path do activate, though the loop at the end expects them to
    // carry an empty path.
    for (const Case& c : {Case{QByteArray(SingleInstance::kMaxRequestBytes + 10, 'a'), false},
                          Case{QByteArray("/a\0b", 4), true}, Case{"relative", true}}) {
        send(c.bytes);
        // The bool adds 0 or 1, so with these three cases expected ends at 2.
        expected += c.activates;
    }
    send("/fence");
    const auto fenced = [&activated] {
        return std::any_of(activated.begin(), activated.end(),
                           [](const QList<QVariant>& a) { return a.at(0).toString() == QStringLiteral("/fence"); });
    };
    // The spy is checked once before waiting because the fence may already be in; otherwise
    // polling continues for up to five seconds.
    ASSERT_TRUE(fenced() || QTest::qWaitFor(fenced, 5000));
    // The extra one is the fence itself, so three activations are expected here.
    ASSERT_EQ(activated.count(), expected + 1);
    for (const QList<QVariant>& a : activated) {
        if (a.at(0).toString() != QStringLiteral("/fence")) {
            EXPECT_EQ(a.at(0).toString(), QString()) << "brought to the front, nothing opened";
        }
    }
}

TEST_F(SingleInstanceTest, ASocketLeftBehindOrAnEndedFirstDoesNotBlockTheNextStart)
{
    {
        // A regular file where the socket should be: nobody answers there.
        QFile stale(name());
        // Opening for writing creates an empty regular file at the socket's path, and it is closed
        // when the block ends.
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    {
        SingleInstance first(name());
        // The file at the socket path does not stop the first start from becoming the primary.
        EXPECT_EQ(first.start({}), SingleInstance::Role::Primary);
        SingleInstance second(name());
        EXPECT_EQ(second.start({}), SingleInstance::Role::Secondary);
    }
    // Both instances were destroyed at the end of the block, so a primary that has ended frees the
    // name for the next start.
    SingleInstance afterwards(name());
    EXPECT_EQ(afterwards.start({}), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, EachHomeHasItsOwnProgram)
{
    // Two homes in one runtime folder; a link names the home it leads to.
    const auto homeA = dir / "a";
    const auto homeB = dir / "b";
    std::filesystem::create_directories(homeA);
    std::filesystem::create_directories(homeB);
    // The link reaches homeA by another path, so a third start can name the same home differently.
    std::filesystem::create_directory_symlink(homeA, dir / "link-to-a");
    // Saved so it can be put back at the end; a null array means the variable was unset, which is
    // told apart from one set to empty.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.path().string()));
    const auto serverName = [](const std::filesystem::path& home) {
        return SingleInstance::defaultServerName(QString::fromStdString(home.string()));
    };

    SingleInstance first(serverName(homeA));
    EXPECT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy activated(&first, &SingleInstance::activated);
    SingleInstance otherHome(serverName(homeB));
    // A different home gives a different name, so this start becomes a second primary instead of
    // handing /data/b.ECG to the first.
    EXPECT_EQ(otherHome.start(QStringLiteral("/data/b.ECG")), SingleInstance::Role::Primary)
        << "a start with another home handed its recording to the first program";
    SingleInstance sameHomeByLink(serverName(dir / "link-to-a"));
    // Going through the link gives the same name as homeA, so this start hands its recording to
    // the first program.
    EXPECT_EQ(sameHomeByLink.start(QStringLiteral("/data/a.ECG")), SingleInstance::Role::Secondary);
    ASSERT_TRUE(activated.wait(5000));
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("/data/a.ECG"));
    // Paths of Unix local sockets have a small fixed length limit, so the generated name is
    // expected to stay under 100 characters.
    EXPECT_LT(serverName(homeA).size(), 100) << "a local socket's path is short";
    // Restores the earlier state: unset again if it was unset before, otherwise the old value.
    if (runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
}

}  // namespace
}  // namespace mirvale
