// The three in-place writers of a record file: header normalisation, worst rhythm level and
// remark, and the patient ID at 107-113 that both the normalisation and the remark must keep.

#include "record/codepage.h"
#include "record/record_file.h"
#include "record_fixture.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace mirvale {
namespace {

using test::readFileBytes;
using test::recordBytes;
using test::TempDir;
using test::writeFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Writes value little-endian at offset through writeLe32; there is no bounds check here, so offset
// + 4 must not exceed bytes.size().
void putLe32(Bytes& bytes, std::size_t offset, std::int32_t value)
{
    writeLe32(bytes.data() + offset, value);
}

// Sets the half-open range [from, to) to value, so fill(b, 58, 107, 0) zeroes bytes 58 to 106 and
// leaves byte 107.
void fill(Bytes& bytes, std::size_t from, std::size_t to, std::uint8_t value)
{
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to), value);
}

// A raw recorder file of 600 000 sample bytes at 200 sps (750 s) with every spare header byte
// set, so that any byte the normalisation should not touch shows up when it changes.
EcgHeader busyRawHeader(std::int32_t startTime, std::int32_t endTime, const char* patientId)
{
    EcgHeader h = test::rawHeader(200);
    // State 1 is the raw state that normalisation acts on; RawRecorderFiles expects the word at
    // offset 4 to read 2 afterwards, while states 2, 3 and 255 are left alone in the next test.
    h.headerState = 1;
    h.reserved5 = {0x55, 0x66, 0x77};
    h.reserved17 = {0x17, 0x18, 0x19};
    // Nonsense years and months so the test sees bytes 20 to 23 replaced with the values from the
    // file's last write time.
    h.startYear = 99;
    h.startMonth = 99;
    h.endYear = 98;
    h.endMonth = 98;
    h.startTime = startTime;
    h.endTime = endTime;
    // Byte 57 sits just below the zeroed range that starts at 58, so the expected bytes keep this
    // level unchanged.
    h.worstRhythmLevel = 3;
    h.remark.fill('r');
    test::setPatientId(h, patientId);
    h.reserved114.fill(0xEE);
    return h;
}

// tz is a POSIX TZ string, mtime is year, month, day, hour, minute and second of the file's last
// write time, and yearMonth is the expected bytes 20 to 23: start year, start month, end year, end
// month. The time fields read as DDHHMMSS: with mtime 10:20:30 on the 6th, end is 6102030 and
// start, 750 s earlier, is 6100800.
struct NormaliseCase {
    const char* name;
    const char* tz;
    int mtime[6];
    std::int32_t storedStart, storedEnd;
    const char* patientId;
    std::uint8_t yearMonth[4];
    std::int32_t start, end;  // expected fields after the normalisation
};

TEST(NormaliseHeader, RawRecorderFiles)
{
    // The range edges are pinned here: stored 1000001 and 31235958 stay, 0 and 31235959 are
    // replaced. In the month-before case the end is 1 June 00:05:00 (1000500), so the start falls
    // on 31 May 23:52:30 (31235230) and the months differ (5, then 6).
    const NormaliseCase cases[] = {
        {"times out of range are replaced", "UTC", {2013, 5, 6, 10, 20, 30}, 0, 0, "",
         {13, 5, 13, 5}, 6100800, 6102030},
        {"an end time just out of range", "UTC", {2013, 5, 6, 10, 20, 30}, 1000001, 31235959, "",
         {13, 5, 13, 5}, 6100800, 6102030},
        {"times in range stay", "UTC", {2013, 5, 6, 10, 20, 30}, 1000001, 31235958, "",
         {13, 5, 13, 5}, 1000001, 31235958},
        {"a patient ID is kept", "UTC", {2013, 5, 6, 10, 20, 30}, 0, 0, "K7Q20AZ",
         {13, 5, 13, 5}, 6100800, 6102030},
        {"start in the month before", "UTC", {2013, 6, 1, 0, 5, 0}, 0, 0, "",
         {13, 5, 13, 6}, 31235230, 1000500},
        // 03:05 summer time is 01:05 UTC; 750 s earlier is 00:52:30 UTC, 01:52:30 winter time.
        {"start before the change to summer time", "CET-1CEST,M3.5.0,M10.5.0/3",
         {2013, 3, 31, 3, 5, 0}, 0, 0, "", {13, 3, 13, 3}, 31015230, 31030500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedTimeZone zone(c.tz);
        TempDir dir;
        const auto file = dir / "raw.ECG";
        // 150000 samples of 4 bytes each at 200 sps give the 750 s duration. The marks and trailer
        // are included so the comparison proves that the bytes after the header survive too.
        const Bytes before = recordBytes(busyRawHeader(c.storedStart, c.storedEnd, c.patientId),
                                         150000, {{1, 2}, {3, 4}}, true);
        writeFileBytes(file, before);
        // The last write time is set after writing the bytes because the normalisation takes the
        // end time from it, and writing would reset it.
        test::setLastWriteTime(file, c.mtime[0], c.mtime[1], c.mtime[2], c.mtime[3], c.mtime[4], c.mtime[5]);

        EXPECT_TRUE(normaliseHeader(file));

        Bytes expected = before;
        putLe32(expected, 4, 2);
        std::copy(std::begin(c.yearMonth), std::end(c.yearMonth), expected.begin() + 20);
        putLe32(expected, 24, c.start);
        putLe32(expected, 28, c.end);
        // Without an ID, bytes 58 to 127 are all zeroed. With an ID, the seven bytes 107 to 113
        // are kept, and only 58 to 106 and 114 to 127 are zeroed.
        const bool keepsId = *c.patientId != '\0';
        fill(expected, 58, keepsId ? 107 : 128, 0);
        if (keepsId)
            fill(expected, 114, 128, 0);
        EXPECT_EQ(readFileBytes(file), expected);
    }
}

TEST(NormaliseHeader, ANormalisedHeaderIsLeftAlone)
{
    test::ScopedTimeZone utc("UTC");
    // 255 is included beside 2 and 3 so a state outside the small values is also shown to be left
    // as is.
    for (std::uint8_t state : {2, 3, 255}) {
        TempDir dir;
        EcgHeader h = busyRawHeader(0, 0, "");
        h.headerState = state;
        const Bytes before = recordBytes(h, 100);
        writeFileBytes(dir / "n.ECG", before);
        test::setLastWriteTime(dir / "n.ECG", 2013, 5, 6, 10, 20, 30);

        EXPECT_FALSE(normaliseHeader(dir / "n.ECG")) << int(state);
        EXPECT_EQ(readFileBytes(dir / "n.ECG"), before);
        // 1367835630 is 2013-05-06 10:20:30 UTC, the time set above, so the refused call did not
        // touch the file's timestamp either.
        EXPECT_EQ(test::lastWriteSeconds(dir / "n.ECG"), 1367835630);
    }
}

struct RemarkCase {
    const char* name;
    std::string text;
    bool patientId;
    // The test encodes stored to code page 936 before comparing bytes, so the limits below are GBK
    // byte counts, where each Chinese character takes two bytes.
    std::string stored;  // UTF-8 of what the field then holds
};

TEST(WriteRemark, CutOnAWholeCharacterAndKeepsThePatientId)
{
    const std::string chinese = test::thirtyChineseCharacters();
    // Without an ID the 50 remark bytes hold at most 49 text bytes and a NUL: 24 characters are 48
    // bytes, or 1 + 48 = 49 with the "A". With an ID, byte 107 belongs to it, so 48 text bytes
    // fit: "A" plus 24 characters would be 49, so only 23 are kept. The letter cases show the same
    // limits: 49 and 48.
    const RemarkCase cases[] = {
        {"30 characters, no ID", chinese, false, test::firstChineseCharacters(chinese, 24)},
        {"30 characters, ID", chinese, true, test::firstChineseCharacters(chinese, 24)},
        {"ASCII then 30 characters, no ID", "A" + chinese, false, "A" + test::firstChineseCharacters(chinese, 24)},
        {"ASCII then 30 characters, ID", "A" + chinese, true, "A" + test::firstChineseCharacters(chinese, 23)},
        {"60 letters, no ID", std::string(60, 'q'), false, std::string(49, 'q')},
        {"60 letters, ID", std::string(60, 'q'), true, std::string(48, 'q')},
        {"white space trimmed", " \t note 1 \r\n", true, "note 1"},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EcgHeader h = test::normalisedHeader();
        h.remark.fill('r');
        test::setPatientId(h, c.patientId ? "P000123" : "");
        const Bytes before = recordBytes(h, 100);
        writeFileBytes(dir / "r.ECG", before);

        EXPECT_TRUE(writeRemark(dir / "r.ECG", c.text));

        const std::string gbk = encodeCodePage(c.stored, kCodePage936);
        Bytes expected = before;
        // Zeroing up to 108 without an ID, or to 107 with one, shows that the writer clears the
        // whole remark but never the ID's first byte.
        fill(expected, 58, c.patientId ? 107 : 108, 0);
        std::copy(gbk.begin(), gbk.end(), expected.begin() + 58);
        const Bytes after = readFileBytes(dir / "r.ECG");
        EXPECT_EQ(after, expected);

        // Reading the header back checks that remarkText decodes the GBK bytes to the same UTF-8
        // and that the ID is still intact.
        const EcgHeader read = *readHeader(dir / "r.ECG");
        EXPECT_EQ(remarkText(read), c.stored);
        EXPECT_EQ(patientIdText(read), c.patientId ? "P000123" : "");
    }
}

TEST(WriteWorstRhythmLevel, WritesOnlyByte57)
{
    TempDir dir;
    // A trailer holding one mark is included so the whole-file comparison shows that the write
    // stays on byte 57.
    const Bytes before = recordBytes(test::normalisedHeader(), 20, {{5}, {101010}}, true);
    writeFileBytes(dir / "w.ECG", before);

    EXPECT_TRUE(writeWorstRhythmLevel(dir / "w.ECG", 4));

    Bytes expected = before;
    expected[57] = 4;
    EXPECT_EQ(readFileBytes(dir / "w.ECG"), expected);
}

// Files that are not record files, or may not be written, come through every reader and writer
// unchanged and without a crash.
TEST(RecordFileBadInput, NothingIsReadOutsideAndNothingChanges)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    struct Case { const char* name; Bytes bytes; };
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {200, 0, 0}},
        {"header only", recordBytes(test::rawHeader(), 0)},
        {"two bytes after the header", [] { auto b = recordBytes(test::rawHeader(), 1); b.resize(130); return b; }()},
        {"wrong rate", recordBytes(test::rawHeader(250), 100)},
        {"count 255 on a short file", test::recordBytesWithCount(test::rawHeader(), 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "bad.ECG";
        writeFileBytes(file, c.bytes);
        const auto length = static_cast<std::int64_t>(c.bytes.size());

        EXPECT_TRUE(readMarks(file, length).markSample.empty());
        const bool isRecord = isRecordFile(file);
        // The && short-circuits, so readHeader is dereferenced only for files longer than 128
        // bytes. In this table that means the two-byte and wrong-rate files, where a header is
        // present.
        EXPECT_EQ(isRecord, length > 128 && readHeader(file)->sampleRate == 200);
        if (isRecord) {
            EXPECT_EQ(sampleCount(length, 0), 0);
            continue;  // a record file with no samples may still be normalised
        }
        EXPECT_FALSE(normaliseHeader(file));
        EXPECT_FALSE(writeWorstRhythmLevel(file, 2));
        EXPECT_FALSE(writeRemark(file, "x"));
        EXPECT_EQ(readFileBytes(file), c.bytes);
    }
}

TEST(RecordFileBadInput, FoldersPipesAndMissingFiles)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.ECG");
    // A named pipe; ASSERT stops the test if it cannot be made, because the checks below would
    // then test a missing file twice.
    ASSERT_EQ(::mkfifo((dir / "pipe.ECG").c_str(), 0644), 0);
    for (const char* name : {"folder.ECG", "pipe.ECG", "missing.ECG"}) {
        SCOPED_TRACE(name);
        const auto file = dir / name;
        EXPECT_FALSE(recordFileLength(file));
        EXPECT_FALSE(readHeader(file));
        EXPECT_FALSE(isRecordFile(file));
        // 133 is a caller-supplied length: 128 header bytes plus an empty 5-byte trailer, which no
        // such path actually holds.
        EXPECT_TRUE(readMarks(file, 133).markSample.empty());
        EXPECT_FALSE(normaliseHeader(file));
        EXPECT_FALSE(writeWorstRhythmLevel(file, 1));
        EXPECT_FALSE(writeRemark(file, "x"));
    }
}

TEST(RecordFileBadInput, TwoGibibytesOrMoreIsNotARecord)
{
    TempDir dir;
    const auto file = dir / "huge.ECG";
    const Bytes header = [] { auto h = test::rawHeader().serialize(); return Bytes(h.begin(), h.end()); }();
    // Both lengths are at or above 2^31. One leaves a remainder of 0 after the header and the
    // other a remainder of 1, so both the trailerless and the trailered layouts are covered. A
    // sparse file keeps this cheap.
    for (std::int64_t length : {std::int64_t{1} << 31, (std::int64_t{1} << 31) + 5}) {
        test::writeSparseFile(file, test::rawHeader(), length);
        EXPECT_EQ(recordFileLength(file), length);
        EXPECT_TRUE(readHeader(file));
        EXPECT_FALSE(isRecordFile(file));
        EXPECT_FALSE(normaliseHeader(file));
        EXPECT_FALSE(writeRemark(file, "x"));
        Bytes head(128);
        std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(head.data()), 128);
        // The first 128 bytes are compared to the serialised raw header, which proves that neither
        // refused writer changed it.
        EXPECT_EQ(head, header);
    }
}

TEST(RecordFileBadInput, ReadOnlyFilesAreNotWritten)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    const auto file = dir / "ro.ECG";
    const Bytes before = recordBytes(busyRawHeader(0, 0, ""), 100);
    writeFileBytes(file, before);
    // Only read bits remain, so opening for writing fails for a non-root user while reading still
    // works.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);

    EXPECT_TRUE(isRecordFile(file));  // still readable
    EXPECT_FALSE(normaliseHeader(file));
    EXPECT_FALSE(writeWorstRhythmLevel(file, 4));
    EXPECT_FALSE(writeRemark(file, "x"));
    EXPECT_EQ(readFileBytes(file), before);
}

TEST(RecordFileBadInput, WritersNeverFollowALink)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    const auto victim = dir / "victim.ECG", link = dir / "link.ECG";
    const Bytes before = recordBytes(busyRawHeader(0, 0, ""), 100);
    writeFileBytes(victim, before);
    // The writers refuse the link itself. The check on victim's bytes shows that nothing reached
    // the target through it.
    std::filesystem::create_symlink(victim, link);

    EXPECT_TRUE(isRecordFile(link));  // reading through it is fine
    EXPECT_FALSE(normaliseHeader(link));
    EXPECT_FALSE(writeWorstRhythmLevel(link, 4));
    EXPECT_FALSE(writeRemark(link, "x"));
    EXPECT_EQ(readFileBytes(victim), before);
}

TEST(RepairedRecordHeader, IsWhatTheRepairWritesWithoutWritingIt)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    const auto shown = dir / "shown.ECG", repaired = dir / "repaired.ECG";
    const Bytes raw = recordBytes(busyRawHeader(0, 0, "A1B2C3D"), 400);
    // Both copies get identical bytes and last write time, so the in-memory repair and the one on
    // disk start from the same input.
    for (const auto& file : {shown, repaired}) {
        writeFileBytes(file, raw);
        test::setLastWriteTime(file, 2014, 3, 5, 10, 20, 30);
    }
    ASSERT_TRUE(normaliseHeader(repaired));
    // repairedRecordHeader must produce the header normaliseHeader writes, without changing shown,
    // and it returns no value for a missing file.
    const auto inMemory = repairedRecordHeader(shown);
    ASSERT_TRUE(inMemory.has_value());
    EXPECT_EQ(inMemory->serialize(), readHeader(repaired)->serialize());
    EXPECT_EQ(readFileBytes(shown), raw);
    EXPECT_FALSE(repairedRecordHeader(dir / "missing.ECG").has_value());
}

}  // namespace
}  // namespace mirvale
