// The Debian package as built from this build folder, looked at without installing it: its files
// in their places, its control data, the validators over it, and the programs run from the
// extracted tree, which find their parts and data relative to their prefix.

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

fs::path packageFile()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(MIRVALE_PACKAGE_DIR, ec))
        if (entry.path().extension() == ".deb")
            return entry.path();
    return {};
}

// What a shell command printed on its standard output and standard error, with its status.
test::CommandResult shell(const TempDir& dir, const std::string& command)
{
    const fs::path out = dir / ".shell-out";
    const fs::path err = dir / ".shell-err";
    const int wait = std::system((command + " >" + test::shellQuoted(out) + " 2>" + test::shellQuoted(err)).c_str());
    return {WIFEXITED(wait) ? WEXITSTATUS(wait) : -1, test::readTextFile(out), test::readTextFile(err)};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// The package extracted once per test program into a temporary folder.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = std::make_unique<TempDir>();
        deb_ = packageFile();
        if (deb_.empty())
            return;
        const std::string command = "dpkg-deb -x " + test::shellQuoted(deb_) + " " + test::shellQuoted(*root_ / "tree") +
                                    " && dpkg-deb -e " + test::shellQuoted(deb_) + " " + test::shellQuoted(*root_ / "control");
        extracted_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { root_.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(deb_.empty()) << "no package in " << MIRVALE_PACKAGE_DIR << " (the PackageBuild test makes it)";
        ASSERT_TRUE(extracted_) << "dpkg-deb could not extract " << deb_;
    }

    static fs::path prefix() { return *root_ / "tree" / "usr"; }

    static inline std::unique_ptr<TempDir> root_;
    static inline fs::path deb_;
    static inline bool extracted_ = false;
};

// The size a PNG file gives in its header, or 0x0.
std::pair<int, int> pngSize(const fs::path& file)
{
    const std::vector<std::uint8_t> bytes = test::readFileBytes(file);
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 1, "PNG", 3) != 0)
        return {0, 0};
    const auto word = [&](std::size_t at) { return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
    return {word(16), word(20)};
}

TEST_F(DebianPackage, EveryFileIsInItsPlace)
{
    const fs::path usr = prefix();
    for (const char* file : {"lib/mirvale/mirvale-unattended.so", "lib/mirvale/mirvale-window.so",
                             "lib/mirvale/mirvale-print.so", "share/mirvale/Language/lang_en.dic",
                             "share/mirvale/Language/lang_cn.dic",
                             "share/mirvale/Soft_Protocol_EN.txt", "share/mirvale/Soft_Protocol_CN.txt",
                             "share/mirvale/Mirvale_EN.pdf", "share/mirvale/Mirvale_CN.pdf",
                             "share/mirvale/pictures/doctor.bmp", "share/mirvale/mirvale.sample.ini",
                             "share/mirvale/demo.ECG", "share/applications/mirvale.desktop",
                             "share/mime/packages/mirvale-ecg.xml", "share/icons/hicolor/scalable/apps/mirvale.svg",
                             "share/metainfo/org.mirvale.Mirvale.metainfo.xml", "share/doc/mirvale/copyright",
                             "share/doc/mirvale/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;

    // The programs a user runs; the developers' tools stay out.
    std::set<std::string> programs;
    for (const auto& entry : fs::directory_iterator(usr / "bin"))
        programs.insert(entry.path().filename().string());
    for (const char* program : {"mirvale", "mirvale-scan", "mirvale-synth"})
        EXPECT_TRUE(programs.count(program)) << program;
    for (const char* tool : {"recorder-sim", "mirvale-helpdoc", "mirvale-statedump", "mirvale-screendump"})
        EXPECT_FALSE(programs.count(tool)) << tool;
    // Each with its manual page, and named in the metainfo, so that software centres find it.
    const std::string metainfo = test::readTextFile(usr / "share/metainfo/org.mirvale.Mirvale.metainfo.xml");
    for (const std::string& program : programs) {
        EXPECT_EQ(fs::status(usr / "bin" / program).permissions() & fs::perms::others_exec, fs::perms::others_exec)
            << program;
        EXPECT_TRUE(fs::is_regular_file(usr / "share/man/man1" / (program + ".1.gz"))) << "no manual page for " << program;
        EXPECT_NE(metainfo.find("<binary>" + program + "</binary>"), std::string::npos) << program;
    }

    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(pngSize(usr / "share/icons/hicolor" / name / "apps/mirvale.png"), std::make_pair(size, size)) << name;
    }

    // Everything lies below /usr and belongs to root.
    TempDir dir;
    const test::CommandResult listing = shell(dir, "dpkg-deb -c " + test::shellQuoted(deb_));
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const std::string& line : lines(listing.out)) {
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        EXPECT_NE(line.find(" ./usr/"), std::string::npos) << line;
    }
}

TEST_F(DebianPackage, ControlDataNamesTheVersionAndTheLibrariesAndNoMaintainerScript)
{
    const std::string control = test::readTextFile(*root_ / "control" / "control");
    EXPECT_NE(control.find("\nVersion: " MIRVALE_VERSION_TEXT "\n"), std::string::npos) << control;
    EXPECT_NE(deb_.filename().string().find("mirvale_" MIRVALE_VERSION_TEXT "_"), std::string::npos) << deb_;
    // Depends as dpkg-shlibdeps found them, and what the programs load at run time.
    std::smatch depends;
    ASSERT_TRUE(std::regex_search(control, depends, std::regex("\nDepends: ([^\n]*)\n"))) << control;
    for (const char* package : {"libc6 (", "libqt6widgets6 (", "libqt6webenginewidgets6 (", "libgloox18 (", "libcurl4 (",
                                "qt6-qpa-plugins", "fonts-wqy-microhei"})
        EXPECT_NE(depends[1].str().find(package), std::string::npos) << package << " missing from " << depends[1];

    // The caches of the MIME types, desktop entries and icons are refreshed by their own
    // packages' triggers: the package brings no script of its own.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(*root_ / "control"))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"control", "md5sums"}));

    // The metainfo's release and the change log name the same version.
    const std::string metainfo = test::readTextFile(prefix() / "share/metainfo/org.mirvale.Mirvale.metainfo.xml");
    EXPECT_NE(metainfo.find("<release version=\"" MIRVALE_VERSION_TEXT "\" date=\""), std::string::npos);
    TempDir dir;
    const test::CommandResult changelog = shell(dir, "zcat " + test::shellQuoted(prefix() / "share/doc/mirvale/changelog.gz"));
    EXPECT_EQ(changelog.out.rfind("mirvale (" MIRVALE_VERSION_TEXT ") ", 0), 0u) << changelog.out;
}

TEST_F(DebianPackage, ValidatorsFindNothingWrong)
{
    struct Case {
        const char* validator;
        std::string command;
        std::vector<std::string> allowed;  // findings explained where they are allowed
    };
    const Case cases[] = {
        {"desktop-file-validate",
         "desktop-file-validate " + test::shellQuoted(prefix() / "share/applications/mirvale.desktop"),
         // A hint, not a fault: "Viewer" is not the kind of viewer the desktop's categories mean.
         {"hint: value item \"Viewer\""}},
        {"appstreamcli",
         "appstreamcli validate --no-net --no-color " +
             test::shellQuoted(prefix() / "share/metainfo/org.mirvale.Mirvale.metainfo.xml"),
         {"Validation was successful"}},
        {"lintian",
         "lintian --no-cfg --fail-on error,warning --suppress-tags national-encoding " + test::shellQuoted(deb_),
         // Lintian warns when it runs as root.
         {"running with root privileges"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validator);
        TempDir dir;
        const test::CommandResult result = shell(dir, c.command);
        ASSERT_NE(result.status, 127) << c.validator << " is not installed";
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        for (const std::string& line : lines(result.out + result.err)) {
            bool allowed = false;
            for (const std::string& text : c.allowed)
                allowed = allowed || line.find(text) != std::string::npos;
            EXPECT_TRUE(allowed) << line;
        }
    }
}

// The manual pages render without a complaint, with the sections of our own.
TEST_F(DebianPackage, ManualPagesRenderWithTheirSections)
{
    for (const auto& entry : fs::directory_iterator(prefix() / "share/man/man1")) {
        SCOPED_TRACE(entry.path().filename().string());
        TempDir dir;
        const test::CommandResult page =
            shell(dir, "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + test::shellQuoted(entry.path()));
        ASSERT_EQ(page.status, 0) << page.err;
        // As lintian, a line too long to justify (a CSV header without blanks) is no fault.
        for (const std::string& warning : lines(page.err))
            EXPECT_NE(warning.find("cannot adjust line"), std::string::npos) << warning;
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"})
            EXPECT_NE(page.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
}

// The extracted programs run from there: bin/mirvale loads its parts from lib/mirvale beside it
// and its data from share/mirvale.
TEST_F(DebianPackage, ExtractedProgramsRunFromTheirPrefix)
{
    const fs::path bin = prefix() / "bin";
    TempDir home;
    const std::vector<std::string> environment{"MIRVALE_HOME=" + home.path().string(),
                                               "XDG_DATA_HOME=" + (home / "data").string(), "LANG=C.UTF-8"};

    const test::CommandResult version = test::runBuiltProgram(home, bin / "mirvale", {"--version"}, environment);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "mirvale " MIRVALE_VERSION_TEXT "\n");

    const fs::path recording = prefix() / "share/mirvale/demo.ECG";
    const fs::path png = home / "demo.png";
    const fs::path xml = home / "demo.xml";
    const test::CommandResult run = test::runBuiltProgram(
        home, bin / "mirvale", {"-f", recording.string(), "-s", "4", png.string(), "-x", xml.string(), "-E", "-h"},
        environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(pngSize(png).first, 0) << run.err;
    // The verdict's text comes from the extracted dictionary.
    const std::string result = test::readTextFile(xml);
    EXPECT_NE(result.find("<AnalyseResult>Regular rhythm, no abnormality found</AnalyseResult>"), std::string::npos)
        << result;

    const test::CommandResult scan = test::runBuiltProgram(home, bin / "mirvale-scan", {recording.string()}, environment);
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out.rfind("page,start,hr,", 0), 0u) << scan.out;

    const test::CommandResult synth =
        test::runBuiltProgram(home, bin / "mirvale-synth", {"--seconds", "10", "-o", (home / "s.ECG").string()}, environment);
    EXPECT_EQ(synth.status, 0) << synth.err;
    EXPECT_TRUE(fs::is_regular_file(home / "s.ECG.beats.csv"));
}

// Run from the build tree the window registers the recordings' type for the user; installed it
// leaves that to the package and writes nothing into the user's data folder.
TEST_F(DebianPackage, OnlyTheProgramOfTheBuildTreeRegistersItselfForTheUser)
{
    struct Case {
        const char* where;
        fs::path program;
        bool registers;
    };
    const Case cases[] = {{"build tree", fs::path(MIRVALE_BIN_DIR) / "mirvale", true},
                          {"extracted package", prefix() / "bin/mirvale", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TempDir home;
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("MIRVALE_HOME", home.path().c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("QT_LOGGING_RULES", "mirvale.window.debug=true", 1);
            ::setenv("LANG", "C.UTF-8", 1);
            if (!std::freopen((home / "stdout").c_str(), "w", stdout) || !std::freopen((home / "stderr").c_str(), "w", stderr))
                ::_exit(127);
            ::execl(c.program.c_str(), c.program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        // The start-up agreement comes after the registration: once it shows, the program has
        // written all it would write.
        bool shown = false;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 3000 && !shown && !ended; ++i) {
            shown = test::readTextFile(home / "stderr").find("dialog shown: mirvale::ECG_Warnning_Dlg") != std::string::npos;
            ended = !shown && ::waitpid(pid, &status, WNOHANG) == pid;
            if (!shown && !ended)
                std::this_thread::sleep_for(20ms);
        }
        if (!ended) {
            ::kill(pid, shown ? SIGTERM : SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(shown) << test::readTextFile(home / "stderr");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(fs::exists(home / "data/applications/mirvale.desktop"), c.registers);
        EXPECT_EQ(fs::exists(home / "data/mime/packages/mirvale-ecg.xml"), c.registers);
        if (!c.registers) {
            EXPECT_FALSE(fs::exists(home / "data")) << "the installed program wrote into the user's data folder";
        }
    }
}

}  // namespace
}  // namespace mirvale
