// Recordings between two signed-in accounts on a real prosody: a patient's program sends, a
// doctor's program receives into its archive. A raw gloox sender plays peers that offer what
// this program never would.
#include "session_probe.h"
#include "transfer_probe.h"
#include "xmpp_fixture.h"

#include "chat/recording_transfer.h"
#include "device/record_archive.h"
#include "../record/record_fixture.h"

#include <gloox/client.h>
#include <gloox/rostermanager.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace mirvale::test {
namespace {

// One QCoreApplication is made on first call and kept for the whole run. The statics keep argc and
// argv alive as long as the application, which Qt needs.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "recording_transfer_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Copies the file's bytes into a string so cases can cut it with substr.
std::string bytesOf(const std::filesystem::path& file)
{
    const auto bytes = readFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// Derives where the doctor's archive should file a recording: under root, a user folder, a month
// folder and a file name, all taken from the recording's parsed header rather than its name. The
// header is parsed before the names are derived.
std::filesystem::path expectedPlace(const std::filesystem::path& recording, const std::filesystem::path& root)
{
    RecordInfo info = RecordInfo::fromFile(recording);
    info.ParseHeader();
    return root / userFolderName(info) / monthFolderName(info.startTime) / recordFileName(info.startTime);
}


class RecordingTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Qt application has to exist before any Program is built.
        app();
        REQUIRE_XMPP_SERVER();
        // gtest builds a new fixture for each test, so each test gets fresh homes and a new sample
        // recording.
        writeSampleRecording(senderHome / "sample.ECG");
    }

    TempDir senderHome;
    TempDir doctorHome;
};

TEST_F(RecordingTransferTest, APatientsRecordingArrivesInTheDoctorsArchiveByteForByte)
{
    const auto source = senderHome / "sample.ECG";
    Program doctor("bob", doctorHome.path());
    Program patient("alice", senderHome.path());
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(patient.ready());

    ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", source));
    // Waiting on either outcome lets a failure end the wait at once; the next line then checks
    // which one came.
    ASSERT_TRUE(waitUntil([&] { return !doctor.events.received.empty() || !doctor.events.failures.empty(); }));
    ASSERT_EQ(doctor.events.received.size(), 1u);
    const ReceivedRecording& got = doctor.events.received[0];
    EXPECT_EQ(got.peerUser, "alice");  // the notice goes to the sender of this recording
    // The file is filed at the place its header gives under the doctor's archive root, not under
    // its offered name.
    EXPECT_EQ(got.archivePath, expectedPlace(source, doctorHome / "Corvana"));
    EXPECT_EQ(readFileBytes(got.archivePath), readFileBytes(source));
    EXPECT_TRUE(doctor.archive.contains(got.archivePath));
    // The incoming folder only holds the file while it is received, and it is empty once the file
    // is filed.
    EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));

    ASSERT_EQ(doctor.events.offers.size(), 1u);
    EXPECT_EQ(doctor.events.offers[0].size, std::filesystem::file_size(source));
    ASSERT_EQ(patient.events.rows.size(), 1u);
    EXPECT_FALSE(patient.events.rows[0].receiving);
    // The sender's progress reaches 100 on its own schedule, so it is waited for; the receiver
    // already shows 100 when it reports the file.
    ASSERT_TRUE(waitUntil([&] { return patient.events.percent[patient.events.rows[0].id] == 100; }));
    EXPECT_EQ(doctor.events.percent[doctor.events.rows.at(0).id], 100);
    EXPECT_TRUE(doctor.events.rows[0].receiving);
    // Sent whole, the recording is let go of at once, not at logout.
    ASSERT_TRUE(waitUntil([&] { return !patient.events.sent.empty(); }));
    EXPECT_EQ(patient.events.sent, std::vector<int>{patient.events.rows[0].id});
    EXPECT_FALSE(openHere(source));
}

// Holds the filing of received recordings until it is let go.
struct FilingGate {
    // The mutex guards held and open. held is set when filing reaches the gate, and open is set by
    // letGo.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;

    void hold()
    {
        // held is set and announced before waiting, so the test sees the filing stopped inside the
        // gate. The wait predicate returns at once if letGo came first.
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool isHeld()
    {
        std::lock_guard lock(mutex);
        return held;
    }
    // Calling this again, as the guard below does after an explicit call, leaves open true and has
    // no further effect.
    void letGo()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Filing a recording (a copy of up to a gigabyte, synced and compared) goes on beside the
// chat: the receiving program answers while its filing is held.
TEST_F(RecordingTransferTest, WhileARecordingIsFiledTheProgramStillAnswers)
{
    FilingGate gate;
    // The last argument runs while the recording is filed and blocks there. The 60 s stall
    // time-out keeps the held receive from being given up while the test checks the connections.
    Program doctor("bob", doctorHome.path(), kDefaultMaxReceiveBytes, std::chrono::seconds(60), [&] { gate.hold(); });
    Program patient("alice", senderHome.path());
    // Locals are destroyed in reverse order, so this guard, declared after both programs, releases
    // the gate before either program is destroyed, even when an ASSERT returns early.
    struct LetGo {
        FilingGate& gate;
        ~LetGo() { gate.letGo(); }  // before the programs end, whatever failed
    } letGo{gate};
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(patient.ready());

    ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", senderHome / "sample.ECG"));
    ASSERT_TRUE(waitUntil([&] { return gate.isHeld(); }));  // the offer is answered meanwhile
    EXPECT_TRUE(doctor.transfer->receiving());  // not filed yet: a logout would still ask
    // A ping answered each way shows that both connections are still served while filing is
    // blocked.
    EXPECT_TRUE(pingAndWait(patient.connection, "bob@localhost/gloox"));
    EXPECT_TRUE(pingAndWait(doctor.connection, "localhost"));
    EXPECT_TRUE(doctor.events.received.empty());

    gate.letGo();
    ASSERT_TRUE(waitUntil([&] { return !doctor.events.received.empty() || !doctor.events.failures.empty(); }));
    ASSERT_EQ(doctor.events.received.size(), 1u);
    EXPECT_EQ(readFileBytes(doctor.events.received[0].archivePath), readFileBytes(senderHome / "sample.ECG"));
    EXPECT_FALSE(doctor.transfer->receiving());
}

// A send that cannot go says why, on its own row, and lets go of its file: before the transfer
// is set up, without a session, to a recipient who is offline, or who leaves before answering.
TEST_F(RecordingTransferTest, ASendThatCannotGoFailsOnItsRowAndLetsGoOfItsFile)
{
    const auto source = senderHome / "sample.ECG";
    // Each case's failure arrives asynchronously and is checked on the one row it should make.
    // Clearing the vectors afterwards lets the next case start from nothing.
    const auto expectFailedRow = [&](TransferProbe& events, SendFailure failure) {
        ASSERT_TRUE(waitUntil([&] { return !events.sendFailures.empty(); }));
        EXPECT_EQ(events.sendFailures, (std::vector<std::pair<std::string, SendFailure>>{{"sample.ECG", failure}}));
        ASSERT_EQ(events.rows.size(), 1u);
        EXPECT_FALSE(events.rows[0].receiving);
        EXPECT_TRUE(events.sent.empty());
        EXPECT_FALSE(openHere(source));
        events.sendFailures.clear();
        events.rows.clear();
    };

    {
        SCOPED_TRACE("without a session");
        // This connection never logs in. send still returns true, and the failure comes later on
        // the row as NotReady.
        XMPPConnection idle;
        TransferProbe events;
        TransferSettings settings;
        settings.receiveDir = doctorHome / "incoming";
        RecordingTransfer transfer(idle, std::move(settings), &events);
        transfer.start();
        ASSERT_TRUE(transfer.send("bob@localhost/gloox", source));
        expectFailedRow(events, SendFailure::NotReady);
    }

    Program patient("alice", senderHome.path());
    // Logged in but not yet ready, so the transfer is not set up and the send fails as NotReady.
    ASSERT_TRUE(waitUntil([&] { return patient.probe.loggedIn(); }));
    {
        SCOPED_TRACE("before the transfer is set up");
        ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", source));
        expectFailedRow(patient.events, SendFailure::NotReady);
    }
    ASSERT_TRUE(patient.ready());
    {
        // bob's program is not running, so the send ends as PeerGone.
        SCOPED_TRACE("to a recipient who is offline");
        ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", source));
        expectFailedRow(patient.events, SendFailure::PeerGone);
    }
    {
        SCOPED_TRACE("to a recipient who leaves before answering");
        auto doctor = std::make_unique<Program>("bob", doctorHome.path());
        ASSERT_TRUE(doctor->ready());
        // With answer off, bob's program leaves the offer open, so alice's send is still waiting
        // when bob leaves.
        doctor->events.answer = false;
        // alice hears bob's presence (bob's program accepts the subscription).
        patient.connection.post([](gloox::Client& client) { client.rosterManager()->subscribe(gloox::JID("bob@localhost")); });
        // alice must first hear bob come online; only then does his going offline end her waiting
        // send.
        ASSERT_TRUE(waitUntil([&] {
            return std::ranges::any_of(patient.probe.presences, [](const HeardMessage& p) { return p.from == "bob" && p.time == "online"; });
        }));
        ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", source));
        ASSERT_TRUE(waitUntil([&] { return doctor->events.offers.size() == 1; }));
        // Destroying the Program logs bob off while the offer is still unanswered.
        doctor.reset();  // logs off
        expectFailedRow(patient.events, SendFailure::PeerGone);
    }
}

TEST_F(RecordingTransferTest, ReceivedRecordingsAreTheUsersAloneAndALinkedIncomingFolderIsNeverWrittenThrough)
{
    // Under umask 022 new files come out as 0644, so private modes here must be set by the program
    // itself.
    const test::ScopedUmask umask(022);  // what most desktops set: new files readable by all
    const auto elsewhere = senderHome / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::permissions(elsewhere, std::filesystem::perms(0755));
    // incoming is a link to a folder that anyone can read, outside the doctor's home.
    std::filesystem::create_symlink(elsewhere, doctorHome / "incoming");
    Program doctor("bob", doctorHome.path());
    Program patient("alice", senderHome.path());
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(patient.ready());

    ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", senderHome / "sample.ECG"));
    ASSERT_TRUE(waitUntil([&] { return !doctor.events.failures.empty() || !doctor.events.received.empty(); }));
    // The receive fails as WriteFailed, and nothing is written through the link. The target keeps
    // its 0755 mode.
    EXPECT_EQ(doctor.events.failures, std::vector<ReceiveFailure>{ReceiveFailure::WriteFailed});
    EXPECT_TRUE(emptyFolder(elsewhere));
    EXPECT_EQ(std::filesystem::status(elsewhere).permissions(), std::filesystem::perms(0755));

    // With its own folder in place, the recording arrives and all of it is the user's alone.
    std::filesystem::remove(doctorHome / "incoming");
    doctor.events.failures.clear();
    ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", senderHome / "sample.ECG"));
    ASSERT_TRUE(waitUntil([&] { return !doctor.events.failures.empty() || !doctor.events.received.empty(); }));
    ASSERT_EQ(doctor.events.received.size(), 1u);
    EXPECT_EQ(test::entriesNotPrivate(doctorHome / "incoming"), std::vector<std::string>{});
    EXPECT_EQ(test::entriesNotPrivate(doctorHome / "Corvana"), std::vector<std::string>{});
}

// A recorder whose clock was reset wrote two recordings under one name: the doctor gets both,
// the second beside the first, and the first sent again is not filed twice.
TEST_F(RecordingTransferTest, RecordingsOfOneStartAreAllFiledOnce)
{
    // Two different recordings whose headers give the same start, and so the same archive place.
    const auto pair = sameStartRecordings();
    writeFileBytes(senderHome / "A.ECG", pair[0]);
    writeFileBytes(senderHome / "B.ECG", pair[1]);
    Program doctor("bob", doctorHome.path());
    Program patient("alice", senderHome.path());
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(patient.ready());

    std::vector<std::filesystem::path> filed;
    for (const char* name : {"A.ECG", "B.ECG", "A.ECG"}) {
        SCOPED_TRACE(name);
        const std::size_t before = doctor.events.received.size();
        ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", senderHome / name));
        ASSERT_TRUE(waitUntil([&] { return doctor.events.received.size() > before || !doctor.events.failures.empty(); }));
        ASSERT_EQ(doctor.events.received.size(), before + 1);
        filed.push_back(doctor.events.received.back().archivePath);
    }
    const std::filesystem::path place = expectedPlace(senderHome / "A.ECG", doctorHome / "Corvana");
    // The second recording goes in the same month folder as the first, under a name ending in _1.
    const std::filesystem::path beside = place.parent_path() / "05_10_15_30_1.ECG";
    // The third send, A again, is matched to the file already filed and reported at that place
    // rather than filed a third time.
    EXPECT_EQ(filed, (std::vector<std::filesystem::path>{place, beside, place}));
    EXPECT_EQ(readFileBytes(place), pair[0]);
    EXPECT_EQ(readFileBytes(beside), pair[1]);
    // Exactly two files in the month folder shows that the repeated A added none.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(place.parent_path()), {}), 2);
    EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));
}

TEST_F(RecordingTransferTest, ADeclinedOfferIsReportedToTheSender)
{
    Program doctor("bob", doctorHome.path());
    Program patient("alice", senderHome.path());
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(patient.ready());
    // The doctor's program declines the offer instead of accepting it.
    doctor.events.accept = false;

    ASSERT_TRUE(patient.transfer->send("bob@localhost/gloox", senderHome / "sample.ECG"));
    ASSERT_TRUE(waitUntil([&] { return !patient.events.sendFailures.empty(); }));
    // Declined as forbidden: the sender reports it as a refusal, not as not-acceptable.
    EXPECT_EQ(patient.events.sendFailures[0], std::make_pair(std::string("sample.ECG"), SendFailure::Refused));
    EXPECT_TRUE(doctor.events.received.empty());
    EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));
    EXPECT_TRUE(emptyFolder(doctorHome / "Corvana"));
}

TEST_F(RecordingTransferTest, OffersThatAreNoWholeRecordingLeaveNothingBehind)
{
    const std::string recording = bytesOf(senderHome / "sample.ECG");
    // size is what the offer claims and bytes is what is then sent. An empty failure means the
    // recording is filed. declined means the peer should see the offer refused.
    struct Case {
        const char* what;
        std::string name;
        long size;
        std::string bytes;
        std::optional<ReceiveFailure> failure;  // none: filed
        bool declined;
    };
    // The climbing name is filed normally at its header-derived place. 3 GiB (3 << 30 = 3221225472
    // bytes) is over the receive limit and declined before any data. 4000 'a' bytes are no
    // recording. Half the bytes, or 4096 bytes against 2048 offered, are Incomplete.
    const Case cases[] = {
        {"a name that climbs out", "../../x.ECG", long(recording.size()), recording, std::nullopt, false},
        {"3 GiB", "huge.ECG", long(3) << 30, "", ReceiveFailure::TooLarge, true},
        {"not a recording", "notes.ECG", 4000, std::string(4000, 'a'), ReceiveFailure::NotRecording, false},
        {"cut mid-stream", "cut.ECG", long(recording.size()), recording.substr(0, recording.size() / 2),
         ReceiveFailure::Incomplete, false},
        {"more than offered", "long.ECG", 2048, recording.substr(0, 4096), ReceiveFailure::Incomplete, false},
    };
    Program doctor("bob", doctorHome.path());
    RawSender peer("alice");
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(peer.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doctor.events.received.clear();
        doctor.events.failures.clear();
        // refused is reset for each case so the wait below sees only this offer's refusal.
        peer.refused = false;
        // The archive is listed before the offer, so a failing case is shown to have filed
        // nothing.
        const auto archivedBefore = doctor.archive.paths();
        peer.offer("bob@localhost/gloox", c.name, c.size, c.bytes);
        ASSERT_TRUE(waitUntil([&] { return !doctor.events.received.empty() || !doctor.events.failures.empty(); }));
        if (c.failure) {
            ASSERT_EQ(doctor.events.failures.size(), 1u);
            EXPECT_EQ(doctor.events.failures[0], *c.failure);
            EXPECT_EQ(doctor.archive.paths(), archivedBefore);
        } else {
            ASSERT_EQ(doctor.events.received.size(), 1u);
            EXPECT_EQ(readFileBytes(doctor.events.received[0].archivePath), readFileBytes(senderHome / "sample.ECG"));
        }
        if (c.declined) {
            EXPECT_TRUE(waitUntil([&] { return peer.refused.load(); }));
        }
        EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));
    }
    // Neither the home's parent nor the home itself received x.ECG, so the name's ../ parts had no
    // effect.
    EXPECT_FALSE(std::filesystem::exists(doctorHome.path().parent_path() / "x.ECG"));
    EXPECT_FALSE(std::filesystem::exists(doctorHome / "x.ECG"));
}

TEST_F(RecordingTransferTest, AReceiveCutByLogoutRemovesItsPartialFile)
{
    const std::string recording = bytesOf(senderHome / "sample.ECG");
    auto doctor = std::make_unique<Program>("bob", doctorHome.path());
    RawSender peer("alice");
    ASSERT_TRUE(doctor->ready());
    ASSERT_TRUE(peer.ready());
    // With closeAtEnd off, the peer leaves the stream open after its bytes.
    peer.closeAtEnd = false;
    // The peer sends half and never closes: the doctor's program is still receiving.
    peer.offer("bob@localhost/gloox", "half.ECG", long(recording.size()) * 2, recording);
    // Progress at 50 for the one row shows that half the file is on disk when the program ends.
    ASSERT_TRUE(waitUntil([&] { return doctor->events.percent.size() == 1 && doctor->events.percent.begin()->second >= 50; }));
    EXPECT_TRUE(doctor->transfer->receiving());
    EXPECT_FALSE(emptyFolder(doctorHome / "incoming"));
    // Destroying the Program logs bob out in the middle of the receive, and the partial file must
    // go with it.
    doctor.reset();
    EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));
    EXPECT_TRUE(emptyFolder(doctorHome / "Corvana"));
}

// A receive that an accepted stream never starts, or that stops sending, is given up after the
// stall time-out, and nothing of it is left.
TEST_F(RecordingTransferTest, AReceiveWithoutDataEndsAfterTheStallTimeOutAndLeavesNoFile)
{
    const std::string recording = bytesOf(senderHome / "sample.ECG");
    const struct {
        const char* what;
        bool open;
        std::string bytes;
    } cases[] = {
        {"accepted, never opened", false, ""},
        {"stalls after half", true, recording.substr(0, recording.size() / 2)},
    };
    // A 300 ms stall time-out keeps these cases short.
    Program doctor("bob", doctorHome.path(), kDefaultMaxReceiveBytes, std::chrono::milliseconds(300));
    RawSender peer("alice");
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(peer.ready());
    peer.closeAtEnd = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        doctor.events.failures.clear();
        // With openStream off, the offer is accepted but no byte stream is ever opened.
        peer.openStream = c.open;
        peer.offer("bob@localhost/gloox", "stalled.ECG", long(recording.size()), c.bytes);
        ASSERT_TRUE(waitUntil([&] { return !doctor.events.failures.empty() || !doctor.events.received.empty(); }));
        // Both a never-started receive and a stalled one are reported as Incomplete.
        EXPECT_EQ(doctor.events.failures, std::vector<ReceiveFailure>{ReceiveFailure::Incomplete});
        EXPECT_FALSE(doctor.transfer->receiving());
        EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));
        EXPECT_TRUE(emptyFolder(doctorHome / "Corvana"));
    }
}

// A sender who goes offline takes its unanswered offer with it, and ends the receive of what
// it was sending.
TEST_F(RecordingTransferTest, ASenderWhoGoesOfflineWithdrawsItsOfferAndEndsItsReceive)
{
    const std::string recording = bytesOf(senderHome / "sample.ECG");
    Program doctor("bob", doctorHome.path());
    auto peer = std::make_unique<RawSender>("alice");
    ASSERT_TRUE(doctor.ready());
    ASSERT_TRUE(peer->ready());
    // bob hears alice's presence (alice's program accepts the subscription).
    doctor.connection.post([](gloox::Client& client) { client.rosterManager()->subscribe(gloox::JID("alice@localhost")); });
    const auto aliceIs = [&](const char* state) {
        return std::ranges::any_of(doctor.probe.presences, [&](const HeardMessage& p) { return p.from == "alice" && p.time == state; });
    };
    ASSERT_TRUE(waitUntil([&] { return aliceIs("online"); }));

    doctor.events.answer = false;
    peer->offer("bob@localhost/gloox", "sample.ECG", long(recording.size()), recording);
    ASSERT_TRUE(waitUntil([&] { return doctor.events.offers.size() == 1; }));
    peer.reset();  // logs off
    ASSERT_TRUE(waitUntil([&] { return !doctor.events.withdrawn.empty(); }));
    // The withdrawn offer is named by the sid it was offered under.
    EXPECT_EQ(doctor.events.withdrawn, std::vector<std::string>{doctor.events.offers[0].sid});
    // A late answer finds nothing to accept.
    doctor.transfer->answerOffer(doctor.events.offers[0].sid, true);
    // A ping round trip and one round of Qt events give any reaction to the late answer time to
    // show up before rows are checked.
    ASSERT_TRUE(pingAndWait(doctor.connection, "localhost"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(doctor.events.rows.empty());
    EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));

    // Half sent, then the sender goes: the receive ends at once, without waiting for the
    // stall time-out, and its partial file goes.
    doctor.probe.presences.clear();
    doctor.events.answer = true;
    peer = std::make_unique<RawSender>("alice");
    ASSERT_TRUE(peer->ready());
    ASSERT_TRUE(waitUntil([&] { return aliceIs("online"); }));
    peer->closeAtEnd = false;
    // As above, the peer claims twice the size and sends half, then stays open.
    peer->offer("bob@localhost/gloox", "half.ECG", long(recording.size()) * 2, recording);
    ASSERT_TRUE(waitUntil([&] { return doctor.events.percent.size() == 1 && doctor.events.percent.begin()->second >= 50; }));
    peer.reset();
    // The stall time-out here is the program's default, so a quick failure shows the receive ended
    // on alice's departure.
    ASSERT_TRUE(waitUntil([&] { return !doctor.events.failures.empty(); }));
    EXPECT_EQ(doctor.events.failures, std::vector<ReceiveFailure>{ReceiveFailure::Incomplete});
    EXPECT_FALSE(doctor.transfer->receiving());
    EXPECT_TRUE(emptyFolder(doctorHome / "incoming"));
}

}  // namespace
}  // namespace mirvale::test
