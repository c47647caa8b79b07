// The update client against a real HTTP server on loopback (tests/fixtures/http_fixture_server.py).

#include "device/http_client.h"
#include "device/update_client.h"
#include "device/version_text.h"

#include "common/test_support.h"
#include "http_fixture_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace mirvale {
namespace {

using namespace std::chrono_literals;
using test::HttpFixtureServer;
using test::TempDir;

// Creates any missing parent folders first, so a test can write straight into nested server paths
// such as the Download/ProductUpdate product folders without preparing them.
void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    test::writeFileBytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Reads the whole file as raw bytes and keeps them unchanged in a string, so binary downloads can
// be compared with their source byte for byte.
std::string readText(const std::filesystem::path& file)
{
    const auto bytes = test::readFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// The generator is seeded with a fixed value, so every call of a given size yields the same bytes
// and a failing comparison can be repeated; only the low eight bits of each draw are kept.
std::string randomBytes(std::size_t size)
{
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The names in a folder: a download must leave nothing but the finished file behind.
std::vector<std::string> folderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting makes the result independent of the directory iteration order, so it can be compared
    // with a fixed vector.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(VersionText, ComparesNumberByNumber)
{
    struct Case {
        const char* local;
        const char* remote;
        bool newer;
    };
    const Case cases[] = {
        {"4.1.0.0", "4.1.0.1", true},
        {"4.1.0.1", "4.1.0.0", false},
        {"4.1.0.0", "4.1.0.0", false},
        {"4.1.0.0", "4.1.0.0\r\n", false},  // a line end in version.txt is not a new version
        {"4.1.0.9", "4.1.0.10", true},      // numbers, not characters
        {"4.1.0.10", "4.1.0.9", false},
        {"4.9.0.0", "10.0.0.0", true},
        {"4.1", "4.1.0.0", false},          // missing numbers count as 0
        {"4.1.0.0", "", false},             // no answer
        {"4.1.0.0", "<html>404</html>", false},
        {"", "1.0.0.0", true},              // a program without a version takes any
    };
    // The streamed pair names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(c.local, c.remote), c.newer) << c.local << " -> " << c.remote;
}

TEST(VersionText, ParsesOnlyVersions)
{
    // Surrounding whitespace and the line end are dropped, and missing numbers are filled with
    // zeros, so "7" yields 7, 0, 0, 0.
    EXPECT_EQ(parseVersionText(" 4.1.2.30\n"), (VersionNumbers{4, 1, 2, 30}));
    EXPECT_EQ(parseVersionText("7"), (VersionNumbers{7, 0, 0, 0}));
    // Each of these texts must give no value: empty parts, more than four numbers, letters before
    // or after, a sign, and a ten-digit number.
    for (const char* text : {"", "\n", "4..1", ".4.1", "4.1.", "1.2.3.4.5", "4.1.0.0a", "v4", "4.-1", "1234567890.0"})
        EXPECT_FALSE(parseVersionText(text)) << '"' << text << '"';
}

TEST(UpdateFolderUrl, TakesOnlyAPlainHost)
{
    UpdateSettings settings;
    settings.host = "updates.example.org";
    EXPECT_EQ(updateFolderUrl(settings, kProgramFolder), "http://updates.example.org:8080/Download/ProductUpdate/Mirvale/");
    settings.host = "[::1]";
    settings.port = 18080;
    EXPECT_EQ(updateFolderUrl(settings, kCardRecorderFolder), "http://[::1]:18080/Download/ProductUpdate/Pellora/");
    settings.port = 8080;
    // Each of these hosts is empty, carries a path, query, user, port or leading dash, or is a
    // malformed bracketed literal. For every one, the function returns an empty string rather than
    // a URL.
    for (const char* host : {"", "evil.example/x?", "user@host", "host:99", "-host", "a b", "[::1", "[zz]"}) {
        settings.host = host;
        EXPECT_EQ(updateFolderUrl(settings, kProgramFolder), "") << host;
    }
    settings.host = "localhost";
    // A port of 0 is refused even with a valid host.
    settings.port = 0;
    EXPECT_EQ(updateFolderUrl(settings, kProgramFolder), "");
}

// Root is the folder the fixture server serves, and downloads receives the fetched files; both are
// temporary folders.
class HttpClientTest : public ::testing::Test {
protected:
    TempDir root;
    TempDir downloads;
    // Time-outs that only a fault reaches, however busy the machine: a test of a time-out sets
    // its own short one.
    HttpOptions patient = [] {
        HttpOptions o;
        o.connectTimeout = 60s;
        o.textTimeout = 60s;
        o.stallTimeout = 60s;
        return o;
    }();
};

// A 300-byte file comes back as its first 128 bytes (100 a's and 28 b's). Any answer other than
// 200 comes back as an empty string, whether it is a 500 for an existing file or a 404.
TEST_F(HttpClientTest, TextFetchTakesTheFirst128BytesOfA200Answer)
{
    writeText(root / "version.txt", "4.1.0.1");
    writeText(root / "long.txt", std::string(100, 'a') + std::string(200, 'b'));
    writeText(root / "gbk.txt", "\xC4\xE3\xBA\xC3");  // "你好" in the default ANSI code page CP936
    writeText(root / "empty.txt", "");
    writeText(root / "error.txt", "4.1.0.1");
    // The extra arguments make the server answer error.txt with status 500 even though the file
    // exists.
    HttpFixtureServer server(root.path(), {"--status", "/error.txt=500"});
    // A port of 0 means the server did not start; the assertion stops the test before any request
    // is made.
    ASSERT_NE(server.port(), 0);

    struct Case {
        const char* path;
        std::string expected;
    };
    // The expected text for gbk.txt differs from the stored bytes, so the fetch converts the text
    // rather than passing it through unchanged.
    const Case cases[] = {
        {"/version.txt", "4.1.0.1"},
        {"/long.txt", std::string(100, 'a') + std::string(28, 'b')},
        {"/gbk.txt", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"/empty.txt", ""},
        {"/error.txt", ""},   // an error page is no text
        {"/missing.txt", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpGetText(server.url(c.path), patient), c.expected) << c.path;
}

TEST_F(HttpClientTest, TextFetchGivesUpOnASlowOrMissingServer)
{
    // A byte a second: the whole text would take a minute.
    writeText(root / "slow.txt", std::string(60, '4'));
    HttpFixtureServer server(root.path(), {"--slow", "/slow.txt=1:1000"});
    ASSERT_NE(server.port(), 0);
    // Only the text time-out is shortened, so the empty result has to come from the overall text
    // time and not from a connection failure.
    HttpOptions options = patient;
    options.textTimeout = 500ms;
    // The fetch runs on its own thread, so a fetch that ignored its time-out would fail the
    // 30-second wait below instead of hanging the whole run.
    auto fetch = std::async(std::launch::async, [&] { return HttpGetText(server.url("/slow.txt"), options); });
    ASSERT_EQ(fetch.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), "");

    // No server listens on this loopback port, so the connection itself is refused. The fetch and
    // the reachability probe both report failure, while the live server still answers the probe.
    const std::string down = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/version.txt";
    EXPECT_EQ(HttpGetText(down, patient), "");
    EXPECT_FALSE(HttpServerReachable(down, patient));
    EXPECT_TRUE(HttpServerReachable(server.url("/version.txt"), patient));
}

// How many requests reached the silent paths of the fixture server in `root`.
std::size_t silentRequests(const TempDir& root)
{
    // Each request to a silent path adds one line to this file in the served folder, so counting
    // line ends counts the requests.
    const std::string seen = test::readTextFile(root / ".silent-seen");
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n'));
}

TEST_F(HttpClientTest, AServerThatDoesNotAnswerIsNotAskedAgain)
{
    // The connection was made: a time-out waiting for the answer is final.
    HttpFixtureServer server(root.path(), {"--silent", "/version.txt"});
    ASSERT_NE(server.port(), 0);
    HttpOptions options = patient;
    options.textTimeout = 300ms;
    // Two connect retries are allowed, yet the server sees exactly one request: retries cover only
    // failed connections, not a connection that never receives an answer.
    options.connectRetries = 2;
    EXPECT_EQ(HttpGetText(server.url("/version.txt"), options), "");
    EXPECT_EQ(silentRequests(root), 1u);
}

TEST_F(HttpClientTest, AbortEndsEveryWaitingTransferAndWritesNothing)
{
    HttpFixtureServer server(root.path(), {"--silent", "/version.txt", "--silent", "/image.bin"});
    ASSERT_NE(server.port(), 0);
    HttpOptions options = patient;
    // These time-outs are far longer than the test's 30-second waits, so only the abort flag can
    // end the two transfers.
    options.textTimeout = 600s;
    options.stallTimeout = 600s;
    std::atomic<bool> abort{false};
    // Both calls share the same flag through this pointer, so one store ends both of them.
    options.abort = &abort;
    DownloadControl control;
    auto text = std::async(std::launch::async, [&] { return HttpGetText(server.url("/version.txt"), options); });
    auto download = std::async(std::launch::async, [&] {
        return HttpDownloadFile(server.url("/image.bin"), downloads / "image.bin", control, options);
    });
    // Both requests wait for an answer that never comes; then the program closes.
    for (int i = 0; i < 3000 && silentRequests(root) < 2; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silentRequests(root), 2u);
    abort = true;
    ASSERT_EQ(text.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(text.get(), "");
    EXPECT_EQ(download.get().status, DownloadStatus::Cancelled);
    // A cancelled download leaves no partial or temporary file behind.
    EXPECT_TRUE(folderNames(downloads.path()).empty());
    EXPECT_EQ(silentRequests(root), 2u);  // nothing was tried again
}

TEST_F(HttpClientTest, DownloadReplacesTheFileWithEveryByteAndReportsProgress)
{
    // The content is 600 KiB of repeatable random bytes.
    const std::string content = randomBytes(600 * 1024);
    writeText(root / "image.bin", content);
    HttpFixtureServer server(root.path(), {"--slow", "/image.bin=65536:5"});
    ASSERT_NE(server.port(), 0);
    // A longer old file must not keep its tail.
    writeText(downloads / "image.bin", std::string(800 * 1024, 'x'));

    std::vector<int> percents;
    // The callback gets the percentage, the bytes received so far and the total. Every report must
    // carry the full announced size as the total.
    DownloadControl control([&percents](int percent, std::uint64_t, std::uint64_t total) {
        EXPECT_EQ(total, 600u * 1024);
        percents.push_back(percent);
    });
    const DownloadResult result = HttpDownloadFile(server.url("/image.bin"), downloads / "image.bin", control, patient);
    EXPECT_EQ(result.status, DownloadStatus::Completed) << result.detail;
    EXPECT_EQ(result.bytes, content.size());
    EXPECT_TRUE(readText(downloads / "image.bin") == content);
    // Only the finished file remains, with no temporary file beside it.
    EXPECT_EQ(folderNames(downloads.path()), std::vector<std::string>{"image.bin"});
    // There must be at least two reports, never decreasing, with the last one exactly 100.
    ASSERT_GE(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(HttpClientTest, IncompleteOrWrongAnswersLeaveTheOldFile)
{
    writeText(root / "image.bin", randomBytes(20000));
    writeText(root / "lying.bin", randomBytes(20000));
    writeText(root / "nolength.bin", randomBytes(20000));
    writeText(root / "error.bin", randomBytes(20000));
    HttpFixtureServer server(root.path(), {"--length", "/lying.bin=30000", "--no-length", "/nolength.bin", "--status",
                                           "/error.bin=500"});
    ASSERT_NE(server.port(), 0);
    const std::string down = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/image.bin";

    // The 10000-byte cap is below the 20000-byte image, so that case must end TooLarge although
    // the server answers 200.
    HttpOptions small = patient;
    small.maxDownloadBytes = 10000;
    struct Case {
        std::string url;
        HttpOptions options;
        DownloadStatus status;
        long httpStatus;
    };
    // lying.bin announces 30000 bytes but only 20000 exist, so it ends Truncated. nolength.bin is
    // refused for lacking a length. The refused connection reports HTTP status 0.
    const Case cases[] = {
        {server.url("/missing.bin"), patient, DownloadStatus::HttpError, 404},
        {server.url("/error.bin"), patient, DownloadStatus::HttpError, 500},
        {server.url("/lying.bin"), patient, DownloadStatus::Truncated, 200},  // announces more than it sends
        {server.url("/nolength.bin"), patient, DownloadStatus::NoLength, 200},
        {server.url("/image.bin"), small, DownloadStatus::TooLarge, 200},
        {down, patient, DownloadStatus::NotConnected, 0},
    };
    const std::string old = "the file downloaded last time";
    // Every case starts from the same old file. After each one, the old content must be untouched
    // and must be the only file in the folder, whatever the kind of failure.
    for (const Case& c : cases) {
        writeText(downloads / "image.bin", old);
        DownloadControl control;
        const DownloadResult result = HttpDownloadFile(c.url, downloads / "image.bin", control, c.options);
        EXPECT_EQ(result.status, c.status) << c.url << ": " << downloadStatusName(result.status);
        EXPECT_EQ(result.httpStatus, c.httpStatus) << c.url;
        EXPECT_EQ(readText(downloads / "image.bin"), old) << c.url;
        EXPECT_EQ(folderNames(downloads.path()), std::vector<std::string>{"image.bin"}) << c.url;
    }
}

TEST_F(HttpClientTest, CancelMidDownloadStopsAtOnceAndWritesNothing)
{
    writeText(root / "image.bin", randomBytes(400 * 1024));
    HttpFixtureServer server(root.path(), {"--slow", "/image.bin=4096:20"});  // about two seconds in all
    ASSERT_NE(server.port(), 0);

    // The callback needs the control it belongs to, which exists only once the constructor
    // returns. It reaches the control through a pointer that is set before HttpDownloadFile can
    // call it.
    DownloadControl* self = nullptr;
    DownloadControl control([&self](int percent, std::uint64_t, std::uint64_t) {
        // Cancelling from inside the progress callback, at the first report of 10 % or more, must
        // end the transfer.
        if (percent >= 10)
            self->cancel();
    });
    self = &control;
    const DownloadResult result = HttpDownloadFile(server.url("/image.bin"), downloads / "image.bin", control, patient);
    EXPECT_EQ(result.status, DownloadStatus::Cancelled);
    // With about 400 KiB arriving slowly, a count below the full size shows the transfer stopped
    // early rather than finishing and then being discarded.
    EXPECT_LT(result.bytes, 400u * 1024);  // it stopped long before the end
    EXPECT_TRUE(folderNames(downloads.path()).empty());
}

TEST_F(HttpClientTest, PausedDownloadHoldsAndGoesOnWhereItStopped)
{
    // The server holds after the first quarter, and sends the rest once the download is paused.
    const std::string content = randomBytes(64 * 1024);
    writeText(root / "image.bin", content);
    HttpFixtureServer server(root.path(), {"--hold", "/image.bin=16384"});
    ASSERT_NE(server.port(), 0);

    // These are atomics because the callback runs on the transfer thread while the test thread
    // reads them.
    std::atomic<int> reports{0};
    std::atomic<bool> pausedOnce{false};
    DownloadControl* self = nullptr;
    DownloadControl control([&](int percent, std::uint64_t, std::uint64_t) {
        ++reports;
        // The exchange makes the pause happen once only, on the first report of 20 % or more.
        if (percent >= 20 && !pausedOnce.exchange(true))
            self->pause();
    });
    self = &control;
    DownloadResult result;
    std::thread transfer([&] { result = HttpDownloadFile(server.url("/image.bin"), downloads / "image.bin", control, patient); });
    // The loop waits up to 30 s (6000 × 5 ms) for the pause and for the server to report one held
    // request after the first 16384 bytes.
    for (int i = 0; i < 6000 && !(pausedOnce && server.held() == 1); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(pausedOnce);
    // This snapshot of the report count is taken while paused; it must not grow after the server
    // has sent the rest.
    const int whilePaused = reports;
    // Releasing lets the server send the remaining bytes, and the loop waits until sent() reports
    // 1.
    server.release();
    for (int i = 0; i < 6000 && server.sent() < 1; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.sent(), 1);
    // Every byte is there to be read: nothing moves while the question is open.
    EXPECT_EQ(reports, whilePaused);
    // After resuming, the download must finish from where it stopped, with content identical to
    // the source.
    control.resume();
    transfer.join();
    EXPECT_EQ(result.status, DownloadStatus::Completed) << result.detail;
    EXPECT_TRUE(readText(downloads / "image.bin") == content);
}

TEST_F(HttpClientTest, StalledDownloadFailsAfterTheStallTime)
{
    writeText(root / "image.bin", randomBytes(10000));
    HttpFixtureServer server(root.path(), {"--hold", "/image.bin=1000"});
    ASSERT_NE(server.port(), 0);
    HttpOptions options = patient;
    // Only the stall time-out is short. The server sends the first 1000 bytes and then nothing, so
    // the result must be Stalled, with no file left behind.
    options.stallTimeout = 500ms;
    DownloadControl control;
    // The server sends the first part and never the rest: only the stall time ends the download.
    auto download = std::async(std::launch::async, [&] {
        return HttpDownloadFile(server.url("/image.bin"), downloads / "image.bin", control, options);
    });
    ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(download.get().status, DownloadStatus::Stalled);
    EXPECT_TRUE(folderNames(downloads.path()).empty());
}

class UpdateServerTest : public HttpClientTest {
protected:
    // The path under root matches the URL path that updateFolderUrl builds for the same product
    // folder.
    std::filesystem::path folder(const char* product) { return root / ("Download/ProductUpdate/" + std::string(product)); }
    // The settings point at the fixture server on IPv4 loopback, download into the fixture's
    // downloads folder, and use the patient time-outs.
    UpdateSettings settings(const HttpFixtureServer& server)
    {
        UpdateSettings s;
        s.host = "127.0.0.1";
        s.port = server.port();
        s.downloadDir = downloads.path();
        s.http = patient;
        return s;
    }
};

TEST_F(UpdateServerTest, StartupCheckTellsNewerSameMissingAndDown)
{
    std::filesystem::create_directories(folder(kProgramFolder));
    HttpFixtureServer server(root.path());
    ASSERT_NE(server.port(), 0);
    using Status = UpdateCheckOutcome::Status;
    struct Case {
        const char* local;
        const char* published;  // nullptr: no version.txt
        Status status;
        const char* shown;      // the server's version as the question shows it
    };
    // The remote version is shown without its line end. A missing version.txt counts as UpToDate
    // with an empty remote version, not as an error.
    const Case cases[] = {
        {"4.1.0.0", "4.1.0.1", Status::NewerVersion, "4.1.0.1"},
        {"4.1.0.0", "4.1.0.1\r\n", Status::NewerVersion, "4.1.0.1"},
        {"4.1.0.9", "4.1.0.10", Status::NewerVersion, "4.1.0.10"},
        {"4.1.0.1", "4.1.0.1", Status::UpToDate, "4.1.0.1"},
        {"4.1.0.1", "4.1.0.1\n", Status::UpToDate, "4.1.0.1"},
        {"4.1.0.1", "4.1.0.0", Status::UpToDate, "4.1.0.0"},
        {"4.1.0.1", nullptr, Status::UpToDate, ""},
    };
    const auto versionFile = folder(kProgramFolder) / kVersionFileName;
    for (const Case& c : cases) {
        // The file is removed before each case so that a case without a published version really
        // has none; removing a missing file just returns false.
        std::filesystem::remove(versionFile);
        if (c.published)
            writeText(versionFile, c.published);
        const UpdateCheckOutcome outcome = runUpdateCheck(settings(server), c.local);
        EXPECT_EQ(outcome.status, c.status) << c.local << " / " << (c.published ? c.published : "none");
        EXPECT_EQ(outcome.localVersion, c.local);
        EXPECT_EQ(outcome.remoteVersion, c.shown);
    }

    // A port with no listener gives Unreachable. An empty host gives NotConfigured and still
    // reports the local version.
    UpdateSettings down = settings(server);
    down.port = test::closedLoopbackPort();
    EXPECT_EQ(runUpdateCheck(down, "4.1.0.0").status, Status::Unreachable);
    UpdateSettings none = settings(server);
    none.host.clear();
    const UpdateCheckOutcome unset = runUpdateCheck(none, "4.1.0.0");
    EXPECT_EQ(unset.status, Status::NotConfigured);
    EXPECT_EQ(unset.localVersion, "4.1.0.0");
}

TEST_F(UpdateServerTest, CheckThreadDeliversTheOutcomeOnce)
{
    writeText(folder(kProgramFolder) / kVersionFileName, "9.0.0.0");
    HttpFixtureServer server(root.path());
    ASSERT_NE(server.port(), 0);
    std::atomic<int> calls{0};
    UpdateCheckOutcome seen;
    // The test thread's id is kept so the test can show that the callback ran on another thread.
    std::thread::id caller = std::this_thread::get_id(), worker;
    {
        // The callback writes seen and worker without locks. Reading them after the block relies
        // on the destructor waiting for the check to finish.
        UpdateCheckThread check(settings(server), [&](const UpdateCheckOutcome& outcome) {
            seen = outcome;
            worker = std::this_thread::get_id();
            ++calls;
        }, "1.0.0.0");
    }  // waits for the check
    EXPECT_EQ(calls, 1);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(seen.status, UpdateCheckOutcome::Status::NewerVersion);
    EXPECT_EQ(seen.remoteVersion, "9.0.0.0");
}

TEST_F(UpdateServerTest, EachProductFileLandsInTheDownloadFolder)
{
    // Each product's file sits in its own server folder; only the card recorder folder publishes a
    // version.txt.
    writeText(folder(kProgramFolder) / kInstallerFileName, "installer bytes");
    writeText(folder(kUsbRecorderFolder) / kUsbFirmwareFileName, ":020000040000FA\n");
    writeText(folder(kCardRecorderFolder) / kCardFirmwareFileName, "card image");
    writeText(folder(kCardRecorderFolder) / kVersionFileName, "2.0.0.3");
    HttpFixtureServer server(root.path());
    ASSERT_NE(server.port(), 0);
    UpdateClient client(settings(server), "1.0.0.0");
    // The card folder's version comes from its version.txt; the program folder has none and gives
    // an empty string.
    EXPECT_EQ(client.GetCardFolderVersion(), "2.0.0.3");
    EXPECT_EQ(client.GetProgramFolderVersion(), "");

    struct Case {
        // A pointer to a member function lets one loop drive all three downloads through the same
        // client.
        DownloadResult (UpdateClient::*download)(DownloadControl&);
        const char* product;
        const char* fileName;
    };
    const Case cases[] = {
        {&UpdateClient::DownloadInstaller, kProgramFolder, kInstallerFileName},
        {&UpdateClient::DownloadUsbFirmware, kUsbRecorderFolder, kUsbFirmwareFileName},
        {&UpdateClient::DownloadCardFirmware, kCardRecorderFolder, kCardFirmwareFileName},
    };
    for (const Case& c : cases) {
        DownloadControl control;
        EXPECT_TRUE((client.*c.download)(control).completed()) << c.fileName;
        // localFilePath follows the latest download, so it must name the file just fetched.
        EXPECT_EQ(client.localFilePath(), downloads / c.fileName);
        EXPECT_EQ(readText(downloads / c.fileName), readText(folder(c.product) / c.fileName));
        // Downloaded programs are never executable by themselves.
        const auto permissions = std::filesystem::status(downloads / c.fileName).permissions();
        // Only the owner's execute bit is checked.
        EXPECT_EQ(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    }
}

}  // namespace
}  // namespace mirvale
