#pragma once
// The one XMPP session of the program. The gloox client runs on a network thread of its own:
// every gloox callback happens there, and every call into gloox from elsewhere is posted to
// that thread and run between two reads of the socket. The server's certificate must be valid,
// issued by a trusted CA (the system's, or the site's own from the settings) and for the
// server's name; TLS is required.

#include <gloox/connectionlistener.h>
#include <gloox/loghandler.h>

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace gloox {
class Client;
}

namespace mirvale {

struct XmppSettings {
    std::string server;  // the JID domain and the host connected to; none built in
    int port = 5222;
    std::string caFile;  // an extra trusted CA certificate (PEM) for a site's own server
    bool systemCas = true;  // also trust the system's CA store
};

// How a session attempt or a session ended.
enum class SessionEnd {
    UserLogout,          // Disconnect() was asked for
    ConnectFailed,       // no connection to the server, or it closed before the login completed
    AuthFailed,          // the server refused the user name or password
    CertificateRefused,  // no TLS, or a certificate that is not trusted for this server
    Lost,                // an established session was closed by the server or the network
};

struct SessionCallbacks {
    // Network thread, before connecting: register the session's handlers on the new client.
    std::function<void(gloox::Client&)> prepare;
    // Network thread, once the server has accepted the login.
    std::function<void()> connected;
    // Network thread, when the session is over; not called after Disconnect() was asked for
    // from a destructor.
    std::function<void(SessionEnd)> ended;
};

class XMPPConnection : public gloox::LogHandler, private gloox::ConnectionListener {
public:
    XMPPConnection();
    ~XMPPConnection() override;
    XMPPConnection(const XMPPConnection&) = delete;
    XMPPConnection& operator=(const XMPPConnection&) = delete;

    // gloox's log output is not wanted.
    void handleLog(gloox::LogLevel, gloox::LogArea, const std::string&) override {}

    // Starts a session for `user` on a new network thread; an earlier, finished session's
    // client is replaced. False when a session is still running.
    bool Connect(const std::string& user, const std::string& password, const XmppSettings& settings,
                 SessionCallbacks callbacks);
    // Connecting or connected: a second login is refused meanwhile.
    bool busy() const { return running_; }
    bool connected() const { return connected_; }
    const std::string& userName() const { return user_; }
    const std::string& server() const { return settings_.server; }
    // The password of the running (or last) session: what a password change checks against.
    std::string password() const;
    // After the server has accepted a new password.
    void setPassword(const std::string& password);

    // Runs `task` on the network thread with the client; dropped (false) when no session runs
    // or it is ending.
    bool post(std::function<void(gloox::Client&)> task);
    // For taking handlers off the client: runs `task` on the network thread while the session
    // runs; once it has ended (lost, or being ended), waits for that thread and runs `task`
    // here with the client of that session, which stays until the next Connect. False when
    // there is no client.
    bool postOrRunHere(std::function<void(gloox::Client&)> task);
    // For gloox handlers, which run on the network thread: runs `task` there once the handler
    // has returned, also while the session is ending (the ending loop then only destroys it,
    // still before the client goes). An object that must not die inside gloox's own callback
    // hands itself over this way.
    void afterHandler(std::function<void(gloox::Client&)> task);
    // From the network thread: runs `work` on `context`'s thread and waits until it has run.
    // Returns without running it once the session is being ended, so ending never deadlocks.
    void handOver(QObject* context, std::function<void()> work);
    // Ends the session (tasks posted before still run) and waits until the network thread
    // has finished. Safe to call when no session runs.
    void Disconnect();

private:
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void run();
    void runTasks();
    void joinFinishedThread();

    std::unique_ptr<gloox::Client> client_;
    std::thread thread_;
    XmppSettings settings_;
    std::string user_;
    std::string password_;  // guarded by mutex_
    SessionCallbacks callbacks_;

    mutable std::mutex mutex_;
    std::condition_variable handOverDone_;
    std::deque<std::function<void(gloox::Client&)>> tasks_;
    bool stopping_ = false;
    std::uint64_t handOverSerial_ = 0;
    std::uint64_t handOverFinished_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    // Set on the network thread only.
    gloox::ConnectionError lastError_ = gloox::ConnNoError;
    bool certificateRefused_ = false;
    bool everConnected_ = false;
};

// The process-wide connection, created on first use.
XMPPConnection& GetConnection();
// Ends the session and deletes the connection (at the end of the program).
void DeleteConnection();

}  // namespace mirvale
