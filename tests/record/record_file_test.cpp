// The record file read as a format: validity, trailer and marks, derived values, header texts.

#include "record/codepage.h"
#include "record/record_file.h"
#include "record_fixture.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <numeric>

namespace mirvale {
namespace {

using test::recordBytes;
using test::rawHeader;
using test::TempDir;
using test::writeFileBytes;

struct ValidityCase {
    std::int64_t length;
    std::uint16_t rate;
    bool isRecord;
};

// The accepted lengths run from 129 to 2^31 - 1, and only rates 100, 200 and 400 pass here. 2^32 +
// 132 would read as 132 if cut to 32 bits, so it pins that the length is checked at full width.
TEST(RecordFileFormat, ValidityDependsOnLengthAndRate)
{
    const ValidityCase cases[] = {
        {128, 200, false},
        {129, 200, true},
        {132, 100, true},
        {(std::int64_t{1} << 31) - 1, 400, true},
        {std::int64_t{1} << 31, 200, false},
        {(std::int64_t{1} << 32) + 132, 200, false},
        {1000, 250, false},
        {1000, 0, false},
        {-1, 200, false},
    };
    for (const auto& c : cases) {
        EcgHeader h = rawHeader(c.rate);
        EXPECT_EQ(isRecordFile(c.length, h), c.isRecord) << c.length << " bytes at " << c.rate;
    }
}

TEST(RecordFileFormat, RateIsTheLowHalfOfTheFirstWord)
{
    TempDir dir;
    auto bytes = recordBytes(rawHeader(200), 10);
    // Bytes 2 and 3 are set to junk, yet the rate still reads 200, so only the low 16 bits of the
    // little-endian word at offset 0 are used.
    bytes[2] = 0x34;
    bytes[3] = 0x12;
    writeFileBytes(dir / "a.ECG", bytes);

    const auto header = readHeader(dir / "a.ECG");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sampleRate, 200);
    EXPECT_TRUE(isRecordFile(dir / "a.ECG"));
}

struct TrailerCase {
    std::int64_t length;
    int count;
    std::int64_t trailer;
    std::int64_t data;
};

TEST(RecordFileFormat, TrailerDataBytesAndSampleCount)
{
    // A trailer holds 8n + 5 bytes: with n = 3 that is 29, leaving 400 data bytes and 100 samples.
    // A count whose arrays would not fit after the header falls back to the 5-byte empty trailer.
    // When even that cannot fit, the leftover 1 or 2 bytes count as trailer and the data is 0.
    const TrailerCase cases[] = {
        {128 + 400, 0, 0, 400},             // no trailer: length a multiple of 4
        {128 + 400, 7, 0, 400},             // the count does not matter then
        {128 + 400 + 5, 0, 5, 400},         // empty trailer
        {128 + 400 + 29, 3, 29, 400},       // three marks: 8n + 5 bytes
        {128 + 400 + 133, 16, 133, 400},
        {128 + 8 * 255 + 5, 255, 2045, 0},  // the arrays just fit after the header
        {128 + 400 + 5, 255, 5, 400},       // a count that would reach into the header
        {128 + 400 + 5, -1, 5, 400},
        {130, 0, 2, 0},                     // not even an empty trailer fits
        {129, 0, 1, 0},
        {128, 0, 0, 0},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", n " << c.count);
        EXPECT_EQ(trailerLength(c.length, c.count), c.trailer);
        EXPECT_EQ(dataBytes(c.length, c.count), c.data);
        EXPECT_EQ(sampleCount(c.length, c.count), c.data / 4);
    }
}

TEST(RecordFileFormat, DurationFromDataBytesAndRate)
{
    struct Case { std::int64_t dataBytes; int rate; std::int64_t ms; };
    // The milliseconds come from the data bytes without rounding to whole samples first. 6 bytes
    // at 400 sps are 1.5 samples, which is 3.75 ms and truncates to 3, while rounding to one
    // sample first would give 2.5 and then 2. Rate 0 yields 0 rather than dividing.
    const Case cases[] = {
        {1600000, 400, 1000000},  // 400 000 samples: 00:16:40
        {360000, 100, 900000},
        {600000, 200, 750000},
        {6, 400, 3},              // 3.75 ms truncates
        {0, 200, 0},
        {1000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordDurationMs(c.dataBytes, c.rate), c.ms) << c.dataBytes << " at " << c.rate;
}

// The first list becomes markSample and the second markClock, in the order the EcgMarks fields are
// built.
EcgMarks marksOf(std::vector<std::int32_t> samples, std::vector<std::int32_t> clocks)
{
    return {std::move(samples), std::move(clocks)};
}

TEST(RecordFileMarks, ThreeMarksSitTwentyNineBytesBeforeTheEnd)
{
    TempDir dir;
    const EcgMarks marks = marksOf({300, 10, 200}, {101010, 90000, 95959});
    // 100 samples make 400 data bytes, and three marks add 8 * 3 + 5 = 29 trailer bytes.
    const auto bytes = recordBytes(rawHeader(), 100, marks, true);
    ASSERT_EQ(bytes.size(), 128u + 400u + 29u);
    writeFileBytes(dir / "m.ECG", bytes);

    const EcgMarks read = readMarks(dir / "m.ECG", static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(read.markSample, marks.markSample);  // file order, not sorted
    EXPECT_EQ(read.markClock, marks.markClock);
}

TEST(RecordFileMarks, FullRingIsSortedEachListOnItsOwn)
{
    TempDir dir;
    // The clocks wrap at another place than the samples, so sorting the pairs together (by
    // sample) would leave the clocks out of order.
    const std::vector<std::int32_t> samples = {900, 1000, 1100, 1200, 100, 200, 300, 400,
                                               500, 600, 650, 700, 750, 800, 850, 870};
    const std::vector<std::int32_t> clocks = {120650, 120700, 120750, 120800, 120850, 120870, 120900, 121000,
                                              121100, 121200, 120100, 120200, 120300, 120400, 120500, 120600};
    const auto bytes = recordBytes(rawHeader(), 2000, marksOf(samples, clocks), true);
    writeFileBytes(dir / "ring.ECG", bytes);

    // With 16 marks the lists come back sorted, each on its own, unlike the three-mark case above,
    // which keeps file order.
    const EcgMarks read = readMarks(dir / "ring.ECG", static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(read.markSample, (std::vector<std::int32_t>{100, 200, 300, 400, 500, 600, 650, 700, 750, 800, 850,
                                                          870, 900, 1000, 1100, 1200}));
    EXPECT_EQ(read.markClock, (std::vector<std::int32_t>{120100, 120200, 120300, 120400, 120500, 120600, 120650,
                                                         120700, 120750, 120800, 120850, 120870, 120900, 121000,
                                                         121100, 121200}));
}

TEST(RecordFileMarks, NoMarksWithoutTrailerOrWithAnEmptyOne)
{
    TempDir dir;
    const auto plain = recordBytes(rawHeader(), 50);
    const auto empty = recordBytes(rawHeader(), 50, {}, true);
    writeFileBytes(dir / "plain.ECG", plain);
    writeFileBytes(dir / "empty.ECG", empty);

    EXPECT_TRUE(readMarks(dir / "plain.ECG", static_cast<std::int64_t>(plain.size())).markSample.empty());
    EXPECT_TRUE(readMarks(dir / "empty.ECG", static_cast<std::int64_t>(empty.size())).markSample.empty());
}

TEST(RecordFileMarks, CountsThatReachIntoTheHeaderOrBeyondTheFileGiveNoMarks)
{
    TempDir dir;
    struct Case { std::int64_t samples; std::uint8_t count; };
    // The cases are a count of 255 with 400 data bytes, a single mark after no data, and a count
    // of 16 after 8 data bytes; each count is more than the file can hold.
    const Case cases[] = {{100, 255}, {0, 1}, {2, 16}};
    for (const auto& c : cases) {
        const auto bytes = test::recordBytesWithCount(rawHeader(), c.samples, c.count);
        writeFileBytes(dir / "bad.ECG", bytes);
        const auto length = static_cast<std::int64_t>(bytes.size());
        const EcgMarks read = readMarks(dir / "bad.ECG", length);
        EXPECT_TRUE(read.markSample.empty()) << int(c.count);
        EXPECT_TRUE(read.markClock.empty());
        // With a count of 0, the length still yields the sample count that was written, so only
        // the bad count is rejected, not the data.
        EXPECT_EQ(sampleCount(length, 0), c.samples);
        // A caller that believes in a longer file reads nothing past the real end.
        EXPECT_TRUE(readMarks(dir / "bad.ECG", length + 4 * 1024).markSample.empty());
    }
}

TEST(RecordFileDates, StartAndEndFromTheHeader)
{
    test::ScopedTimeZone utc("UTC");
    EcgHeader h = test::normalisedHeader();
    const LocalDateTime start = recordStart(h);
    const LocalDateTime end = recordEnd(h);
    // The normalised header spans 10:08:00 to 10:20:30 on 2013-05-06 UTC, 750 s apart, and the
    // epoch seconds are carried in the last field.
    EXPECT_EQ(start, (LocalDateTime{2013, 5, 6, 10, 8, 0, 1367834880}));
    EXPECT_EQ(end, (LocalDateTime{2013, 5, 6, 10, 20, 30, 1367835630}));
    EXPECT_EQ(addSeconds(start, 750), end);

    // Out-of-range fields carry over the way the C library normalises them.
    h.startMonth = 12;
    // Day 31 of December at 23:59:60 rolls over to 2014-01-01 00:00:00, which is 1388534400.
    h.startTime = 31235960;  // 31 December, 23:59:60
    EXPECT_EQ(recordStart(h), (LocalDateTime{2014, 1, 1, 0, 0, 0, 1388534400}));
}

TEST(RecordFileDates, LocalTimeFollowsTheDaylightSavingRuleOfTheMoment)
{
    test::ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    EcgHeader h = test::normalisedHeader();
    h.startYear = 13;
    h.startMonth = 7;
    h.startTime = 1120000;  // 1 July, summer time: UTC+2
    // 1120000 is the 1st at 12:00:00. In July that is UTC+2, so 10:00 UTC, which is 1372672800. In
    // January it is UTC+1, so 11:00 UTC, which is 1357038000.
    EXPECT_EQ(recordStart(h).time, 1372672800);
    h.startMonth = 1;
    h.startTime = 1120000;  // 1 January, UTC+1
    EXPECT_EQ(recordStart(h).time, 1357038000);
}

TEST(RecordFileTexts, LeadText)
{
    struct Case { std::uint8_t code; const char* name; const char* letter; const char* text; };
    // In these cases bit 7 adds the suffix and bit 4 gives "e" rather than "t". The low four bits
    // select the name, and 7 and 15 give an empty one.
    const Case cases[] = {
        {0x11, "II", "e", "II-e"},
        {0x83, "V1", "t", "V1-t(multi)"},
        {0x07, "", "t", "-t"},
        {0x00, "I", "t", "I-t"},
        {0x95, "V5", "e", "V5-e(multi)"},
        {0x6F, "", "t", "-t"},  // bits 5 and 6 are not used
    };
    for (const auto& c : cases) {
        EcgHeader h;
        h.leadCode = c.code;
        EXPECT_EQ(leadName(c.code), c.name) << int(c.code);
        EXPECT_EQ(electrodeLetter(c.code), c.letter) << int(c.code);
        EXPECT_EQ(leadText(h, "(multi)"), c.text) << int(c.code);
    }
}

TEST(RecordFileTexts, WorstRhythmLevelAboveFourReadsAsZero)
{
    // Stored values 0 to 4 pass through, and any value from 5 to 255 reads as 0.
    const std::pair<std::uint8_t, int> cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 0}, {9, 0}, {255, 0}};
    for (auto [stored, level] : cases) {
        EcgHeader h;
        h.worstRhythmLevel = stored;
        EXPECT_EQ(storedWorstRhythmLevel(h), level) << int(stored);
    }
}

TEST(RecordFileTexts, RemarkEndsAtNulOrAfterFiftyBytes)
{
    EcgHeader h;
    const std::string word = "beat";
    std::copy(word.begin(), word.end(), h.remark.begin());
    EXPECT_EQ(remarkText(h), "beat");

    std::fill(h.remark.begin(), h.remark.end(), std::uint8_t{'x'});
    test::setPatientId(h, "Y123456");
    // With no NUL in the field, all 50 bytes are taken, so the seventh-from-last... rather, the
    // ID's first byte at offset 107 ends the text as "Y".
    EXPECT_EQ(remarkText(h), std::string(49, 'x') + "Y");  // the 50th byte is the ID's first

    const std::string gbk = encodeCodePage("心电图", kCodePage936);
    std::fill(h.remark.begin(), h.remark.end(), std::uint8_t{0});
    std::copy(gbk.begin(), gbk.end(), h.remark.begin());
    // The remark is decoded from code page 936 into UTF-8.
    EXPECT_EQ(remarkText(h), "心电图");
}

TEST(RecordFileTexts, UserNameInTheAnsiCodePage)
{
    EcgHeader h;
    // The user name uses the ANSI code page, not 936 as the remark does. A field with no NUL
    // yields all 24 bytes.
    const std::string gbk = encodeCodePage("张三", ansiCodePage().c_str());
    std::copy(gbk.begin(), gbk.end(), h.userName.begin());
    EXPECT_EQ(userNameText(h), "张三");

    std::fill(h.userName.begin(), h.userName.end(), std::uint8_t{'n'});  // no NUL: all 24 bytes
    EXPECT_EQ(userNameText(h), std::string(24, 'n'));
}

TEST(RecordFileTexts, PatientIdIsSevenAsciiLettersOrDigits)
{
    const std::pair<const char*, bool> cases[] = {
        {"A1B2C3D", true}, {"0000000", true}, {"zzzzzzz", true},
        {"A1B2C3", false}, {"A1B2C3-", false}, {"", false}, {"A1 2C3D", false},
    };
    for (auto [id, valid] : cases) {
        EcgHeader h;
        test::setPatientId(h, id);
        EXPECT_EQ(hasPatientId(h), valid) << id;
        EXPECT_EQ(patientIdText(h), valid ? id : "") << id;
    }
    EcgHeader gbk;
    // GBK bytes are rejected even though the count is seven, so the ID must be ASCII letters or
    // digits throughout.
    gbk.patientId = {0xD0, 0xC4, 'A', 'B', 'C', 'D', 'E'};
    EXPECT_FALSE(hasPatientId(gbk));
}

}  // namespace
}  // namespace mirvale
