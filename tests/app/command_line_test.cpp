/*
 * Checks parseCommandLine, which turns an argument vector into BatchOptions, and parseDecimal,
 * which reads the scale number. The table-driven suite puts a program path in front of each case's
 * arguments and compares every field it fills. The loose tests cover four things: the scan of the
 * first element itself, the flag that says a language was given, help and version, and number
 * reading in the manner of the C library.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <climits>

namespace mirvale {
namespace {

struct ParseCase {
    const char* name;
    // FillsTheBatchOptions puts "/usr/bin/mirvale" in front, so each case lists only what a user
    // types after the program.
    std::vector<std::string> arguments;  // without the program path
    BatchOptions expected;
};

// Builds the expected options field by field. A scale of 8 in a case is the value seen when no
// usable -s appears, as the "Nothing" case shows.
BatchOptions options(std::string record, std::string xml, int scale, std::string png, bool english = false,
                     bool print = false, bool hidden = false)
{
    BatchOptions o;
    o.recordPath = std::move(record);
    o.xmlPath = std::move(xml);
    o.pngScale = scale;
    o.pngPath = std::move(png);
    o.batchEnglish = english;
    o.printAfter = print;
    o.hiddenAndExit = hidden;
    return o;
}

// Takes the options by value so it can wrap a call to options(...) and add only the PDF path.
BatchOptions printingTo(std::string pdf, BatchOptions o)
{
    o.printPdfPath = std::move(pdf);
    return o;
}

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, FillsTheBatchOptions)
{
    const ParseCase& c = GetParam();
    std::vector<std::string> arguments{"/usr/bin/mirvale"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const BatchOptions got = parseCommandLine(arguments);
    EXPECT_EQ(got.recordPath, c.expected.recordPath);
    EXPECT_EQ(got.xmlPath, c.expected.xmlPath);
    EXPECT_EQ(got.pngScale, c.expected.pngScale);
    EXPECT_EQ(got.pngPath, c.expected.pngPath);
    EXPECT_EQ(got.batchEnglish, c.expected.batchEnglish);
    EXPECT_EQ(got.printAfter, c.expected.printAfter);
    EXPECT_EQ(got.hiddenAndExit, c.expected.hiddenAndExit);
    EXPECT_EQ(got.printPdfPath, c.expected.printPdfPath);
}

// Worked cases: "-s" takes the next two arguments as scale and PNG path. So "-s out.png -f a.ECG"
// reads "out.png" as scale 0 and "-f" as the path, and "a.ECG" is left over. With fewer than two
// arguments left, "-s" is dropped and the scale stays 8. An argument taken as a value is never
// read as an option, and for a repeated option the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLine,
    ::testing::Values(
        ParseCase{"Nothing", {}, options("", "", 8, "")},
        ParseCase{"RecordAndHidden", {"-f", "a.ECG", "-h"}, options("a.ECG", "", 8, "", false, false, true)},
        ParseCase{"LoneRecordOption", {"-f"}, options("", "", 8, "")},
        ParseCase{"ScaleBeforeRecord", {"-s", "12", "out.png", "-f", "a.ECG"}, options("a.ECG", "", 12, "out.png")},
        ParseCase{"ScaleWithOneArgumentAtTheEnd", {"-f", "a.ECG", "-s", "out.png"}, options("a.ECG", "", 8, "")},
        ParseCase{"ScaleSwallowsTheRecordOption", {"-s", "out.png", "-f", "a.ECG"}, options("", "", 0, "-f")},
        ParseCase{"ScaleNotANumber", {"-s", "x12", "out.png", "-f", "a.ECG"}, options("a.ECG", "", 0, "out.png")},
        ParseCase{"ScaleWithBlanksSignAndTail", {"-s", "  -3px", "o.png"}, options("", "", -3, "o.png")},
        ParseCase{"CapitalFIsNotAnOption", {"-F", "a.ECG"}, options("", "", 8, "")},
        ParseCase{"ValueIsNeverAnOption", {"-f", "-p"}, options("-p", "", 8, "")},
        ParseCase{"LaterOptionWins", {"-f", "a.ECG", "-x", "1.xml", "-f", "b.ECG", "-x", "2.xml"},
                  options("b.ECG", "2.xml", 8, "")},
        ParseCase{"LanguageFlagsLastWins", {"-C", "-E"}, options("", "", 8, "", true)},
        ParseCase{"EnglishThenChinese", {"-E", "-C"}, options("", "", 8, "", false)},
        ParseCase{"EverythingAtOnce", {"-f", "a.ECG", "-x", "r.xml", "-s", "4", "r.png", "-E", "-p", "-h"},
                  options("a.ECG", "r.xml", 4, "r.png", true, true, true)},
        ParseCase{"LoneXmlOptionIsIgnored", {"-x"}, options("", "", 8, "")},
        ParseCase{"PrintIntoAPdfFile", {"-f", "a.ECG", "-p", "--print-pdf", "out.pdf", "-h"},
                  printingTo("out.pdf", options("a.ECG", "", 8, "", false, true, true))},
        ParseCase{"PdfFileTakesTheNextArgumentWhateverItIs", {"--print-pdf", "-f", "a.ECG"},
                  printingTo("-f", options("", "", 8, ""))},
        ParseCase{"PdfOptionAsAValue", {"-f", "--print-pdf", "-p"}, options("--print-pdf", "", 8, "", false, true)},
        ParseCase{"LonePdfOptionIsIgnored", {"-p", "--print-pdf"}, options("", "", 8, "", false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseCommandLine, TheProgramPathTakesPartInTheScan)
{
    // A program whose path is "-h" is in hidden mode, as any other argument would be.
    EXPECT_TRUE(parseCommandLine({"-h"}).hiddenAndExit);
    // With no separate program path, the first element is scanned like the rest, so "-f" still
    // takes "x.ECG".
    EXPECT_EQ(parseCommandLine({"-f", "x.ECG"}).recordPath, "x.ECG");
}

TEST(ParseCommandLine, LanguageGivenOnlyWhenAFlagIsPresent)
{
    // batchLanguageGiven records whether -C or -E was seen as an option. batchEnglish being false
    // cannot by itself tell Chinese from no choice at all.
    EXPECT_FALSE(parseCommandLine({"m", "-f", "a.ECG"}).batchLanguageGiven);
    EXPECT_TRUE(parseCommandLine({"m", "-C"}).batchLanguageGiven);
    // "-E" taken as the record path is a value, not a language switch.
    EXPECT_FALSE(parseCommandLine({"m", "-f", "-E"}).batchLanguageGiven);
}

TEST(ParseCommandLine, HelpAndVersionAreOptionsButNotValues)
{
    EXPECT_TRUE(parseCommandLine({"m", "--help"}).showHelp);
    EXPECT_TRUE(parseCommandLine({"m", "--version"}).showVersion);
    const BatchOptions asValue = parseCommandLine({"m", "-f", "--help"});
    EXPECT_FALSE(asValue.showHelp);
    EXPECT_EQ(asValue.recordPath, "--help");
}

TEST(ParseDecimal, ReadsLikeTheCLibrary)
{
    struct Case {
        const char* text;
        int value;
    };
    // Worked readings: leading blanks and one sign are taken, and reading stops at the first
    // non-digit, so "3.9" gives 3 and "42z" gives 42. No digits gives 0, as does "- 4", because
    // the blank after the sign ends it. Values beyond int clamp to INT_MAX or INT_MIN.
    for (const Case& c : {Case{"12", 12}, Case{"  7", 7}, Case{"+5", 5}, Case{"-8", -8}, Case{"3.9", 3},
                          Case{"", 0}, Case{"-", 0}, Case{"x1", 0}, Case{"\t\n 42z", 42}, Case{"- 4", 0},
                          Case{"99999999999999999999", INT_MAX}, Case{"-99999999999999999999", INT_MIN}})
        EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace mirvale
