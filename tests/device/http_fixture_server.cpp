/*
 * Runs a Python fixture script from the source tree as a child process and learns the port it
 * listens on from the first line it prints. HttpFixtureServer puts the served root in front of the
 * script's options, hands them to FixtureServerProcess, and keeps the root to read the hold
 * bookkeeping there. held() and sent() count lines in files under that root, and release() makes a
 * file appear there. The child lives as long as the object: its destructor sends SIGTERM and waits
 * for it. closedLoopbackPort stands apart and hands out a port that refuses every connection.
 */
#include "http_fixture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace mirvale::test {

namespace {

std::vector<std::string> withRoot(const std::filesystem::path& root, const std::vector<std::string>& options)
{
    // The root comes first, so the script sees it as its first positional argument and any options
    // after it.
    std::vector<std::string> arguments{root.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

}  // namespace

HttpFixtureServer::HttpFixtureServer(const std::filesystem::path& root, const std::vector<std::string>& options)
    : root_(root), process_("http_fixture_server.py", withRoot(root, options))
{
}

namespace {

int lineCount(const std::filesystem::path& file)
{
    std::ifstream in(file);
    int lines = 0;
    // A missing or unreadable file gives 0 lines, so held() and sent() read 0 until the script has
    // written anything.
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

}  // namespace

int HttpFixtureServer::held() const
{
    return lineCount(root_ / ".held");
}

int HttpFixtureServer::sent() const
{
    return lineCount(root_ / ".sent");
}

void HttpFixtureServer::release() const
{
    // The empty file is made under another name and renamed, so .release appears in one step.
    std::ofstream(root_ / ".release.new").close();
    std::filesystem::rename(root_ / ".release.new", root_ / ".release");
}

HttpFixtureServer::~HttpFixtureServer() = default;

FixtureServerProcess::FixtureServerProcess(const std::string& script, const std::vector<std::string>& options)
{
    // The clients under test must reach it directly, whatever proxy the environment names.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    int out[2];
    if (::pipe(out) != 0)
        return;
    std::vector<std::string> arguments{MIRVALE_PYTHON3, std::string(MIRVALE_SOURCE_DIR) + "/tests/fixtures/" + script};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // These pointers point into the strings of arguments, so arguments must outlive the
    // posix_spawn call below.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child drops the read end it does
    // not use.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has already closed its write end, so once the child exits or closes stdout, read
    // returns 0 and the loop ends instead of waiting on its own copy.
    if (spawned)
        pid_ = pid;
    // The first line of its output is the port.
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    // Reads until a newline has arrived, with up to 15 seconds for each chunk; a timeout, an error
    // or end of file leaves no newline, and port_ stays 0.
    while (spawned && line.find('\n') == std::string::npos && ::poll(&wait, 1, 15000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // std::stoi takes the leading digits, so "40123\n" gives 40123.
    if (line.find('\n') != std::string::npos)
        port_ = std::stoi(line);
}

FixtureServerProcess::~FixtureServerProcess()
{
    // pid_ stays -1 when the spawn failed, so nothing is signalled; waitpid reaps the child so no
    // zombie outlives the fixture.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string HttpFixtureServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // Port 0 in the address lets the kernel pick a free port, and getsockname reads back which
    // one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    // Any failure, including socket returning -1, ends with 0, the same value port() reports for a
    // server that did not start.
    if (port == 0) {
        ::close(fd);
        return 0;
    }
    // Bound but never listening, and kept so until the program ends: a connection is refused, and
    // no server started meanwhile can take the port.
    static std::vector<int> held;
    held.push_back(fd);
    return port;
}

}  // namespace mirvale::test
