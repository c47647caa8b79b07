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
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpFixtureServer;
using test::TempDir;

// Starts the program in `home` without a display; its output goes to files in `home`.
pid_t startProgram(const TempDir& home)
{
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("MIRVALE_HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!std::freopen((home / "stdout").c_str(), "w", stdout) || !std::freopen((home / "stderr").c_str(), "w", stderr))
            ::_exit(127);
        const std::string program = (fs::path(MIRVALE_BIN_DIR) / "mirvale").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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
    bool asked = false;
    for (int i = 0; i < 3000 && !asked; ++i) {
        asked = fs::exists(root / ".silent-seen");
        std::this_thread::sleep_for(20ms);
    }
    if (!asked)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(asked) << test::readTextFile(home / "stderr");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // A generous limit: the program itself takes about a second.
    const std::optional<int> status = waitForExit(pid, 20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    // Closed as the user closes it, not killed by the signal.
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << test::readTextFile(home / "stderr");
}

}  // namespace
}  // namespace mirvale
