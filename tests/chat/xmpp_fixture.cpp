/*
 * Starts and stops the program's XMPP test server by running a fixture shell script and reading
 * the key=value lines it prints. The singleton's constructor passes the test process id and every
 * account as user:password to "start", then takes the port and CA file from the output. When the
 * start fails, the output is kept as the error and the port stays 0, so running() reports false.
 * stop runs the script's "stop" and is reached both from a gtest environment after the last test
 * and from the destructor.
 */
#include "xmpp_fixture.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace mirvale::test {

namespace {

const std::string kScript = std::string(MIRVALE_SOURCE_DIR) + "/tests/fixtures/xmpp_server.sh";

std::string run(const std::string& command, int* status)
{
    std::string output;
    // Reads the whole output until fread returns 0, then keeps pclose's exit status. Status -1
    // means the pipe could not be opened.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        *status = ::pclose(pipe);
    } else {
        *status = -1;
    }
    return output;
}

std::string valueOf(const std::string& output, const std::string& key)
{
    std::istringstream lines(output);
    // rfind(..., 0) == 0 tests for a prefix, so the first line beginning with "key=" wins, and a
    // missing key gives an empty string.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// Stops the server after the last test of the program.
class StopServer : public ::testing::Environment {
public:
    // gtest runs an environment's TearDown after all tests. The registration below happens during
    // static initialization, before main runs any test.
    void TearDown() override { XmppServer::instance().stop(); }
};
::testing::Environment* const stopServer = ::testing::AddGlobalTestEnvironment(new StopServer);

}  // namespace

XmppServer& XmppServer::instance()
{
    static XmppServer server;
    return server;
}

XmppServer::XmppServer()
{
    std::string command = "XMPP_SERVER_OWNER_PID=" + std::to_string(::getpid()) + " " + shellQuoted(kScript) + " start " + shellQuoted((dir_ / "server").string());
    for (const char* user : {"quorvan", "alice", "bob", "carol", "dave"})
        command += std::string(" ") + user + ":" + passwordOf(user);
    for (int i = 0; i < 10; ++i)
        command += " fresh" + std::to_string(i) + ":" + passwordOf("fresh" + std::to_string(i));
    int status = 0;
    const std::string output = run(command + " 2>&1", &status);
    if (status != 0) {
        error_ = output;
        return;
    }
    port_ = std::stoi(valueOf(output, "port"));
    caFile_ = valueOf(output, "ca");
}

XmppServer::~XmppServer()
{
    stop();
}

void XmppServer::stop()
{
    // Both TearDown and the destructor call stop, and resetting port_ to 0 makes the second call
    // do nothing.
    if (port_ <= 0)
        return;
    int status = 0;
    run(shellQuoted(kScript) + " stop " + shellQuoted((dir_ / "server").string()) + " 2>&1", &status);
    port_ = 0;
}

XmppSettings XmppServer::settings() const
{
    XmppSettings settings;
    settings.server = "localhost";
    settings.port = port_;
    settings.caFile = caFile_;
    return settings;
}

// Uses its own "foreign" folder, so the server's CA is left untouched. An output without a ca line
// gives an empty path.
std::string XmppServer::foreignCaFile()
{
    int status = 0;
    const std::string output =
        run(shellQuoted(kScript) + " foreign-ca " + shellQuoted((dir_ / "foreign").string()) + " 2>&1", &status);
    return valueOf(output, "ca");
}

}  // namespace mirvale::test
