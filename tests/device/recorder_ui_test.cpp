// A recorder connection as the main window runs it: the firmware question with both
// versions, the image fetched from the loopback update server and transferred behind its
// progress dialog, and the messages the user gets, with the simulator in the same process.

#include "device/record_archive.h"
#include "device/recorder_firmware.h"
#include "device/ui/recorder_ui.h"
#include "recorder_sim.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "http_fixture_server.h"
#include "../record/record_fixture.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

std::string hexImage(int dataLines, bool badChecksum = false)
{
    std::string text;
    char line[64];
    for (int i = 0; i < dataLines; ++i) {
        unsigned sum = 16 + (i * 16 >> 8) + (i * 16 & 0xFF);
        std::string data;
        for (int j = 0; j < 16; ++j) {
            std::snprintf(line, sizeof line, "%02X", (i + j) & 0xFF);
            data += line;
            sum += (i + j) & 0xFF;
        }
        std::snprintf(line, sizeof line, ":10%04X00%s%02X\n", i * 16, data.c_str(),
                      (-sum + (badChecksum && i == 5 ? 1 : 0)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

struct Connection {
    std::vector<std::string> asked;
    std::vector<std::string> told;
    std::vector<std::string> received;  // the simulator's firmware log
};

// One recorder connection: the server publishes `image` as version 4.1.0.1 (its version.txt
// ends with a line end), the recorder runs 4.1.0.0 and misbehaves as `options` say; `agree`
// answers the offer, `retry` a failure.
Connection connect(const TempDir& home, const std::string& image, SimulatorOptions options, bool agree, bool retry)
{
    test::testApplication();
    TempDir server;
    fs::create_directories(server / "Download/ProductUpdate/Mirvale");
    fs::create_directories(server / "Download/ProductUpdate/Tessaro");
    test::writeFileBytes(server / "Download/ProductUpdate/Mirvale/version.txt", bytesOf("4.1.0.1\r\n"));
    test::writeFileBytes(server / "Download/ProductUpdate/Tessaro/Tessaro.hex", bytesOf(image));
    test::HttpFixtureServer http(server.path());

    const fs::path socket = home / "recorder.sock", received = home / "received.txt";
    fs::remove(received);
    options.socketPath = socket;
    options.receivedFile = received;
    options.version = "4.1.0.0";
    options.recordings = {test::recordBytes(test::rawHeader(200), 100)};
    RecorderSimulator simulator(options);
    EXPECT_TRUE(simulator.start());

    RecorderUiSettings settings;
    settings.socketPath = socket.string();
    settings.update.host = "127.0.0.1";
    settings.update.port = http.port();
    settings.update.downloadDir = home.path();
    settings.home = home.path();
    settings.timings = {300ms, 0ms, 0ms};
    QWidget window;
    RecordArchive archive(home / "Corvana");
    archive.scan();
    Connection seen;
    RecorderUi ui(settings, archive,
                  [](std::string_view key) { return key == "flashAsk" ? "<flashAsk %s %s>" : "<" + std::string(key) + ">"; },
                  &window);
    ui.setPrompts({[&seen](QWidget*, const QString& t, bool) { seen.told.push_back(t.toStdString()); },
                   [&](QWidget*, const QString& t) {
                       seen.asked.push_back(t.toStdString());
                       return t.startsWith("<flashAsk") ? agree : retry && seen.asked.size() < 4;
                   }});
    bool finished = false;
    QObject::connect(&ui, &RecorderUi::connectionFinished, [&finished] { finished = true; });
    ui.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    std::string log = fs::exists(received) ? test::readTextFile(received) : std::string();
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        seen.received.push_back(log.substr(start, std::min(end, log.size()) - start).substr(0, 9));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return seen;
}

const std::vector<std::string> kWholeTransfer = {"prepare", "erase", "group 231", "group 231", "group 47 "};

TEST(RecorderUi, TheUserIsAskedAndAnImageIsSentOnlyOnce)
{
    TempDir home;
    const Connection first = connect(home, hexImage(24), {}, true, false);
    EXPECT_EQ(first.asked, std::vector<std::string>{"<flashAsk 4.1.0.0 4.1.0.1>"});
    EXPECT_EQ(first.received, kWholeTransfer);
    EXPECT_EQ(first.told, std::vector<std::string>{"<flashOk>"});
    EXPECT_EQ(readSentFirmwareVersion(home.path()), "4.1.0.1");

    // The recorder still says 4.1.0.0: the same image is not offered again.
    const Connection second = connect(home, hexImage(24), {}, true, false);
    EXPECT_TRUE(second.asked.empty());
    EXPECT_TRUE(second.received.empty());
}

TEST(RecorderUi, SuccessIsToldOnlyWhenEveryGroupWasConfirmed)
{
    const struct {
        const char* name;
        std::string image;
        SimulatorOptions options;
        bool agree;
        bool retry;
        std::vector<std::string> told;
        std::vector<std::string> received;
        bool failureTold;  // the failure question (try again?) was put
    } cases[] = {
        {"declined", hexImage(24), {}, false, false, {}, {}, false},
        {"a bad checksum erases nothing", hexImage(24, true), {}, true, false, {"<flashBadImage>"}, {}, false},
        // report 1 asks the version, 2 prepares, 3 erases, 4 and 5 carry the first chunks
        {"silent mid-transfer", hexImage(24), {.stopAfter = 5}, true, false, {"<recorderLost>"},
         {"prepare", "erase"}, true},
        {"a wrong code, then a second attempt", hexImage(24), {.wrongCodeAt = 6}, true, true, {"<flashOk>"},
         {"prepare", "erase", "prepare", "erase", "group 231", "group 231", "group 47 "}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const Connection seen = connect(home, c.image, c.options, c.agree, c.retry);
        EXPECT_EQ(seen.told, c.told);
        EXPECT_EQ(seen.received, c.received);
        EXPECT_EQ(std::count(seen.asked.begin(), seen.asked.end(), "<flashFail>") > 0, c.failureTold);
        EXPECT_EQ(readSentFirmwareVersion(home.path()).empty(), c.told != std::vector<std::string>{"<flashOk>"});
    }
}

TEST(RecorderUi, ClosingEndsTheWaitForASilentUpdateServer)
{
    // The server takes the request for its version and never answers; the fetch would wait a
    // minute. The window going (the connection object destroyed) must not wait for that.
    test::testApplication();
    TempDir home, server;
    test::HttpFixtureServer http(server.path(), {"--silent", "/Download/ProductUpdate/Mirvale/version.txt"});
    ASSERT_NE(http.port(), 0);
    SimulatorOptions options;
    options.socketPath = home / "recorder.sock";
    options.version = "4.1.0.0";
    RecorderSimulator simulator(options);
    ASSERT_TRUE(simulator.start());

    RecorderUiSettings settings;
    settings.socketPath = options.socketPath.string();
    settings.update.host = "127.0.0.1";
    settings.update.port = http.port();
    settings.update.downloadDir = home.path();
    settings.update.http.textTimeout = 60s;
    settings.home = home.path();
    RecordArchive archive(home / "Corvana");
    QWidget window;
    auto ui = std::make_unique<RecorderUi>(settings, archive, [](std::string_view) { return std::string(); }, &window);
    ui->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(server / ".silent-seen"); }, 20000));

    const auto closing = std::chrono::steady_clock::now();
    ui.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 20s);
}

// A recorder that fails at every connection is told of once, not once per attempt, and a
// failure that comes while a message is open waits for it to close instead of opening another.
TEST(RecorderUi, RepeatedFailuresOfOneKindAreToldOnce)
{
    test::testApplication();
    TempDir home;
    const auto rec = test::recordBytes(test::rawHeader(200), 100);
    const SimulatorOptions hangsUp = {.recordings = {rec}, .closeAfter = 2};  // after the count
    const SimulatorOptions noRecording = {
        .recordings = {rec},
        .tamper = [](const CommandReport& command, CommandReport& answer) {
            if (command[0] == recorder_command::Data && readLe16(&command[60]) == 0)
                answer[1] = answer[2] = 0x7F;  // a sample rate no recorder writes
        }};
    const SimulatorOptions works = {.recordings = {rec}};

    RecorderUiSettings settings;
    settings.socketPath = (home / "recorder.sock").string();
    settings.home = home.path();
    settings.timings = {300ms, 0ms, 0ms};
    settings.watchInterval = 20ms;
    RecordArchive archive(home / "Corvana");
    archive.scan();
    QWidget window;
    RecorderUi ui(settings, archive, [](std::string_view key) { return "<" + std::string(key) + ">"; }, &window);
    int finished = 0;
    QObject::connect(&ui, &RecorderUi::connectionFinished, [&finished] { ++finished; });

    std::unique_ptr<RecorderSimulator> simulator;
    // The recorder plugged in again, misbehaving as `options` say; waits for its connection.
    const auto plugIn = [&](SimulatorOptions options) {
        const int before = finished;
        simulator.reset();
        options.socketPath = settings.socketPath;
        simulator = std::make_unique<RecorderSimulator>(options);
        ASSERT_TRUE(simulator->start());
        ui.start();  // the first time; later ones are noticed by the watch
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished > before; }, 20000));
    };
    std::vector<std::string> told;
    int open = 0, mostOpen = 0;
    bool plugInWhileOpen = false;
    ui.setPrompts({[&](QWidget*, const QString& t, bool) {
                       told.push_back(t.toStdString());
                       mostOpen = std::max(mostOpen, ++open);
                       if (std::exchange(plugInWhileOpen, false))
                           plugIn(hangsUp);
                       --open;
                   },
                   [](QWidget*, const QString&) { return false; }});

    for (int attempt = 0; attempt < 3; ++attempt)
        plugIn(hangsUp);
    EXPECT_EQ(told, (std::vector<std::string>{"<recorderLost>"}));
    // Another kind is told; the recorder hangs up again while that message is open.
    plugInWhileOpen = true;
    plugIn(noRecording);
    EXPECT_EQ(told, (std::vector<std::string>{"<recorderLost>", "<recordingFail>", "<recorderLost>"}));
    EXPECT_EQ(mostOpen, 1);
    plugIn(hangsUp);
    plugIn(works);  // a connection that worked: the next failure is news again
    plugIn(hangsUp);
    plugIn(hangsUp);
    EXPECT_EQ(told,
              (std::vector<std::string>{"<recorderLost>", "<recordingFail>", "<recorderLost>", "<recorderLost>"}));
}

TEST(RecorderUi, PlaceholdersAreFilledInOrder)
{
    EXPECT_EQ(fillPlaceholders(QStringLiteral("波形文件名:%s,文件/文件数:%d/%d"), {"a.ECG", "1", "3"}),
              QStringLiteral("波形文件名:a.ECG,文件/文件数:1/3"));
    EXPECT_EQ(fillPlaceholders(QStringLiteral("%d%% %s %x"), {"5"}), QStringLiteral("5%% %s %x"));
}

}  // namespace
}  // namespace mirvale
