// The real program ends promptly when told to, whatever the network does: every transfer it
// has running is cancelled on the way out.

#include "app/configuration.h"

#include "common/test_support.h"
#include "http_fixture_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpFixtureServer;
using test::TempDir;

// Starts the program in `home` without a display, with `arguments` and the extra `environment`
// ("NAME=value"); its output goes to files in `home`. The desktop's language is English unless
// `environment` says otherwise.
pid_t startProgram(const TempDir& home, const std::vector<std::string>& arguments = {},
                   const std::vector<std::string>& environment = {})
{
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("MIRVALE_HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
        for (const std::string& variable : environment)
            ::putenv(::strdup(variable.c_str()));
        if (!std::freopen((home / "stdout").c_str(), "w", stdout) || !std::freopen((home / "stderr").c_str(), "w", stderr))
            ::_exit(127);
        const std::string program = (fs::path(MIRVALE_BIN_DIR) / "mirvale").string();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits up to `limit` for the process to end; its wait status, or nothing (it is then killed).
std::optional<int> waitForExit(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// Waits for what the running program does (a file it writes, a line it logs); false when the
// program ended first or a minute passed, and the program is then killed.
bool waitForProgram(pid_t pid, const std::function<bool()>& happened)
{
    for (int i = 0; i < 3000; ++i) {
        if (happened())
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

TEST(ProgramExit, TerminationEndsTheProgramWhileTheUpdateServerIsSilent)
{
    // The update server takes the start-up check's request and never answers; the check would
    // wait for its time-out (and used to try again twice).
    TempDir root, home;
    HttpFixtureServer server(root.path(), {"--silent", "/Download/ProductUpdate/Mirvale/version.txt"});
    ASSERT_NE(server.port(), 0);
    std::ofstream(home / "mirvale.ini") << "[update]\nhost=127.0.0.1\nport=" << server.port() << "\n";
    ASSERT_TRUE(writeLanguageSwitch(home / "Mirvale.cfg", 1, 1));  // the start-up warning was accepted

    const pid_t pid = startProgram(home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForProgram(pid, [&] { return fs::exists(root / ".silent-seen"); }))
        << test::readTextFile(home / "stderr");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // A generous limit: the program itself takes about a second.
    const std::optional<int> status = waitForExit(pid, 20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    // Closed as the user closes it, not killed by the signal.
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << test::readTextFile(home / "stderr");
}

// SIGTERM while a modal dialog waits for an answer ends the program as closing the window does:
// the question counts as not answered and nothing else is asked.
TEST(ProgramExit, TerminationEndsTheProgramWhileADialogWaitsForAnAnswer)
{
    struct Case {
        const char* dialog;
        bool agreementAccepted;
        bool newerProgram;
        const char* shownLine;  // what the window's diagnostic line says of the dialog
    };
    for (const Case& c : {Case{"the start-up agreement", false, false, "mirvale::ECG_Warnning_Dlg"},
                          Case{"the update question", true, true, "QMessageBox"},
                          Case{"the update question over the start-up agreement", false, true, "QMessageBox"}}) {
        SCOPED_TRACE(c.dialog);
        TempDir root, home;
        fs::create_directories(root / "Download/ProductUpdate/Mirvale");
        std::ofstream(root / "Download/ProductUpdate/Mirvale/version.txt") << "99.0.0.0";
        std::optional<HttpFixtureServer> server;
        if (c.newerProgram) {
            server.emplace(root.path());
            ASSERT_NE(server->port(), 0);
            std::ofstream(home / "mirvale.ini") << "[update]\nhost=127.0.0.1\nport=" << server->port() << "\n";
        }
        if (c.agreementAccepted) {
            ASSERT_TRUE(writeLanguageSwitch(home / "Mirvale.cfg", 1, 1));
        }

        const pid_t pid = startProgram(home, {}, {"QT_LOGGING_RULES=mirvale.window.debug=true"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitForProgram(pid, [&] {
            return test::readTextFile(home / "stderr").find(std::string("dialog shown: ") + c.shownLine) !=
                   std::string::npos;
        })) << test::readTextFile(home / "stderr");

        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        const std::optional<int> status = waitForExit(pid, 20s);
        ASSERT_TRUE(status.has_value()) << "the program waited for the dialog";
        EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << test::readTextFile(home / "stderr");
        EXPECT_EQ(WEXITSTATUS(*status), 0) << test::readTextFile(home / "stderr");
        if (!c.agreementAccepted) {
            EXPECT_EQ(readStartupWarningFlag(home / "Mirvale.cfg"), 0) << "the agreement counted as accepted";
        }
    }
}

// The window starts in the language -E or -C names for the run, else in the one last chosen in
// it, else in the desktop's; -E and -C leave the stored choice as it was. The start language
// names the recordings' file type for the desktop.
TEST(ProgramStart, TheWindowStartsInTheLanguageOfTheCommandLineElseTheStoredChoiceElseTheDesktops)
{
    struct Case {
        const char* situation;
        std::optional<int> stored;
        const char* desktop;  // LANG
        std::vector<std::string> arguments;
        const char* typeName;
    };
    const Case cases[] = {
        {"Chinese chosen, English desktop", kLanguageChinese, "C.UTF-8", {}, "心电记录文件"},
        {"English chosen, Chinese desktop", kLanguageEnglish, "zh_CN.UTF-8", {}, "ECG Recording"},
        {"nothing chosen, Chinese desktop", std::nullopt, "zh_CN.UTF-8", {}, "心电记录文件"},
        {"English chosen, -C", kLanguageEnglish, "C.UTF-8", {"-C"}, "心电记录文件"},
        {"Chinese chosen, -E", kLanguageChinese, "zh_CN.UTF-8", {"-E"}, "ECG Recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        TempDir home;
        ASSERT_TRUE(c.stored ? writeLanguageSwitch(home / "Mirvale.cfg", 1, *c.stored)
                             : writeStartupWarningFlag(home / "Mirvale.cfg", 1));
        const std::string before = test::readTextFile(home / "Mirvale.cfg");
        const fs::path entry = home / "data/applications/mirvale.desktop";
        const pid_t pid = startProgram(home, c.arguments, {std::string("LANG=") + c.desktop});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitForProgram(pid, [&] { return fs::exists(entry); })) << test::readTextFile(home / "stderr");
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ASSERT_TRUE(waitForExit(pid, 20s).has_value());
        EXPECT_NE(test::readTextFile(entry).find(std::string("GenericName=") + c.typeName + "\n"), std::string::npos)
            << test::readTextFile(entry);
        EXPECT_EQ(test::readTextFile(home / "Mirvale.cfg"), before) << "the run's language was stored";
    }
}

// The web view's engine frees some of its own objects with a sized delete of another size, which
// would abort a sanitizer build of the program at every logout; such a build carries the
// exception for that check (and the engine's own leaks) in the program itself, so it can be used
// by hand to its end. Only a sanitizer build has this test.
#if defined(__SANITIZE_ADDRESS__)
TEST(ProgramSanitizer, TheSanitizerBuildLeavesTheWebEnginesOwnDeletionsAlone)
{
    TempDir home;
    // help=1 lists every check with the value the program runs with.
    const pid_t pid = startProgram(home, {"--version"}, {"ASAN_OPTIONS=help=1"});
    ASSERT_GT(pid, 0);
    const std::optional<int> status = waitForExit(pid, 20s);
    ASSERT_TRUE(status.has_value());
    const std::string log = test::readTextFile(home / "stderr");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log;
    const auto valueOf = [&log](const std::string& flag) {
        const std::size_t at = log.find("\t" + flag + "\n");
        const std::size_t value = log.find("(Current Value: ", at);
        return at == std::string::npos || value == std::string::npos
                   ? std::string()
                   : log.substr(value + 16, log.find(')', value) - value - 16);
    };
    EXPECT_EQ(valueOf("new_delete_type_mismatch"), "false") << log;
    EXPECT_EQ(valueOf("alloc_dealloc_mismatch"), "true") << "only the one check is off";
}
#endif

}  // namespace
}  // namespace mirvale
