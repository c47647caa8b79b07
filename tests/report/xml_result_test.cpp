/*
 * Tests the XML result: the two number formatters, the document that writeXmlResult puts on disk,
 * how xmlSafeText cleans text, how a save replaces or keeps a file, and how xmlResultData fills
 * the data from a DisplayModel. sampleData and filledWith build inputs. expectDocument reads a
 * written file back with pugixml and compares its children, in order, with an expected list.
 * listing takes a snapshot of a folder before and after a save, so a test can show that the save
 * left no extra files behind. Several tests change process-wide state (the numeric locale,
 * LOCPATH, the file size limit, the SIGXFSZ handler, folder permissions) and put it back before
 * checking results.
 */
#include "report/xml_result.h"

#include "common/test_support.h"
#include "display/fixed_text.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/resource.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using Children = std::vector<std::pair<std::string, std::string>>;

// Realistic values for every field. heartRate 72 is expected as the text "72" under HR, and the
// two formatted fields come from the same helpers the text tests check.
XmlResultData sampleData()
{
    XmlResultData data;
    data.fileName = "/data/records/20240312_0815.ECG";
    data.name = "Ann Lee";
    data.recordTime = "2024-03-12 08:15:42 ";
    data.totalTime = "00:16:40";
    data.currentTime = "08:15:42-08:16:02";
    data.heartRate = 72;
    data.lead = "II-e";
    data.mark = "0/3";
    data.sampleRate = "200sps";
    data.pliFilter = "enable";
    data.invert = "disable";
    data.filterRange = bandText(0.05f, 40.0f);
    data.measurements = measurementsText(0.123, 1.0f);
    data.analyseResult = "Sinus rhythm";
    return data;
}

// Gives every string field the same text and leaves heartRate at its default, which the document
// tests expect to be written as "0".
XmlResultData filledWith(const std::string& text)
{
    XmlResultData data;
    // Points at each string member, so one assignment covers all thirteen. A string field added to
    // XmlResultData but not here keeps its default, and the round-trip expectations would then
    // fail for it.
    for (std::string* field : {&data.fileName, &data.name, &data.recordTime, &data.totalTime,
                               &data.currentTime, &data.lead, &data.mark, &data.sampleRate,
                               &data.pliFilter, &data.invert, &data.filterRange,
                               &data.measurements, &data.analyseResult})
        *field = text;
    return data;
}

// The raw bytes as a string, with nothing decoded, so tests can search for exact UTF-8 sequences
// or compare old content byte for byte.
std::string readText(const fs::path& file)
{
    const auto bytes = test::readFileBytes(file);
    return {bytes.begin(), bytes.end()};
}

// Everything under `dir`, so a test can see that a failed save created or removed nothing.
std::set<fs::path> listing(const fs::path& dir)
{
    // Recursive, so a file nested in a subfolder also counts. A set compares without regard to the
    // order of iteration.
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        paths.insert(entry.path());
    return paths;
}

// Parses the file keeping every node, blank texts included, and checks the shape of the
// document: the declaration, the root with its one attribute, and exactly the given children,
// each an element holding nothing but its text.
void expectDocument(const fs::path& file, const std::string& fileName, const Children& expected)
{
    pugi::xml_document doc;
    // parse_full keeps the declaration and any comment, instruction or doctype. parse_ws_pcdata
    // keeps whitespace-only text, so a newline or indent between elements appears as an extra node
    // and fails the type check below.
    const pugi::xml_parse_result parsed =
        doc.load_file(file.c_str(), pugi::parse_full | pugi::parse_ws_pcdata);
    ASSERT_TRUE(parsed) << parsed.description();

    // The declaration must be the very first node, and the root the only node after it.
    const pugi::xml_node declaration = doc.first_child();
    ASSERT_EQ(declaration.type(), pugi::node_declaration);
    EXPECT_STREQ(declaration.attribute("encoding").value(), "UTF-8");
    const pugi::xml_node ecg = declaration.next_sibling();
    ASSERT_EQ(ecg.type(), pugi::node_element);
    EXPECT_STREQ(ecg.name(), "ECG");
    EXPECT_FALSE(ecg.next_sibling()) << "only the root follows the declaration";

    // Exactly one attribute on the root, and it must be fileName.
    ASSERT_TRUE(ecg.first_attribute());
    EXPECT_STREQ(ecg.first_attribute().name(), "fileName");
    EXPECT_EQ(ecg.first_attribute().value(), fileName);
    EXPECT_FALSE(ecg.first_attribute().next_attribute());

    Children actual;
    for (const pugi::xml_node child : ecg.children()) {
        ASSERT_EQ(child.type(), pugi::node_element) << "a non-element node under ECG";
        EXPECT_FALSE(child.first_attribute()) << child.name();
        // An empty element has no child. value() of that null node gives "", so an empty field
        // compares as "".
        const pugi::xml_node text = child.first_child();
        if (text) {
            EXPECT_EQ(text.type(), pugi::node_pcdata) << child.name();
            EXPECT_FALSE(text.next_sibling()) << child.name();
        }
        actual.emplace_back(child.name(), text.value());
    }
    // Comparing pairs in a vector makes the order, any duplicate and any missing element count.
    EXPECT_EQ(actual, expected);
}

TEST(XmlResultText, MeasurementsAndFilterRangeKeepTheirLayout)
{
    // The blank before the comma and the trailing blank are part of the text.
    EXPECT_EQ(measurementsText(0.123, 1.0f), "VAR_rr=0.12 ,Ratio=1.00 ");
    EXPECT_EQ(measurementsText(0.05, 1.0f), "VAR_rr=0.05 ,Ratio=1.00 ");
    // 0.25 is exact in a float, so this checks that a ratio always gets two decimals.
    EXPECT_EQ(measurementsText(0.0, 0.25f), "VAR_rr=0.00 ,Ratio=0.25 ");
    EXPECT_EQ(bandText(0.05f, 40.0f), "0.05-40.00Hz");
    // A three-digit upper bound only widens the text; no padding is added.
    EXPECT_EQ(bandText(0.5f, 150.0f), "0.50-150.00Hz");
}

TEST(XmlResultText, RoundsExactlyAsPrintfInTheCLocale)
{
    // snprintf is the reference only in the "C" numeric locale, which a program has at start. This
    // guards against an earlier test leaving another locale set.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // Halfway cases whose binary value lies below, on or above the tie, signs, and magnitudes
    // far from the usual range.
    const double values[] = {0.005, 0.015, 0.125, 0.375, 2.675, 1.005, -0.004, -1.235,
                             0.999, 9.995, 1e-9, 123456.789, 1e20, 3.4e38};
    // Each value is checked as a double for VAR_rr and as a float for the ratio and the band.
    // Passing a float to printf promotes it to double, which is why the expected text casts it
    // back.
    for (const double value : values) {
        // 3.4e38 is still below the float maximum, so the cast stays finite. Its two-decimal text
        // of about 40 characters fits the 512-byte buffer.
        const float asFloat = static_cast<float>(value);
        char expected[512];
        std::snprintf(expected, sizeof expected, "VAR_rr=%.*f ,Ratio=%.*f ", 2, value, 2,
                      static_cast<double>(asFloat));
        EXPECT_EQ(measurementsText(value, asFloat), expected) << value;
        // Both ends of the band take the same value; "%0.2f" has no width, so it prints as "%.2f".
        std::snprintf(expected, sizeof expected, "%0.2f-%0.2fHz", static_cast<double>(asFloat),
                      static_cast<double>(asFloat));
        EXPECT_EQ(bandText(asFloat, asFloat), expected) << value;
    }
}

TEST(XmlResultText, DotSurvivesACommaDecimalLocale)
{
    // A German locale compiled for the test from the locale sources (the locales package), so
    // that the check does not depend on the locales a machine has generated.
    const test::TempDir locales;
    // Compiles the locale into the temporary folder with output silenced. A non-zero exit means
    // the locale sources are not installed.
    const std::string compile = "localedef -i de_DE -f UTF-8 " + test::shellQuoted((locales / "de_DE.UTF-8").string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(compile.c_str()), 0) << "localedef could not compile de_DE (the locales package)";
    // Copied into a string, because the next setlocale call may overwrite the buffer whose pointer
    // it returns.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    // Checking for a comma proves the locale really took effect. Otherwise a formatter that
    // follows the locale would still pass.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::localeconv()->decimal_point == std::string(",");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(comma) << "the compiled locale has no decimal comma";

    // Both texts are formed while the comma locale is active. The locale is then restored before
    // any EXPECT, so a failure cannot leave it set for later tests.
    const std::string measurements = measurementsText(0.123, 1.0f);
    const std::string range = bandText(0.05f, 40.0f);
    std::setlocale(LC_NUMERIC, previous.c_str());

    EXPECT_EQ(measurements, "VAR_rr=0.12 ,Ratio=1.00 ");
    EXPECT_EQ(range, "0.05-40.00Hz");
}

TEST(XmlResultDocument, RootAttributeAndChildrenInOrder)
{
    test::TempDir dir;
    const fs::path output = dir / "result.xml";
    std::string error;
    // error receives the message only when the save fails; it is streamed here so a failure shows
    // the reason.
    ASSERT_TRUE(writeXmlResult(sampleData(), output, &error)) << error;

    expectDocument(output, "/data/records/20240312_0815.ECG",
                   {{"name", "Ann Lee"},
                    {"recordTime", "2024-03-12 08:15:42 "},
                    {"totalTime", "00:16:40"},
                    {"currentTime", "08:15:42-08:16:02"},
                    {"HR", "72"},
                    {"Lead", "II-e"},
                    {"Mark", "0/3"},
                    {"SampleRate", "200sps"},
                    {"PLIFilter", "enable"},
                    {"invert", "disable"},
                    {"FilterRange", "0.05-40.00Hz"},
                    {"Measurements", "VAR_rr=0.12 ,Ratio=1.00 "},
                    {"AnalyseResult", "Sinus rhythm"}});
    // Raw output: the declaration carries the encoding and the root follows it directly.
    EXPECT_EQ(readText(output).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ECG ", 0), 0u);
}

TEST(XmlResultDocument, MissingValuesAreWrittenAsTheyStand)
{
    test::TempDir dir;
    const fs::path output = dir / "result.xml";
    std::string error;
    // Default data: the fileName attribute must still be present with an empty value, and each
    // element must still appear.
    ASSERT_TRUE(writeXmlResult(XmlResultData{}, output, &error)) << error;

    expectDocument(output, "",
                   {{"name", ""}, {"recordTime", ""}, {"totalTime", ""}, {"currentTime", ""},
                    {"HR", "0"}, {"Lead", ""}, {"Mark", ""}, {"SampleRate", ""},
                    {"PLIFilter", ""}, {"invert", ""}, {"FilterRange", ""},
                    {"Measurements", ""}, {"AnalyseResult", ""}});
}

TEST(XmlResultDocument, TextsRoundTrip)
{
    struct Case {
        const char* what;
        std::string text;
        // Whether the exact UTF-8 bytes of the text are expected to appear in the raw file.
        bool storedAsIs;  // the UTF-8 bytes appear unchanged in the file
    };
    // Chinese must be stored as raw UTF-8, not as character references. Markup must be escaped, so
    // its raw form never appears. Blanks at both ends must survive, which parse_ws_pcdata lets
    // expectDocument see.
    const Case cases[] = {
        {"Chinese", "\u7aa6\u6027\u5fc3\u5f8b\uff0c\u5fc3\u7387\u6b63\u5e38", true},
        {"markup", "<b a=\"1\">&amp; 'x' & y</b>", false},
        {"blanks at both ends", "  two  blanks  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path output = dir / "result.xml";
        std::string error;
        ASSERT_TRUE(writeXmlResult(filledWith(c.text), output, &error)) << error;

        // fileName gets the same text, which checks escaping inside an attribute as well,
        // including the double quotes in the markup case.
        expectDocument(output, c.text,
                       {{"name", c.text}, {"recordTime", c.text}, {"totalTime", c.text},
                        {"currentTime", c.text}, {"HR", "0"}, {"Lead", c.text},
                        {"Mark", c.text}, {"SampleRate", c.text}, {"PLIFilter", c.text},
                        {"invert", c.text}, {"FilterRange", c.text},
                        {"Measurements", c.text}, {"AnalyseResult", c.text}});
        EXPECT_EQ(readText(output).find(c.text) != std::string::npos, c.storedAsIs);
    }
}

// Whether a strict XML 1.0 parser (Python's expat) accepts every one of the files.
bool parseAsXml(const std::vector<fs::path>& files)
{
    // One python run parses every file and stops with an error on the first that is bad, so the
    // exit status is non-zero. The result is also false if python3 cannot be run.
    std::string command = "python3 -c 'import sys, xml.dom.minidom\nfor f in sys.argv[1:]: xml.dom.minidom.parse(f)'";
    for (const fs::path& file : files)
        command += " " + test::shellQuoted(file.string());
    return std::system(command.c_str()) == 0;
}

TEST(XmlResultDocument, CharactersXmlCannotCarryBecomeReplacementCharacters)
{
    // A user name or a dictionary text may hold anything; the result must still parse.
    const std::string fffd = "\uFFFD";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Each control byte below 0x20 becomes one U+FFFD, while tab and newline are kept. The zero
    // byte needs an explicit length of 3, because the literal would end at it. 0xFF is an invalid
    // byte, and the trailing 0xC3 starts a sequence with no continuation byte, so each gives one
    // replacement. The two non-characters are not allowed in XML 1.0, while a valid four-byte
    // sequence is kept.
    const Case cases[] = {
        {"control characters", "A\x01" "B\x1F", "A" + fffd + "B" + fffd},
        {"a zero byte", std::string("x\0y", 3), "x" + fffd + "y"},
        {"tab and line ends stay", "a\tb\nc", "a\tb\nc"},
        {"broken UTF-8", "a\xFF\xC3", "a" + fffd + fffd},
        {"non-characters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    test::TempDir dir;
    std::vector<fs::path> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xmlSafeText(c.text), c.expected);
        // Numbered file names keep every case's file, so one parser run can check them all.
        outputs.push_back(dir / ("result" + std::to_string(outputs.size()) + ".xml"));
        XmlResultData data = filledWith("ok");
        // The name is written as element text and fileName as an attribute, so both escaping paths
        // meet each case.
        data.name = c.text;
        data.fileName = c.text;
        std::string error;
        ASSERT_TRUE(writeXmlResult(data, outputs.back(), &error)) << error;
    }
    EXPECT_TRUE(parseAsXml(outputs));
}

TEST(XmlResultFile, ReplacesAnExistingFileAndLeavesNothingElse)
{
    test::TempDir dir;
    const fs::path output = dir / "result.xml";
    // A file already at the path must be replaced, not appended to.
    std::ofstream(output) << "an older result";
    std::string error;
    ASSERT_TRUE(writeXmlResult(sampleData(), output, &error)) << error;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(output.c_str()));
    EXPECT_STREQ(doc.child("ECG").child("Lead").text().get(), "II-e");
    // Only the output remains, so no temporary or backup file is left beside it.
    EXPECT_EQ(listing(dir.path()), std::set<fs::path>{output});
}

TEST(XmlResultFile, FailureNamesTheFileAndTheReasonAndChangesNothing)
{
    struct Case {
        const char* what;
        fs::path output;  // relative to the temporary folder
        std::string reason;
    };
    const Case cases[] = {
        {"folder missing", "absent/result.xml", "does not exist"},
        {"folder is a file", "plain/result.xml", "is not a folder"},
        {"output is a folder", "taken/result.xml",
         std::make_error_code(std::errc::is_a_directory).message()},
        {"no file name", "taken/", "names no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Each case builds the same folder: a plain file standing where a folder is needed, and a
        // folder with content standing where the output file should go.
        std::ofstream(dir / "plain") << "not a folder";
        fs::create_directories(dir / "taken" / "result.xml");
        std::ofstream(dir / "taken" / "result.xml" / "inside") << "kept";
        const auto before = listing(dir.path());
        const fs::path output = dir.path() / c.output;

        std::string error;
        EXPECT_FALSE(writeXmlResult(sampleData(), output, &error));
        // The message must contain the full path as well as the reason.
        EXPECT_NE(error.find(output.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A null error pointer is accepted, and the save still reports failure.
        EXPECT_FALSE(writeXmlResult(sampleData(), output, nullptr));
        // The failed save created nothing and removed nothing, including the folder
        // taken/result.xml and its content.
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST(XmlResultFile, ReadOnlyFolderKeepsTheOldFile)
{
    test::TempDir dir;
    const fs::path output = dir / "result.xml";
    std::ofstream(output) << "an older result";
    // The file itself stays writable; only new entries in the folder are refused. The test expects
    // the save to fail with permission denied and to keep the old content, rather than overwrite
    // it in place.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores the permission bits. If the probe file can be created, the check cannot be
    // made, so the test is skipped.
    if (std::FILE* probe = std::fopen((dir / "probe").c_str(), "w")) {
        std::fclose(probe);
        MIRVALE_SKIP_FOR_USER("permissions are not enforced for root");
    }

    std::string error;
    EXPECT_FALSE(writeXmlResult(sampleData(), output, &error));
    EXPECT_NE(error.find(output.string()), std::string::npos) << error;
    EXPECT_NE(error.find(std::make_error_code(std::errc::permission_denied).message()),
              std::string::npos)
        << error;
    EXPECT_EQ(readText(output), "an older result");
    EXPECT_EQ(listing(dir.path()), std::set<fs::path>{output});
}

TEST(XmlResultFile, WriteCutShortKeepsTheOldFile)
{
    test::TempDir dir;
    const fs::path output = dir / "result.xml";
    std::ofstream(output) << "an older result";

    // A file size limit far below the document makes the write fail part-way, as a full disk
    // would; the signal the limit raises is ignored so the write reports the error instead.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // 64 bytes is far below the size of the document, so the write stops part-way.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
    // instead, which the test expects as the file_too_large message.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    std::string error;
    const bool written = writeXmlResult(sampleData(), output, &error);
    // Handler and limit are restored before any EXPECT, so gtest's own output and later tests are
    // not cut short.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find(output.string()), std::string::npos) << error;
    EXPECT_NE(error.find(std::make_error_code(std::errc::file_too_large).message()),
              std::string::npos)
        << error;
    // The old content is intact and no partial file is left.
    EXPECT_EQ(readText(output), "an older result");
    EXPECT_EQ(listing(dir.path()), std::set<fs::path>{output});
}

// The document describes what the display shows: the record's texts, the page on screen and
// the last pass's analysis, with option texts in the display's language.
TEST(XmlResultData, TakenFromTheDisplayModel)
{
    test::TempDir dir;
    SynthOptions options;
    // 40 seconds of signal gives the expected total time of 00:00:40, and the two marks give
    // "0/2".
    options.seconds = 40;
    options.leadCode = 0x11;
    options.userName = "Ann Lee";
    options.marks = {{400, 93002}, {4000, 93020}};
    test::writeFileBytes(dir / "rec.ECG", synthesise(options).fileBytes);
    EcgRecord record;
    ASSERT_TRUE(record.openRecord(dir / "rec.ECG"));
    // The translator wraps each key in angle brackets. This shows which texts are translated: the
    // option texts and the rhythm are, while the lead, the rate and the times are not.
    DisplayModel model(unattendedLayout(), [](std::string_view key) { return "<" + std::string(key) + ">"; });

    // Before anything is open: empty texts, heart rate 0, the first rhythm text.
    XmlResultData data = xmlResultData(model, "");
    // With no record open, the texts are empty, but the analysis text is already a translated
    // rhythm key.
    EXPECT_EQ(data.heartRate, 0);
    EXPECT_EQ(data.lead, "");
    EXPECT_EQ(data.analyseResult, "<RhythmAnalysis1>");

    model.openRecord(record);
    // Turning the filter on should appear as the translated "enable". paintPass runs the analysis,
    // so the heart rate is no longer 0.
    model.setPowerLineFilter(true);
    model.paintPass();
    data = xmlResultData(model, "/records/rec.ECG");
    EXPECT_EQ(data.fileName, "/records/rec.ECG");
    EXPECT_EQ(data.name, "Ann Lee");
    EXPECT_EQ(data.recordTime, "2024-05-14 09:30:00 ");
    EXPECT_EQ(data.totalTime, "00:00:40");
    // Compared with the model rather than fixed numbers, because these values depend on the
    // synthesised signal and on the analysis.
    EXPECT_EQ(data.currentTime, model.currentDisplayText());
    EXPECT_EQ(data.heartRate, model.analysis().heartRate);
    EXPECT_NE(data.heartRate, 0);
    EXPECT_EQ(data.lead, "II-e");
    EXPECT_EQ(data.mark, "0/2");
    EXPECT_EQ(data.sampleRate, "200sps");
    EXPECT_EQ(data.pliFilter, "<enable>");
    EXPECT_EQ(data.invert, "<disable>");
    EXPECT_EQ(data.filterRange, "0.05-40.00Hz");
    EXPECT_EQ(data.measurements, measurementsText(model.analysis().varRR, model.analysis().ratio));
    EXPECT_EQ(data.analyseResult, "<" + std::string(model.paint().verdict.rhythmKey) + ">");
}

}  // namespace
}  // namespace mirvale
