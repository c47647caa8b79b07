#pragma once
// One account signed in through XMPPConnection and ChatSession, recording what it hears: the
// test's stand-in for a user's program, or the contact on the other side.

#include "chat/chat_session.h"
#include "chat/xmpp_connection.h"
#include "ui_thread/ui_thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvale::test {

// Runs the event loop until `done` holds; false when it did not within the guard time (so a
// fault fails the test instead of hanging it).
template <typename Predicate>
bool waitUntil(Predicate done, int guardMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct HeardMessage {
    std::string from, body, time;
};

class SessionProbe : public ChatEvents {
public:
    explicit SessionProbe(XMPPConnection& connection) : connection_(connection) {}
    ~SessionProbe() override { logout(); }

    // Starts the login; the session attaches as soon as the server accepts it.
    void login(const std::string& user, const std::string& password, const XmppSettings& settings)
    {
        session_ = std::make_unique<ChatSession>(connection_);
        ended_ = -1;
        rosterSeen = false;
        roster.clear();
        // The session keeps its events until it attaches.
        connection_.Connect(user, password, settings,
                            {[this](gloox::Client& client) { session_->registerOn(client); },
                             [this] {
                                 runOnUiThread(session_.get(), [this] {
                                     session_->attach(this);
                                     connectedSeen = true;
                                 });
                             },
                             [this](gloox::Client& client) { session_->release(client); },
                             [this](SessionEnd end) { ended_ = static_cast<int>(end); }});
    }
    bool loggedIn() { return waitUntil([this] { return connectedSeen.load() || ended_ >= 0; }) && connectedSeen; }
    std::optional<SessionEnd> waitForEnd()
    {
        if (!waitUntil([this] { return ended_ >= 0; }))
            return std::nullopt;
        return static_cast<SessionEnd>(ended_.load());
    }
    void logout()
    {
        if (session_)
            session_->detach();
        connection_.Disconnect();
        session_.reset();
        connectedSeen = false;
    }
    ChatSession& session() { return *session_; }

    void rosterReceived(const std::vector<RosterEntry>& entries) override
    {
        roster = entries;
        rosterSeen = true;
    }
    void itemAdded(const std::string& jid) override { added.push_back(jid); }
    void presenceChanged(const std::string& user, const std::string& full, bool online) override
    {
        presences.push_back({user, full, online ? "online" : "offline"});
    }
    void vCardReceived(const std::string& user, const std::string& given, int type) override
    {
        vcards.push_back({user, given, std::to_string(type)});
    }
    void messageReceived(const std::string& user, const std::string& body, const std::string& time) override
    {
        messages.push_back({user, body, time});
    }
    void messageNotDelivered(const std::string& user, const std::string& id) override
    {
        undelivered.push_back({user, id, {}});
    }

    std::atomic<bool> connectedSeen{false};
    bool rosterSeen = false;
    std::vector<RosterEntry> roster;
    std::vector<std::string> added;
    std::vector<HeardMessage> presences, vcards, messages;
    std::vector<HeardMessage> undelivered;  // from = the recipient, body = the message id

private:
    XMPPConnection& connection_;
    std::unique_ptr<ChatSession> session_;
    std::atomic<int> ended_{-1};  // a SessionEnd once the network thread has ended
};

}  // namespace mirvale::test
