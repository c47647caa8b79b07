#pragma once
// An XMPP session, owned by the chat account that signs in with it. The gloox client runs on a
// network thread of its own: every gloox callback happens there, and every call into gloox is
// posted to that thread and run between two reads of the socket. The server's certificate must
// be valid, issued by a trusted CA (the system's, or the site's own from the settings) and for
// the server's name; TLS is required.

#include <gloox/connectionlistener.h>
#include <gloox/loghandler.h>

#include <atomic>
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
    // Network thread, once the session is over and every task posted has run, while the
    // client is still there: take the session's handlers off it.
    std::function<void(gloox::Client&)> release;
    // Network thread, when the session is over (after `release`); not called after
    // Disconnect() was asked for from a destructor.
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

    // The one way into the client: runs `task` on the network thread with the client, in the
    // order posted, after the handler that is running there has returned. Safe from any thread,
    // the network thread and gloox's handlers included. Tasks posted while the session is being
    // ended still run, before `release` and before the client goes; once the session is over
    // (or before one has started) the task is dropped and the answer is false.
    bool post(std::function<void(gloox::Client&)> task);
    // Ends the session (tasks posted before still run) and waits until the network thread
    // has finished. Safe to call when no session runs.
    void Disconnect();

private:
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void run();
    // Runs the tasks posted so far; with `last`, also those posted meanwhile, and then takes
    // no more.
    void runTasks(bool last = false);
    void joinFinishedThread();

    std::unique_ptr<gloox::Client> client_;
    std::thread thread_;
    XmppSettings settings_;
    std::string user_;
    std::string password_;  // guarded by mutex_
    SessionCallbacks callbacks_;

    mutable std::mutex mutex_;
    std::deque<std::function<void(gloox::Client&)>> tasks_;
    bool stopping_ = false;
    bool accepting_ = false;  // the network thread still runs what is posted
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    // Set on the network thread only.
    gloox::ConnectionError lastError_ = gloox::ConnNoError;
    bool certificateRefused_ = false;
    bool everConnected_ = false;
};

}  // namespace mirvale
