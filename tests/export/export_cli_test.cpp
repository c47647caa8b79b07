// mirvale-export on the command line: help, usage errors and exit statuses, and the notices
// about what the file does not keep as the recording holds it.

#include "synth.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Runs the built mirvale-export program from dir with the given arguments and hands back its
// CommandResult, whose status, out and err the tests below inspect.
test::CommandResult runExport(const test::TempDir& dir, const std::vector<std::string>& arguments)
{
    return test::runBuiltProgram(dir, "mirvale-export", arguments);
}

// Help goes to standard output with status 0. Each malformed command line instead ends with status
// 2, names its fault on standard error with a pointer to --help, and prints nothing on standard
// output.
TEST(ExportCommandLine, HelpAndUsageErrors)
{
    test::TempDir dir;
    const auto help = runExport(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: mirvale-export FILE OUT.edf|OUT.bdf"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);

    // Each case pairs a command line with text its error must contain. For example, --speed 30 is
    // rejected as invalid, and --pli=50 is refused without --annotate.
    const struct {
        std::vector<std::string> arguments;
        std::string inError;
    } cases[] = {
        {{}, "no recording given"},
        {{"a.ECG"}, "no output given"},
        {{"a.ECG", "a.txt"}, "must end in .edf (EDF+) or .bdf (BDF+)"},
        {{"a.ECG", "a.edf", "b.edf"}, "one recording and one output"},
        {{"a.ECG", "a.edf", "--annotate", "--speed", "30"}, "invalid --speed '30'"},
        {{"a.ECG", "a.edf", "--annotate", "--rows"}, "option '--rows' needs a value"},
        {{"a.ECG", "a.edf", "--pli=50"}, "need --annotate"},
        {{"a.ECG", "a.edf", "--frobnicate"}, "unknown option '--frobnicate'"},
    };
    for (const auto& c : cases) {
        // Prints the failing case's arguments, so that a broken case can be told from the others.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto result = runExport(dir, c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Try 'mirvale-export --help'"), std::string::npos);
        EXPECT_TRUE(result.out.empty());
    }
}

// Each kind of failure has its own status: 3 when the input cannot be opened, 4 when it is not a
// recording, 5 when the output cannot be written, and 2 when the output is the input.
TEST(ExportCommandLine, ExitStatusesSayWhatFailed)
{
    test::TempDir dir;
    SynthOptions tenSeconds;
    tenSeconds.seconds = 10;
    test::writeFileBytes(dir / "r.ECG", synthesise(tenSeconds).fileBytes);
    // Forty bytes of 'x' open fine but do not read as a recording.
    test::writeFileBytes(dir / "notes.ECG", std::vector<std::uint8_t>(40, 'x'));
    // same.edf is a symbolic link to r.ECG, so writing it would overwrite the recording, and the
    // program must refuse with status 2.
    fs::create_symlink(dir / "r.ECG", dir / "same.edf");
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string inError;
    } cases[] = {
        {{(dir / "missing.ECG").string(), (dir / "m.edf").string()}, 3, "cannot open"},
        {{(dir / "notes.ECG").string(), (dir / "n.edf").string()}, 4, "is not a recording"},
        {{(dir / "r.ECG").string(), (dir / "none" / "r.edf").string()}, 5, "cannot write"},
        {{(dir / "r.ECG").string(), (dir / "same.edf").string()}, 2, "recording itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto result = runExport(dir, c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
    }
}

// Both formats succeed, print a summary and create the file. Each also warns on standard error
// about the user name, but only the EDF+ run reports scaling.
TEST(ExportCommandLine, WritesTheFileAndNamesWhatItChanged)
{
    test::TempDir dir;
    SynthOptions options;
    options.seconds = 64;
    // The non-ASCII characters in this name are what trigger the user-name notice in both runs.
    options.userName = "王 Wei";
    // Amplitude and wander widen the range beyond what 16 bits at 0.1 uV hold, so only the EDF+
    // output is scaled.
    options.amplitudeUv = 6000;
    options.wanderUv = 4000;
    options.marks = {{400, {}}};
    test::writeFileBytes(dir / "r.ECG", synthesise(options).fileBytes);
    const struct {
        std::vector<std::string> extra;
        const char* output;
        bool scaled;
        std::string summary;
    } cases[] = {
        {{}, "r.bdf", false, "12800 samples, 1 marks, 0 verdict annotations"},
        {{"--annotate", "--speed", "12.5", "--rows=3"}, "r.edf", true, "12800 samples, 1 marks, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> arguments = {(dir / "r.ECG").string(), (dir / c.output).string()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const auto result = runExport(dir, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(c.summary), std::string::npos) << result.out;
        EXPECT_TRUE(fs::is_regular_file(dir / c.output));
        EXPECT_NE(result.err.find("the user name holds characters"), std::string::npos) << result.err;
        // The scaling notice must appear exactly when the case expects scaling, and never
        // otherwise.
        EXPECT_EQ(result.err.find("scaled to the recording's range") != std::string::npos, c.scaled) << result.err;
    }
}

}  // namespace
}  // namespace mirvale
