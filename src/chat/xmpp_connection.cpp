#include "chat/xmpp_connection.h"

#include "chat/contact.h"
#include "chat/verified_tls.h"

#include <gloox/client.h>
#include <gloox/connectionbase.h>
#include <gloox/disco.h>


namespace mirvale {

namespace {

// How long one read of the socket waits before posted tasks get their turn (microseconds).
constexpr int kReadSlice = 5000;

}  // namespace

XMPPConnection::XMPPConnection() = default;

XMPPConnection::~XMPPConnection()
{
    callbacks_.ended = nullptr;  // nobody is left to tell
    Disconnect();
}

void XMPPConnection::joinFinishedThread()
{
    if (thread_.joinable())
        thread_.join();
}

bool XMPPConnection::Connect(const std::string& user, const std::string& password, const XmppSettings& settings,
                             SessionCallbacks callbacks)
{
    if (running_)
        return false;
    joinFinishedThread();
    // The handlers of the last session (and what they own on the client) go before the client.
    callbacks_ = {};
    client_.reset();

    settings_ = settings;
    user_ = user;
    setPassword(password);
    callbacks_ = std::move(callbacks);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        accepting_ = true;
        tasks_.clear();
    }
    lastError_ = gloox::ConnNoError;
    certificateRefused_ = false;
    everConnected_ = false;
    connected_ = false;

    client_ = std::make_unique<gloox::Client>(gloox::JID(userJid(user, settings.server)), password, settings.port);
    client_->logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, this);
    client_->registerConnectionListener(this);
    client_->setTls(gloox::TLSRequired);
    client_->setEncryptionImpl(new VerifiedTls(client_.get(), settings.server, settings.caFile, settings.systemCas));
    // Nothing of the session is offered to others beyond chat and roster.
    client_->disco()->setVersion("Mirvale", "1");

    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string XMPPConnection::password() const
{
    std::lock_guard lock(mutex_);
    return password_;
}

void XMPPConnection::setPassword(const std::string& password)
{
    std::lock_guard lock(mutex_);
    password_ = password;
}

void XMPPConnection::run()
{
    if (callbacks_.prepare)
        callbacks_.prepare(*client_);
    bool stopped = false;
    if (client_->connect(false)) {
        gloox::ConnectionError e = gloox::ConnNoError;
        while (e == gloox::ConnNoError) {
            e = client_->recv(kReadSlice);
            // gloox closes the stream itself on some failures (a refused login) and then
            // keeps answering reads without an error.
            if (e == gloox::ConnNoError && client_->state() == gloox::StateDisconnected)
                e = lastError_ != gloox::ConnNoError ? lastError_ : gloox::ConnNotConnected;
            runTasks();
            {
                std::lock_guard lock(mutex_);
                stopped = stopping_;
            }
            if (stopped) {
                client_->disconnect();
                break;
            }
        }
        if (e != gloox::ConnNoError && lastError_ == gloox::ConnNoError)
            lastError_ = e;
    }
    {
        std::lock_guard lock(mutex_);
        stopped = stopped || stopping_;
    }
    // What was posted until now still runs (a handler's own clean-up among it), then the
    // session's handlers come off while the client is still there.
    runTasks(true);
    if (callbacks_.release)
        callbacks_.release(*client_);
    connected_ = false;

    SessionEnd end = SessionEnd::ConnectFailed;
    if (stopped)
        end = SessionEnd::UserLogout;
    else if (certificateRefused_ || lastError_ == gloox::ConnTlsFailed || lastError_ == gloox::ConnTlsNotAvailable)
        end = SessionEnd::CertificateRefused;
    else if (lastError_ == gloox::ConnAuthenticationFailed)
        end = SessionEnd::AuthFailed;
    else if (everConnected_)
        end = SessionEnd::Lost;
    running_ = false;
    if (callbacks_.ended)
        callbacks_.ended(end);
}

void XMPPConnection::runTasks(bool last)
{
    for (;;) {
        std::function<void(gloox::Client&)> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                if (last)
                    accepting_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task(*client_);
    }
}

bool XMPPConnection::post(std::function<void(gloox::Client&)> task)
{
    std::lock_guard lock(mutex_);
    if (!accepting_)
        return false;
    tasks_.push_back(std::move(task));
    return true;
}

void XMPPConnection::Disconnect()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    joinFinishedThread();
}

void XMPPConnection::onConnect()
{
    everConnected_ = true;
    connected_ = true;
    if (callbacks_.connected)
        callbacks_.connected();
}

void XMPPConnection::onDisconnect(gloox::ConnectionError e)
{
    connected_ = false;
    if (lastError_ == gloox::ConnNoError)
        lastError_ = e;
}

bool XMPPConnection::onTLSConnect(const gloox::CertInfo& info)
{
    // A chain to a trusted CA, in its validity period, issued for this server's name.
    if (info.status == gloox::CertOk && info.chain)
        return true;
    certificateRefused_ = true;
    return false;
}

}  // namespace mirvale
