// The help documents built from data/help exist in both languages and hold real text.

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirvale {
namespace {

using test::TempDir;

// Converts the PDF with pdftotext into a file in the given temp dir, shell-quoting both paths. It
// returns an empty string if the command fails, so every phrase check then fails instead of the
// test crashing.
std::string pdfText(const TempDir& dir, const std::filesystem::path& pdf)
{
    const auto text = dir / "text.txt";
    const std::string command =
        "pdftotext -enc UTF-8 " + test::shellQuoted(pdf.string()) + " " + test::shellQuoted(text.string());
    if (std::system(command.c_str()) != 0)
        return {};
    return test::readTextFile(text);
}

TEST(HelpDocuments, BothLanguagesAreBuiltWithTheirText)
{
    // Without pdftotext every document would read as empty, so the test stops with a clear reason.
    ASSERT_EQ(std::system("command -v pdftotext >/dev/null 2>&1"), 0) << "pdftotext (poppler-utils) is not installed";
    struct Case {
        const char* file;
        std::vector<std::string> phrases;
    };
    // The Chinese phrases are compared as UTF-8 bytes, which is why pdfText asks pdftotext for
    // UTF-8.
    for (const Case& c : {Case{"Mirvale_EN.pdf", {"user manual", "Power-line filter", "-h", "not a diagnosis"}},
                          Case{"Mirvale_CN.pdf", {"用户手册", "工频滤波", "命令行", "不是诊断"}}}) {
        const auto pdf = std::filesystem::path(MIRVALE_BUILD_DATA_DIR) / c.file;
        ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
        TempDir dir;
        const std::string text = pdfText(dir, pdf);
        for (const std::string& phrase : c.phrases)
            EXPECT_NE(text.find(phrase), std::string::npos) << c.file << " lacks " << phrase;
    }
}

TEST(HelpDocuments, TheToolRefusesWhatItCannotRead)
{
    TempDir dir;
    // The offscreen Qt platform lets the tool start without a display. A missing input gives
    // status 1 and must leave no output file, while no arguments at all gives 2.
    const auto missing = test::runBuiltProgram(dir, "mirvale-helpdoc", {(dir / "none.md").string(), (dir / "o.pdf").string()},
                                               {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "o.pdf"));
    EXPECT_EQ(test::runBuiltProgram(dir, "mirvale-helpdoc", {}, {"QT_QPA_PLATFORM=offscreen"}).status, 2);
}

}  // namespace
}  // namespace mirvale
