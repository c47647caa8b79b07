#pragma once
// The test HTTP server (tests/fixtures/http_fixture_server.py) on loopback, started by the test
// and stopped when the object goes.

#include <filesystem>
#include <string>
#include <vector>

namespace mirvale::test {

// A fixture server script of tests/fixtures run with the test Python, started by the test and
// stopped when the object goes; the script prints its port as its first line.
class FixtureServerProcess {
public:
    FixtureServerProcess(const std::string& script, const std::vector<std::string>& arguments);
    ~FixtureServerProcess();
    FixtureServerProcess(const FixtureServerProcess&) = delete;
    FixtureServerProcess& operator=(const FixtureServerProcess&) = delete;

    int port() const { return port_; }  // 0 when the server did not start

private:
    int pid_ = -1;
    int port_ = 0;
};

class HttpFixtureServer {
public:
    // Serves `root`; `options` are the script's options ("--slow", "/a=1:10", ...).
    explicit HttpFixtureServer(const std::filesystem::path& root, const std::vector<std::string>& options = {});
    ~HttpFixtureServer();
    HttpFixtureServer(const HttpFixtureServer&) = delete;
    HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

    int port() const { return process_.port(); }  // 0 when the server did not start
    std::string url(const std::string& path) const;

    // For --hold: how many answers the server has held after their first part, and how many it
    // has sent to their end; release() lets the held one go on.
    int held() const;
    int sent() const;
    void release() const;

private:
    std::filesystem::path root_;
    FixtureServerProcess process_;
};

// A loopback port nobody listens on and nobody can take (the test program keeps it bound).
int closedLoopbackPort();

}  // namespace mirvale::test
