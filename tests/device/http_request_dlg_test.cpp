// The download progress dialog driving a real download from the loopback test server.

#include "device/ui/http_request_dlg.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "http_fixture_server.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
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
        // The server sends the first fifth and holds the rest until the test releases it.
        server = std::make_unique<HttpFixtureServer>(root.path(), std::vector<std::string>{"--hold", "/image.bin=61440"});
        ASSERT_NE(server->port(), 0);
    }

    // Runs the dialog; `whileHeld` is called on the dialog's thread once the dialog is up and the
    // server holds the download after its first part; the server goes on when it returns.
    DownloadResult run(CHTTPRequest::ConfirmCancel confirm, std::function<void(QWidget*)> whileHeld)
    {
        const int request = server->held() + 1;
        QTimer::singleShot(0, [this, request, whileHeld] {
            QWidget* dialog = nullptr;
            EXPECT_TRUE(QTest::qWaitFor([&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->objectName() == QStringLiteral("c114") && widget->isVisible())
                        dialog = widget;
                return dialog && server->held() >= request;
            }, 30000));
            if (dialog)
                whileHeld(dialog);
            server->release();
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
        // The first part arrived; the bar shows it before the rest can come.
        const QProgressBar* bar = dialog->findChild<QProgressBar*>(QStringLiteral("c1238"));
        EXPECT_TRUE(QTest::qWaitFor([bar] { return bar->value() > 0; }, 30000));
        progressSeen = bar->value();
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
