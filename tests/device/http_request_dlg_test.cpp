// The download progress dialog driving a real download from the loopback test server.

#include "device/ui/http_request_dlg.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "http_fixture_server.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

namespace mirvale {
namespace {

using test::HttpFixtureServer;
using test::TempDir;

class DownloadDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::testApplication();
        std::mt19937 random(7);
        content.resize(300 * 1024);
        for (auto& byte : content)
            byte = static_cast<std::uint8_t>(random());
        test::writeFileBytes(root / "image.bin", content);
        // About a second and a half in all.
        server = std::make_unique<HttpFixtureServer>(root.path(), std::vector<std::string>{"--slow", "/image.bin=4096:20"});
        ASSERT_NE(server->port(), 0);
    }

    // Runs the dialog; `whileShown` is called on the dialog's thread once it is up.
    DownloadResult run(CHTTPRequest::ConfirmCancel confirm, std::function<void(QWidget*)> whileShown = {})
    {
        if (whileShown)
            QTimer::singleShot(300, [whileShown] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->objectName() == QStringLiteral("c114") && widget->isVisible())
                        whileShown(widget);
            });
        const std::string url = server->url("/image.bin");
        const auto target = downloads / "image.bin";
        return CHTTPRequest::Run(nullptr, QStringLiteral("Downloading update"),
                                 [url, target](DownloadControl& control) { return HttpDownloadFile(url, target, control); },
                                 std::move(confirm));
    }

    TempDir root;
    TempDir downloads;
    std::vector<std::uint8_t> content;
    std::unique_ptr<HttpFixtureServer> server;
};

TEST_F(DownloadDialogTest, ClosesItselfWhenTheFileIsComplete)
{
    int progressSeen = -1;
    const DownloadResult result = run([](QWidget*) { return true; }, [&progressSeen](QWidget* dialog) {
        progressSeen = dialog->findChild<QProgressBar*>(QStringLiteral("c1238"))->value();
    });
    EXPECT_EQ(result.status, DownloadStatus::Completed) << result.detail;
    EXPECT_GT(progressSeen, 0);   // moving while shown
    EXPECT_LT(progressSeen, 100);
    EXPECT_EQ(test::readFileBytes(downloads / "image.bin"), content);
}

TEST_F(DownloadDialogTest, CancelAsksAndThenStopsOrGoesOn)
{
    for (const bool confirmed : {false, true}) {
        int asked = 0;
        const DownloadResult result = run(
            [&asked, confirmed](QWidget*) {
                ++asked;
                return confirmed;
            },
            [](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("c2"))->click(); });
        EXPECT_EQ(asked, 1);
        if (confirmed) {
            EXPECT_EQ(result.status, DownloadStatus::Cancelled);
            EXPECT_FALSE(std::filesystem::exists(downloads / "image.bin"));
        } else {
            EXPECT_EQ(result.status, DownloadStatus::Completed) << result.detail;
            EXPECT_EQ(test::readFileBytes(downloads / "image.bin"), content);
            std::filesystem::remove(downloads / "image.bin");
        }
    }
}

}  // namespace
}  // namespace mirvale
