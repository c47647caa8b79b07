// Importing a memory card: which files count, what is new, what a broken card or a full
// archive leaves behind, and the firmware image put on the card for the recorder.

#include "device/card_import.h"
#include "device/recorder_card.h"
#include "common/test_support.h"
#include "../record/record_fixture.h"

#include "record/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::TempDir;
using test::cardHeader;
using test::writeFileBytes;

// A card in a folder and an empty archive in a program home beside it.
struct Bench {
    // Member order matters: dir is built first, then card and root, which derive from it, and
    // archive, which is given root.
    TempDir dir;
    fs::path card = dir / "card";
    fs::path root = dir / "home/Corvana";
    RecordArchive archive{root};

    Bench()
    {
        fs::create_directories(card);
        // Puts an identity file of 40 bytes on the card.
        writeFileBytes(card / "SN", std::vector<std::uint8_t>(40, '0'));
        // Scans the still-empty archive before any import.
        archive.scan();
    }
    fs::path record(const std::string& relative, const EcgHeader& header, std::int64_t samples = 500)
    {
        const fs::path file = card / relative;
        fs::create_directories(file.parent_path());
        writeFileBytes(file, test::recordBytes(header, samples));
        // A fixed write time of 2014-03-05 12:00:00 makes the card file's time known. The
        // raw-header test rebuilds its times from it.
        test::setLastWriteTime(file, 2014, 3, 5, 12, 0, 0);
        return file;
    }
    // The month folder where a recording made with the default cardHeader is expected in the
    // archive.
    fs::path archived(const std::string& name) const { return root / "A1B2C3D_anonymity/2014_03" / name; }
    // Every file in the archive, temporaries included.
    std::vector<fs::path> archiveFiles() const
    {
        std::vector<fs::path> out;
        // Unlike test::filesBelow, errors during this walk are not ignored.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Outcomes in the order of r.files, for comparing against one expected vector.
std::vector<ImportOutcome> outcomes(const ImportResult& r)
{
    std::vector<ImportOutcome> out;
    for (const ImportedFile& f : r.files)
        out.push_back(f.outcome);
    return out;
}

TEST(CardRecordings, OnlyMonthFoldersAndTheirRecordingsCount)
{
    struct Case {
        const char* name;
        bool month;
    };
    // The test expects 2059-12 accepted and 2070-01 refused. It also expects refusal for a
    // one-digit month, trailing text, an underscore and an empty name.
    for (const Case& c : {Case{"2014-03", true}, Case{"2059-12", true}, Case{"2014-3", false}, Case{"2070-01", false},
                          Case{"2014-03x", false}, Case{"2014_03", false}, Case{"backup", false}, Case{"", false}})
        EXPECT_EQ(isCardMonthFolderName(c.name), c.month) << c.name;

    Bench b;
    for (const char* folder : {"2014-03", "2014-3", "2070-01", "backup", ".2014-04"})
        fs::create_directories(b.card / folder);
    // "2014-02" here is a file, not a folder, and ".2014-04" is a hidden folder; neither may
    // count.
    for (const char* file : {"2014-03/b.ECG", "2014-03/a.ecg", "2014-03/c.txt", "2014-3/x.ECG", "2070-01/x.ECG",
                             "backup/x.ECG", ".2014-04/x.ECG", "2014-02"})
        writeFileBytes(b.card / file, {0});
    fs::create_directories(b.card / "2014-03/d.ECG");                  // a folder, not a recording
    fs::create_symlink(b.card / "2014-03/b.ECG", b.card / "2014-03/e.ECG");  // links are not followed
    fs::create_directory_symlink(b.card / "2014-03", b.card / "2014-05");
    // Both a lower-case and an upper-case extension count, and the list comes back in path order.
    const std::vector<fs::path> expected = {b.card / "2014-03/a.ecg", b.card / "2014-03/b.ECG"};
    EXPECT_EQ(listCardRecordings(b.card), expected);
    // A card folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(listCardRecordings(b.dir / "no card").empty());
}

TEST(CardImport, AFreshCardIsCopiedWithRepairedHeadersAndTheCardUntouched)
{
    // UTC keeps the conversion between file times and header times independent of the machine's
    // zone.
    const test::ScopedTimeZone tz("UTC");
    Bench b;
    const fs::path early = b.record("2014-03/0305A.ECG", cardHeader(3, 5101530));
    const fs::path late = b.record("2014-03/0305B.ECG", cardHeader(3, 5104730), 800);
    const std::vector<std::uint8_t> cardBytes = readFileBytes(early);

    std::vector<ImportProgress> calls;
    // A block size of 1000 bytes splits each copy into several progress calls, which the count at
    // the end checks.
    const ImportResult r = importCardRecordings(
        b.archive, b.card, [&](const ImportProgress& p) { calls.push_back(p); return true; }, {.blockBytes = 1000});

    EXPECT_EQ(r.status, ImportStatus::Finished);
    EXPECT_EQ(outcomes(r), std::vector<ImportOutcome>(2, ImportOutcome::Copied));
    // As the expected names show, start time 5101530 becomes 05_10_15_30 and 5104730 becomes
    // 05_10_47_30.
    const fs::path target = b.archived("05_10_15_30.ECG");
    EXPECT_EQ(r.files[0].target, target);
    EXPECT_EQ(r.files[1].target, b.archived("05_10_47_30.ECG"));
    EXPECT_EQ(b.archiveFiles(), (std::vector<fs::path>{target, r.files[1].target}));
    EXPECT_TRUE(b.archive.contains(target));

    // The copy: same samples and length, header normalised, the card's time kept; the card as it was.
    const std::vector<std::uint8_t> copy = readFileBytes(target);
    ASSERT_EQ(copy.size(), cardBytes.size());
    // Only the header may differ: every byte after kHeaderSize must match the card.
    EXPECT_TRUE(std::equal(copy.begin() + kHeaderSize, copy.end(), cardBytes.begin() + kHeaderSize));
    EXPECT_EQ(readHeader(target)->headerState, kHeaderNormalised);
    EXPECT_EQ(readHeader(target)->startTime, 5101530);  // stored times in range stay
    EXPECT_EQ(test::lastWriteSeconds(target), test::lastWriteSeconds(early));
    EXPECT_EQ(readFileBytes(early), cardBytes);

    // Progress: every recording announced, bytes in blocks, and a last call with all done.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().filesTotal, 2);
    EXPECT_EQ(calls.front().current, early);
    EXPECT_EQ(calls.back().filesDone, 2);
    // Searches from the end for the last call about the first file; it must report that file's
    // full size.
    const auto lastOfFirst = std::find_if(calls.rbegin(), calls.rend(), [&](auto& p) { return p.current == early; });
    EXPECT_EQ(lastOfFirst->bytesDone, std::int64_t(cardBytes.size()));
    EXPECT_EQ(calls.size(), 1 + 3u + 1 + 4u + 1);  // per file: announce + blocks of 1000 bytes; the end
}

TEST(CardImport, ARawHeaderIsRepairedFromTheCardFilesTime)
{
    const test::ScopedTimeZone tz("UTC");
    Bench b;
    EcgHeader raw = cardHeader(3, 0);  // times out of range: the file's time is the record end
    raw.endTime = 0;
    // With both times zeroed, the card file's write time of 12:00:00 becomes the end.
    const fs::path card = b.record("2014-03/R.ECG", raw, 1000);  // 5 s at 200 sps, ends 12:00:00
    const ImportResult r = importCardRecordings(b.archive, b.card);
    ASSERT_EQ(outcomes(r), std::vector<ImportOutcome>{ImportOutcome::Copied});
    EXPECT_EQ(r.files[0].target, b.archived("05_12_00_00.ECG"));
    const EcgHeader copied = *readHeader(r.files[0].target);
    EXPECT_EQ(copied.startYear, 14);
    EXPECT_EQ(copied.startMonth, 3);
    // The start is 5 s before the end: 12:00:00 minus 5 s gives 11:59:55, hence 5115955.
    EXPECT_EQ(copied.startTime, 5115955);
    EXPECT_EQ(copied.endTime, 5120000);
    EXPECT_EQ(test::lastWriteSeconds(r.files[0].target), test::lastWriteSeconds(card));
}

TEST(CardImport, ACardSeenBeforeCopiesOnlyWhatIsNew)
{
    Bench b;
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    ASSERT_EQ(importCardRecordings(b.archive, b.card).count(ImportOutcome::Copied), 1);
    // What the user added to the archived copy since must survive the next import.
    const fs::path archived = b.archived("05_10_15_30.ECG");
    // A remark written into the archived copy changes its header, yet the copy must still be found
    // on the next import.
    ASSERT_TRUE(writeRemark(archived, "checked"));

    b.record("2014-03/B.ECG", cardHeader(3, 6080000));
    // Other recordings of the same ID, user and start, one of another length and one of the
    // same length with other samples: not ours to overwrite, and not to lose either.
    b.record("2014-04/C.ECG", cardHeader(3, 5101530), 900);
    const fs::path sameLength = b.record("2014-04/D.ECG", cardHeader(3, 5101530));
    std::vector<std::uint8_t> otherSamples = readFileBytes(sameLength);
    // XOR with 0x55 changes one sample byte, so the length stays the same but the contents differ.
    otherSamples[kHeaderSize + 5] ^= 0x55;
    writeFileBytes(sameLength, otherSamples);
    const ImportResult r = importCardRecordings(b.archive, b.card);
    EXPECT_EQ(r.status, ImportStatus::Finished);
    EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{ImportOutcome::AlreadyInArchive, ImportOutcome::Copied,
                                                        ImportOutcome::Copied, ImportOutcome::Copied}));
    EXPECT_EQ(remarkText(*readHeader(archived)), "checked");
    // Names already taken get the suffixes _1 and then _2, in card order.
    const fs::path first = b.archived("05_10_15_30_1.ECG"), second = b.archived("05_10_15_30_2.ECG");
    EXPECT_EQ(r.files[2].target, first);
    EXPECT_EQ(r.files[3].target, second);
    EXPECT_EQ(b.archiveFiles(), (std::vector<fs::path>{archived, first, second, b.archived("06_08_00_00.ECG")}));
    const std::vector<std::uint8_t> secondCopy = readFileBytes(second);
    // The second suffixed copy must hold D's altered samples, not another file's.
    EXPECT_TRUE(std::equal(secondCopy.begin() + kHeaderSize, secondCopy.end(), otherSamples.begin() + kHeaderSize));

    // Seen again, every one of them is recognised by its contents.
    const ImportResult again = importCardRecordings(b.archive, b.card);
    // All four card files, including the two that share a start, must be matched to their own
    // archived copies.
    EXPECT_EQ(again.count(ImportOutcome::AlreadyInArchive), 4);
    EXPECT_EQ(b.archiveFiles().size(), 4u);
}

// A recorder whose clock was reset writes two recordings under one name: both are taken,
// whether one import or two see them, and neither twice.
TEST(CardImport, RecordingsOfOneStartAreAllTakenOnce)
{
    // Two recordings that share a start. Both get the same card write time below, so nothing but
    // their contents tells them apart.
    const auto pair = test::sameStartRecordings();
    for (const bool oneImport : {true, false}) {
        SCOPED_TRACE(oneImport ? "one import" : "two imports");
        Bench b;
        const auto put = [&b](const std::string& name, const std::vector<std::uint8_t>& bytes) {
            fs::create_directories(b.card / "2014-03");
            writeFileBytes(b.card / "2014-03" / name, bytes);
            test::setLastWriteTime(b.card / "2014-03" / name, 2014, 3, 5, 10, 17, 30);
        };
        put("A.ECG", pair[0]);
        if (!oneImport) {
            // The two-import variant archives A alone first, so B meets an archive that already
            // holds a file under that name.
            ASSERT_EQ(importCardRecordings(b.archive, b.card).count(ImportOutcome::Copied), 1);
        }
        put("B.ECG", pair[1]);
        const ImportResult r = importCardRecordings(b.archive, b.card);
        EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{oneImport ? ImportOutcome::Copied
                                                                     : ImportOutcome::AlreadyInArchive,
                                                           ImportOutcome::Copied}));
        const fs::path first = b.archived("05_10_15_30.ECG"), second = b.archived("05_10_15_30_1.ECG");
        EXPECT_EQ(r.files[0].target, first);
        EXPECT_EQ(r.files[1].target, second);
        EXPECT_EQ(b.archiveFiles(), (std::vector<fs::path>{first, second}));
        // Each archived copy must carry the samples of its own card file, in order.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto copy = readFileBytes(r.files[i].target);
            EXPECT_TRUE(std::equal(copy.begin() + kHeaderSize, copy.end(), pair[i].begin() + kHeaderSize,
                                   pair[i].end()));
        }

        const ImportResult again = importCardRecordings(b.archive, b.card);
        EXPECT_EQ(again.count(ImportOutcome::AlreadyInArchive), 2);
        EXPECT_EQ(b.archiveFiles().size(), 2u);
    }
}

TEST(CardImport, ALinkPlantedInTheArchiveIsNeverWrittenThrough)
{
    Bench b;
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    b.record("2014-04/B.ECG", cardHeader(4, 5101530));
    const fs::path victim = b.dir / "victim", victimFolder = b.dir / "elsewhere";
    writeFileBytes(victim, {1, 2, 3});
    fs::create_directories(victimFolder);
    // Creates the month folder, so the recording's link can be planted in it.
    fs::create_directories(b.archived("").parent_path());
    // A link standing where A's archive name would be. The test expects A under the _1 name
    // instead and the victim file unchanged.
    fs::create_symlink(victim, b.archived("05_10_15_30.ECG"));            // in place of a recording
    // A link in place of the 2014_04 month folder. The test expects B to fail rather than be
    // written into victimFolder.
    fs::create_symlink(victimFolder, b.root / "A1B2C3D_anonymity/2014_04");  // in place of a month folder
    const ImportResult r = importCardRecordings(b.archive, b.card);
    EXPECT_EQ(r.files[0].outcome, ImportOutcome::Copied);
    EXPECT_EQ(r.files[0].target, b.archived("05_10_15_30_1.ECG"));
    EXPECT_EQ(r.files[1].outcome, ImportOutcome::WriteFailed);
    EXPECT_EQ(readFileBytes(victim), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_empty(victimFolder));
}

TEST(CardImport, TheArchiveIsTheUsersAlone)
{
    // Under umask 022 new files would be 0644 and folders 0755. The archive must still end up 0600
    // and 0700 throughout.
    const test::ScopedUmask umask(022);  // what most desktops set: new files readable by all
    Bench b;
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    b.record("2014-04/B.ECG", cardHeader(4, 5101530));
    ASSERT_EQ(importCardRecordings(b.archive, b.card).count(ImportOutcome::Copied), 2);
    EXPECT_EQ(test::entriesNotPrivate(b.root), std::vector<std::string>{});
}

TEST(CardImport, AnArchiveFolderThatIsALinkIsNeitherListedNorWrittenThrough)
{
    Bench b;
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    const fs::path elsewhere = b.dir / "elsewhere";
    fs::create_directories(elsewhere / "someone");
    // The permissions are set to 0755 so the end can check they were not changed through the link.
    fs::permissions(elsewhere, fs::perms(0755));
    RecordArchive linked(b.dir / "linked");
    fs::create_symlink(elsewhere, b.dir / "linked");
    // An archive whose root is a link must fail its scan and list nothing.
    EXPECT_FALSE(linked.scan());
    EXPECT_TRUE(linked.paths().empty());
    const ImportResult r = importCardRecordings(linked, b.card);
    EXPECT_EQ(outcomes(r), std::vector<ImportOutcome>{ImportOutcome::WriteFailed});
    // Only "someone" may remain in the folder the link points to: nothing was created there.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));
}

TEST(CardImport, FilesThatAreNotRecordingsStayOnTheCard)
{
    Bench b;
    EcgHeader rate250 = cardHeader(3, 5101530);
    rate250.sampleRate = 250;
    b.record("2014-03/rate.ECG", rate250);
    b.record("2014-03/header.ECG", cardHeader(3, 5101531), 0);  // header only
    writeFileBytes(b.card / "2014-03/short.ECG", std::vector<std::uint8_t>(100, 0xC8));
    b.record("2014-03/zgood.ECG", cardHeader(3, 5101532));

    const ImportResult r = importCardRecordings(b.archive, b.card);
    EXPECT_EQ(r.status, ImportStatus::Finished);
    EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{ImportOutcome::NotARecording, ImportOutcome::NotARecording,
                                                        ImportOutcome::NotARecording, ImportOutcome::Copied}));
    EXPECT_EQ(b.archiveFiles(), std::vector<fs::path>{b.archived("05_10_15_32.ECG")});
    EXPECT_FALSE(fs::exists(b.root / "0000000_anonymity"));
}

TEST(CardImport, AnInterruptedImportLeavesNoPartialRecording)
{
    // The card pulled out after the first recording: the rest is not reached.
    {
        Bench b;
        b.record("2014-03/A.ECG", cardHeader(3, 5101530));
        b.record("2014-03/B.ECG", cardHeader(3, 5101531));
        b.record("2014-04/C.ECG", cardHeader(4, 5101532));
        const ImportResult r = importCardRecordings(b.archive, b.card, [&](const ImportProgress& p) {
            // Removes the whole card once one file is done, so the remaining two cannot be read.
            if (p.filesDone == 1)
                fs::remove_all(b.card);
            return true;
        });
        EXPECT_EQ(r.status, ImportStatus::CardRemoved);
        EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{ImportOutcome::Copied, ImportOutcome::NotReached,
                                                            ImportOutcome::NotReached}));
        EXPECT_EQ(b.archiveFiles(), std::vector<fs::path>{b.archived("05_10_15_30.ECG")});
    }
    // A recording that ends early while it is copied (a read that fails half-way): no file at
    // its archive name and no temporary left over; the next recording is still copied.
    {
        Bench b;
        const fs::path cut = b.record("2014-03/A.ECG", cardHeader(3, 5101530), 2000);
        b.record("2014-03/B.ECG", cardHeader(3, 5101531));
        const ImportResult r = importCardRecordings(
            b.archive, b.card,
            [&](const ImportProgress& p) {
                // Shrinks the card file after its first block has been read, so a later read falls
                // short of the length it had when the copy began.
                if (p.current == cut && p.bytesDone > 0)
                    fs::resize_file(cut, 3000);
                return true;
            },
            {.blockBytes = 2048});
        EXPECT_EQ(r.status, ImportStatus::Finished);
        EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{ImportOutcome::ReadFailed, ImportOutcome::Copied}));
        // Only B's copy may exist: no file for A under any name, and no leftover temporary.
        EXPECT_EQ(b.archiveFiles(), std::vector<fs::path>{b.archived("05_10_15_31.ECG")});
    }
    // Stopped by the user in the middle of a copy, through the import thread.
    {
        Bench b;
        b.record("2014-03/A.ECG", cardHeader(3, 5101530), 2000);
        std::mutex m;
        std::condition_variable cv;
        std::optional<ImportResult> done;
        int results = 0;
        CardImportTask* self = nullptr;
        std::mutex started;
        // Locked before the task exists, because the task may call progress on its own thread
        // before `self` is assigned below.
        started.lock();
        CardImportTask task(
            b.archive, b.card,
            [&](const ImportProgress& p) {
                if (p.bytesDone > 0) {
                    // Blocks the import thread until the main thread unlocks, so `self` is set
                    // when cancel is called.
                    const std::lock_guard wait(started);  // until `self` is set
                    self->cancel();
                }
                return true;
            },
            [&](const ImportResult& r) {
                const std::lock_guard lock(m);
                done = r;
                ++results;
                cv.notify_all();
            },
            {.blockBytes = 1024});
        self = &task;
        started.unlock();
        std::unique_lock lock(m);
        // Waits for the result with a time limit, so a task that never reports fails the test
        // instead of hanging it.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done.has_value(); }));
        lock.unlock();
        task.wait();
        EXPECT_TRUE(task.finished());
        // The result callback must run exactly once, even though the copy was cancelled.
        EXPECT_EQ(results, 1);
        EXPECT_EQ(done->status, ImportStatus::Cancelled);
        // The cancelled copy must leave nothing in the archive, not even a partial file.
        EXPECT_TRUE(b.archiveFiles().empty());
    }
}

// The first step (the card's firmware refresh) runs on the task's thread before any recording
// is looked at.
TEST(CardImport, TaskRunsItsFirstStepBeforeTheImport)
{
    Bench b;
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    std::atomic<bool> firstStepDone{false};
    std::atomic<bool> progressBeforeFirstStep{false};
    std::optional<std::thread::id> firstStepThread;
    CardImportTask task(
        b.archive, b.card,
        [&](const ImportProgress&) {
            if (!firstStepDone)
                progressBeforeFirstStep = true;
            return true;
        },
        {}, {},
        [&](const std::atomic<bool>&) {
            firstStepThread = std::this_thread::get_id();
            firstStepDone = true;
        });
    task.wait();
    EXPECT_TRUE(firstStepDone);
    EXPECT_FALSE(progressBeforeFirstStep);
    ASSERT_TRUE(firstStepThread.has_value());
    // The first step must run on a thread other than the test's.
    EXPECT_NE(*firstStepThread, std::this_thread::get_id());
    EXPECT_EQ(b.archiveFiles().size(), 1u);
}

TEST(CardImport, CancellingTheTaskReachesAFirstStepThatWaits)
{
    // A first step waiting on the network or on the user must hear of the cancel, or closing
    // the window would wait for it.
    Bench b;
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    std::atomic<bool> started{false}, sawCancel{false};
    {
        CardImportTask task(b.archive, b.card, {}, {}, {}, [&](const std::atomic<bool>& cancelled) {
            started = true;
            // Polls the flag that the task's cancel sets, standing in for a step waiting on the
            // network or the user.
            while (!cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sawCancel = true;
        });
        // Waits until the step is running, so the destructor cancels it while it waits, not before
        // it starts.
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }  // the destructor cancels and waits
    EXPECT_TRUE(sawCancel);
    // Cancelled during its first step, the task must copy nothing.
    EXPECT_TRUE(b.archiveFiles().empty());
}

TEST(CardImport, AnArchiveFolderThatCannotBeWrittenFailsOnlyItsRecordings)
{
    Bench b;
    EcgHeader other = cardHeader(3, 5101530);
    // Another patient ID sends B to another user folder, which the blocked month folder does not
    // affect.
    test::setPatientId(other, "ZZZZ999");
    b.record("2014-03/A.ECG", cardHeader(3, 5101530));
    b.record("2014-03/B.ECG", other);
    // The user folder's month folder is taken by a file: nothing can be written there.
    fs::create_directories(b.root / "A1B2C3D_anonymity");
    // A plain file at the month folder's path, so A's folder cannot be created.
    writeFileBytes(b.root / "A1B2C3D_anonymity/2014_03", {0});

    const ImportResult r = importCardRecordings(b.archive, b.card);
    EXPECT_EQ(r.status, ImportStatus::Finished);
    EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{ImportOutcome::WriteFailed, ImportOutcome::Copied}));
    // A failed write also reports a nonzero errno in `error`.
    EXPECT_NE(r.files[0].error, 0);
    EXPECT_TRUE(fs::exists(b.root / "ZZZZ999_anonymity/2014_03/05_10_15_30.ECG"));
}

// A small file system mounted for one test; needs the right to mount (root).
struct SmallVolume {
    fs::path at;
    bool mounted = false;
    SmallVolume(fs::path where, const char* size) : at(std::move(where))
    {
        fs::create_directories(at);
        // `mounted` records whether mount succeeded; the test then prints errno when it did not.
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallVolume()
    {
        // MNT_DETACH unmounts even while something under the mount point is still open.
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
    }
};

TEST(CardImport, AFullArchiveStopsTheImportWithNothingHalfWritten)
{
    Bench b;
    // False means the outcome came from the nested run, or that the test was skipped; either way
    // the body must not run here.
    if (!test::mountsHereOrInANamespace())
        return;
    const SmallVolume volume(b.dir / "full", "64k");
    ASSERT_TRUE(volume.mounted) << std::strerror(errno);
    RecordArchive archive(volume.at / "Corvana");
    ASSERT_TRUE(archive.scan());
    for (int i = 0; i < 3; ++i)  // 40 kB each: the first fits, the second does not
        b.record("2014-03/" + std::to_string(i) + ".ECG", cardHeader(3, 5101530 + i), 10000);

    // With a block size of 8192, the second copy runs out of space part-way through.
    const ImportResult r = importCardRecordings(archive, b.card, {}, {.blockBytes = 8192});
    EXPECT_EQ(r.status, ImportStatus::ArchiveFull);
    // The test expects the import to stop at the full archive: the third file is never reached.
    EXPECT_EQ(outcomes(r), (std::vector<ImportOutcome>{ImportOutcome::Copied, ImportOutcome::WriteFailed,
                                                        ImportOutcome::NotReached}));
    EXPECT_EQ(r.files[1].error, ENOSPC);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(archive.root()))
        if (e.is_regular_file())
            files.push_back(e.path());
    // Walks the whole volume: the first copy must be its only regular file, with no partial second
    // copy or temporary.
    EXPECT_EQ(files, std::vector<fs::path>{r.files[0].target});
}

TEST(CardImport, NamesFromTheCardNeverLeadOutOfTheArchive)
{
    Bench b;
    EcgHeader h = cardHeader(3, 5101530);
    const std::string name = "../../../escaped";
    h.userNameSet = 1;
    // Writes "../../../escaped" as the user name, so the folder name would lead upward if used as
    // a path.
    std::copy(name.begin(), name.end(), h.userName.begin());
    b.record("2014-03/A.ECG", h);
    // A link on the card to a recording elsewhere is not followed.
    const fs::path outside = b.dir / "outside.ECG";
    writeFileBytes(outside, test::recordBytes(cardHeader(3, 5101531), 10));
    // A link on the card to a valid recording outside it. The single outcome shows it is not even
    // listed.
    fs::create_symlink(outside, b.card / "2014-03/B.ECG");

    const ImportResult r = importCardRecordings(b.archive, b.card);
    ASSERT_EQ(outcomes(r), std::vector<ImportOutcome>{ImportOutcome::Copied});
    // The test expects each "/" in the user name replaced by "_", keeping the folder inside the
    // archive.
    EXPECT_EQ(r.files[0].target, b.root / "A1B2C3D_.._.._.._escaped/2014_03/05_10_15_30.ECG");
    for (const fs::path& p : b.archive.paths())
        EXPECT_TRUE(isBelowFolder(p, b.root)) << p;
    EXPECT_FALSE(fs::exists(b.dir / "escaped"));
    EXPECT_EQ(b.archiveFiles().size(), 1u);
}

TEST(CardFirmware, VersionTextOfTheIdentityFile)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::string snBytes;  // empty: no identity file
        const char* expected;
    };
    // Fills the first 38 bytes, after which the cases place the version text.
    const std::string pad(38, 'x');
    for (const Case& c : {
             // The length argument of 8 keeps the bytes after the zero, so a reader must stop at
             // the zero.
             Case{"ended by a zero byte", pad + std::string("1.9\0junk", 8), "1.9"},
             Case{"ended by the file", pad + "2.04", "2.04"},
             Case{"nothing after byte 38", pad, ""},
             Case{"shorter than 38 bytes", "1.9", ""},
             Case{"no identity file", "", ""},
         }) {
        // Each case starts with no identity file, so the "no identity file" case really has none.
        fs::remove(dir / "SN");
        if (!c.snBytes.empty())
            writeFileBytes(dir / "SN", std::vector<std::uint8_t>(c.snBytes.begin(), c.snBytes.end()));
        EXPECT_EQ(cardFirmwareVersion(dir.path()), c.expected) << c.what;
    }

    struct Compare {
        const char* remote;
        const char* card;
        bool newer;
    };
    // The pairs expect "1.10" not newer than "1.9" (compared as text), "1.9.1" newer than "1.9",
    // any version newer than none, and "1.9\r\n" not newer than "1.9".
    for (const Compare& c : {Compare{"2.0", "1.9", true}, Compare{"1.10", "1.9", false}, Compare{"1.9", "1.9", false},
                             Compare{"1.9\r\n", "1.9", false}, Compare{"1.9.1", "1.9", true}, Compare{"1.0", "", true},
                             Compare{"", "", false}, Compare{"1.8", "1.9", false}})
        EXPECT_EQ(isNewerFirmwareVersion(c.remote, c.card), c.newer) << c.remote << " vs " << c.card;
}

TEST(CardFirmware, TheImageReplacesTheCardsFileBeforeTheIdentityGoes)
{
    TempDir dir;
    const fs::path card = dir / "card", image = dir / "Pellora.m1c";
    const auto fresh = [&] {
        fs::remove_all(card);
        fs::create_directories(card);
        // A fresh card with a 42-byte identity file and an old two-byte image under the firmware
        // name.
        writeFileBytes(card / "SN", std::vector<std::uint8_t>(42, '1'));
        writeFileBytes(card / "Pellora.m1c", {9, 9});
    };
    writeFileBytes(image, {1, 2, 3, 4});

    fresh();
    EXPECT_EQ(installCardFirmware(card, image), CardFirmwareResult::Installed);
    EXPECT_EQ(readFileBytes(card / "Pellora.m1c"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // A successful install must remove the identity file.
    EXPECT_FALSE(fs::exists(card / "SN"));

    fresh();
    EXPECT_EQ(installCardFirmware(card, dir / "missing.m1c"), CardFirmwareResult::ImageMissing);
    writeFileBytes(dir / "empty.m1c", {});
    // An empty image counts as missing, like an absent one, and leaves the card's old file and
    // identity in place.
    EXPECT_EQ(installCardFirmware(card, dir / "empty.m1c"), CardFirmwareResult::ImageMissing);
    EXPECT_EQ(readFileBytes(card / "Pellora.m1c"), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_TRUE(fs::exists(card / "SN"));

    // A card that cannot take the image keeps its identity, so the recorder flashes nothing.
    fresh();
    fs::remove(card / "Pellora.m1c");
    // A non-empty folder at the firmware file's name, so the image cannot replace it.
    fs::create_directories(card / "Pellora.m1c/in the way");
    EXPECT_EQ(installCardFirmware(card, image), CardFirmwareResult::CopyFailed);
    EXPECT_TRUE(fs::exists(card / "SN"));
    EXPECT_TRUE(fs::is_directory(card / "Pellora.m1c/in the way"));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(card))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // After the failed copy, the card must hold only its two original names.
    EXPECT_EQ(left, (std::vector<fs::path>{"Pellora.m1c", "SN"}));  // no temporary left behind
}

TEST(CardFirmware, TheRefreshAsksAndDownloadsOnlyForANewerVersion)
{
    TempDir dir;
    const fs::path card = dir / "card", image = dir / "Pellora.m1c";
    // One byte over 64 MiB, a size the test expects to be refused as ImageMissing.
    constexpr std::uintmax_t kTooLarge = (std::uintmax_t{64} << 20) + 1;
    struct Case {
        const char* remote;
        bool agrees;               // the user's answer
        std::uintmax_t imageSize;  // what the download stores; 0: the download fails
        CardFirmwareResult expected;
        bool asked;
        bool downloadCalled;
    };
    for (const Case& c : {
             Case{"1.10", true, 3, CardFirmwareResult::NotNeeded, false, false},  // older as text than 1.9
             Case{"1.9", true, 3, CardFirmwareResult::NotNeeded, false, false},
             Case{"2.0", false, 3, CardFirmwareResult::Declined, true, false},
             Case{"2.0", true, 0, CardFirmwareResult::DownloadFailed, true, true},
             Case{"2.0", true, 3, CardFirmwareResult::Installed, true, true},
             Case{"2.0", true, kTooLarge, CardFirmwareResult::ImageMissing, true, true},
         }) {
        // Clears the whole folder, so an image left by one case cannot affect the next.
        fs::remove_all(dir.path());
        fs::create_directories(card);
        // The card's version is 1.9, which becomes the first answer expected in the question
        // below.
        const std::string sn = std::string(38, 'x') + "1.9";
        writeFileBytes(card / "SN", std::vector<std::uint8_t>(sn.begin(), sn.end()));
        std::vector<std::string> question;
        const auto confirm = [&](const std::string& cardVersion, const std::string& serverVersion) {
            question = {cardVersion, serverVersion};
            return c.agrees;
        };
        bool called = false;
        const auto download = [&] {
            called = true;
            if (c.imageSize > 0) {
                writeFileBytes(image, {7, 7, 7});
                // resize_file pads the three written bytes up to the size this case needs.
                fs::resize_file(image, c.imageSize);
            }
            return c.imageSize > 0;
        };
        EXPECT_EQ(refreshCardFirmware(card, c.remote, image, confirm, download), c.expected) << c.remote;
        const std::vector<std::string> asked = {"1.9", "2.0"};
        EXPECT_EQ(question, c.asked ? asked : std::vector<std::string>()) << c.remote;
        EXPECT_EQ(called, c.downloadCalled) << c.remote;
        // The identity file may be gone only after an install.
        EXPECT_EQ(fs::exists(card / "SN"), c.expected != CardFirmwareResult::Installed) << c.remote;
        EXPECT_EQ(fs::exists(card / "Pellora.m1c"), c.expected == CardFirmwareResult::Installed) << c.remote;
        // An image the card refused is not left in the home.
        EXPECT_EQ(fs::exists(image), c.expected == CardFirmwareResult::Installed) << c.remote;
    }
}

}  // namespace
}  // namespace mirvale
