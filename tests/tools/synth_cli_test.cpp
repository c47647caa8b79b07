// mirvale-synth as a user runs it: the files it writes and its answers to bad options.

#include "synth.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

using RunResult = test::CommandResult;

RunResult runSynth(const test::TempDir& dir, const std::vector<std::string>& args)
{
    return test::runBuiltProgram(dir, "mirvale-synth", args);
}

// Sorted, so comparisons do not depend on the order the directory lists its entries.
std::vector<std::string> filesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The command-line run must match synthesise() on the options the flags should produce, byte for
// byte.
TEST(SynthCli, WritesTheRecordingOfTheGivenOptionsAndItsBeats)
{
    test::TempDir dir;
    const fs::path file = dir / "case.ECG";
    const RunResult run = runSynth(dir, {"--rate", "400", "--seconds=12", "--hr", "90", "--amplitude", "800",
                                         "--pvc", "3,7", "--apc-every", "5", "--pause", "9:2", "--pause", "11",
                                         "--noise", "5", "--hum", "60", "--wander", "30",
                                         "--marks", "1,2.5", "--raw", "--start", "2021-02-03 04:05:06",
                                         "--user", "Demo", "--id", "AB12345", "--remark", "note",
                                         "--lead", "0x11", "--band", "0.5,40", "--worst-level", "2",
                                         "--seed", "9", "-o", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    SynthOptions o;
    o.sampleRate = 400;
    o.seconds = 12;
    o.heartRate = 90;
    o.amplitudeUv = 800;
    o.ventricularBeats = {3, 7};
    o.atrialEvery = 5;
    // A pause given without seconds ("11") becomes a zero-length pause.
    o.pauses = {{9, 2}, {11, 0}};
    o.noiseUv = 5;
    o.humHz = 60;
    o.humUv = 20;   // the hum amplitude when only its frequency is given
    o.wanderUv = 30;
    // Marks are given in seconds and stored as samples: 1 s and 2.5 s at 400 sps give 400 and
    // 1000.
    o.marks = {{400, std::nullopt}, {1000, std::nullopt}};
    o.header = SynthHeader::Raw;
    o.start = {2021, 2, 3, 4, 5, 6};
    o.userName = "Demo";
    o.patientId = "AB12345";
    o.remark = "note";
    o.leadCode = 0x11;
    // The band 0.5,40 Hz is stored in hundredths of a hertz: 50 and 4000.
    o.lowCutoff = 50;
    o.highCutoff = 4000;
    o.worstRhythmLevel = 2;
    o.seed = 9;
    const SynthRecording expected = synthesise(o);
    EXPECT_EQ(test::readFileBytes(file), expected.fileBytes);
    EXPECT_EQ(test::readTextFile(dir / "case.ECG.beats.csv"), beatsCsv(expected.beats));
    // Only the recording and its beat list remain, with nothing else left in the folder.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"case.ECG", "case.ECG.beats.csv"}));
}

TEST(SynthCli, HelpDescribesTheOptions)
{
    test::TempDir dir;
    const RunResult run = runSynth(dir, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: mirvale-synth"), std::string::npos);
    // The help must list --pvc-every even though the run above does not use it.
    EXPECT_NE(run.out.find("--pvc-every"), std::string::npos);
}

TEST(SynthCli, BadOptionsAreExplainedAndWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case runs with -o prepended and must exit with 2, prefix its message with the program
    // name, and leave the folder empty. The --marks case shows a default length of 60 s when
    // --seconds is absent, and 0x1FF is 511, beyond 255.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--rate"}, "--rate needs a value"},
        {{"--rate", "fast"}, "--rate: 'fast' is not a whole number"},
        {{"--rate", "150"}, "100, 200 or 400, not 150"},
        {{"--hr", "12x"}, "--hr: '12x' is not a number"},
        {{"--pvc", "4,,8"}, "--pvc: '' is not a whole number"},
        {{"--pause", "3:1:2"}, "is not BEAT or BEAT:SECONDS"},
        {{"--hum", "55"}, "50 or 60"},
        {{"--marks", "90"}, "--marks: 90 s lies outside the recording of 60 s"},
        {{"--start", "2024-05-14"}, "is not a date and time YYYY-MM-DD hh:mm:ss"},
        {{"--start", "2024-02-30 10:00:00"}, "valid date"},
        {{"--id", "TOOLONG1"}, "patient ID"},
        {{"--lead", "0x1FF"}, "--lead: 0x1FF lies outside 0-255"},
        {{"--band", "40,0.5"}, "LOW < HIGH"},
        {{"--worst-level", "7"}, "--worst-level: 7 lies outside 0-4"},
    };
    test::TempDir dir;
    const fs::path file = dir / "bad.ECG";
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", file.string()});
        const RunResult run = runSynth(dir, args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("mirvale-synth: ")) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }

    // Without -o the tool refuses with exactly this one line.
    const RunResult noOutput = runSynth(dir, {"--seconds", "5"});
    EXPECT_EQ(noOutput.status, 2);
    EXPECT_EQ(noOutput.err, "mirvale-synth: no output file: give -o FILE\n");
}

TEST(SynthCli, AFailedWriteLeavesNoFileBehind)
{
    test::TempDir dir;
    const RunResult missingFolder = runSynth(dir, {"--seconds", "5", "-o", (dir / "no/such/x.ECG").string()});
    EXPECT_EQ(missingFolder.status, 1);
    EXPECT_NE(missingFolder.err.find("cannot create"), std::string::npos) << missingFolder.err;

    // A folder in the recording's place: the rename fails and the beat list stays unwritten.
    fs::create_directories(dir / "x.ECG" / "occupied");
    const RunResult blocked = runSynth(dir, {"--seconds", "5", "-o", (dir / "x.ECG").string()});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("cannot replace"), std::string::npos) << blocked.err;
    // Only the blocking folder remains: the failed rename leaves no partial recording and no beat
    // list.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"x.ECG"});
}

}  // namespace
}  // namespace mirvale
