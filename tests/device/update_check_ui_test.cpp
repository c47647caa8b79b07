// The start-up check as the main window sees it: the outcome arrives on the window's thread,
// with the server from the loopback test server.

#include "device/ui/update_check_ui.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "http_fixture_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>


namespace mirvale {
namespace {

using test::HttpFixtureServer;
using test::TempDir;

struct Seen {
    bool reachable = false;
    bool reachableOnWindowThread = false;
    QString version;
    QStringList boxes;  // texts of the message boxes shown, each answered with Cancel
};

// Runs the check against `port` and waits for the version (always announced) and any boxes.
Seen runCheck(int port, const std::filesystem::path& downloads)
{
    test::testApplication();
    QWidget window;
    UpdateSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.downloadDir = downloads;
    auto* check = new UpdateCheckUi(settings, [](std::string_view key) {
        std::string text = "<";
        text.append(key).append(">");
        return text;
    }, &window);
    Seen seen;
    QObject::connect(check, &UpdateCheckUi::serverReachable, [&seen] {
        seen.reachable = true;
        seen.reachableOnWindowThread = QThread::currentThread() == qApp->thread();
    });
    QObject::connect(check, &UpdateCheckUi::versionKnown, [&seen](const QString& version) { seen.version = version; });
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&seen] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                seen.boxes << box->text();
                box->reject();
            }
    });
    answer.start(50);
    check->start();
    QElapsedTimer clock;
    clock.start();
    // The outcome is handled in one call that announces the version and then shows its boxes, each
    // in a loop of its own: once the version is seen here, outside that call, every box was shown.
    while (clock.elapsed() < 10000 && seen.version.isEmpty())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return seen;
}

TEST(UpdateCheckUi, TellsTheWindowWhatTheServerSaid)
{
    TempDir root;
    TempDir downloads;
    const auto versionFile = root / "Download/ProductUpdate/Mirvale/version.txt";
    std::filesystem::create_directories(versionFile.parent_path());
    HttpFixtureServer server(root.path());
    ASSERT_NE(server.port(), 0);
    const QString version = QString::fromStdString(GetProgramVersion());

    // Nothing newer: the login may be offered, no question.
    const std::string same = GetProgramVersion();
    test::writeFileBytes(versionFile, std::vector<std::uint8_t>(same.begin(), same.end()));
    Seen seen = runCheck(server.port(), downloads.path());
    EXPECT_TRUE(seen.reachable);
    EXPECT_TRUE(seen.reachableOnWindowThread);
    EXPECT_EQ(seen.version, version);
    EXPECT_TRUE(seen.boxes.isEmpty());

    // A newer version: the question (without version.txt's line end), declined, downloads nothing.
    const std::string newer = "999.0.0.0\n";
    test::writeFileBytes(versionFile, std::vector<std::uint8_t>(newer.begin(), newer.end()));
    seen = runCheck(server.port(), downloads.path());
    EXPECT_TRUE(seen.reachable);
    EXPECT_EQ(seen.boxes, QStringList{"<newVersion>999.0.0.0<isUpdate>"});
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));

    // The server is down: the message, no login, the caption still has the version.
    seen = runCheck(test::closedLoopbackPort(), downloads.path());
    EXPECT_FALSE(seen.reachable);
    EXPECT_EQ(seen.version, version);
    EXPECT_EQ(seen.boxes, QStringList{"<noConnectService>"});
}

}  // namespace
}  // namespace mirvale
