#include "app/batch_run.h"
#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "record/current_record.h"
#include "record/ecg_record.h"

#include "common/test_support.h"
#include "synth.h"

#include <gtest/gtest.h>


namespace mirvale {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;
using Bytes = std::vector<std::uint8_t>;

void writeRecording(const std::filesystem::path& file, double seconds = 20)
{
    SynthOptions options;
    options.seconds = seconds;
    writeFileBytes(file, synthesise(options).fileBytes);
}

// A program home holding the shipped dictionaries, as a fresh installation has.
ProgramHome homeIn(const TempDir& dir)
{
    const std::string home = dir.path().string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

TEST(MirvaleApp, AMissingDictionaryIsReportedAndLeavesEmptyTexts)
{
    TempDir dir;
    const std::string home = dir.path().string();
    std::vector<std::string> messages;
    CMirvaleApp app(ProgramHome([home](const char*) { return home.c_str(); }, {}, {}), kLanguageChinese,
                    [&](const std::string& message) { messages.push_back(message); });
    EXPECT_EQ(messages, std::vector<std::string>{"open file fail!"});
    EXPECT_EQ(app.textUtf8("open"), "");
    EXPECT_EQ(app.m_startupWarningFlag, 0);
}

TEST(RunBatch, WithoutARecordNothingHappens)
{
    TempDir dir;
    CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
    EcgRecord record;
    BatchOptions options;
    options.xmlPath = (dir / "r.xml").string();
    const BatchOutcome outcome = runBatch(options, app, record);
    EXPECT_FALSE(outcome.ran);
    EXPECT_FALSE(std::filesystem::exists(app.configFile())) << "no language switch without a record";
    EXPECT_FALSE(std::filesystem::exists(dir / "r.xml"));
}

TEST(RunBatch, OpensTheRecordInTheLanguageOfTheRun)
{
    struct Case {
        const char* name;
        bool languageGiven;
        bool english;
        int startLanguage;
        int runLanguage;
    };
    for (const Case& c : {Case{"-E", true, true, kLanguageChinese, kLanguageEnglish},
                          Case{"-C", true, false, kLanguageEnglish, kLanguageChinese},
                          Case{"neither, English start", false, false, kLanguageEnglish, kLanguageEnglish},
                          Case{"neither, Chinese start", false, true, kLanguageChinese, kLanguageChinese}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeRecording(dir / "a.ECG");
        writeStartupWarningFlag(dir / kConfigFileName, 1);
        CMirvaleApp app(homeIn(dir), c.startLanguage, {});
        EcgRecord record;
        BatchOptions options;
        options.recordPath = (dir / "a.ECG").string();
        options.batchLanguageGiven = c.languageGiven;
        options.batchEnglish = c.english;

        const BatchOutcome outcome = runBatch(options, app, record);
        EXPECT_EQ(outcome.exitCode(), 0);
        EXPECT_TRUE(record.isOpen);
        EXPECT_EQ(currentRecordPath(), dir / "a.ECG");
        EXPECT_EQ(app.m_language, c.runLanguage);
        EXPECT_EQ(app.textUtf8("open"), c.runLanguage == kLanguageEnglish ? "Open" : "打开");
        EXPECT_EQ(readFileBytes(app.configFile()),
                  (Bytes{1, 0, 0, 0, static_cast<std::uint8_t>(c.runLanguage), 0, 0, 0}))
            << "the switch keeps the start-up-warning flag";
    }
}

TEST(RunBatch, ReportsWhyARecordDoesNotOpen)
{
    TempDir dir;
    writeFileBytes(dir / "short.ECG", Bytes(128, 0));
    Bytes wrongRate(200, 0);
    wrongRate[0] = 250;
    writeFileBytes(dir / "rate.ECG", wrongRate);
    std::filesystem::create_directory(dir / "folder.ECG");

    struct Case {
        const char* file;
        const char* reason;
    };
    for (const Case& c : {Case{"missing.ECG", "no such file"}, Case{"folder.ECG", "not a regular file"},
                          Case{"short.ECG", "not a recording"}, Case{"rate.ECG", "not a recording"}}) {
        CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
        EcgRecord record;
        BatchOptions options;
        options.recordPath = (dir / c.file).string();
        const BatchOutcome outcome = runBatch(options, app, record);
        EXPECT_FALSE(record.isOpen) << c.file;
        EXPECT_EQ(outcome.exitCode(), 1) << c.file;
        ASSERT_EQ(outcome.failures.size(), 1u) << c.file;
        EXPECT_NE(outcome.failures[0].find(options.recordPath), std::string::npos) << outcome.failures[0];
        EXPECT_NE(outcome.failures[0].find(c.reason), std::string::npos) << outcome.failures[0];
    }
    EXPECT_EQ(readFileBytes(dir / "short.ECG"), Bytes(128, 0)) << "a rejected file is never changed";
    EXPECT_EQ(readFileBytes(dir / "rate.ECG"), wrongRate);
}

using ProcessResult = test::CommandResult;

// Runs the built program without a display, with its program home in `home`.
ProcessResult runProgram(const TempDir& home, const std::vector<std::string>& arguments)
{
    return test::runBuiltProgram(home, "mirvale", arguments,
                                 {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                  "MIRVALE_HOME=" + home.path().string()});
}

TEST(UnattendedProgram, RunsWithoutADisplayAndTellsTheTruthInItsExitStatus)
{
    TempDir dir;
    writeRecording(dir / "rec.ECG");
    const ProcessResult ok = runProgram(dir, {"-f", (dir / "rec.ECG").string(), "-h"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");

    const ProcessResult missing = runProgram(dir, {"-f", (dir / "none.ECG").string(), "-h"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
    EXPECT_NE(missing.err.find("none.ECG"), std::string::npos);

    const ProcessResult nothingToDo = runProgram(dir, {"-h"});
    EXPECT_EQ(nothingToDo.status, 2);
    EXPECT_NE(nothingToDo.err.find("-f"), std::string::npos);
}

TEST(UnattendedProgram, HelpAndVersionNeedNoDisplay)
{
    TempDir dir;
    const ProcessResult version = runProgram(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mirvale ", 0), 0u) << version.out;
    const ProcessResult help = runProgram(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("-s SCALE FILE"), std::string::npos);
}

}  // namespace
}  // namespace mirvale
