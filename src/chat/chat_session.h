#pragma once
// The gloox side of a signed-in session: it is the client's roster, message and vCard handler
// on the network thread, does there what the roster rules ask (the service account for an empty
// roster, accepting subscriptions, fetching vCards) and hands every event to the chat window on
// the UI thread. Events that happen before the window exists (the roster comes with the login)
// wait until attach().

#include "chat/contact.h"

#include <gloox/messagehandler.h>
#include <gloox/messagesessionhandler.h>
#include <gloox/rosterlistener.h>
#include <gloox/vcardhandler.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gloox {
class Client;
class MessageSession;
class VCardManager;
}  // namespace gloox

namespace mirvale {

class XMPPConnection;

struct RosterEntry {
    std::string bareJid;
};

// What the chat window hears, always on the UI thread.
class ChatEvents {
public:
    virtual ~ChatEvents() = default;
    virtual void rosterReceived(const std::vector<RosterEntry>& entries) = 0;  // in the roster's key order
    virtual void itemAdded(const std::string& jid) = 0;
    virtual void presenceChanged(const std::string& userName, const std::string& fullJid, bool online) = 0;
    // `userType` is -1 when the vCard names no role.
    virtual void vCardReceived(const std::string& userName, const std::string& given, int userType) = 0;
    virtual void messageReceived(const std::string& userName, const std::string& body, const std::string& time) = 0;
    // The server sent back the message with this id (as sendMessage gave it) unsent: recipient
    // unknown, no offline storage, too large.
    virtual void messageNotDelivered(const std::string& userName, const std::string& messageId) = 0;
};

class ChatSession : public QObject, public gloox::RosterListener, public gloox::MessageHandler,
                    public gloox::MessageSessionHandler, public gloox::VCardHandler {
public:
    explicit ChatSession(XMPPConnection& connection);
    ~ChatSession() override;

    // Network thread, before connecting.
    void registerOn(gloox::Client& client);
    // UI thread: from now on events go to `events` (earlier ones first).
    void attach(ChatEvents* events);

    // UI thread: work posted to the network thread. Returns the message's id, which a refusal
    // by the server names.
    std::string sendMessage(const std::string& jid, const std::string& text);
    void fetchVCard(const std::string& jid);
    // UI thread: no more events; the handlers come off the client (posted).
    void detach();
    // Network thread (the connection's `release`): removes every handler from the client and
    // disposes of the message sessions, while the client is still there. Once is enough.
    void release(gloox::Client& client);
    // Network thread: the client's one vCard manager (a second one would unregister the
    // vCard payload when it goes); null once detached.
    gloox::VCardManager* vCardManager() const { return vcards_.get(); }

    // gloox::RosterListener
    void handleItemAdded(const gloox::JID& jid) override;
    void handleItemSubscribed(const gloox::JID&) override {}
    void handleItemRemoved(const gloox::JID&) override {}  // a removed contact keeps its row
    void handleItemUpdated(const gloox::JID&) override {}
    void handleItemUnsubscribed(const gloox::JID&) override {}
    void handleRoster(const gloox::Roster& roster) override;
    void handleRosterPresence(const gloox::RosterItem& item, const std::string& resource,
                              gloox::Presence::PresenceType presence, const std::string& msg) override;
    void handleSelfPresence(const gloox::RosterItem&, const std::string&, gloox::Presence::PresenceType,
                            const std::string&) override {}
    bool handleSubscriptionRequest(const gloox::JID&, const std::string&) override { return true; }
    bool handleUnsubscriptionRequest(const gloox::JID&, const std::string&) override { return true; }
    void handleNonrosterPresence(const gloox::Presence&) override {}
    void handleRosterError(const gloox::IQ&) override {}
    // gloox::MessageHandler, gloox::MessageSessionHandler
    void handleMessage(const gloox::Message& msg, gloox::MessageSession* session) override;
    void handleMessageSession(gloox::MessageSession* session) override;
    // gloox::VCardHandler
    void handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) override;
    void handleVCardResult(VCardContext, const gloox::JID&, gloox::StanzaError) override {}

private:
    // Network thread: hands `event` to the UI thread (kept back until attach()).
    void deliver(std::function<void(ChatEvents&)> event);

    XMPPConnection& connection_;
    // Network thread only.
    gloox::Client* client_ = nullptr;
    std::unique_ptr<gloox::VCardManager> vcards_;
    std::map<std::string, gloox::MessageSession*> sessions_;
    bool released_ = false;
    // UI thread only: message ids are this session's prefix and a count.
    std::string idPrefix_;
    std::uint64_t sent_ = 0;

    std::mutex mutex_;
    ChatEvents* events_ = nullptr;
    std::vector<std::function<void(ChatEvents&)>> pending_;
};

}  // namespace mirvale
