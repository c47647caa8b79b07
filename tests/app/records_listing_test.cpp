/*
 * Tests how recordings are listed for the explorer. listRecords walks a folder and its direct
 * YYYY-MM month folders and keeps only files that qualify as recordings. It returns their paths,
 * in walk order, together with a tree grouped by year, month and day. Each leaf is labelled with
 * its start time and name and carries an index into paths and a rhythm level. Raw headers are
 * repaired on disk while listing, except through links, in read-only files, or on a volume whose
 * root holds an SN identity file. Further tests cover the item text and colour helpers, the remark
 * tooltip, and how the explorer parses mounted volumes and lists subfolders.
 */
#include "app/explorer_folders.h"
#include "app/records_listing.h"
#include "record/codepage.h"
#include "record/record_file.h"

#include "common/test_support.h"
#include "record/record_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <sys/mount.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFileBytes;

// A normalised recording of one second starting on the given day and time.
EcgHeader startingAt(int year, int month, int day, int hour, int minute, int second, std::uint16_t rate = 200)
{
    // startYear is a one-byte offset from 2000. startTime packs decimal DDHHMMSS, so the 5th at
    // 14:00:00 becomes 5140000. The default of 200 samples at rate 200 makes one second.
    EcgHeader h = test::normalisedHeader(rate);
    h.startYear = static_cast<std::uint8_t>(year - 2000);
    h.startMonth = static_cast<std::uint8_t>(month);
    h.startTime = day * 1000000 + hour * 10000 + minute * 100 + second;
    return h;
}

// Creates the parent folders so a month-folder path can be written in one call.
void writeRecording(const fs::path& file, const EcgHeader& header, std::int64_t samples = 200)
{
    fs::create_directories(file.parent_path());
    writeFileBytes(file, test::recordBytes(header, samples));
}

// The tree as indented lines: "text" or "text #index level", two spaces per level.
void flatten(const RecordsNode& node, int depth, std::vector<std::string>& out)
{
    std::string line(static_cast<std::size_t>(depth * 2), ' ');
    line += node.text;
    // A recordIndex of 0 marks a grouping node. Indexes therefore start at 1, as the expected #1
    // to #4 show.
    if (node.recordIndex)
        line += " #" + std::to_string(node.recordIndex) + " " + std::to_string(node.rhythmLevel);
    out.push_back(line);
    for (const RecordsNode& child : node.children)
        flatten(child, depth + 1, out);
}

std::vector<std::string> flatten(const RecordsListing& listing)
{
    std::vector<std::string> out;
    flatten(listing.root, 0, out);
    return out;
}

// Indexes follow the order of paths: month folders first, then the folder itself, each by name.
// The tree sorts leaves by date and then time, so 0305b.ECG (09:05) comes before 0305.ECG (14:00).
TEST(RecordsListing, GroupsMonthFoldersAndTheFolderByYearMonthAndDay)
{
    TempDir dir;
    EcgHeader later = startingAt(2014, 3, 5, 14, 0, 0);
    later.worstRhythmLevel = 3;
    writeRecording(dir / "2014-03" / "0305.ECG", later);
    writeRecording(dir / "2014-03" / "0305b.ECG", startingAt(2014, 3, 5, 9, 5, 7));
    EcgHeader bad = startingAt(2013, 12, 31, 23, 59, 59);
    // Level 9 is out of range and shows as 0 in the tree.
    bad.worstRhythmLevel = 9;  // read as 0
    writeRecording(dir / "old.ECG", bad);
    writeRecording(dir / "next.ECG", startingAt(2014, 11, 1, 0, 0, 1));

    const RecordsListing listing = listRecords(dir.path());
    EXPECT_FALSE(listing.cancelled);
    // Month folders come first in the path list, then the folder itself, each in name order.
    EXPECT_EQ(listing.paths, (std::vector<fs::path>{dir / "2014-03" / "0305.ECG", dir / "2014-03" / "0305b.ECG",
                                                    dir / "next.ECG", dir / "old.ECG"}));
    EXPECT_EQ(flatten(listing), (std::vector<std::string>{
                                    "ECG",
                                    "  2013",
                                    "    12",
                                    "      31",
                                    "        23:59:59 - old.ECG #4 0",
                                    "  2014",
                                    "    03",
                                    "      05",
                                    "        09:05:07 - 0305b.ECG #2 0",
                                    "        14:00:00 - 0305.ECG #1 3",
                                    "    11",
                                    "      01",
                                    "        00:00:01 - next.ECG #3 0",
                                }));
}

// Only good.ECG qualifies. Each other entry is left out: a lowercase extension, rate 250, no
// samples, three bytes, a folder with the extension, the non-month folder 2020-1, a month folder
// one level too deep, and a file named like a month. A folder that does not exist lists nothing,
// leaving only the root node.
TEST(RecordsListing, LeavesOutWhatIsNoRecording)
{
    TempDir dir;
    writeRecording(dir / "good.ECG", startingAt(2020, 1, 2, 3, 4, 5));
    writeRecording(dir / "lower.ecg", startingAt(2020, 1, 2, 3, 4, 5));
    writeRecording(dir / "rate250.ECG", startingAt(2020, 1, 2, 3, 4, 5, 250));
    writeRecording(dir / "noSamples.ECG", startingAt(2020, 1, 2, 3, 4, 5), 0);
    writeFileBytes(dir / "short.ECG", {200, 0, 2});
    fs::create_directories(dir / "folder.ECG");
    writeRecording(dir / "2020-1" / "notAMonthFolder.ECG", startingAt(2020, 1, 2, 3, 4, 5));
    writeRecording(dir / "deeper" / "2020-01" / "tooDeep.ECG", startingAt(2020, 1, 2, 3, 4, 5));
    writeFileBytes(dir / "2020-02", test::recordBytes(startingAt(2020, 2, 1, 0, 0, 0), 10));  // a file

    EXPECT_EQ(listRecords(dir.path()).paths, std::vector<fs::path>{dir / "good.ECG"});
    const RecordsListing missing = listRecords(dir / "missing");
    EXPECT_TRUE(missing.paths.empty());
    EXPECT_EQ(flatten(missing), std::vector<std::string>{"ECG"});
}

// The times are out of range, so the repair takes the file's write time as the end. Two seconds of
// samples therefore start at 10:20:28. UTC keeps the written time and the listed wall clock equal.
TEST(RecordsListing, RepairsARawHeaderBeforeReadingItsDate)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    const auto file = dir / "raw.ECG";
    EcgHeader raw = test::rawHeader(200);
    raw.startTime = raw.endTime = -1;  // out of range: the repair takes the file's time
    writeRecording(file, raw, 400);  // two seconds
    test::setLastWriteTime(file, 2014, 3, 5, 10, 20, 30);

    const RecordsListing listing = listRecords(dir.path());
    EXPECT_EQ(flatten(listing), (std::vector<std::string>{"ECG", "  2014", "    03", "      05",
                                                          "        10:20:28 - raw.ECG #1 0"}));
    // Listing wrote the repaired header back to the file.
    EXPECT_EQ(readHeader(file)->headerState, kHeaderNormalised);
}

// The read-only recording is still listed, yet its header on disk stays raw (state 0).
TEST(RecordsListing, AReadOnlyRawRecordingIsListedButNotWritten)
{
    TempDir dir;
    const auto file = dir / "raw.ECG";
    EcgHeader raw = startingAt(2019, 7, 8, 9, 10, 11);
    raw.headerState = 0;
    writeRecording(file, raw);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(listRecords(dir.path()).paths, std::vector<fs::path>{file});
    EXPECT_EQ(readHeader(file)->headerState, 0);
}

TEST(RecordsListing, LinksAreNeverFollowedNorWrittenThrough)
{
    // A linked month folder and a linked recording point at raw recordings elsewhere on the
    // machine: listing must neither show them nor repair them.
    TempDir dir;
    // The victim is compared with the bytes of single.ECG; both were written from the same header
    // and sample count.
    const fs::path listed = dir / "listed", elsewhere = dir / "elsewhere";
    EcgHeader raw = startingAt(2019, 7, 8, 9, 10, 11);
    raw.headerState = 0;
    writeRecording(elsewhere / "2019-07/victim.ECG", raw);
    writeRecording(elsewhere / "single.ECG", raw);
    const std::vector<std::uint8_t> before = test::readFileBytes(elsewhere / "single.ECG");
    fs::create_directories(listed);
    fs::create_directory_symlink(elsewhere / "2019-07", listed / "2019-07");
    fs::create_symlink(elsewhere / "single.ECG", listed / "linked.ECG");

    // Neither the linked month folder nor the linked recording is listed, and neither target
    // changes.
    EXPECT_TRUE(listRecords(listed).paths.empty());
    EXPECT_EQ(test::readFileBytes(elsewhere / "2019-07/victim.ECG"), before);
    EXPECT_EQ(test::readFileBytes(elsewhere / "single.ECG"), before);
}

TEST(RecordsListing, ARecorderCardIsListedRepairedButNeverWritten)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    // An SN file at the listed root marks the folder as a recorder card.
    writeFileBytes(dir / "SN", std::vector<std::uint8_t>(40, '0'));
    EcgHeader raw = test::rawHeader(200);
    raw.startTime = raw.endTime = -1;
    const std::vector<fs::path> files = {dir / "2014-03/a.ECG", dir / "b.ECG"};
    std::vector<std::vector<std::uint8_t>> before;
    for (const fs::path& file : files) {
        writeRecording(file, raw, 400);
        test::setLastWriteTime(file, 2014, 3, 5, 10, 20, 30);
        before.push_back(test::readFileBytes(file));
    }
    // Both raw recordings are listed with repaired times (10:20:28), but their bytes on disk stay
    // as written.
    EXPECT_EQ(flatten(listRecords(dir.path())),
              (std::vector<std::string>{"ECG", "  2014", "    03", "      05", "        10:20:28 - a.ECG #1 0",
                                        "        10:20:28 - b.ECG #2 0"}));
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(test::readFileBytes(files[i]), before[i]) << files[i];
}

TEST(RecordsListing, ARecordingDeepOnACardIsNotWrittenEither)
{
    // The card is a volume of its own with its identity at the root; the recording lies three
    // folders down, where neither its folder nor the one above holds the identity.
    TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card);
    // The test needs the right to mount and quietly passes when it lacks it.
    if (!test::mountsHereOrInANamespace())
        return;
    ASSERT_EQ(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    // Detaches the tmpfs in its destructor, so the mount is removed even when a later assertion
    // fails.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{card};
    writeFileBytes(card / "SN", std::vector<std::uint8_t>(40, '0'));
    EcgHeader raw = test::rawHeader(200);
    raw.startTime = raw.endTime = -1;
    const fs::path deep = card / "copies/2014/03/a.ECG";
    writeRecording(deep, raw, 400);
    const std::vector<std::uint8_t> before = test::readFileBytes(deep);

    // Listing starts at copies/2014/03, two levels below the folder under the card root that holds
    // SN. The identity is still found, so nothing is written.
    EXPECT_EQ(listRecords(deep.parent_path()).paths.size(), 1u);
    EXPECT_EQ(test::readFileBytes(deep), before);

    // Without the identity the same volume is an ordinary one, and the header is repaired.
    fs::remove(card / "SN");
    EXPECT_EQ(listRecords(deep.parent_path()).paths.size(), 1u);
    EXPECT_NE(test::readFileBytes(deep), before);
}

TEST(RecordsListing, StopsWhenCancelled)
{
    TempDir dir;
    writeRecording(dir / "a.ECG", startingAt(2020, 1, 2, 3, 4, 5));
    // The flag is already set, so the listing stops before taking any file and reports the
    // cancellation.
    const std::atomic<bool> cancel{true};
    const RecordsListing listing = listRecords(dir.path(), &cancel);
    EXPECT_TRUE(listing.cancelled);
    EXPECT_TRUE(listing.paths.empty());
}

TEST(RecordsListing, ItemTextsAndColours)
{
    struct TextCase {
        int year, month;
        std::int32_t time;
        RecordItemTexts texts;
    };
    // The year byte is added to 2000 (255 gives 2255). The packed time is split from DDHHMMSS:
    // 5102030 gives day 05 and 10:20:30. A month or day of 0 shows as "00".
    for (const TextCase& c : {TextCase{14, 3, 5102030, {"2014", "03", "05", "10:20:30 - f.ECG"}},
                              TextCase{0, 12, 31235959, {"2000", "12", "31", "23:59:59 - f.ECG"}},
                              TextCase{255, 0, 0, {"2255", "00", "00", "00:00:00 - f.ECG"}}}) {
        const RecordItemTexts t = recordItemTexts(c.year, c.month, c.time, "f.ECG");
        EXPECT_EQ(t.year, c.texts.year);
        EXPECT_EQ(t.month, c.texts.month);
        EXPECT_EQ(t.day, c.texts.day);
        EXPECT_EQ(t.label, c.texts.label);
    }
    struct ColourCase {
        int level;
        ItemColours colours;
    };
    // Levels 1 to 4 each have their own pair of colours. Level 0, level 5 and -1 all get black
    // with white.
    for (const ColourCase& c : {ColourCase{0, {0x000000, 0xFFFFFF}}, ColourCase{1, {0xFFFFFF, 0x000000}},
                                ColourCase{2, {0xFF00FF, 0x00FF00}}, ColourCase{3, {0x0000FF, 0xFFFF00}},
                                ColourCase{4, {0x00FFFF, 0xFF0000}}, ColourCase{5, {0x000000, 0xFFFFFF}},
                                ColourCase{-1, {0x000000, 0xFFFFFF}}})
        EXPECT_EQ(rhythmLevelColours(c.level), c.colours) << "level " << c.level;
}

// The remark is stored in code page 936 and decoded for the tip. An endTime of 0 or a missing file
// gives no tip.
TEST(RecordsListing, RemarkTipNeedsAnEndTime)
{
    TempDir dir;
    EcgHeader h = startingAt(2020, 1, 2, 3, 4, 5);
    const std::string remark = encodeCodePage("胸闷 after stairs", kCodePage936);
    std::copy(remark.begin(), remark.end(), h.remark.begin());
    writeRecording(dir / "with.ECG", h);
    h.endTime = 0;
    writeRecording(dir / "noEnd.ECG", h);
    EXPECT_EQ(recordRemarkTip(dir / "with.ECG"), "胸闷 after stairs");
    EXPECT_EQ(recordRemarkTip(dir / "noEnd.ECG"), "");
    EXPECT_EQ(recordRemarkTip(dir / "missing.ECG"), "");
}

TEST(ExplorerFolders, MountedVolumesStandInForDrives)
{
    // The \040 escape becomes a space, and the repeated /mnt/usb is kept only once. The root,
    // proc, the tmpfs on /media, /mediaX, /boot/efi, /srv/data and the broken line are all left
    // out, while a mount under the given home is kept.
    const std::string table =
        "/dev/sda1 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdb1 /media/ann/CARD\\040ONE vfat rw 0 0\n"
        "/dev/sdc1 /run/media/bob/REC vfat rw 0 0\n"
        "/dev/sdd1 /mnt/usb exfat rw 0 0\n"
        "/dev/sdd1 /mnt/usb exfat rw 0 0\n"
        "tmpfs /media tmpfs rw 0 0\n"
        "/dev/sde1 /mediaX/no ext4 rw 0 0\n"
        "/dev/sdf1 /home/ann/stick vfat rw 0 0\n"
        "/dev/sdg1 /boot/efi vfat rw 0 0\n"
        "/dev/sdh1 /srv/data ext4 rw 0 0\n"
        "broken-line\n";
    // The user's volumes only: the system's own mounts are reached through "/".
    EXPECT_EQ(mountedVolumes(table, "/home/ann"),
              (std::vector<fs::path>{"/media/ann/CARD ONE", "/run/media/bob/REC", "/mnt/usb", "/home/ann/stick"}));
}

TEST(ExplorerFolders, SubfoldersSortedWithoutFilesHiddenOnesOrLinks)
{
    // Names sort without regard to case (Alpha before beta). The hidden folder, the file and the
    // link Delta are left out.
    TempDir dir;
    for (const char* name : {"beta", "Alpha", ".hidden", "gamma"})
        fs::create_directories(dir / name);
    writeFileBytes(dir / "file.ECG", {1});
    fs::create_directory_symlink(dir / "gamma", dir / "Delta");
    EXPECT_EQ(listSubfolders(dir.path()),
              (std::vector<fs::path>{dir / "Alpha", dir / "beta", dir / "gamma"}));
    EXPECT_TRUE(listSubfolders(dir / "missing").empty());
}

}  // namespace
}  // namespace mirvale
