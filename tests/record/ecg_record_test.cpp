// The open record: what opening fills in, what it tells the display, reading samples, and the
// worst rhythm level and remark it stores back.

#include "record/codepage.h"
#include "record/current_record.h"
#include "record/ecg_record.h"
#include "record_fixture.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include <array>

#include <thread>

namespace mirvale {
namespace {

using test::readFileBytes;
using test::recordBytes;
using test::TempDir;
using test::writeFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Writes down every notification as one line.
class RecordingObserver : public RecordObserver {
public:
    // Each notification in the order it arrived. The tests compare the whole list, so both which
    // calls were made and their order are checked.
    std::vector<std::string> calls;
    void markButtonsChanged(bool previous, bool next) override
    {
        // The booleans print as 0 or 1, so a change from no marks to marks reads "marks 01".
        calls.push_back("marks " + std::to_string(previous) + std::to_string(next));
    }
    // Only the file name is kept, so the expected line does not depend on the temporary folder.
    void recordFileOpened(const std::filesystem::path& path) override { calls.push_back("opened " + path.filename().string()); }
    void recordRejected() override { calls.push_back("rejected"); }
    void remarkChanged(const std::string& remark) override { calls.push_back("remark " + remark); }
    void userNameChanged(const std::string& name) override { calls.push_back("user " + name); }
    void markCursorReset() override { calls.push_back("mark cursor"); }
    void sampleRateChanged(int rate) override { calls.push_back("rate " + std::to_string(rate)); }
    // The loaded line carries the size of the sample data in bytes, for example "loaded 1600000"
    // for 400000 samples of four bytes.
    void recordLoaded(const EcgRecord& record) override { calls.push_back("loaded " + std::to_string(record.dataBytes)); }
};

// A normalised 400 Hz header with every field that opening reads set, so one test can check them
// all. The reserved word is set only to show that opening clears it.
EcgHeader describedHeader()
{
    EcgHeader h = test::normalisedHeader(400);
    h.reserved2 = 0xBEEF;
    // The cut-offs are kept in hundredths of a hertz: 5 reads as 0.05 and 4000 as 40.0 in the
    // expectations below.
    h.lowCutoff = 5;
    h.highCutoff = 4000;
    // The test expects this code to come out as lead name V1 with electrode letter t.
    h.leadCode = 0x83;
    h.worstRhythmLevel = 2;
    // Remark and user name are stored in fixed-size fields, encoded in code page 936. They must
    // decode back to the same text when the record is opened.
    const std::string remark = encodeCodePage("房颤", kCodePage936);
    std::copy(remark.begin(), remark.end(), h.remark.begin());
    const std::string user = encodeCodePage("张三", kCodePage936);
    std::copy(user.begin(), user.end(), h.userName.begin());
    return h;
}

TEST(OpenRecord, FillsTheRecordFromTheFile)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    const auto file = dir / "full.ECG";
    // 400000 samples of 4 bytes each, and a trailer of two marks. The first list gives their
    // sample positions and the second their clock values.
    writeFileBytes(file, recordBytes(describedHeader(), 400000, {{7, 3}, {101500, 101400}}, true));
    RecordingObserver seen;
    EcgRecord record;
    record.setObserver(&seen);

    ASSERT_TRUE(record.openRecord(file));

    EXPECT_TRUE(record.isOpen);
    EXPECT_EQ(record.path, file);
    // 128 header bytes, 1,600,000 sample bytes and 21 bytes of trailer for the two marks.
    EXPECT_EQ(record.fileLength, 128 + 1600000 + 21);
    EXPECT_EQ(record.header.reserved2, 0);
    EXPECT_EQ(record.header.leadCode, 0x83);
    EXPECT_EQ(record.sampleRate, 400);
    EXPECT_FLOAT_EQ(record.passBandLow, 0.05f);
    EXPECT_FLOAT_EQ(record.passBandHigh, 40.0f);
    EXPECT_EQ(record.dataStart, 128);
    EXPECT_EQ(record.dataBytes, 1600000);
    // 400000 samples at 400 Hz last 1000 seconds, which is 1,000,000 ms.
    EXPECT_EQ(record.durationMs, 1000000);
    // The last field is seconds since the epoch. It matches only because the time zone is fixed to
    // UTC above.
    EXPECT_EQ(record.recordStart, (LocalDateTime{2013, 5, 6, 10, 8, 0, 1367834880}));
    EXPECT_EQ(record.startHour, 10);
    EXPECT_EQ(record.startMinute, 8);
    EXPECT_EQ(record.startSecond, 0);
    EXPECT_EQ(record.markSample, (std::vector<std::int32_t>{7, 3}));
    EXPECT_EQ(record.markClock, (std::vector<std::int32_t>{101500, 101400}));
    EXPECT_EQ(record.worstRhythmLevel, 2);
    EXPECT_EQ(record.remark, "房颤");
    EXPECT_EQ(record.userName, "张三");
    EXPECT_EQ(record.leadName, "V1");
    EXPECT_EQ(record.electrodeLetter, "t");
    // Opening first resets the mark buttons, then announces the file, its texts and the mark
    // cursor. It turns the mark buttons on because the trailer holds marks, and ends with the rate
    // and the loaded size.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"marks 00", "opened full.ECG", "remark 房颤", "user 张三",
                                                     "mark cursor", "marks 01", "rate 400", "loaded 1600000"}));
}

TEST(OpenRecord, NormalisesARawFileFirst)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    const auto file = dir / "raw.ECG";
    EcgHeader h = test::rawHeader(200);
    h.worstRhythmLevel = 9;
    writeFileBytes(file, recordBytes(h, 150000));
    // Opening takes the modification time of a raw file as the end of the recording.
    test::setLastWriteTime(file, 2013, 5, 6, 10, 20, 30);
    EcgRecord record;

    ASSERT_TRUE(record.openRecord(file));

    EXPECT_EQ(record.header.headerState, 2);
    // 150000 samples at 200 Hz last 750 s, so the start is 12 min 30 s before the 10:20:30 end.
    // That gives 10:08:00, as recordStart shows.
    EXPECT_EQ(record.header.startTime, 6100800);
    EXPECT_EQ(record.header.endTime, 6102030);
    EXPECT_EQ(record.recordStart, (LocalDateTime{2013, 5, 6, 10, 8, 0, 1367834880}));
    EXPECT_EQ(record.worstRhythmLevel, 0);  // 9 reads as 0
    EXPECT_TRUE(record.markSample.empty());
}

TEST(OpenRecord, WritesOnlyWhatTheCallerAllows)
{
    // The unattended run must leave its input as it was (header repair aside); a recorder card
    // and the demo must not change at all, even when they could be written.
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    // Each write mode, with whether the repaired header reaches the disk and whether the remark
    // and worst level are stored.
    struct Case {
        RecordWrites writes;
        bool headerRepairedOnDisk;
        bool levelStored;
    };
    for (const Case& c : {Case{RecordWrites::All, true, true}, Case{RecordWrites::HeaderOnly, true, false},
                          Case{RecordWrites::None, false, false}}) {
        const auto file = dir / "raw.ECG";
        writeFileBytes(file, recordBytes(test::rawHeader(200), 1000));
        test::setLastWriteTime(file, 2013, 5, 6, 10, 20, 30);
        const Bytes before = readFileBytes(file);
        // The enum's value serves only to tell the cases apart in failure messages.
        const int index = static_cast<int>(c.writes);
        {
            EcgRecord record;
            ASSERT_TRUE(record.openRecord(file, c.writes)) << index;
            EXPECT_EQ(record.header.headerState, kHeaderNormalised) << index;  // always shown repaired
            EXPECT_EQ(record.header.endTime, 6102030) << index;
            // setRemark reports whether it could store the remark, and that follows the same rule
            // as storing the level.
            EXPECT_EQ(record.setRemark("note"), c.levelStored) << index;
            record.raiseWorstRhythmLevel(3);
        }  // closed by the destructor
        const Bytes after = readFileBytes(file);
        const EcgHeader stored = *readHeader(file);
        EXPECT_EQ(stored.headerState == kHeaderNormalised, c.headerRepairedOnDisk) << index;
        EXPECT_EQ(stored.worstRhythmLevel, c.levelStored ? 3 : 0) << index;
        // In each of the three modes the bytes after the header stay as they were; only the header
        // may change.
        EXPECT_TRUE(std::equal(after.begin() + kHeaderSize, after.end(), before.begin() + kHeaderSize)) << index;
        if (!c.headerRepairedOnDisk) {
            // Without any writes the whole file, header included, must stay byte for byte the
            // same.
            EXPECT_EQ(after, before) << index;
        }
    }
}

TEST(OpenRecord, ALinkedRecordOpensReadOnly)
{
    TempDir dir;
    const auto victim = dir / "victim.ECG", link = dir / "link.ECG";
    writeFileBytes(victim, recordBytes(test::rawHeader(200), 1000));
    const Bytes before = readFileBytes(victim);
    // Opened through a symbolic link, the record must not write into the file the link points to.
    // The raised level is therefore not stored into it on close.
    std::filesystem::create_symlink(victim, link);
    {
        EcgRecord record;
        ASSERT_TRUE(record.openRecord(link));
        EXPECT_TRUE(record.readOnly);
        record.raiseWorstRhythmLevel(4);
    }
    EXPECT_EQ(readFileBytes(victim), before);
}

TEST(OpenRecord, SmallestRecords)
{
    struct Case { const char* name; Bytes bytes; std::int64_t dataBytes; };
    // Each case gives the sample bytes the record should report. One whole sample gives 4, and two
    // stray bytes after the header give 0, because a partial sample is not counted as data.
    const Case cases[] = {
        {"one sample", recordBytes(test::normalisedHeader(), 1), 4},
        {"two bytes after the header", [] { auto b = recordBytes(test::normalisedHeader(), 1); b.resize(130); return b; }(), 0},
        {"count 255 on a file of one sample", test::recordBytesWithCount(test::normalisedHeader(), 1, 255), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFileBytes(dir / "s.ECG", c.bytes);
        EcgRecord record;
        ASSERT_TRUE(record.openRecord(dir / "s.ECG"));
        EXPECT_EQ(record.dataBytes, c.dataBytes);
        // None of these small files yields marks, not even the case built with a count of 255.
        EXPECT_TRUE(record.markSample.empty());

        Bytes buffer(64, 0xCC);
        // Asked for 64 bytes from the start of the data, the record returns no more than its data
        // holds, so the result equals dataBytes.
        EXPECT_EQ(record.readSamples(128, 64, buffer), c.dataBytes);
    }
}

TEST(OpenRecord, RejectsWhatIsNotARecordAndChangesNothing)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.ECG");
    struct Case { const char* name; Bytes bytes; bool opens; };
    const Case cases[] = {
        {"empty", {}, true},
        {"header only", recordBytes(test::rawHeader(), 0), true},
        {"wrong rate", recordBytes(test::rawHeader(300), 50), true},
        {"rate zero", recordBytes(test::rawHeader(0), 50), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(dir / "bad.ECG", c.bytes);
        RecordingObserver seen;
        EcgRecord record;
        record.setObserver(&seen);

        EXPECT_FALSE(record.openRecord(dir / "bad.ECG"));

        EXPECT_FALSE(record.isOpen);
        EXPECT_TRUE(record.path.empty());
        // Each of these files is opened and then rejected. The observer sees the reset, the open
        // and the rejection, and the record's path is empty again afterwards.
        EXPECT_EQ(seen.calls, (std::vector<std::string>{"marks 00", "opened bad.ECG", "rejected"}));
        // Closing after a rejected open must not write anything either, as the byte comparison
        // below checks.
        record.closeRecord();
        EXPECT_EQ(readFileBytes(dir / "bad.ECG"), c.bytes);
    }
    // A folder or a missing file fails before the file is announced, so only the reset of the mark
    // buttons is seen.
    for (const char* name : {"folder.ECG", "missing.ECG"}) {
        RecordingObserver seen;
        EcgRecord record;
        record.setObserver(&seen);
        EXPECT_FALSE(record.openRecord(dir / name));
        EXPECT_EQ(seen.calls, (std::vector<std::string>{"marks 00"})) << name;
    }
}

TEST(OpenRecord, HugeAndUnreadableFilesDoNotOpenAndReadOnlyFilesOpenUntouched)
{
    test::ScopedTimeZone utc("UTC");
    TempDir dir;
    // A sparse file of 2^31 bytes, too large to open. Its header state stays 0 afterwards, which
    // shows nothing was repaired on disk.
    test::writeSparseFile(dir / "huge.ECG", test::rawHeader(), std::int64_t{1} << 31);
    const Bytes raw = recordBytes(test::rawHeader(), 100);
    writeFileBytes(dir / "ro.ECG", raw);
    writeFileBytes(dir / "none.ECG", raw);
    // ro.ECG may only be read by its owner and none.ECG by no one. Both start as the same raw
    // record.
    std::filesystem::permissions(dir / "ro.ECG", std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir / "none.ECG", std::filesystem::perms::none);

    EcgRecord record;
    EXPECT_FALSE(record.openRecord(dir / "huge.ECG"));
    EXPECT_FALSE(record.isOpen);
    EXPECT_EQ(readHeader(dir / "huge.ECG")->headerState, 0);

    if (::geteuid() != 0) {  // root reads a file without any permission bit
        EXPECT_FALSE(record.openRecord(dir / "none.ECG"));
        EXPECT_FALSE(record.isOpen);
    }

    // A read-only file is shown with its header repaired in memory; nothing is written into it.
    ASSERT_TRUE(record.openRecord(dir / "ro.ECG"));
    EXPECT_TRUE(record.readOnly);
    EXPECT_EQ(record.header.headerState, kHeaderNormalised);
    // The raw record holds 100 samples, so all 400 bytes of its data come back.
    std::array<std::uint8_t, 400> samples{};
    EXPECT_EQ(record.readSamples(kDataStart, 400, samples), 400);
    EXPECT_FALSE(record.setRemark("note"));
    record.raiseWorstRhythmLevel(4);
    record.closeRecord();
    // none.ECG gets read permission back only so its bytes can be compared. Neither file may have
    // changed.
    std::filesystem::permissions(dir / "none.ECG", std::filesystem::perms::owner_read);
    for (const char* name : {"ro.ECG", "none.ECG"})
        EXPECT_EQ(readFileBytes(dir / name), raw) << name;
}

TEST(OpenRecord, OpeningAnotherRecordStoresTheWorstLevelOfTheFirst)
{
    TempDir dir;
    writeFileBytes(dir / "a.ECG", recordBytes(test::normalisedHeader(), 100));
    writeFileBytes(dir / "b.ECG", recordBytes(test::normalisedHeader(), 100));
    EcgRecord record;
    ASSERT_TRUE(record.openRecord(dir / "a.ECG"));
    record.raiseWorstRhythmLevel(3);
    record.raiseWorstRhythmLevel(1);  // a lower level does not lower it
    EXPECT_EQ(record.worstRhythmLevel, 3);

    // Opening a second record first stores the first one's worst level into its file. The new
    // record starts again at level 0.
    ASSERT_TRUE(record.openRecord(dir / "b.ECG"));
    EXPECT_EQ(readHeader(dir / "a.ECG")->worstRhythmLevel, 3);
    EXPECT_EQ(record.worstRhythmLevel, 0);

    record.raiseWorstRhythmLevel(4);
    EXPECT_FALSE(record.openRecord(dir / "missing.ECG"));  // the first record is stored even so
    EXPECT_EQ(readHeader(dir / "b.ECG")->worstRhythmLevel, 4);
}

TEST(OpenRecord, ClosingStoresOnlyTheWorstLevel)
{
    TempDir dir;
    // One mark is in the trailer, so the comparison covers the trailer as well as the header.
    const Bytes before = recordBytes(test::normalisedHeader(), 100, {{1}, {2}}, true);
    writeFileBytes(dir / "c.ECG", before);
    {
        EcgRecord record;
        ASSERT_TRUE(record.openRecord(dir / "c.ECG"));
        record.raiseWorstRhythmLevel(2);
    }  // the record closes when it goes away
    Bytes expected = before;
    // Only byte 57 of the header, where the stored level lies, may differ after closing.
    expected[57] = 2;
    EXPECT_EQ(readFileBytes(dir / "c.ECG"), expected);
}

TEST(ReadSamples, StopsAtTheEndOfTheSampleData)
{
    TempDir dir;
    const std::int64_t samples = 1000;
    const Bytes bytes = recordBytes(test::normalisedHeader(), samples, {{10, 20}, {1, 2}}, true);
    writeFileBytes(dir / "r.ECG", bytes);
    EcgRecord record;
    ASSERT_TRUE(record.openRecord(dir / "r.ECG"));
    // The end of the sample data is 128 + 4 × 1000 = 4128. Reads stop there even though the
    // trailer follows.
    const std::int64_t end = 128 + 4 * samples;

    struct Case { const char* name; std::int64_t offset, count; std::size_t buffer; std::int64_t read; };
    // Each case gives the offset, the count asked, the buffer size and the bytes expected. The
    // result is the least of count, buffer and what remains before the end. It is 0 when the
    // offset lies outside the sample data or the count is not positive.
    const Case cases[] = {
        {"first page", 128, 400, 400, 400},
        {"last few samples", end - 12, 400, 400, 12},
        {"exactly the end", end, 400, 400, 0},
        {"past the end", end + 400, 400, 400, 0},
        {"the header is not sample data", 0, 400, 400, 0},
        {"no more than the buffer holds", 128, 400, 100, 100},
        {"zero bytes", 128, 0, 400, 0},
        {"a negative count", 128, -4, 400, 0},
    };
    // A detached reader answers as the record does, also once the record is closed and another
    // one is open in the same object.
    const EcgRecord::SampleBytesReader detached = record.detachedSampleReader();
    ASSERT_TRUE(detached);
    // For each case, the bytes read must equal the file's bytes at that offset, and the rest of
    // the buffer must still hold 0xCC. So nothing is written past the count returned.
    const auto check = [&](const std::function<std::int64_t(std::int64_t, std::int64_t, std::span<std::uint8_t>)>& read) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes buffer(c.buffer, 0xCC);
            EXPECT_EQ(read(c.offset, c.count, buffer), c.read);
            for (std::int64_t i = 0; i < c.read; ++i)
                ASSERT_EQ(buffer[static_cast<std::size_t>(i)], bytes[static_cast<std::size_t>(c.offset + i)]);
            for (std::size_t i = static_cast<std::size_t>(c.read); i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0xCC);
        }
    };
    check([&](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) {
        return record.readSamples(offset, count, buffer);
    });
    check(detached);

    Bytes page(4 * 3 + 2);
    // 14 bytes starting at sample 5 hold three whole samples and two stray bytes, which
    // decodeSamples drops.
    ASSERT_EQ(record.readSamples(128 + 4 * 5, 4 * 3 + 2, page), 14);
    EXPECT_EQ(decodeSamples(page), (std::vector<std::int32_t>{test::sampleValue(5), test::sampleValue(6),
                                                               test::sampleValue(7)}));

    record.closeRecord();
    Bytes buffer(16);
    // Once closed, the record reads nothing and hands out no detached reader.
    EXPECT_EQ(record.readSamples(128, 16, buffer), 0);
    EXPECT_FALSE(record.detachedSampleReader());
    writeFileBytes(dir / "other.ECG", recordBytes(test::normalisedHeader(), 10));
    ASSERT_TRUE(record.openRecord(dir / "other.ECG"));
    // The reader detached before closing still reads the first file, not the one now open.
    check(detached);
}

// A recording of another format is shown from memory: read-only, its samples as a .ECG file's
// data, and nothing stored into the file it came from.
TEST(OpenInMemory, ShowsTheSamplesAndNeverWrites)
{
    TempDir dir;
    const auto file = dir / "rec.edf";
    const Bytes original(300, 0x41);
    writeFileBytes(file, original);
    const auto written = std::filesystem::last_write_time(file);

    EcgRecord record;
    RecordingObserver seen;
    record.setObserver(&seen);
    MemoryRecord memory;
    // Five samples give 20 bytes of data, lasting 25 ms at the 200 Hz display rate. The file's own
    // 360 Hz is kept only as the source rate.
    memory.samples = {1, -2, 0x01020304, 7, 8};
    memory.sampleRate = 200;
    memory.fileSampleRate = 360;
    memory.formatName = "EDF+";
    memory.channelLabel = "MLII";
    memory.start = makeLocalDateTime(2024, 5, 14, 9, 30, 5);
    record.openInMemory(file, memory);
    // The observer is removed after opening, so the list holds only what opening sent.
    record.setObserver(nullptr);

    EXPECT_TRUE(record.isOpen);
    EXPECT_TRUE(record.readOnly);
    EXPECT_EQ(record.path, file);
    EXPECT_EQ(record.sampleRate, 200);
    EXPECT_EQ(record.dataBytes, 20);
    EXPECT_EQ(record.durationMs, 25);
    EXPECT_EQ(record.recordStart, *memory.start);
    EXPECT_EQ(record.startHour * 10000 + record.startMinute * 100 + record.startSecond, 93005);
    EXPECT_EQ(record.leadName, "MLII");
    EXPECT_EQ(record.sourceFormat, "EDF+");
    EXPECT_EQ(record.sourceSampleRate, 360.0);
    EXPECT_TRUE(record.markSample.empty());
    // The memory record has no remark, user name or marks. Remark and user are announced empty,
    // and the mark buttons stay off.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"marks 00", "opened rec.edf", "remark ", "user ", "mark cursor",
                                                    "rate 200", "loaded 20"}));

    Bytes buffer(64, 0xEE);
    // From sample 2 on only three samples remain, so 12 bytes come back although 100 were asked.
    EXPECT_EQ(record.readSamples(record.dataStart + 8, 100, buffer), 12);
    // Samples are laid out little-endian: 0x01020304 comes out as 4, 3, 2, 1.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), (Bytes{4, 3, 2, 1, 7, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_FALSE(record.setRemark("a remark"));
    record.raiseWorstRhythmLevel(4);
    const EcgRecord::SampleBytesReader detached = record.detachedSampleReader();
    record.closeRecord();
    Bytes kept(64, 0xEE);
    // The detached reader keeps the in-memory samples after closing and returns the same bytes.
    EXPECT_EQ(detached(record.dataStart + 8, 100, kept), 12);
    EXPECT_EQ(kept, buffer);
    EXPECT_FALSE(record.isOpen);
    EXPECT_EQ(record.readSamples(kDataStart, 4, buffer), 0);
    EXPECT_EQ(readFileBytes(file), original);
    // Even the modification time must stay, so the source file is not rewritten, not even with the
    // same content.
    EXPECT_EQ(std::filesystem::last_write_time(file), written);

    // A .ECG opened next is read from its file again.
    const auto ecg = dir / "next.ECG";
    writeFileBytes(ecg, recordBytes(test::normalisedHeader(), 3));
    ASSERT_TRUE(record.openRecord(ecg));
    // Opening a .ECG file clears the source format left from the memory record.
    EXPECT_TRUE(record.sourceFormat.empty());
    EXPECT_EQ(record.readSamples(kDataStart, 12, buffer), 12);
    EXPECT_EQ(decodeSamples(std::span(buffer).first(12)),
              (std::vector<std::int32_t>{test::sampleValue(0), test::sampleValue(1), test::sampleValue(2)}));
}

TEST(SetRemark, StoresTheRemarkWhileARecordIsOpen)
{
    TempDir dir;
    EcgHeader h = test::normalisedHeader();
    // A patient ID is set to check that storing the remark leaves the neighbouring field alone.
    test::setPatientId(h, "AB12345");
    const Bytes before = recordBytes(h, 100);
    writeFileBytes(dir / "m.ECG", before);
    RecordingObserver seen;
    EcgRecord record;
    record.setObserver(&seen);
    EXPECT_FALSE(record.setRemark("nothing open"));

    ASSERT_TRUE(record.openRecord(dir / "m.ECG"));
    const std::string chinese = test::thirtyChineseCharacters();
    // Thirty Chinese characters with blanks around them. The blanks are trimmed and only the first
    // 24 characters are kept, as the next lines expect.
    ASSERT_TRUE(record.setRemark("  " + chinese + " "));

    const std::string stored = test::firstChineseCharacters(chinese, 24);
    EXPECT_EQ(record.remark, stored);
    EXPECT_EQ(seen.calls.back(), "remark " + stored);
    // The remark is written at once, not on close: the header on disk already holds it.
    const EcgHeader onDisk = *readHeader(dir / "m.ECG");
    EXPECT_EQ(remarkText(onDisk), stored);
    EXPECT_EQ(patientIdText(onDisk), "AB12345");

    record.closeRecord();
    EcgRecord reopened;
    ASSERT_TRUE(reopened.openRecord(dir / "m.ECG"));
    // A fresh record opening the file reads the stored remark back.
    EXPECT_EQ(reopened.remark, stored);
}

TEST(CurrentRecordPath, SharedBetweenThreads)
{
    // The current record path is one value for the whole process, not one per thread. The worker
    // sees the path set before it started, and its change is seen here after join.
    setCurrentRecordPath("/records/a.ECG");
    std::filesystem::path seenByWorker;
    std::thread worker([&] {
        seenByWorker = currentRecordPath();
        setCurrentRecordPath("/records/b.ECG");
    });
    worker.join();
    EXPECT_EQ(seenByWorker, "/records/a.ECG");
    EXPECT_EQ(currentRecordPath(), "/records/b.ECG");
    // Reset to empty so later tests do not start with a path left from this one.
    setCurrentRecordPath({});
    EXPECT_TRUE(currentRecordPath().empty());
}

}  // namespace
}  // namespace mirvale
