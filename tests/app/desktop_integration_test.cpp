/*
 * Checks the desktop integration helpers: building the quoted Exec command and the .desktop entry
 * text, and finding the user's data folder from the environment. It also covers telling an
 * installed layout from a build tree, and writing the entry and MIME package under a data folder.
 * The last test passes the written package to the system's update-mime-database to show the tool
 * accepts it.
 */
#include "app/desktop_integration.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::readTextFile;
using test::TempDir;

TEST(DesktopIntegration, ExecQuotesTheExecutablePath)
{
    struct Case {
        const char* executable;
        const char* exec;
    };
    // Worked quoting: the path is wrapped in double quotes and a percent sign is doubled. Each $,
    // backquote, double quote and backslash gets a backslash in front, so "a\b" becomes "a\\b",
    // and " -f %f" follows the quoted path.
    for (const Case& c : {Case{"/usr/bin/mirvale", R"("/usr/bin/mirvale" -f %f)"},
                          Case{"/opt/my apps/mirvale", R"("/opt/my apps/mirvale" -f %f)"},
                          Case{"/opt/100%/$HOME/`x`/\"q\"/mirvale", R"("/opt/100%%/\$HOME/\`x\`/\"q\"/mirvale" -f %f)"},
                          Case{"/opt/a\\b/mirvale", R"("/opt/a\\b/mirvale" -f %f)"}})
        EXPECT_EQ(desktopExecCommand(c.executable), c.exec) << c.executable;

    // In the entry file every backslash of the value is written twice.
    const std::string entry = desktopEntryText({"/opt/a\\b/mirvale", "ECG Recording", "/usr/share/mirvale/mirvale.svg"});
    // The literal here holds four backslashes: the two from the Exec quoting, each doubled again
    // by the entry file's own escaping.
    EXPECT_NE(entry.find("\nExec=\"/opt/a\\\\\\\\b/mirvale\" -f %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=application/x-mirvale-ecg;\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=/usr/share/mirvale/mirvale.svg\n"), std::string::npos);
}

TEST(DesktopIntegration, DataHomeFromTheEnvironment)
{
    struct Case {
        const char* xdg;
        const char* home;
        fs::path expected;
    };
    // XDG_DATA_HOME counts only when it is absolute. Otherwise HOME plus .local/share is used, and
    // with no HOME either the result is an empty path.
    for (const Case& c : {Case{"/x/data", "/home/u", "/x/data"}, Case{nullptr, "/home/u", "/home/u/.local/share"},
                          Case{"relative", "/home/u", "/home/u/.local/share"}, Case{nullptr, nullptr, {}}}) {
        const auto env = [&](const char* name) -> const char* {
            return std::string(name) == "XDG_DATA_HOME" ? c.xdg : std::string(name) == "HOME" ? c.home : nullptr;
        };
        EXPECT_EQ(userDataHome(env), c.expected);
    }
}

// Installed, the share folder beside bin/ holds the desktop entry; a build tree has none there.
TEST(DesktopIntegration, RunsInstalledWhenItsPrefixHoldsItsDesktopEntry)
{
    struct Case {
        const char* layout;
        std::vector<const char*> files;  // below the prefix; a name ending in / is a folder
        bool installed;
    };
    const Case cases[] = {
        {"installed", {"bin/mirvale", "share/applications/mirvale.desktop"}, true},
        {"build tree", {"bin/mirvale", "data/mirvale.svg", "lib/mirvale/mirvale-window.so"}, false},
        {"a share folder without the entry", {"bin/mirvale", "share/applications/other.desktop"}, false},
        {"a folder under the entry's name", {"bin/mirvale", "share/applications/mirvale.desktop/"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        TempDir prefix;
        // A listed file gets its parent folders and one byte of content. A name ending in /
        // becomes a folder, which must not pass for the entry.
        for (const std::string file : c.files) {
            if (file.back() == '/') {
                fs::create_directories(prefix / file);
            } else {
                fs::create_directories((prefix / file).parent_path());
                test::writeFileBytes(prefix / file, {'x'});
            }
        }
        // The cases show that runsInstalled needs mirvale.desktop as a file under the prefix's
        // share/applications. Other files there, or a folder of that name, do not count.
        EXPECT_EQ(runsInstalled(prefix / "bin"), c.installed);
    }
}

TEST(DesktopIntegration, WritesBothFilesOnceAndIgnoresFailures)
{
    TempDir dir;
    // The type's name holds characters that XML must escape: <, > and &.
    const DesktopIntegration integration{"/usr/bin/mirvale", "心电记录 <ECG> & more", "mirvale"};
    const auto entry = dir / "applications" / kDesktopEntryName;
    const auto mime = dir / "mime" / "packages" / kMimePackageName;

    DesktopIntegrationResult result = writeUserDesktopIntegration(dir.path(), integration);
    EXPECT_TRUE(result.written);
    EXPECT_TRUE(result.mimeChanged);
    EXPECT_EQ(readTextFile(entry), desktopEntryText(integration));
    const std::string xml = readTextFile(mime);
    EXPECT_NE(xml.find("<comment>心电记录 &lt;ECG&gt; &amp; more</comment>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<glob pattern=\"*.ECG\""), std::string::npos);

    result = writeUserDesktopIntegration(dir.path(), integration);
    EXPECT_TRUE(result.written);
    // mimeChanged reports whether the package text differed from the file on disk. written stays
    // true because both files are in place.
    EXPECT_FALSE(result.mimeChanged) << "the same text is not written again";

    result = writeUserDesktopIntegration(dir.path(), {"/usr/bin/mirvale", "ECG Recording", "mirvale"});
    EXPECT_TRUE(result.mimeChanged) << "a language change renames the type";

    // A data folder that cannot be written: nothing thrown, failure reported.
    TempDir blocked;
    // Plain files where the applications/ and mime/ folders belong make creating those folders
    // fail. The call returns a failed result without throwing, and an empty data folder path also
    // reports nothing written.
    test::writeFileBytes(blocked / "applications", {1});  // a file where the folder should be
    test::writeFileBytes(blocked / "mime", {1});
    result = writeUserDesktopIntegration(blocked.path(), integration);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.mimeChanged);
    EXPECT_FALSE(writeUserDesktopIntegration({}, integration).written);
}

TEST(DesktopIntegration, TheMimeDatabaseAcceptsThePackage)
{
    // The ASSERT fails the test when the tool is absent, rather than skipping it.
    ASSERT_EQ(std::system("command -v update-mime-database >/dev/null 2>&1"), 0)
        << "update-mime-database (shared-mime-info) is not installed";
    TempDir dir;
    ASSERT_TRUE(writeUserDesktopIntegration(dir.path(), {"/usr/bin/mirvale", "ECG Recording", "mirvale"}).written);
    const std::string command = "update-mime-database " + test::shellQuoted((dir / "mime").string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string globs = readTextFile(dir / "mime" / "globs2");
    // globs2 is built by the tool from the package. The expected line pairs the type with its glob
    // in lower case.
    EXPECT_NE(globs.find("application/x-mirvale-ecg:*.ecg"), std::string::npos) << globs;
}

}  // namespace
}  // namespace mirvale
