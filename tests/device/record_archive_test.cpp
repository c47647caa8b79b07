// The local archive: where a recording goes by its header, and the in-memory tree that mirrors
// the archive folder while several threads place recordings in it.

#include "device/record_archive.h"
#include "device/recorder_card.h"
#include "common/test_support.h"
#include "../record/record_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A header with a start of 2014-03-05 10:15:30, ID A1B2C3D and user Ann.
EcgHeader placedHeader()
{
    // Starts from the fixture's normalised header and sets only the fields the archive place is
    // taken from. startTime holds day, hour, minute and second as digits: 5101530 is day 05,
    // 10:15:30.
    EcgHeader h = test::normalisedHeader(200);
    h.startYear = 14;
    h.startMonth = 3;
    h.startTime = 5101530;
    h.userNameSet = 1;
    // Cleared first, so every byte after the three letters is zero.
    h.userName = {};
    for (std::size_t i = 0; i < 3; ++i)
        h.userName[i] = static_cast<std::uint8_t>("Ann"[i]);
    test::setPatientId(h, "A1B2C3D");
    return h;
}

RecordInfo parsed(const EcgHeader& header)
{
    // Serialised and parsed back, so the place comes from header bytes the same way it does for a
    // recording on disk.
    const auto bytes = header.serialize();
    RecordInfo info = RecordInfo::fromHeader(bytes);
    info.ParseHeader();
    return info;
}

// The archive path below the root: user folder / month folder / file.
fs::path placeOf(const RecordInfo& info)
{
    // Joins the three naming functions; the placed header gives the user folder A1B2C3D_ plus the
    // name, the month folder 2014_03 and the file 05_10_15_30.ECG.
    return fs::path(userFolderName(info)) / monthFolderName(info.startTime) / recordFileName(info.startTime);
}

TEST(RecordInfo, HeaderFieldsChooseThePlace)
{
    // UTC is fixed so the start time gives the same folder and file names whatever the machine's
    // time zone is.
    const test::ScopedTimeZone tz("UTC");
    struct Case {
        const char* what;
        void (*change)(EcgHeader&);
        const char* expected;
    };
    // The cases show four rules. An ID with a space becomes 0000000. A cleared user-name flag
    // gives anonymity. A bad year, month, day, second or a negative time switches only the time to
    // one fixed fallback and keeps ID and name. Rate 250 drops every header field to the 1970
    // default.
    for (const Case& c : {
             Case{"all fields valid", [](EcgHeader&) {}, "A1B2C3D_Ann/2014_03/05_10_15_30.ECG"},
             Case{"an ID with a space", [](EcgHeader& h) { test::setPatientId(h, "A1B 3CD"); },
                  "0000000_Ann/2014_03/05_10_15_30.ECG"},
             Case{"no user name flag", [](EcgHeader& h) { h.userNameSet = 0; }, "A1B2C3D_anonymity/2014_03/05_10_15_30.ECG"},
             Case{"rate 250: nothing of the header counts", [](EcgHeader& h) { h.sampleRate = 250; },
                  "0000000_anonymity/1970_01/01_00_00_00.ECG"},
             Case{"year 2050: the fallback time", [](EcgHeader& h) { h.startYear = 50; },
                  "A1B2C3D_Ann/2013_06/15_06_30_30.ECG"},
             Case{"month 13", [](EcgHeader& h) { h.startMonth = 13; }, "A1B2C3D_Ann/2013_06/15_06_30_30.ECG"},
             Case{"second 60", [](EcgHeader& h) { h.startTime = 5101560; }, "A1B2C3D_Ann/2013_06/15_06_30_30.ECG"},
             Case{"day 0", [](EcgHeader& h) { h.startTime = 101530; }, "A1B2C3D_Ann/2013_06/15_06_30_30.ECG"},
             Case{"negative time", [](EcgHeader& h) { h.startTime = -5101530; }, "A1B2C3D_Ann/2013_06/15_06_30_30.ECG"},
             Case{"separators in the name stay inside the archive",
                  [](EcgHeader& h) {
                      // Each slash, backslash and newline turns into an underscore while the dots
                      // stay, so "../..\x/\n" becomes ".._.._x__" and the folder cannot leave the
                      // archive.
                      const std::string name = "../..\\x/\n";
                      h.userName = {};
                      std::copy(name.begin(), name.end(), h.userName.begin());
                  },
                  "A1B2C3D_.._.._x__/2014_03/05_10_15_30.ECG"},
         }) {
        EcgHeader h = placedHeader();
        c.change(h);
        EXPECT_EQ(placeOf(parsed(h)), fs::path(c.expected)) << c.what;
    }
}

TEST(RecordInfo, FromAFileTheLastWriteTimeIsTheFallback)
{
    const test::ScopedTimeZone tz("UTC");
    TempDir dir;
    EcgHeader outOfRange = placedHeader();
    // Year 99 is out of range; read from a file, the fallback is the file's last write time,
    // 2015-07-08 09:10:11, and not the fixed time used for header bytes alone.
    outOfRange.startYear = 99;
    test::writeFileBytes(dir / "a.ECG", test::recordBytes(outOfRange, 10));
    test::setLastWriteTime(dir / "a.ECG", 2015, 7, 8, 9, 10, 11);
    // A header-only file, like a missing one below, lands at the all-default place.
    test::writeFileBytes(dir / "short.ECG", test::recordBytes(placedHeader(), 0));  // header only

    struct Case {
        fs::path file;
        const char* expected;
    };
    for (const Case& c : {
             Case{dir / "a.ECG", "A1B2C3D_Ann/2015_07/08_09_10_11.ECG"},
             Case{dir / "short.ECG", "0000000_anonymity/1970_01/01_00_00_00.ECG"},
             Case{dir / "missing.ECG", "0000000_anonymity/1970_01/01_00_00_00.ECG"},
         }) {
        RecordInfo info = RecordInfo::fromFile(c.file);
        info.ParseHeader();
        EXPECT_EQ(placeOf(info), fs::path(c.expected)) << c.file;
    }
}

TEST(RecordArchive, PlacesMakeFoldersOnceAndTheScanSeesThem)
{
    TempDir dir;
    const fs::path root = dir / "Corvana";
    RecordArchive archive(root);
    ASSERT_TRUE(archive.scan());  // makes the root
    EXPECT_TRUE(archive.paths().empty());

    EcgHeader later = placedHeader();
    // 5104730 is 10:47:30 on the same day, so the same month folder gets a second file.
    later.startTime = 5104730;
    const ArchivePlace first = archive.GetArchiveNode(parsed(placedHeader()));
    const ArchivePlace second = archive.GetArchiveNode(parsed(later));
    const ArchivePlace again = archive.GetArchiveNode(parsed(placedHeader()));
    ASSERT_TRUE(first.ok() && second.ok() && again.ok());
    EXPECT_EQ(first.path, root / "A1B2C3D_Ann/2014_03/05_10_15_30.ECG");
    EXPECT_EQ(second.path, root / "A1B2C3D_Ann/2014_03/05_10_47_30.ECG");
    // Placing the same header again returns the existing node instead of adding another.
    EXPECT_EQ(again.path, first.path);
    EXPECT_TRUE(fs::is_directory(root / "A1B2C3D_Ann/2014_03"));
    EXPECT_FALSE(fs::exists(first.path));  // the file is the caller's to write
    const std::vector<fs::path> placed = {root / "A1B2C3D_Ann", root / "A1B2C3D_Ann/2014_03", first.path, second.path};
    // The tree holds one node for each folder and each file, with a folder listed before what it
    // contains.
    EXPECT_EQ(archive.paths(), placed);

    // A fresh scan lists what is on disk, files and folders alike.
    test::writeFileBytes(first.path, {1, 2, 3});
    fs::create_directories(root / "other/deeper");
    // Only the first file was written, so the fresh scan finds the first file but not the second,
    // plus the other folders.
    RecordArchive rescanned(root);
    ASSERT_TRUE(rescanned.scan());
    const std::vector<fs::path> scanned = {root / "A1B2C3D_Ann", root / "A1B2C3D_Ann/2014_03", first.path,
                                           root / "other", root / "other/deeper"};
    EXPECT_EQ(rescanned.paths(), scanned);

    // A month folder removed behind the program's back is made again.
    fs::remove_all(root / "A1B2C3D_Ann/2014_03");
    // A month folder that is still in the tree but gone from disk is made again when a place is
    // asked for under it.
    EXPECT_TRUE(rescanned.GetArchiveNode(parsed(later)).ok());
    EXPECT_TRUE(fs::is_directory(root / "A1B2C3D_Ann/2014_03"));
}

TEST(RecordArchive, AFolderThatCannotBeMadeIsReported)
{
    TempDir dir;
    const fs::path root = dir / "Corvana";
    RecordArchive archive(root);
    ASSERT_TRUE(archive.scan());
    // A plain file blocks the user folder, so making it fails, the place is not ok, and the tree
    // gains no node for it.
    test::writeFileBytes(root / "A1B2C3D_Ann", {0});  // a file where the user folder belongs
    const ArchivePlace place = archive.GetArchiveNode(parsed(placedHeader()));
    EXPECT_FALSE(place.ok());
    EXPECT_FALSE(archive.contains(root / "A1B2C3D_Ann"));

    test::writeFileBytes(dir / "file", {0});
    RecordArchive onAFile(dir / "file");
    // A root that is a file fails the scan and leaves the tree empty.
    EXPECT_FALSE(onAFile.scan());
    EXPECT_TRUE(onAFile.paths().empty());
}

TEST(RecordArchive, PlacementsFromSeveralThreadsGiveOneNodePerPath)
{
    TempDir dir;
    RecordArchive archive(dir / "Corvana");
    ASSERT_TRUE(archive.scan());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&archive] {
            for (int i = 0; i < 60; ++i) {
                EcgHeader h = placedHeader();
                // Odd i gives one ID and even i the other, the month cycles through 1 to 3, and
                // the second through 0 to 19.
                test::setPatientId(h, i % 2 ? "USER001" : "USER002");
                h.startMonth = static_cast<std::uint8_t>(1 + i % 3);
                h.startTime = 5101500 + i % 20;
                archive.GetArchiveNode(parsed(h));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::vector<fs::path> paths = archive.paths();
    const std::set<fs::path> unique(paths.begin(), paths.end());
    EXPECT_EQ(paths.size(), unique.size());
    // i mod 3 and i mod 20 together tell all 60 values of i apart, so there are 60 files; each ID
    // sees all three months, e.g. odd i = 1, 3, 5 give months 2, 1, 3.
    EXPECT_EQ(paths.size(), 2u + 2 * 3 + 60u);  // two users, three months each, 60 distinct files
}

// The rule every way into the archive files by: the same samples and marks once, another
// recording of the same name beside it, nothing replaced.
TEST(RecordArchive, ARecordingIsFiledOnceAndAnotherOfItsNameBesideIt)
{
    TempDir dir;
    RecordArchive archive(dir / "Corvana");
    ASSERT_TRUE(archive.scan());
    const auto [first, second] = test::sameStartRecordings();
    const RecordInfo info = parsed(EcgHeader::parse(std::span(first).first<kHeaderSize>()));
    const fs::path place = dir / "Corvana/A1B2C3D_anonymity/2014_03/05_10_15_30.ECG";
    // Namesakes sit in the same folder with _1, _2 and so on added before .ECG.
    const auto numbered = [&](int n) { return place.parent_path() / ("05_10_15_30_" + std::to_string(n) + ".ECG"); };

    std::vector<std::uint8_t> firstRemarked = first;  // a header changed since (a remark)
    // Only the header changes, so it is still the first recording: it is found as already
    // archived, and nothing new is written.
    firstRemarked[EcgHeader::kOffsetRemark] = 'x';
    std::vector<std::uint8_t> otherMarks = first;      // the samples of the first, a mark elsewhere
    // One bit 13 bytes from the end is flipped, so the marks differ and it counts as a new
    // recording.
    otherMarks[otherMarks.size() - 13] ^= 0x01;
    // Four bytes shorter is also a different recording and gets the next free number, _3.
    const std::vector<std::uint8_t> shorter(first.begin(), first.end() - 4);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ArchiveFiling::Outcome outcome;
        fs::path path;
    };
    const Case cases[] = {
        {"the first at its name", first, ArchiveFiling::Outcome::Filed, place},
        {"another of that name beside it", second, ArchiveFiling::Outcome::Filed, numbered(1)},
        {"the first again, its header changed", firstRemarked, ArchiveFiling::Outcome::AlreadyArchived, place},
        {"the second again", second, ArchiveFiling::Outcome::AlreadyArchived, numbered(1)},
        {"the first's samples with other marks", otherMarks, ArchiveFiling::Outcome::Filed, numbered(2)},
        {"the first cut short", shorter, ArchiveFiling::Outcome::Filed, numbered(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "incoming.ECG";
        test::writeFileBytes(file, c.bytes);
        const ArchiveFiling filing = archive.fileRecording(info, file);
        EXPECT_EQ(filing.outcome, c.outcome);
        EXPECT_EQ(filing.path, c.path);
        EXPECT_TRUE(archive.contains(c.path));
        EXPECT_EQ(test::readFileBytes(file), c.bytes) << "the caller's file stays for the caller";
        fs::remove(file);  // as every caller does: it may be the archived file's other name
    }
    EXPECT_EQ(test::readFileBytes(place), first);
    EXPECT_EQ(test::readFileBytes(numbered(1)), second);
    EXPECT_EQ(test::readFileBytes(numbered(2)), otherMarks);
    // namesakes lists the base name first and then each numbered one in order, including _3, the
    // one cut short.
    EXPECT_EQ(archive.namesakes(info), (std::vector<fs::path>{place, numbered(1), numbered(2), numbered(3)}));
    EXPECT_EQ(archive.findArchived(info, place), place);

    // A link and a folder under the next names are no recordings: never written through, passed.
    test::writeFileBytes(dir / "victim", {1, 2, 3});
    // Next come a link at _4 and a folder at _5; filing must pass both, land at _6, and leave the
    // file the link points to untouched.
    fs::create_symlink(dir / "victim", numbered(4));
    fs::create_directory(numbered(5));
    std::vector<std::uint8_t> third = second;
    // Flipping the first byte after the header changes the samples, so this is a recording not yet
    // in the archive.
    third[kHeaderSize] ^= 0xFF;
    test::writeFileBytes(dir / "third", third);
    const ArchiveFiling filing = archive.fileRecording(info, dir / "third");
    EXPECT_EQ(filing.outcome, ArchiveFiling::Outcome::Filed);
    EXPECT_EQ(filing.path, numbered(6));
    EXPECT_EQ(test::readFileBytes(dir / "victim"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(RecordArchive, WritersFilingAtOnceNeitherLoseNorDoubleARecording)
{
    TempDir dir;
    RecordArchive archive(dir / "Corvana");
    ASSERT_TRUE(archive.scan());
    const auto pair = test::sameStartRecordings();
    const RecordInfo info = parsed(EcgHeader::parse(std::span(pair[0]).first<kHeaderSize>()));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                // Each writer alternates between the two recordings, starting at a different one
                // by its index, so both are filed from several threads at once.
                const auto& bytes = pair[static_cast<std::size_t>((t + round) % 2)];
                const fs::path file = dir / ("writer" + std::to_string(t));
                test::writeFileBytes(file, bytes);
                EXPECT_TRUE(archive.fileRecording(info, file).ok());
                fs::remove(file);
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    const std::vector<fs::path> archived = archive.namesakes(info);
    // 40 filings leave exactly two files: one for each recording, with no copy lost and none filed
    // twice.
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_NE(test::readFileBytes(archived[0]), test::readFileBytes(archived[1]));
    for (const fs::path& file : archived) {
        const auto bytes = test::readFileBytes(file);
        EXPECT_TRUE(bytes == pair[0] || bytes == pair[1]) << file;
    }
}

}  // namespace
}  // namespace mirvale
