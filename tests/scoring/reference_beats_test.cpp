// The reference beats: MIT-format annotation files written here, beat CSVs, the rate from the
// record header, and the files that are none of these.

#include "scoring/reference_beats.h"
#include "mit_annotations_writer.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::MitAnnotationsWriter;

// Opens the stream in binary mode so headers and CSVs get exactly the given bytes, with no newline
// translation on any platform.
void writeText(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Beats among rhythm, noise and note labels, with numbers, subtypes, signals, texts (odd and
// even) and a time skip far past what a 10-bit step reaches.
MitAnnotationsWriter mixedAnnotations()
{
    using namespace test;
    // Traced steps: 100, 300, 100, 100, 50, 50, then 900 to sample 1600, which still fits in 10
    // bits. The jump to 200000 is 198400, so it takes a SKIP word followed by a word of step 0.
    // "(N" and "note" are even in length, while "PVC" gets one pad byte. NUM, SUB and CHN words
    // move no time.
    MitAnnotationsWriter w;
    w.annotation(kRhythm, 0).aux("(N").annotation(kNormal, 100).num(1).chn(0);
    w.annotation(kPvc, 400).sub(2).aux("PVC").annotation(kNoise, 500).annotation(kUnknownBeat, 600);
    w.annotation(kArtifact, 650).annotation(kNote, 700).aux("note");
    w.annotation(kPaced, 1600);            // a step of 900 fits in a word
    w.annotation(kFusionPaced, 200'000);   // needs a skip
    // Learn (30) counts as a beat, and the rhythm label after it lands on the same sample with a
    // step of 0. Two labels sharing one time must not upset the count.
    w.annotation(kAtrialEscape, 200'001).annotation(kRonT, 200'500).annotation(kLearn, 201'000);
    w.annotation(kRhythm, 201'000).aux("(AFIB");
    return w;
}

TEST(MitAnnotations, OnlyBeatsCountAtTheirTimes)
{
    // finished() appends the two zero bytes of the end mark; without them the parser refuses the
    // file (see the cut tests below).
    const auto bytes = mixedAnnotations().finished();
    const ReferenceOutcome read = parseMitAnnotations(bytes);
    ASSERT_EQ(read.status, ReferenceStatus::Ok) << read.message;
    // The beats are codes 1, 5, 13, 12, 38, 34, 41 and 30, in file order. The SKIP is accounted
    // for in 200000, and the NUM, SUB, CHN and AUX words add no sample.
    EXPECT_EQ(read.beats.samples,
              (std::vector<std::int64_t>{100, 400, 600, 1600, 200'000, 200'001, 200'500, 201'000}));
    EXPECT_EQ(read.beats.otherLabels, 5u);   // two rhythms, noise, artifact, note
    // No time-resolution note is present, so the annotations alone carry no rate.
    EXPECT_FALSE(read.beats.sampleRate);
}

TEST(MitAnnotations, BeatCodesAreThoseOfTheStandard)
{
    std::string codes;
    // Every code from 0 to 49 is asked, so the expected string also shows which codes are not
    // beats.
    for (int code = 0; code <= 49; ++code) {
        if (isBeatCode(code))
            codes += std::to_string(code) + ' ';
    }
    EXPECT_EQ(codes, "1 2 3 4 5 6 7 8 9 10 11 12 13 25 30 34 35 38 41 ");
    for (const char* symbol : {"N", "L", "R", "B", "A", "a", "J", "S", "V", "r", "F", "e", "j", "n", "E", "/", "f",
                               "Q", "?"})
        EXPECT_TRUE(isBeatSymbol(symbol)) << symbol;
    // A two-letter string and the empty string are refused as well as the single non-beat symbols.
    for (const char* symbol : {"+", "~", "|", "\"", "x", "[", "!", "p", "t", "NN", ""})
        EXPECT_FALSE(isBeatSymbol(symbol)) << symbol;
}

TEST(MitAnnotations, ATimeResolutionNoteGivesTheRate)
{
    MitAnnotationsWriter w;
    // The note sits at time 0 before any beat, so it sets 360 Hz. The beat at 720 is then two
    // seconds in.
    w.annotation(test::kNote, 0).aux("## time resolution: 360").annotation(test::kNormal, 720);
    const ReferenceOutcome read = parseMitAnnotations(w.finished());
    ASSERT_EQ(read.status, ReferenceStatus::Ok) << read.message;
    EXPECT_EQ(read.beats.samples, std::vector<std::int64_t>{720});
    EXPECT_EQ(read.beats.sampleRate, 360.0);

    // The same text later is just a note.
    MitAnnotationsWriter later;
    later.annotation(test::kNormal, 10).annotation(test::kNote, 20).aux("## time resolution: 360");
    EXPECT_FALSE(parseMitAnnotations(later.finished()).beats.sampleRate);
}

TEST(MitAnnotations, BadBytesAreNamed)
{
    // Takes the bytes by value and drops the last n, so each writer's bytes stay whole for other
    // cases.
    const auto cut = [](std::vector<std::uint8_t> bytes, std::size_t n) {
        bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end());
        return bytes;
    };
    MitAnnotationsWriter skipAtEnd;
    // The beat word takes bytes 0-1 and the SKIP takes 2-7. Cutting 2 bytes leaves its low half
    // missing, so the error names the SKIP's start, byte 2.
    skipAtEnd.annotation(test::kNormal, 5).skip(100'000);
    MitAnnotationsWriter auxAtEnd;
    // The AUX word is at byte 2, followed by 11 text bytes plus one pad byte. Cutting 4 leaves
    // only 8 of those 12.
    auxAtEnd.annotation(test::kNote, 5).aux("longer text");
    MitAnnotationsWriter unknown;
    // Code 55 is none of the special words 59-63 that the writer emits, and the parser must reject
    // it by its offset.
    unknown.annotation(test::kNormal, 5).word(55, 3);
    MitAnnotationsWriter backwards;
    // The SKIP of -10 from sample 5 would put the next beat at -5.
    backwards.annotation(test::kNormal, 5).skip(-10).word(test::kNormal, 0);
    MitAnnotationsWriter badResolution;
    badResolution.annotation(test::kNote, 0).aux("## time resolution: fast");
    // Messages are matched as substrings, so the parser may wrap them in more context. The last
    // two cases check that text in the bytes and a note whose rate is not a number are refused.
    const struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "it is empty"},
        {"no end mark", mixedAnnotations().unfinished(), "no end mark"},
        {"half a word", {0x05, 0x04, 0x00}, "no end mark after byte 2"},
        {"cut in a skip", cut(skipAtEnd.unfinished(), 2), "cut short in the time skip at byte 2"},
        {"cut in a text", cut(auxAtEnd.unfinished(), 4), "cut short in the text at byte 2"},
        {"unknown code", unknown.finished(), "unknown code 55 at byte 2"},
        {"skip before the start", backwards.finished(), "goes before the start"},
        {"a text file", {'s', 'a', 'm', 'p', 'l', 'e', '\n', '1'}, "not an annotation file"},
        {"resolution not a rate", badResolution.finished(), "'fast' is not a rate"},
    };
    for (const Case& c : cases) {
        const ReferenceOutcome read = parseMitAnnotations(c.bytes);
        // Every case must be Malformed, never Ok, however much of it parsed first.
        EXPECT_EQ(read.status, ReferenceStatus::Malformed) << c.name;
        EXPECT_NE(read.message.find(c.message), std::string::npos) << c.name << ": " << read.message;
    }
}

TEST(MitAnnotations, EveryCutOfAFileIsRefused)
{
    const auto whole = mixedAnnotations().finished();
    // Each proper prefix, from 0 bytes up to one short of the whole file, must fail. Prefixes
    // ending between words lack the end mark, odd lengths split a word, and others end inside a
    // SKIP or a text.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const ReferenceOutcome read = parseMitAnnotations(std::span(whole).first(length));
        EXPECT_EQ(read.status, ReferenceStatus::Malformed) << length << " bytes";
    }
}

TEST(BeatCsv, ReadsSamplesAndLeavesOtherLabelsOut)
{
    // Samples come back sorted, as 7, 3, 5 giving 3, 5, 7 shows. Blank lines, CRs and spaces
    // around fields are dropped, and the header is optional. "/" is a beat while "+", "~" and "x"
    // count as other labels, and an empty symbol counts as a beat.
    const struct Case {
        const char* name;
        const char* text;
        std::vector<std::int64_t> beats;
        std::size_t others;
    } cases[] = {
        {"the project's reference", "sample,symbol\n43,N\n206,V\n368,A\n", {43, 206, 368}, 0},
        {"other labels", "sample,symbol\n43,N\n100,+\n206,~\n368,/\n", {43, 368}, 2},
        {"no header, no symbols", "7\n3\n\n5\n", {3, 5, 7}, 0},
        {"CRLF and blanks", "sample , symbol\r\n 43 , N \r\n\r\n206,V\r\n", {43, 206}, 0},
        {"extra columns", "sample,symbol,note\n43,N,first\n50,x,\n", {43}, 1},
        {"empty symbol", "sample,symbol\n43,\n", {43}, 0},
        {"header only", "sample,symbol\n", {}, 0},
    };
    for (const Case& c : cases) {
        const ReferenceOutcome read = parseBeatCsv(c.text);
        ASSERT_EQ(read.status, ReferenceStatus::Ok) << c.name << ": " << read.message;
        EXPECT_EQ(read.beats.samples, c.beats) << c.name;
        EXPECT_EQ(read.beats.otherLabels, c.others) << c.name;
        // A CSV never carries a rate of its own.
        EXPECT_FALSE(read.beats.sampleRate) << c.name;
    }
}

TEST(BeatCsv, BadLinesAreNamed)
{
    const struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"sample,symbol\n43,N\n12x,N\n", "line 3: '12x' is not a sample number"},
        {"43,N\nnext,N\n", "line 2: 'next' is not a sample number"},
        {"sample\n-4\n", "line 2: negative sample number -4"},
        {"sample\n99999999999999999999\n", "line 2:"},
    };
    for (const Case& c : cases) {
        const ReferenceOutcome read = parseBeatCsv(c.text);
        EXPECT_EQ(read.status, ReferenceStatus::Malformed) << c.text;
        EXPECT_NE(read.message.find(c.message), std::string::npos) << read.message;
    }
}

TEST(RecordHeader, SampleRateOfTheRecordLine)
{
    // The rate is the third field of the first line that is neither a comment nor blank. In
    // "128/1000(0)" only the part before "/" counts, and a missing signal count or a rate that is
    // not positive gives none.
    const struct Case {
        const char* text;
        std::optional<double> rate;
    } cases[] = {
        {"100 2 360 650000\n100.dat 212 200 11 1024 995 -22131 0 MLII\n", 360.0},
        {"# made by hand\n\n rec 1 128/1000(0) 10 12:00:00\n", 128.0},
        {"multi/3 2 250.5 1000\n", 250.5},
        {"rec 1\n", 250.0},   // WFDB's rate when the line gives none
        {"rec\n", std::nullopt},
        {"rec 1 fast\n", std::nullopt},
        {"rec 1 0\n", std::nullopt},
        {"# only a comment\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headerSampleRate(c.text), c.rate) << c.text;
}

TEST(ReferenceFile, RateFromTheGivenValueTheFileOrTheRecordHeader)
{
    test::TempDir dir;
    MitAnnotationsWriter plain;
    plain.annotation(test::kNormal, 360).annotation(test::kPvc, 700);
    // 100.atr holds no note, so its rate can only come from a header or the caller.
    test::writeFileBytes(dir / "100.atr", plain.finished());
    MitAnnotationsWriter noted;
    noted.annotation(test::kNote, 0).aux("## time resolution: 1000").annotation(test::kNormal, 360);
    test::writeFileBytes(dir / "high.atr", noted.finished());
    writeText(dir / "high.hea", "high 1 250 1000\n");
    writeText(dir / "beats.csv", "sample,symbol\n10,N\n");

    // No header beside it yet: the rate is missing.
    ReferenceOutcome read = readReferenceBeats(dir / "100.atr");
    EXPECT_EQ(read.status, ReferenceStatus::NoRate);
    EXPECT_NE(read.message.find((dir / "100.atr").string()), std::string::npos) << read.message;
    EXPECT_NE(read.message.find((dir / "100.hea").string()), std::string::npos) << read.message;

    writeText(dir / "100.hea", "100 2 360 650000\n");
    read = readReferenceBeats(dir / "100.atr");
    ASSERT_EQ(read.status, ReferenceStatus::Ok) << read.message;
    EXPECT_EQ(read.beats.samples, (std::vector<std::int64_t>{360, 700}));
    EXPECT_EQ(read.beats.sampleRate, 360.0);

    EXPECT_EQ(readReferenceBeats(dir / "100.atr", 500.0).beats.sampleRate, 500.0);
    EXPECT_EQ(readReferenceBeats(dir / "high.atr").beats.sampleRate, 1000.0);   // the note before the header
    EXPECT_EQ(readReferenceBeats(dir / "high.atr", 400.0).beats.sampleRate, 400.0);
    // A CSV gets a rate only from the caller.
    EXPECT_FALSE(readReferenceBeats(dir / "beats.csv").beats.sampleRate);
    EXPECT_EQ(readReferenceBeats(dir / "beats.csv", 360.0).beats.sampleRate, 360.0);

    // An unreadable header makes the whole read Malformed rather than NoRate.
    writeText(dir / "100.hea", "garbage\n");
    read = readReferenceBeats(dir / "100.atr");
    EXPECT_EQ(read.status, ReferenceStatus::Malformed);
    EXPECT_NE(read.message.find("'" + (dir / "100.hea").string() + "' is not a WFDB record header"),
              std::string::npos)
        << read.message;
}

TEST(ReferenceFile, FilesThatCannotBeReadAreNamed)
{
    test::TempDir dir;
    // A directory with an annotation extension must be reported as not a regular file rather than
    // read.
    fs::create_directory(dir / "folder.atr");
    // The extension, not the content, picks the parser, so CSV text in a .atr file fails as
    // annotations.
    writeText(dir / "text.atr", "sample,symbol\n43,N\n");
    // The upper-case extension is still read as CSV.
    writeText(dir / "bad.CSV", "sample\nx\n");
    const struct Case {
        std::string file;
        ReferenceStatus status;
        std::string message;
    } cases[] = {
        {"missing.atr", ReferenceStatus::CannotOpen, "cannot open '" + (dir / "missing.atr").string() + "': "},
        {"folder.atr", ReferenceStatus::CannotOpen, "'" + (dir / "folder.atr").string() + "': not a regular file"},
        {"text.atr", ReferenceStatus::Malformed,
         "'" + (dir / "text.atr").string() + "' is not a WFDB annotation file: not an annotation file"},
        {"bad.CSV", ReferenceStatus::Malformed,
         "'" + (dir / "bad.CSV").string() + "' is not a CSV of beats: line 2: 'x' is not a sample number"},
    };
    for (const Case& c : cases) {
        // A rate is given, so NoRate can never be the outcome here.
        const ReferenceOutcome read = readReferenceBeats(dir / c.file, 360.0);
        EXPECT_EQ(read.status, c.status) << c.file;
        EXPECT_NE(read.message.find(c.message), std::string::npos) << read.message;
    }
}

}  // namespace
}  // namespace mirvale
