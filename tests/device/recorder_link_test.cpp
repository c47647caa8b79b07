// The USB recorder's protocol against the recorder simulator on a socket in a temporary
// folder: command reports, the download into the archive (and what a misbehaving recorder
// leaves behind), the firmware image check and its transfer.

#include "device/arrival_watch.h"
#include "device/hidapi_transport.h"
#include "device/record_archive.h"
#include "device/recorder_firmware.h"
#include "device/recorder_link.h"
#include "device/socket_transport.h"
#include "recorder_sim.h"

#include "common/test_support.h"
#include "../record/record_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFileBytes;
using test::TempDir;
using test::filesBelow;

// A raw recorder header with a start time, an ID and a user name.
EcgHeader header(std::int32_t ddhhmmss, const char* user = "Ann")
{
    // The start fields decide where the archive places a recording. ddhhmmss packs day, hour,
    // minute and second as decimal digits: 5101530 is day 05 at 10:15:30, which the user-name case
    // later reads as 2014-03-05 when startYear is 14 and startMonth is 3.
    EcgHeader h = test::rawHeader(200);
    h.startYear = 14;
    h.startMonth = 3;
    h.startTime = ddhhmmss;
    h.userNameSet = 1;
    // snprintf cuts the name to the field size and always writes a terminating zero, so a long
    // user name is truncated rather than overflowing the field.
    std::snprintf(reinterpret_cast<char*>(h.userName.data()), h.userName.size(), "%s", user);
    test::setPatientId(h, "A1B2C3D");
    return h;
}

std::vector<std::uint8_t> recording(std::int32_t ddhhmmss, std::size_t length, const char* user = "Ann")
{
    // Asks recordBytes for length/4+1 of its units (26 for a length of 100), then cuts the bytes
    // to exactly length. A recording may therefore end mid-unit, or even inside the header.
    std::vector<std::uint8_t> bytes = test::recordBytes(header(ddhhmmss, user), static_cast<std::int64_t>(length) / 4 + 1);
    bytes.resize(length);
    return bytes;
}

// A simulator serving in a temporary folder, an archive beside it and a link to it.
struct Bench {
    // dir is declared first because socket, received and archive are derived from it in their
    // initializers.
    TempDir dir;
    fs::path socket = dir / "recorder.sock";
    fs::path received = dir / "received.txt";
    RecordArchive archive{dir / "Corvana"};
    // Held by pointer so that start can replace the simulator with one that has other options.
    std::unique_ptr<RecorderSimulator> simulator;
    RecorderLink link;

    // The link is built on the socket path the simulator will serve. Cases that wait for a silent
    // recorder pass 200ms as the first timing, and the cancel case passes 60s.
    explicit Bench(LinkTimings timings = {1000ms, 0ms, 0ms})
        : link(std::make_unique<SocketTransport>(dir / "recorder.sock"), timings)
    {
        archive.scan();
    }
    void start(SimulatorOptions options)
    {
        // The previous simulator is destroyed before its replacement is built, so only one serves
        // the socket at a time.
        simulator.reset();
        options.socketPath = socket;
        options.receivedFile = received;
        simulator = std::make_unique<RecorderSimulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(simulator->start(&error)) << error;
        // The link reconnects after every start, because each start brings a new simulator behind
        // the socket.
        ASSERT_TRUE(link.FindDevice());
    }
    // Where a recording belongs: its first 128 bytes (a shorter one padded with zeros) decide.
    fs::path place(std::vector<std::uint8_t> bytes)
    {
        // resize only grows the buffer: a recording shorter than kHeaderSize is padded with zeros
        // and a longer one is left as it is, so first<kHeaderSize> always has enough bytes.
        bytes.resize(std::max<std::size_t>(bytes.size(), kHeaderSize));
        RecordInfo info = RecordInfo::fromHeader(std::span(bytes).first<kHeaderSize>());
        info.ParseHeader();
        return archive.GetArchiveNode(info).path;
    }
};

TEST(RecorderCommands, ReportsCarryTheirFieldsAndTheCrcOfBytes0To61)
{
    const std::string check = "123456789";
    // 0x31C3 is the standard CRC-16/XMODEM check value for the digits 1 to 9.
    EXPECT_EQ(crc16Xmodem({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x31C3);

    // A Data command with parameters 5 and 3 puts its code, 8, in byte 0, the first parameter in
    // bytes 1-2 low byte first, and the second parameter in bytes 60-61.
    const auto data = buildCommandReport(recorder_command::Data, 5, 3);
    ASSERT_TRUE(data);
    EXPECT_EQ((std::vector<std::uint8_t>(data->begin(), data->begin() + 3)), (std::vector<std::uint8_t>{8, 5, 0}));
    EXPECT_EQ((*data)[60], 3);
    EXPECT_EQ((*data)[61], 0);
    // The CRC covers bytes 0-61 and is stored low byte first in bytes 62-63.
    const std::uint16_t crc = crc16Xmodem(std::span(*data).first(62));
    EXPECT_EQ((*data)[62], crc & 0xFF);
    EXPECT_EQ((*data)[63], crc >> 8);

    const std::vector<std::uint8_t> chunk(60, 0xAB);
    // A chunk carries 60 payload bytes in bytes 1-60, in place of the parameters.
    const auto c = buildCommandReport(recorder_command::Chunk, 0, 0, chunk);
    EXPECT_TRUE(std::all_of(c->begin() + 1, c->begin() + 61, [](std::uint8_t b) { return b == 0xAB; }));
    // Codes without parameter carry nothing but the code and the CRC.
    const auto erase = buildCommandReport(recorder_command::Erase, 0x1234, 7);
    EXPECT_TRUE(std::all_of(erase->begin() + 1, erase->begin() + 62, [](std::uint8_t b) { return b == 0; }));
    // Codes the builder refuses produce an empty optional rather than a report.
    for (const int refused : {0, 1, 4, 12, 15, 255})
        EXPECT_FALSE(buildCommandReport(refused)) << refused;
}

// Keeps what is written; answers every read with its queue, to which `reply`, when set, adds
// the answer to each report written.
class RecordingTransport : public ReportTransport {
public:
    // Every report handed to write, in order.
    std::vector<WireReport> written;
    // Queue of answers. Each read takes the oldest one.
    std::vector<WireReport> answers;
    // When set, it is called once per written report, and its result joins the answer queue.
    std::function<WireReport(const WireReport&)> reply;
    bool open() override { return opened = true; }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    bool write(const WireReport& r) override
    {
        written.push_back(r);
        if (reply)
            answers.push_back(reply(r));
        return true;
    }
    // The timeout is ignored: an empty queue returns TimedOut at once, so no read ever blocks.
    ReadStatus read(WireReport& r, std::chrono::milliseconds) override
    {
        if (answers.empty())
            return ReadStatus::TimedOut;
        r = answers.front();
        answers.erase(answers.begin());
        return ReadStatus::Ok;
    }
    std::string lastError() const override { return {}; }
    bool opened = false;
};

TEST(HidDevice, WritesPaddedReportsAndReadsWithoutTheReportId)
{
    auto transport = std::make_unique<RecordingTransport>();
    RecordingTransport& t = *transport;
    HidDevice device(std::move(transport));
    std::vector<std::uint8_t> data(65, 0x11);
    // Before FindDevice the device writes nothing and reports 0 reports sent.
    EXPECT_EQ(device.WriteReports(data.data(), data.size()), 0) << "nothing is sent before the device is found";
    ASSERT_TRUE(device.FindDevice());
    // 64 bytes fit in one report.
    EXPECT_EQ(device.WriteReports(data.data(), 64), 1);
    ASSERT_EQ(t.written.size(), 1u);
    // 65 bytes need two reports, which brings the total written to three.
    EXPECT_EQ(device.WriteReports(data.data(), 65), 1);
    ASSERT_EQ(t.written.size(), 3u);
    const WireReport& last = t.written[2];
    // Byte 0 of a wire report is report ID 0. The 65th data byte lands in byte 1, and the rest of
    // the report is padded with 0xFF.
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[1], 0x11);
    EXPECT_TRUE(std::all_of(last.begin() + 2, last.end(), [](std::uint8_t b) { return b == 0xFF; }));

    WireReport answer{};
    // The answer's bytes are numbered by position. ReadReport drops byte 0, the report ID, so
    // payload[0] is 1 and payload[63] is 64.
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i);
    t.answers.push_back(answer);
    std::array<std::uint8_t, 64> payload{};
    ASSERT_EQ(device.ReadReport(payload, 10ms), ReadStatus::Ok);
    EXPECT_EQ(payload[0], 1);
    EXPECT_EQ(payload[63], 64);
    // The queue is now empty, so the read times out.
    EXPECT_EQ(device.ReadReport(payload, 10ms), ReadStatus::TimedOut);
}

TEST(RecorderCommands, AnAnswerIsTakenOnlyWithItsOwnCrcOrNoneAndItsVersionTrimmed)
{
    struct Case {
        const char* what;
        int crcChange;  // -1: no CRC sent (both bytes 0)
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"its own CRC", 0, "1.0.0.0"},
        {"no CRC", -1, "1.0.0.0"},
        {"a CRC that does not fit", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto transport = std::make_unique<RecordingTransport>();
        transport->reply = [&c](const WireReport& command) {
            WireReport answer{};
            // The answer echoes the command's code. Byte 1 is the first payload byte after the
            // report ID.
            answer[1] = command[1];
            std::memcpy(&answer[2], "1.0.0.0\r\n", 9);  // a line end is no part of the version
            // The CRC is taken over wire bytes 1-62, which are the 62 payload bytes before it, and
            // stored in bytes 63-64.
            const std::uint16_t crc = crc16Xmodem(std::span(answer).subspan(1, 62));
            // A crcChange of -1 sends zeros, meaning no CRC. A crcChange of 1 sends a CRC that is
            // off by one.
            writeLe16(&answer[63], c.crcChange < 0 ? 0 : static_cast<std::uint16_t>(crc + c.crcChange));
            return answer;
        };
        RecorderLink link(std::move(transport), {10ms, 0ms, 0ms});
        ASSERT_TRUE(link.FindDevice());
        // A mismatched CRC yields no version. An accepted one comes back with its trailing \r\n
        // removed.
        EXPECT_EQ(link.GetFirmwareVersion(), c.version);
    }
}

TEST(RecorderTransports, MissingSocketsAndLibrariesFindNothing)
{
    TempDir dir;
    test::writeFileBytes(dir / "plain", {1});
    // An absent path and a regular file are both refused.
    for (const char* name : {"absent.sock", "plain"}) {
        RecorderLink link(std::make_unique<SocketTransport>(dir / name));
        EXPECT_FALSE(link.FindDevice()) << name;
    }
    SocketTransport plain(dir / "plain");
    EXPECT_FALSE(plain.open());
    // lastError says the path is not a socket, so a user can tell this case apart from a missing
    // path.
    EXPECT_NE(plain.lastError().find("not a socket"), std::string::npos) << plain.lastError();

    // A library that cannot be loaded leaves the transport unable to open anything.
    HidapiTransport missing("libhidapi-not-there.so.0");
    EXPECT_FALSE(missing.libraryLoaded());
    EXPECT_FALSE(missing.open());
    // The real library loads; without a recorder plugged in it finds none.
    HidapiTransport real;
    EXPECT_TRUE(real.libraryLoaded()) << real.lastError();
    EXPECT_FALSE(real.open());
}

// The hidapi transport over a stand-in library that lists the devices a case names.
class FakeHidapi {
public:
    FakeHidapi() : handle_(::dlopen(MIRVALE_FAKE_HIDAPI, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_) {
            setDevices_ = reinterpret_cast<void (*)(const char*)>(::dlsym(handle_, "fake_hid_set_devices"));
            calls_ = reinterpret_cast<const char* (*)()>(::dlsym(handle_, "fake_hid_calls"));
            setReadResult_ = reinterpret_cast<void (*)(int)>(::dlsym(handle_, "fake_hid_set_read_result"));
        }
    }
    ~FakeHidapi()
    {
        if (handle_)
            ::dlclose(handle_);
    }
    // True only if all three control functions were found. The other methods call through these
    // pointers without checking them.
    bool loaded() const { return setDevices_ && calls_ && setReadResult_; }
    void list(const char* devices) { setDevices_(devices); }
    std::string calls() const { return calls_(); }
    void nextRead(int result) { setReadResult_(result); }

private:
    void* handle_;
    void (*setDevices_)(const char*) = nullptr;
    const char* (*calls_)() = nullptr;
    void (*setReadResult_)(int) = nullptr;
};

TEST(HidapiTransport, TheFirstRecorderListedIsOpenedAndNothingElse)
{
    // While this handle keeps the library open, loading the same path again shares its state, so
    // the device list set here is the one the transport sees.
    FakeHidapi fake;  // keeps the stand-in loaded, so the transport gets the same copy
    ASSERT_TRUE(fake.loaded()) << ::dlerror();
    const struct {
        const char* name;
        const char* devices;
        bool found;
        const char* calls;
    } cases[] = {
        {"another device first, then two recorders", "046d:c52b:/mouse 04d8:003c:/rec1 04d8:003c:/rec2", true,
         "open /rec1\n"},
        {"the same vendor with another product", "04d8:000a:/other 04d8:003c:/rec", true, "open /rec\n"},
        {"a recorder that cannot be opened, then one that can", "04d8:003c:/busy:fails 04d8:003c:/rec", true,
         "open /busy\nopen /rec\n"},
        {"no recorder among the devices", "046d:c52b:/mouse 04d8:000a:/other", false, ""},
        {"no devices", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device list is set before each transport is built, so each case starts its search
        // from its own list.
        fake.list(c.devices);
        HidapiTransport transport(MIRVALE_FAKE_HIDAPI);
        ASSERT_TRUE(transport.libraryLoaded()) << transport.lastError();
        EXPECT_EQ(transport.open(), c.found) << transport.lastError();
        EXPECT_EQ(fake.calls(), c.calls);
    }
}

TEST(HidapiTransport, ASecondSearchClosesTheFirstHandleAndAnUnplugClosesIt)
{
    FakeHidapi fake;
    ASSERT_TRUE(fake.loaded()) << ::dlerror();
    fake.list("04d8:003c:/rec");
    HidDevice device(std::make_unique<HidapiTransport>(MIRVALE_FAKE_HIDAPI));
    ASSERT_TRUE(device.FindDevice());
    // Searching again closes the handle that is already open before reopening the device, as the
    // call log shows.
    ASSERT_TRUE(device.FindDevice());
    std::vector<std::uint8_t> data(64, 0x07);
    EXPECT_EQ(device.WriteReports(data.data(), data.size()), 1);
    // A 64-byte write goes out as a 65-byte report that starts with report ID 0.
    EXPECT_EQ(fake.calls(), "open /rec\nclose /rec\nopen /rec\nwrite /rec 65 bytes, id 0, then 07\n");

    // hidraw hands over the payload alone; the recorder's protocol gets those 64 bytes.
    std::array<std::uint8_t, 64> payload{};
    fake.nextRead(64);
    ASSERT_EQ(device.ReadReport(payload, 10ms), ReadStatus::Ok);
    EXPECT_EQ(payload[0], 0xA0);
    EXPECT_EQ(payload[63], 0xA0 + 63);
    // A read of 0 bytes counts as a timeout. A read of -1 counts as an unplug, which also closes
    // the handle.
    fake.nextRead(0);
    EXPECT_EQ(device.ReadReport(payload, 10ms), ReadStatus::TimedOut);
    fake.nextRead(-1);
    EXPECT_EQ(device.ReadReport(payload, 10ms), ReadStatus::Disconnected);
    EXPECT_EQ(fake.calls().substr(fake.calls().rfind("close")), "close /rec\n");
}

TEST(RecorderDownload, TakesWhatTheArchiveLacksAndWritesEachRecordingExactly)
{
    Bench b;
    // Start times of day 5 at 10:15:30, day 5 at 10:47:30 and day 6 at 08:00:00, with lengths of
    // 100, 1000 and 112 bytes.
    const std::vector<std::vector<std::uint8_t>> recordings = {recording(5101530, 100), recording(5104730, 1000),
                                                               recording(6080000, 112)};
    const fs::path second = b.place(recordings[1]);
    // Archived before, and its header changed since (a remark): the same recording all the same.
    std::vector<std::uint8_t> archived = recordings[1];
    // Only the remark byte differs, so the archived copy still matches the recording and is
    // neither downloaded again nor overwritten.
    archived[EcgHeader::kOffsetRemark] = 'x';
    test::writeFileBytes(second, archived);
    b.start({.recordings = recordings});

    std::vector<std::pair<int, int>> progress;
    fs::path shown;
    // The first callback reports progress per file, and the second receives each file once it is
    // written.
    const RecorderDownload run = b.link.RunDownload(
        b.archive, {[&](const fs::path&, int done, int total) { progress.emplace_back(done, total); },
                    [&](const fs::path& path) { shown = path; }});
    EXPECT_EQ(run.status, RecorderDownload::Status::Finished);
    EXPECT_EQ(run.onDevice, 3);
    EXPECT_TRUE(run.failures.empty());
    ASSERT_EQ(run.downloaded.size(), 2u);
    EXPECT_EQ(readFileBytes(run.downloaded[0]), recordings[0]);
    EXPECT_EQ(readFileBytes(run.downloaded[1]), recordings[2]);
    EXPECT_EQ(run.downloaded[1], b.place(recordings[2]));
    EXPECT_EQ(shown, run.downloaded[1]);
    EXPECT_EQ(readFileBytes(second), archived) << "an archived recording stays";
    // Each of the two downloads reports its progress twice, as done of total.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {1, 2}, {2, 2}, {2, 2}}));
    // Three files: the two downloads plus the copy that was archived before the run.
    EXPECT_EQ(filesBelow(b.archive.root()).size(), 3u);

    // Everything is archived now: the next connection takes nothing.
    ASSERT_TRUE(b.link.FindDevice());
    const RecorderDownload again = b.link.RunDownload(b.archive);
    EXPECT_EQ(again.status, RecorderDownload::Status::Finished);
    EXPECT_TRUE(again.downloaded.empty());
}

TEST(RecorderDownload, DownloadedRecordingsAreTheUsersAlone)
{
    // Under umask 022, new files would be readable by everyone. The archive must still end up
    // private to the user.
    const test::ScopedUmask umask(022);  // what most desktops set: new files readable by all
    Bench b;
    b.start({.recordings = {recording(5101530, 100), recording(6080000, 112)}});
    ASSERT_EQ(b.link.RunDownload(b.archive).downloaded.size(), 2u);
    // entriesNotPrivate lists every entry below the root that others can access. The list must be
    // empty.
    EXPECT_EQ(test::entriesNotPrivate(b.archive.root()), std::vector<std::string>{});
}

TEST(RecorderDownload, EmptyRecorderAndNoRecorder)
{
    Bench b;
    // No simulator has started and the link has found nothing, so the run reports NotConnected.
    EXPECT_EQ(b.link.RunDownload(b.archive).status, RecorderDownload::Status::NotConnected);
    // A simulator with no recordings connects, but the run finds nothing to take.
    b.start({});
    EXPECT_EQ(b.link.RunDownload(b.archive).status, RecorderDownload::Status::NoRecordings);
}

// Reports of one run: 1 count, then per recording 1 length and 3 header packets; then per
// download 1 length and its data packets.
TEST(RecorderDownload, AnInterruptedRecordingLeavesNothingAndIsTakenNextTime)
{
    struct Case {
        const char* name;
        SimulatorOptions misbehaviour;
        RecorderDownload::Status status;
    };
    // 2000 bytes need many data packets, so the tenth report falls in the middle of the download.
    const auto rec = recording(5101530, 2000);
    const std::vector<Case> cases = {
        {"falls silent", {.stopAfter = 10}, RecorderDownload::Status::TimedOut},
        {"hangs up", {.closeAfter = 10}, RecorderDownload::Status::Disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b({200ms, 0ms, 0ms});
        SimulatorOptions options = c.misbehaviour;
        options.recordings = {rec};
        b.start(options);
        const RecorderDownload run = b.link.RunDownload(b.archive);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.downloaded.empty());
        // The archive must hold neither a partial file nor a temporary one.
        EXPECT_TRUE(filesBelow(b.archive.root()).empty()) << "no partial file, no temporary";

        // A well-behaved simulator then serves the same recording, and it must arrive whole.
        b.start({.recordings = {rec}});
        const RecorderDownload next = b.link.RunDownload(b.archive);
        ASSERT_EQ(next.downloaded.size(), 1u);
        EXPECT_EQ(readFileBytes(next.downloaded[0]), rec);
    }
}

TEST(RecorderDownload, AHangUpAtAnyReportLeavesNothingBehind)
{
    // The recorder hangs up after the count, the length, each header packet, the second length
    // and each data packet in turn; only after the last one is the recording whole.
    const auto rec = recording(5101530, 600);
    // Each data packet carries 56 bytes, so 600 bytes need (600+55)/56 = 11 packets after the 6
    // reports before them, which makes 17 reports.
    const int reports = 6 + (600 + 55) / 56;
    for (int n = 1; n <= reports; ++n) {
        SCOPED_TRACE(n);
        Bench b({200ms, 0ms, 0ms});
        b.start({.recordings = {rec}, .closeAfter = n});
        const RecorderDownload run = b.link.RunDownload(b.archive);
        // Only a hang-up after the last report leaves a complete recording.
        if (n == reports) {
            ASSERT_EQ(run.downloaded.size(), 1u);
            EXPECT_EQ(readFileBytes(run.downloaded[0]), rec);
            break;
        }
        EXPECT_EQ(run.status, RecorderDownload::Status::Disconnected);
        EXPECT_TRUE(run.downloaded.empty());
        EXPECT_TRUE(filesBelow(b.archive.root()).empty()) << "no partial file, no temporary";
    }
}

TEST(RecorderDownload, BadAnswersFailTheirRecordingOnly)
{
    struct Case {
        const char* name;
        SimulatorOptions options;
        std::size_t downloaded;  // of the two recordings
    };
    const auto first = recording(5101530, 300), second = recording(6101530, 300);
    // Builds a tamper that rewrites the four-byte length answered for the recording at index.
    const auto setLength = [](std::uint16_t index, std::uint32_t length) {
        return [=](const CommandReport& command, CommandReport& answer) {
            // Bytes 1-2 of a Length command carry the recording's index.
            if (command[0] == recorder_command::Length && readLe16(&command[1]) == index)
                writeLe32(&answer[1], static_cast<std::int32_t>(length));
        };
    };
    const std::vector<Case> cases = {
        // report 10 asks the first recording's length again before its download, 11 its first packet
        {"wrong code for a data packet", {.wrongCodeAt = 11}, 1},
        {"wrong code for a length", {.wrongCodeAt = 2}, 1},
        {"the answer to another packet",
         {.tamper = [](const CommandReport& command, CommandReport& answer) {
              // For Data commands, bytes 1-2 hold the recording and bytes 60-61 the packet number.
              // The answer to packet 4 of recording 0 claims to be packet 3.
              if (command[0] == recorder_command::Data && readLe16(&command[1]) == 0 && readLe16(&command[60]) == 4)
                  writeLe16(&answer[60], 3);
          }},
         1},
        {"a length of 0", {.tamper = setLength(0, 0)}, 1},
        {"a length of 4 GiB", {.tamper = setLength(1, 0xFFFFFFFF)}, 1},
        {"a header that is not a recording",
         {.tamper = [](const CommandReport& command, CommandReport& answer) {
              // Packet 0 of recording 1 is its header. Overwriting its first two bytes makes it no
              // longer read as a recording.
              if (command[0] == recorder_command::Data && readLe16(&command[1]) == 1 && readLe16(&command[60]) == 0)
                  answer[1] = answer[2] = 0x7F;
          }},
         1},
        {"a count of 65535",
         {.tamper = [](const CommandReport& command, CommandReport& answer) {
              // The recorder claims 65535 recordings but holds two. Both real ones are still
              // taken, and the missing indices end as failures instead of ending the run.
              if (command[0] == recorder_command::Count)
                  writeLe16(&answer[1], 65535);
          }},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        SimulatorOptions options = c.options;
        options.recordings = {first, second};
        b.start(options);
        const RecorderDownload run = b.link.RunDownload(b.archive);
        EXPECT_EQ(run.status, RecorderDownload::Status::Finished);
        EXPECT_EQ(run.downloaded.size(), c.downloaded);
        EXPECT_FALSE(run.failures.empty());
        // Every file in the archive must be a reported download and equal one of the two
        // recordings byte for byte.
        for (const fs::path& file : filesBelow(b.archive.root())) {
            EXPECT_TRUE(std::find(run.downloaded.begin(), run.downloaded.end(), file) != run.downloaded.end())
                << file << " was written although it failed";
            const auto bytes = readFileBytes(file);
            EXPECT_TRUE(bytes == first || bytes == second) << file;
        }
    }
}

// A recorder whose clock was reset holds two recordings under one name: both are taken,
// whether one connection or two see them, and neither twice.
TEST(RecorderDownload, RecordingsOfOneStartAreAllTakenOnce)
{
    // Two recordings with the same start time, so they compete for one file name.
    const auto pair = test::sameStartRecordings();
    const std::vector<std::vector<std::uint8_t>> both(pair.begin(), pair.end());
    for (const bool oneConnection : {true, false}) {
        SCOPED_TRACE(oneConnection ? "one connection" : "two connections");
        Bench b;
        const fs::path first = b.place(pair[0]);
        // The second recording goes in the same folder, with _1 added to its name.
        const fs::path second = first.parent_path() / "05_10_15_30_1.ECG";
        std::vector<fs::path> downloaded;
        // In the two-connection variant, the first connection sees only the first recording.
        if (!oneConnection) {
            b.start({.recordings = {pair[0]}});
            downloaded = b.link.RunDownload(b.archive).downloaded;
        }
        b.start({.recordings = both});
        const RecorderDownload run = b.link.RunDownload(b.archive);
        EXPECT_TRUE(run.failures.empty());
        downloaded.insert(downloaded.end(), run.downloaded.begin(), run.downloaded.end());
        // Either way, the downloads together are the first name and then the _1 name, each taken
        // once.
        EXPECT_EQ(downloaded, (std::vector<fs::path>{first, second}));
        EXPECT_EQ(readFileBytes(first), pair[0]);
        EXPECT_EQ(readFileBytes(second), pair[1]);

        // A further connection finds both recordings archived already and takes nothing.
        b.start({.recordings = both});
        const RecorderDownload again = b.link.RunDownload(b.archive);
        EXPECT_EQ(again.status, RecorderDownload::Status::Finished);
        EXPECT_TRUE(again.downloaded.empty());
        EXPECT_EQ(filesBelow(b.archive.root()), (std::vector<fs::path>{first, second}));
    }
}

// Reports of this run: 1 count, 2-5 and 6-9 the two recordings' lengths and headers, 10 the
// first's length again, 11-46 its 36 data packets. A stray copy of the answer to report 20
// arrives after command 21 went out: read as its answer, every later packet would be one late.
TEST(RecorderDownload, AStrayReportFailsItsRecordingWhichIsTakenNextTime)
{
    const auto first = recording(5101530, 2000), second = recording(6101530, 300);
    Bench b;
    // duplicateAt makes the simulator send the answer to report 20 a second time.
    b.start({.recordings = {first, second}, .duplicateAt = 20});
    const RecorderDownload run = b.link.RunDownload(b.archive);
    EXPECT_EQ(run.status, RecorderDownload::Status::Finished);
    // Exactly one failure is expected: the first recording, whose packets the stray report knocks
    // out of step.
    EXPECT_EQ(run.failures.size(), 1u);
    // The late answer to command 21 is dropped before the next command: the second recording
    // is read in step.
    ASSERT_EQ(run.downloaded.size(), 1u);
    EXPECT_EQ(readFileBytes(run.downloaded[0]), second);
    // The archive holds only the second recording.
    EXPECT_EQ(filesBelow(b.archive.root()), run.downloaded) << "nothing of the first, no temporary";

    // With no stray reports, the next connection takes the first recording it missed.
    b.start({.recordings = {first, second}});
    const RecorderDownload next = b.link.RunDownload(b.archive);
    ASSERT_EQ(next.downloaded.size(), 1u);
    EXPECT_EQ(readFileBytes(next.downloaded[0]), first);
}

// A recorder that fills only the bytes its answers must carry (no packet number, no CRC) is
// still read: the packet number is checked once the recorder has shown that it repeats it.
TEST(RecorderDownload, ARecorderThatRepeatsNoPacketNumberIsStillRead)
{
    const std::vector<std::vector<std::uint8_t>> recordings = {recording(5101530, 1000), recording(6101530, 300)};
    Bench b;
    // plainAnswers makes the simulator fill only the bytes an answer must carry, as the comment
    // above describes.
    b.start({.recordings = recordings, .plainAnswers = true});
    const RecorderDownload run = b.link.RunDownload(b.archive);
    EXPECT_EQ(run.status, RecorderDownload::Status::Finished);
    EXPECT_TRUE(run.failures.empty());
    ASSERT_EQ(run.downloaded.size(), 2u);
    EXPECT_EQ(readFileBytes(run.downloaded[0]), recordings[0]);
    EXPECT_EQ(readFileBytes(run.downloaded[1]), recordings[1]);
}

TEST(RecorderDownload, AWrongAnswerToTheCountEndsTheRun)
{
    Bench b;
    // Report 1 answers the count. Without a valid count the run cannot continue, so it ends with
    // BadAnswer instead of failing one recording.
    b.start({.recordings = {recording(5101530, 300)}, .wrongCodeAt = 1});
    EXPECT_EQ(b.link.RunDownload(b.archive).status, RecorderDownload::Status::BadAnswer);
}

TEST(RecorderDownload, UserNamesStayInsideTheArchiveAndTheFileCarriesTheRecordingsEnd)
{
    Bench b;
    b.start({.recordings = {recording(5101530, kHeaderSize + 4 * 200 * 90, "../../x")}});
    const RecorderDownload run = b.link.RunDownload(b.archive);
    ASSERT_EQ(run.downloaded.size(), 1u);
    const fs::path file = run.downloaded[0];
    // The file sits exactly three levels below the archive root, so the user name "../../x" does
    // not climb out of the archive.
    EXPECT_EQ(file.parent_path().parent_path().parent_path(), b.archive.root());
    // The folder name is the patient ID, an underscore, and the user name with each slash replaced
    // by an underscore.
    EXPECT_EQ(file.parent_path().parent_path().filename(), "A1B2C3D_.._.._x");
    // 90 s from 2014-03-05 10:15:30: opening it later completes the header from this time.
    EXPECT_EQ(test::lastWriteSeconds(file), makeLocalDateTime(2014, 3, 5, 10, 17, 0).time);
}

TEST(RecorderDownload, ACancelEndsAWaitAtOnce)
{
    // A 60 s wait means that only the cancel can end the run quickly.
    Bench b({60s, 0ms, 0ms});
    // stopAfter = 1 answers the count, and the next command is left unanswered.
    b.start({.recordings = {recording(5101530, 300)}, .stopAfter = 1});
    // The cancel comes once the recorder has taken the command it leaves unanswered.
    std::thread canceller([&] {
        // Polls every 1 ms, for at most 60000 rounds, until the simulator has received the second
        // report.
        for (int i = 0; i < 60000 && b.simulator->reportsReceived() < 2; ++i)
            std::this_thread::sleep_for(1ms);
        // cancel is called from another thread while RunDownload is waiting for an answer.
        b.link.cancel();
    });
    EXPECT_EQ(b.link.RunDownload(b.archive).status, RecorderDownload::Status::Cancelled);
    // Joined before Bench goes out of scope, because the thread uses b.
    canceller.join();
}

// ---- firmware image -------------------------------------------------------------------------

// One Intel HEX record line with its checksum.
std::string hexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    // Record bytes in order: data length, address high byte, address low byte, record type, then
    // the data.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto v : bytes)
        sum += v;
    // The checksum is the low byte of the two's complement of the sum, so all bytes of a record,
    // checksum included, add up to 0 mod 256. For the end record 00 00 00 01, the checksum is FF.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    // Each byte is written as two uppercase hex digits after the colon.
    std::string line = ":";
    char hex[3];
    for (auto v : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", v);
        line += hex;
    }
    return line;
}

// `dataLines` records of 16 bytes, then the end-of-file record.
std::string hexImage(int dataLines)
{
    std::string text;
    // Line i holds bytes i*16 to i*16+15, each kept to 8 bits, at address i*16.
    for (int i = 0; i < dataLines; ++i) {
        std::vector<std::uint8_t> data(16);
        for (int j = 0; j < 16; ++j)
            data[j] = static_cast<std::uint8_t>(i * 16 + j);
        text += hexRecord(0, static_cast<std::uint16_t>(i * 16), data) + "\n";
    }
    return text + ":00000001FF\n";
}

TEST(HexImage, LinesAreConvertedPairByPair)
{
    std::array<std::uint8_t, 16> bytes{};
    // The 18 hex digits become 9 bytes. The trailing newline is not converted.
    ASSERT_EQ(HexLineToBytes("040000000A1B2C3D6E\n", bytes), 9u);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9)),
              (std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x6E}));
    std::array<std::uint8_t, 2> small{};
    // Six digits would make 3 bytes, but only 2 fit, so conversion stops at the size of the
    // destination.
    EXPECT_EQ(HexLineToBytes("A1B2C3", small), 2u) << "never past the destination";
}

TEST(HexImage, GroupsOfElevenLinesWithinTheBuffer)
{
    // 24 data lines plus the end record make 25 lines, grouped as 11, 11 and 3.
    const HexImageCheck check = readHexImage(hexImage(24));  // 25 record lines
    ASSERT_TRUE(check.image) << check.error;
    ASSERT_EQ(check.image->groups.size(), 3u);
    EXPECT_EQ(check.image->groups[0].lines, 11);
    // A 16-byte data record converts to 21 bytes (length, two address bytes, type, 16 data bytes,
    // checksum), so 11 lines make 231 bytes.
    EXPECT_EQ(check.image->groups[0].bytes.size(), 231u);
    EXPECT_EQ(check.image->groups[2].lines, 3);
    // The last group has two data records of 21 bytes plus the 5-byte end record, 47 bytes in all.
    EXPECT_EQ(check.image->groups[2].bytes.size(), 2u * 21 + 5);
    EXPECT_TRUE(readHexImage(hexImage(2) + "\r\n\n").image) << "blank lines after the end record are fine";
}

TEST(HexImage, AnImageThatIsNotSoundIsRefusedWithItsLine)
{
    std::string badChecksum = hexImage(3);
    // Flips the low bit of the first line's last checksum digit.
    badChecksum[badChecksum.find('\n') - 1] ^= 1;
    // Each record converts to 255 bytes, so five of them (1275 bytes) cannot fit in one group of
    // at most 1027 bytes.
    const std::vector<std::uint8_t> big(250, 0x55);
    std::string bigGroups;
    for (int i = 0; i < 5; ++i)
        bigGroups += hexRecord(0, 0, big) + "\n";
    const struct {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"line of 2000 characters", ":" + std::string(1999, '0') + "\n" + hexImage(0), 1},
        {"odd digit count", ":0000000\n" + hexImage(0), 1},
        {"non-hex character", ":10000000GG\n" + hexImage(0), 1},
        {"wrong checksum", badChecksum, 1},
        {"byte count not the length", ":0200000000FE\n" + hexImage(0), 1},
        {"no end record", hexRecord(0, 0, {1, 2}) + "\n", 0},
        {"blank line inside", hexRecord(0, 0, {1}) + "\n\n" + hexImage(0), 2},
        {"no colon", "0000000000\n" + hexImage(0), 1},
        {"record after the end", hexImage(0) + hexRecord(0, 0, {1}) + "\n", 2},
        {"group over 1027 bytes", bigGroups + hexImage(0), 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        const HexImageCheck check = readHexImage(c.text);
        EXPECT_FALSE(check.image) << c.name;
        // The reported line is where the image first fails, so a user can find the bad line.
        EXPECT_EQ(check.line, c.line) << c.name << ": " << check.error;
        EXPECT_FALSE(check.error.empty()) << c.name;
    }
}

std::vector<std::string> lines(const fs::path& file)
{
    std::vector<std::string> out;
    std::string text = test::readTextFile(file);
    // Splits on newlines without producing an empty last entry. A final line with no newline is
    // still kept.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(FirmwareTransfer, TheRecorderReceivesEveryGroupWithItsCount)
{
    Bench b;
    // The simulator has no recordings and acts only as the flash target, logging what it receives
    // into received.
    b.start({});
    const std::string image = hexImage(24);
    test::writeFileBytes(b.dir / "Tessaro.hex", std::vector<std::uint8_t>(image.begin(), image.end()));
    std::vector<int> progress;
    const FlashOutcome outcome =
        transferFirmwareImage(b.link, b.dir / "Tessaro.hex", [&](int done, int) { progress.push_back(done); });
    ASSERT_TRUE(outcome.succeeded()) << outcome.detail;
    // One progress step is reported per group: three groups give 1, 2, 3.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));

    // The log expects prepare, erase, then each group as its byte count and its bytes in hex.
    std::vector<std::string> expected = {"prepare", "erase"};
    const HexImageCheck check = readHexImage(image);
    for (const HexGroup& group : check.image->groups) {
        std::string line = "group " + std::to_string(group.bytes.size()) + " ";
        char hex[3];
        for (auto v : group.bytes) {
            std::snprintf(hex, sizeof hex, "%02X", v);
            line += hex;
        }
        expected.push_back(line);
    }
    EXPECT_EQ(lines(b.received), expected);
    // The groups' bytes are the image's lines, converted.
    EXPECT_EQ(expected[2].substr(10, 42), image.substr(1, 42));
}

TEST(FirmwareTransfer, FailuresAreNeverReportedAsSuccess)
{
    const std::string sound = hexImage(24);
    std::string badChecksum = sound;
    // An image with a bad checksum is refused before anything is sent, so nothing is erased.
    badChecksum[badChecksum.find('\n') - 1] ^= 1;
    struct Case {
        const char* name;
        std::string image;
        SimulatorOptions options;
        FlashOutcome::Status status;
        bool erased;
    };
    const std::vector<Case> cases = {
        {"a bad checksum erases nothing", badChecksum, {}, FlashOutcome::Status::ImageInvalid, false},
        {"silent mid-transfer", sound, {.stopAfter = 6}, FlashOutcome::Status::Failed, true},
        {"wrong code for a chunk", sound, {.wrongCodeAt = 4}, FlashOutcome::Status::Failed, true},
        {"wrong code for a group", sound, {.wrongCodeAt = 7}, FlashOutcome::Status::Failed, true},
        {"hangs up", sound, {.closeAfter = 3}, FlashOutcome::Status::Failed, true},
        {"erase unanswered", sound, {.stopAfter = 1}, FlashOutcome::Status::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b({200ms, 0ms, 0ms});
        b.start(c.options);
        test::writeFileBytes(b.dir / "Tessaro.hex", std::vector<std::uint8_t>(c.image.begin(), c.image.end()));
        const FlashOutcome outcome = transferFirmwareImage(b.link, b.dir / "Tessaro.hex");
        EXPECT_EQ(outcome.status, c.status) << outcome.detail;
        // Every failure carries a detail text.
        EXPECT_FALSE(outcome.detail.empty());
        // The log file may not exist when the simulator received nothing.
        const std::vector<std::string> got = fs::exists(b.received) ? lines(b.received) : std::vector<std::string>{};
        EXPECT_EQ(std::find(got.begin(), got.end(), "erase") != got.end(), c.erased);
    }
}

TEST(FirmwareDecision, NewerNumbersAreOfferedOncePerServerVersion)
{
    const struct {
        const char* server;
        const char* recorder;
        const char* sent;
        FirmwareDecision decision;
    } cases[] = {
        {"4.1.0.1", "4.1.0.0", "", FirmwareDecision::Offer},
        {"10.0", "2.1", "", FirmwareDecision::Offer},
        {"4.1.0.10", "4.1.0.9", "", FirmwareDecision::Offer},
        {"4.1.0.0", "4.1.0.0", "", FirmwareDecision::UpToDate},
        {"2.1", "10.0", "", FirmwareDecision::UpToDate},
        {"", "1.0", "", FirmwareDecision::UpToDate},
        {"<html>", "1.0", "", FirmwareDecision::UpToDate},
        {"4.1.0.1\r\n", "1.0", "4.1.0.1", FirmwareDecision::AlreadySent},
        {"4.1.0.2", "1.0", "4.1.0.1", FirmwareDecision::Offer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideFirmwareUpdate(c.server, c.recorder, c.sent), c.decision) << c.server << " " << c.recorder;

    TempDir home;
    // Before anything is remembered, the sent version reads as empty.
    EXPECT_EQ(readSentFirmwareVersion(home.path()), "");
    // The newline is trimmed when the version is stored.
    ASSERT_TRUE(rememberSentFirmwareVersion(home.path(), "4.1.0.1\n"));
    EXPECT_EQ(readSentFirmwareVersion(home.path()), "4.1.0.1");
}

TEST(ArrivalWatch, ASimulatorStartedAgainArrivesAgain)
{
    TempDir dir;
    const fs::path socket = dir / "recorder.sock";
    std::atomic<int> arrivals{0};
    // Polls socketPresence every 10 ms and calls the second function on each arrival.
    ArrivalWatch watch([&] { return socketPresence(socket); }, [&] { ++arrivals; }, 10ms);
    // Waits up to 500 × 10 ms for the count to reach n, then returns the count seen.
    const auto waitFor = [&](int n) {
        for (int i = 0; i < 500 && arrivals < n; ++i)
            std::this_thread::sleep_for(10ms);
        return arrivals.load();
    };
    for (int round = 1; round <= 2; ++round) {
        // Each round's simulator is destroyed when its round ends, so the second start is a fresh
        // arrival that must be counted again.
        RecorderSimulator simulator({.socketPath = socket});
        ASSERT_TRUE(simulator.start());
        EXPECT_EQ(waitFor(round), round);
    }
    // A device class folder that does not exist yields no hidraw devices.
    EXPECT_TRUE(hidrawDevices(dir / "no-such-class").empty());
}

}  // namespace
}  // namespace mirvale
