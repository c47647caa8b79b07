/*
 * Exercises the unattended run in two ways: in process, through runBatch with a CMirvaleApp, an
 * EcgRecord and a DisplayModel, and as the built program started with the display variables
 * removed. The in-process tests check how the run language is chosen and kept out of the stored
 * configuration, why a record fails to open, the order PNG, XML, print, and that every failed step
 * lands in outcome.failures while the other steps still run. The process tests check exit status
 * (0 done, 1 some step failed, 2 nothing to do), the lines on stderr, the PNG header size and the
 * XML contents. They also check that input and settings files stay unchanged, that pipes and
 * devices are passed over, and that the printing libraries load only for a print. Each test gets
 * its own TempDir as program home, handed over through MIRVALE_HOME.
 */
#include "app/batch_run.h"
#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "display/display_model.h"
#include "record/current_record.h"
#include "record/ecg_record.h"

#include "common/test_support.h"
#include "synth.h"

#include <cstdlib>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>


namespace mirvale {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Only the length is chosen; every other synthesis option keeps its default, which gives the 200
// sps sample rate the XML checks expect.
void writeRecording(const std::filesystem::path& file, double seconds = 20)
{
    SynthOptions options;
    options.seconds = seconds;
    writeFileBytes(file, synthesise(options).fileBytes);
}

// A program home holding the shipped dictionaries, as a fresh installation has.
ProgramHome homeIn(const TempDir& dir)
{
    // The lambda owns its copy of the path, so the pointer it returns stays valid as long as the
    // lambda lives; any variable other than MIRVALE_HOME looks unset (nullptr).
    const std::string home = dir.path().string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

// One batch run with its own record and display model, as the program sets them up.
struct Batch {
    // Borrowed, so the app must outlive the Batch.
    CMirvaleApp& app;
    EcgRecord record;
    DisplayModel model;

    // The text lookup captures the app by reference and asks it at each call, so the model's texts
    // follow a language switch the run makes after construction.
    explicit Batch(CMirvaleApp& a)
        : app(a), model(unattendedLayout(), [&a](std::string_view key) { return a.textUtf8(key); })
    {
    }
    // The Batch's own record and model go to runBatch, so a test can inspect batch.record and
    // batch.model after the run.
    BatchOutcome run(const BatchOptions& options, const BatchWriters& writers = {})
    {
        return runBatch(options, app, record, model, writers);
    }
};

// The home lookup answers the home for every variable and no data folder is given, so no
// dictionary is found: exactly one message reaches the callback, lookups give empty strings and
// the startup warning flag stays 0.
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

// With no record path the run reports ran == false and writes neither the configuration nor the
// XML, even though an XML path is set.
TEST(RunBatch, WithoutARecordNothingHappens)
{
    TempDir dir;
    CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
    Batch batch(app);
    BatchOptions options;
    options.xmlPath = (dir / "r.xml").string();
    const BatchOutcome outcome = batch.run(options);
    EXPECT_FALSE(outcome.ran);
    EXPECT_FALSE(std::filesystem::exists(app.configFile())) << "no language switch without a record";
    EXPECT_FALSE(std::filesystem::exists(dir / "r.xml"));
}

// The run language is English or Chinese from batchEnglish only when batchLanguageGiven is set;
// otherwise the start language stays. In the last case batchEnglish is true but ignored, so a
// Chinese start stays Chinese.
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
        // The configuration holds flag 1 before the run; the check at the end expects exactly
        // these four bytes back, so the language switch must not be written into it.
        writeStartupWarningFlag(dir / kConfigFileName, 1);
        CMirvaleApp app(homeIn(dir), c.startLanguage, {});
        Batch batch(app);
        BatchOptions options;
        options.recordPath = (dir / "a.ECG").string();
        options.batchLanguageGiven = c.languageGiven;
        options.batchEnglish = c.english;

        const BatchOutcome outcome = batch.run(options);
        EXPECT_EQ(outcome.exitCode(), 0);
        EXPECT_TRUE(batch.record.isOpen);
        // The status text is built from the app's texts in the run language, which shows the model
        // looked them up after the switch.
        EXPECT_EQ(batch.model.settings().pliStatusText, app.textUtf8("removePLI") + ":" + app.textUtf8("disable"));
        EXPECT_EQ(currentRecordPath(), dir / "a.ECG");
        EXPECT_EQ(app.m_language, c.runLanguage);
        EXPECT_EQ(app.textUtf8("open"), c.runLanguage == kLanguageEnglish ? "Open" : "打开");
        EXPECT_EQ(readFileBytes(app.configFile()), (Bytes{1, 0, 0, 0}))
            << "the run's language is not stored as the user's choice";
    }
}

// Four ways a record can be rejected: no file, a directory, 128 zero bytes, and 200 bytes with a
// nonzero first byte. Each must give exit code 1, no open record, and exactly one failure naming
// both the path and the reason.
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
        // A fresh app and Batch per case, so one case's state cannot leak into the next.
        CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
        Batch batch(app);
        BatchOptions options;
        options.recordPath = (dir / c.file).string();
        const BatchOutcome outcome = batch.run(options);
        EXPECT_FALSE(batch.record.isOpen) << c.file;
        EXPECT_EQ(outcome.exitCode(), 1) << c.file;
        ASSERT_EQ(outcome.failures.size(), 1u) << c.file;
        EXPECT_NE(outcome.failures[0].find(options.recordPath), std::string::npos) << outcome.failures[0];
        EXPECT_NE(outcome.failures[0].find(c.reason), std::string::npos) << outcome.failures[0];
    }
    // Compared byte for byte after all four runs, so no rejected run may have written to these
    // files.
    EXPECT_EQ(readFileBytes(dir / "short.ECG"), Bytes(128, 0)) << "a rejected file is never changed";
    EXPECT_EQ(readFileBytes(dir / "rate.ECG"), wrongRate);
}

// Maps each child element of the root ECG to its text, and the root's fileName attribute to
// "@fileName", a key no element name can take. A repeated element name keeps its last text. If
// loading fails the EXPECT records it, the map then holds only an empty "@fileName", and at() on
// any other key throws.
std::map<std::string, std::string> xmlChildren(const std::filesystem::path& file)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(file.c_str())) << file;
    std::map<std::string, std::string> children;
    for (const pugi::xml_node child : doc.child("ECG").children())
        children[child.name()] = child.text().get();
    children["@fileName"] = doc.child("ECG").attribute("fileName").value();
    return children;
}

// The run is Chinese. The replaced writers record their calls: the PNG writer requires a finished
// analysis and no XML yet, and the print writer requires the XML, which pins the order PNG, XML,
// print.
TEST(RunBatch, AnalysesTheFirstPageThenWritesPngXmlAndPrintInOrder)
{
    TempDir dir;
    writeRecording(dir / "a.ECG", 60);
    CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
    Batch batch(app);
    BatchOptions options;
    options.recordPath = (dir / "a.ECG").string();
    options.pngPath = (dir / "a.png").string();
    options.pngScale = 4;
    options.xmlPath = (dir / "a.xml").string();
    options.printAfter = true;
    options.batchLanguageGiven = true;
    options.batchEnglish = false;

    std::vector<std::string> steps;
    BatchWriters writers;
    // The error string pointer is ignored here because this writer always succeeds.
    writers.writePng = [&](DisplayModel& model, const std::string& path, int scale, std::string*) {
        steps.push_back("png " + path + " " + std::to_string(scale));
        EXPECT_TRUE(model.paint().ran) << "the page is analysed before anything is written";
        EXPECT_NE(model.analysis().heartRate, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "a.xml"));
        return true;
    };
    writers.print = [&](DisplayModel&, std::string*) {
        steps.push_back("print");
        EXPECT_TRUE(std::filesystem::exists(dir / "a.xml"));
        return true;
    };
    const BatchOutcome outcome = batch.run(options, writers);
    EXPECT_EQ(outcome.exitCode(), 0);
    // The scale 4 from the options reaches the PNG writer unchanged.
    EXPECT_EQ(steps, (std::vector<std::string>{"png " + options.pngPath + " 4", "print"}));

    // The XML describes the first page in the language of the run.
    const auto xml = xmlChildren(dir / "a.xml");
    // fileName carries the record path exactly as given in the options.
    EXPECT_EQ(xml.at("@fileName"), options.recordPath);
    EXPECT_EQ(xml.at("HR"), std::to_string(batch.model.analysis().heartRate));
    // PLI filter text is in the run language, not the English start language.
    EXPECT_EQ(xml.at("PLIFilter"), "关闭");  // "disable" in Chinese
    EXPECT_EQ(xml.at("AnalyseResult"), app.textUtf8(batch.model.paint().verdict.rhythmKey));
    EXPECT_EQ(xml.at("SampleRate"), "200sps");
    EXPECT_EQ(xml.at("Lead"), "II-t");
}

// Three runs share one app, each with its own Batch, so record and model start fresh but the app's
// language and texts carry over.
TEST(RunBatch, EveryFailedStepIsReportedAndTheOthersStillRun)
{
    TempDir dir;
    writeRecording(dir / "a.ECG");
    CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
    BatchWriters failingPng;
    // The writer fills the error and returns false; the outcome must list exactly that text and
    // nothing else.
    failingPng.writePng = [](DisplayModel&, const std::string& path, int, std::string* error) {
        *error = "cannot write the PNG report " + path + ": disk full";
        return false;
    };

    {
        SCOPED_TRACE("PNG fails, XML is still written");
        Batch batch(app);
        BatchOptions options;
        options.recordPath = (dir / "a.ECG").string();
        options.pngPath = (dir / "a.png").string();
        options.xmlPath = (dir / "a.xml").string();
        const BatchOutcome outcome = batch.run(options, failingPng);
        EXPECT_EQ(outcome.exitCode(), 1);
        EXPECT_EQ(outcome.failures, std::vector<std::string>{"cannot write the PNG report " + options.pngPath + ": disk full"});
        EXPECT_TRUE(std::filesystem::exists(dir / "a.xml"));
    }
    {
        // A missing record still produces an XML, with heart rate 0, an empty Lead and the
        // RhythmAnalysis1 text, plus a second failure because printing needs an open record.
        SCOPED_TRACE("missing record: the XML says so with blank values; print is unavailable");
        Batch batch(app);
        BatchOptions options;
        options.recordPath = (dir / "none.ECG").string();
        options.xmlPath = (dir / "none.xml").string();
        options.printAfter = true;
        const BatchOutcome outcome = batch.run(options);
        EXPECT_EQ(outcome.exitCode(), 1);
        ASSERT_EQ(outcome.failures.size(), 2u);
        EXPECT_NE(outcome.failures[1].find("print"), std::string::npos);
        const auto xml = xmlChildren(dir / "none.xml");
        EXPECT_EQ(xml.at("HR"), "0");
        EXPECT_EQ(xml.at("Lead"), "");
        EXPECT_EQ(xml.at("AnalyseResult"), app.textUtf8("RhythmAnalysis1"));
    }
    {
        // The XML path's parent folder is missing, so the write fails with one failure that says
        // so.
        SCOPED_TRACE("the XML folder does not exist");
        Batch batch(app);
        BatchOptions options;
        options.recordPath = (dir / "a.ECG").string();
        options.xmlPath = (dir / "no" / "a.xml").string();
        const BatchOutcome outcome = batch.run(options);
        EXPECT_EQ(outcome.exitCode(), 1);
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_NE(outcome.failures[0].find("does not exist"), std::string::npos) << outcome.failures[0];
    }
}

using ProcessResult = test::CommandResult;

// Runs the built program without a display, with its program home in `home`.
ProcessResult runProgram(const TempDir& home, const std::vector<std::string>& arguments)
{
    // The three display variables are removed so Qt finds no display, and MIRVALE_HOME points the
    // program at the test's home.
    return test::runBuiltProgram(home, "mirvale", arguments,
                                 {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                  "MIRVALE_HOME=" + home.path().string()});
}

// A good run exits 0 with nothing on stderr; a missing record exits 1 with exactly one stderr line
// naming the file; -h alone exits 2 and mentions -f in its message.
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

TEST(UnattendedProgram, AnswersVersionWithoutItsPartsAndNamesAMissingPart)
{
    // A copy of the program alone, without the folder of its parts.
    TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::copy_file(std::filesystem::path(MIRVALE_BIN_DIR) / "mirvale", dir / "bin" / "mirvale");
    // stdout and stderr go to files in the TempDir; a run ended by a signal gives status -1
    // instead of an exit code.
    const auto run = [&](const std::string& arguments) {
        const std::string command = test::shellQuoted((dir / "bin" / "mirvale").string()) + ' ' + arguments + " >" +
                                    test::shellQuoted((dir / "out").string()) + " 2>" +
                                    test::shellQuoted((dir / "err").string());
        const int status = std::system(command.c_str());
        return ProcessResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::readTextFile(dir / "out"),
                             test::readTextFile(dir / "err")};
    };
    const ProcessResult version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mirvale ", 0), 0u) << version.out;

    // With no parts folder beside the copy, the unattended run must fail with status 1 and name
    // the part it could not load.
    const ProcessResult unattended = run("-f rec.ECG -h");
    EXPECT_EQ(unattended.status, 1);
    EXPECT_NE(unattended.err.find("mirvale-unattended.so"), std::string::npos) << unattended.err;
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::filesystem::path& file)
{
    // Per the PNG layout, the 8-byte signature is followed by the IHDR chunk's length and type, so
    // width sits at offset 16 and height at 20, both big-endian; at() throws if the file is too
    // short.
    const Bytes bytes = readFileBytes(file);
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 | std::uint32_t{bytes.at(at + 2)} << 8 |
               bytes.at(at + 3);
    };
    return {be32(16), be32(20)};
}

// With -C the XML texts are Chinese, hence the Chinese text for invert; scale 4 gives a 1168 by
// 812 image.
TEST(UnattendedProgram, WritesThePngAndTheXmlOfTheFirstPage)
{
    TempDir dir;
    writeRecording(dir / "rec.ECG", 60);
    const ProcessResult run = runProgram(dir, {"-s", "4", (dir / "rec.png").string(), "-x", (dir / "rec.xml").string(),
                                               "-f", (dir / "rec.ECG").string(), "-C", "-h"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pngSize(dir / "rec.png"), (std::pair<std::uint32_t, std::uint32_t>{1168, 812}));
    const auto xml = xmlChildren(dir / "rec.xml");
    EXPECT_NE(xml.at("HR"), "0");
    EXPECT_EQ(xml.at("invert"), "关闭");

    // A scale that gives no image fails loudly, and the XML is still written.
    const ProcessResult badScale = runProgram(dir, {"-f", (dir / "rec.ECG").string(), "-s", "x12", (dir / "bad.png").string(),
                                                    "-x", (dir / "bad.xml").string(), "-h"});
    EXPECT_EQ(badScale.status, 1);
    EXPECT_NE(badScale.err.find("scale"), std::string::npos) << badScale.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "bad.xml"));
}

// Runs the program like runProgram, but ends it after a generous time should it hang
// (status 124 then).
ProcessResult runProgramOrStop(const TempDir& home, const std::vector<std::string>& arguments)
{
    // Same environment as runProgram, plus the 60-second timeout.
    return test::runBuiltProgram(home, "mirvale", arguments,
                                 {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                  "MIRVALE_HOME=" + home.path().string(), "timeout", "60"});
}

TEST(UnattendedProgram, LeavesItsInputAndTheSettingsTargetUnchanged)
{
    // The run analyses a recording whose worst level rises, and reads settings that lack every
    // key through a link to a file outside the home: neither may change.
    TempDir dir;
    // A 40 bpm recording with a ventricular beat every third beat; the in-process run below
    // confirms the analysis raises the worst rhythm level.
    SynthOptions options;
    options.seconds = 20;
    options.heartRate = 40;
    options.ventricularEvery = 3;
    writeFileBytes(dir / "rec.ECG", synthesise(options).fileBytes);
    const Bytes input = readFileBytes(dir / "rec.ECG");
    {
        // The analysis does raise the level, so storing it would change byte 57.
        CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
        Batch batch(app);
        BatchOptions analyse;
        analyse.recordPath = (dir / "rec.ECG").string();
        // Only analyse: no PNG, XML or print is asked for.
        analyse.hiddenAndExit = true;
        ASSERT_EQ(batch.run(analyse).exitCode(), 0);
        // Proves a level exists that could have been stored, so an unchanged file means nothing
        // was stored.
        ASSERT_GT(batch.record.worstRhythmLevel, 0);
    }
    ASSERT_EQ(readFileBytes(dir / "rec.ECG"), input);
    const std::string settingsText = "[other]\nkey=1\n";
    writeFileBytes(dir / "outside.ini", Bytes(settingsText.begin(), settingsText.end()));
    // The settings name in the home is a link to a file holding only an unrelated section.
    std::filesystem::create_symlink(dir / "outside.ini", dir / "mirvale.ini");

    const ProcessResult run = runProgram(dir, {"-f", (dir / "rec.ECG").string(), "-x", (dir / "rec.xml").string(), "-h"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFileBytes(dir / "rec.ECG"), input);
    EXPECT_EQ(test::readTextFile(dir / "outside.ini"), settingsText);
    // The link must survive as a link, not be replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "mirvale.ini"));
}

TEST(UnattendedProgram, AControlCharacterInTheUserNameStillGivesWellFormedXml)
{
    TempDir dir;
    SynthOptions options;
    options.seconds = 20;
    // Split into two literals because \x01 followed directly by "ang" would read the hex digit 'a'
    // into the escape.
    options.userName = "Zh\x01" "ang\x1F";
    writeFileBytes(dir / "rec.ECG", synthesise(options).fileBytes);
    const ProcessResult run = runProgram(dir, {"-f", (dir / "rec.ECG").string(), "-x", (dir / "rec.xml").string(), "-h"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Python's minidom parses the file independently of pugixml, so a parse error there means the
    // XML is malformed; its stderr is discarded.
    const std::string parse = "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
                              test::shellQuoted((dir / "rec.xml").string()) + " 2>/dev/null";
    EXPECT_EQ(std::system(parse.c_str()), 0) << test::readTextFile(dir / "rec.xml");
    // Each control character comes out as U+FFFD.
    EXPECT_EQ(xmlChildren(dir / "rec.xml").at("name"), "Zh\uFFFDang\uFFFD");
}

TEST(UnattendedProgram, PipesAndDevicesInTheHomeCountAsMissing)
{
    // Reading any of these would block or never end; the run must finish as without them.
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::vector<const char*> names;
        bool fifo;  // else a link to /dev/zero
    };
    const Case cases[] = {
        {"dictionaries as pipes", {"Language/lang_en.dic", "Language/lang_cn.dic"}, true},
        {"dictionaries linked to /dev/zero", {"Language/lang_en.dic", "Language/lang_cn.dic"}, false},
        {"settings as a pipe", {"mirvale.ini"}, true},
        {"settings linked to /dev/zero", {"mirvale.ini"}, false},
    };
    // Each case gets a fresh home, so a pipe from one case never meets another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeRecording(dir / "rec.ECG");
        for (const char* name : c.names) {
            fs::create_directories((dir / name).parent_path());
            // A pipe with no writer, so an open for reading would wait forever.
            if (c.fifo)
                ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/zero", dir / name);
        }
        // runProgramOrStop, so a blocked read ends with status 124 instead of stalling the test
        // suite.
        const ProcessResult run =
            runProgramOrStop(dir, {"-f", (dir / "rec.ECG").string(), "-x", (dir / "rec.xml").string(), "-E", "-h"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(xmlChildren(dir / "rec.xml").at("HR"), "0");
        // The user is told which file was passed over and why (an English run reads only the
        // English dictionary, the first name).
        EXPECT_NE(run.err.find((dir / c.names[0]).string() + ": not a regular file"), std::string::npos) << run.err;
        // The run passes these entries over without replacing them with regular files.
        for (const char* name : c.names)
            EXPECT_NE(fs::symlink_status(dir / name).type(), fs::file_type::regular) << name;
    }
}

// Qt's printing brings in the widgets: the unattended run loads it from a part of its own, only
// when it prints. The dynamic loader's log (LD_DEBUG=files) tells which libraries a run loaded.
TEST(UnattendedProgram, LoadsPrintingOnlyToPrint)
{
    struct Case {
        const char* name;
        bool print;
    } const cases[] = {{"files only", false}, {"into a PDF", true}};
    // Both runs write the PNG; only the second also prints, into a PDF, so the library difference
    // comes from printing alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeRecording(dir / "rec.ECG");
        std::vector<std::string> arguments = {"-f", (dir / "rec.ECG").string(), "-s", "4", (dir / "rec.png").string()};
        if (c.print)
            arguments.insert(arguments.end(), {"-p", "--print-pdf", (dir / "rec.pdf").string()});
        arguments.push_back("-h");
        // LD_DEBUG=files makes the dynamic loader log each library it loads on stderr, which is
        // what the checks below search.
        const ProcessResult run = test::runBuiltProgram(
            dir, "mirvale", arguments,
            {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "MIRVALE_HOME=" + dir.path().string(),
             "LD_DEBUG=files"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(pngSize(dir / "rec.png"), (std::pair<std::uint32_t, std::uint32_t>{1168, 812}));
        EXPECT_EQ(run.err.find("libQt6PrintSupport") != std::string::npos, c.print);
        EXPECT_EQ(run.err.find("libQt6Widgets") != std::string::npos, c.print);
        // The PDF exists and starts with "%PDF-" only when printing was asked for.
        EXPECT_EQ(test::readTextFile(dir / "rec.pdf").rfind("%PDF-", 0) == 0, c.print);
    }
}

TEST(UnattendedProgram, NamesAMissingPrintPartAndWritesTheRest)
{
    // The program and the unattended run without the print part beside it.
    TempDir dir;
    // The copy has the parts folder with the unattended part but not the print part.
    const std::filesystem::path parts = dir / "bin" / MIRVALE_PART_DIR;
    std::filesystem::create_directories(parts);
    std::filesystem::copy_file(std::filesystem::path(MIRVALE_BIN_DIR) / "mirvale", dir / "bin" / "mirvale");
    std::filesystem::copy_file(std::filesystem::path(MIRVALE_BIN_DIR) / MIRVALE_PART_DIR / "mirvale-unattended.so",
                               parts / "mirvale-unattended.so");
    writeRecording(dir / "rec.ECG");
    // stderr goes to a file; stdout is not captured.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM MIRVALE_HOME=" +
                                test::shellQuoted(dir.path().string()) + ' ' +
                                test::shellQuoted((dir / "bin" / "mirvale").string()) + " -f " +
                                test::shellQuoted((dir / "rec.ECG").string()) + " -x " +
                                test::shellQuoted((dir / "rec.xml").string()) + " -p --print-pdf " +
                                test::shellQuoted((dir / "rec.pdf").string()) + " -h 2>" +
                                test::shellQuoted((dir / "err").string());
    const int status = std::system(command.c_str());
    // The missing part makes the run exit 1, while the XML is still written and no PDF appears.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    const std::string err = test::readTextFile(dir / "err");
    // (The copy finds no dictionary either, which it says on a line of its own.)
    EXPECT_NE(err.find("cannot print the report: its part " + (parts / "mirvale-print.so").lexically_normal().string()),
              std::string::npos)
        << err;
    EXPECT_NE(xmlChildren(dir / "rec.xml").at("HR"), "0");
    EXPECT_FALSE(std::filesystem::exists(dir / "rec.pdf"));
}

// Both options are answered with status 0 on stdout while the display variables are removed.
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
