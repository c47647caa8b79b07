#include "chat/chat_session.h"

#include "chat/xmpp_connection.h"
#include "ui_thread/ui_thread.h"

#include <gloox/client.h>
#include <gloox/message.h>
#include <gloox/messagesession.h>
#include <gloox/rosteritem.h>
#include <gloox/rostermanager.h>
#include <gloox/vcard.h>
#include <gloox/vcardmanager.h>

#include <cstdio>
#include <random>

namespace mirvale {

ChatSession::ChatSession(XMPPConnection& connection) : connection_(connection)
{
    // Ids only need to differ from those of this account's other sessions and resources.
    std::random_device random;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "mv%08x-", static_cast<unsigned>(random()));
    idPrefix_ = prefix;
}

ChatSession::~ChatSession() = default;

void ChatSession::registerOn(gloox::Client& client)
{
    client_ = &client;
    client.registerMessageHandler(this);
    client.registerMessageSessionHandler(this, 0);
    client.rosterManager()->registerRosterListener(this, true);
    vcards_ = std::make_unique<gloox::VCardManager>(&client);
}

void ChatSession::attach(ChatEvents* events)
{
    std::vector<std::function<void(ChatEvents&)>> earlier;
    {
        std::lock_guard lock(mutex_);
        events_ = events;
        earlier.swap(pending_);
    }
    for (auto& event : earlier)
        event(*events);
}

void ChatSession::deliver(std::function<void(ChatEvents&)> event)
{
    std::lock_guard lock(mutex_);
    if (!events_) {
        pending_.push_back(std::move(event));
        return;
    }
    runOnUiThread(this, [this, event = std::move(event)] {
        ChatEvents* events = nullptr;
        {
            std::lock_guard lock(mutex_);
            events = events_;
        }
        if (events)
            event(*events);
    });
}

std::string ChatSession::sendMessage(const std::string& jid, const std::string& text)
{
    std::string id = idPrefix_ + std::to_string(++sent_);
    connection_.post([this, jid, text, id](gloox::Client& client) {
        const std::string key = userNameOf(jid);
        auto it = sessions_.find(key);
        if (it == sessions_.end()) {
            auto* session = new gloox::MessageSession(&client, gloox::JID(jid), true, 0, true);
            session->registerMessageHandler(this);
            it = sessions_.emplace(key, session).first;
        }
        // As the session would send it, but with an id the UI knows, so that a refusal can be
        // matched to the message.
        gloox::Message message(gloox::Message::Chat, it->second->target(), text, gloox::EmptyString,
                               it->second->threadID());
        message.setID(id);
        client.send(message);
    });
    return id;
}

void ChatSession::fetchVCard(const std::string& jid)
{
    connection_.post([this, jid](gloox::Client&) {
        if (vcards_)
            vcards_->fetchVCard(gloox::JID(jid), this);
    });
}

void ChatSession::detach()
{
    {
        std::lock_guard lock(mutex_);
        events_ = nullptr;
        pending_.clear();
    }
    // A session that is over has done it already (the connection's `release`).
    connection_.post([this](gloox::Client& client) { release(client); });
}

void ChatSession::release(gloox::Client& client)
{
    // Nothing of this object may be left on a client that a new login destroys.
    if (released_)
        return;
    released_ = true;
    for (auto& [key, session] : sessions_) {
        session->removeMessageHandler();
        client.disposeMessageSession(session);
    }
    sessions_.clear();
    if (vcards_)
        vcards_->cancelVCardOperations(this);
    vcards_.reset();  // while its client is still there
    client.removeMessageHandler(this);
    client.registerMessageSessionHandler(nullptr, 0);
    client.rosterManager()->removeRosterListener();
}

void ChatSession::handleRoster(const gloox::Roster& roster)
{
    if (roster.empty()) {
        const gloox::JID service(std::string(kServiceAccount) + "@" + connection_.server());
        client_->rosterManager()->add(service, std::string(kServiceAccount), {std::string(kRosterGroup)});
        if (vcards_)
            vcards_->fetchVCard(service, this);
    }
    std::vector<RosterEntry> entries;
    entries.reserve(roster.size());
    for (const auto& [key, item] : roster) {
        const gloox::JID& jid = item->jidJID();
        if (vcards_)
            vcards_->fetchVCard(jid.bareJID(), this);
        entries.push_back({jid.bare()});
    }
    deliver([entries = std::move(entries)](ChatEvents& events) { events.rosterReceived(entries); });
}

void ChatSession::handleItemAdded(const gloox::JID& jid)
{
    client_->rosterManager()->add(jid, jid.username(), {std::string(kRosterGroup)});
    client_->rosterManager()->subscribe(jid);
    if (vcards_)
        vcards_->fetchVCard(jid.bareJID(), this);
    deliver([text = jid.full()](ChatEvents& events) { events.itemAdded(text); });
}

void ChatSession::handleRosterPresence(const gloox::RosterItem& item, const std::string& resource,
                                       gloox::Presence::PresenceType presence, const std::string&)
{
    const gloox::JID& jid = item.jidJID();
    // A presence without a resource (the server's answer for an account it does not know)
    // leaves the bare JID: "name@host/" is no address.
    std::string full = resource.empty() ? jid.bare() : jid.bare() + "/" + resource;
    const bool online = presence != gloox::Presence::Unavailable;
    deliver([user = jid.username(), full = std::move(full), online](ChatEvents& events) {
        events.presenceChanged(user, full, online);
    });
}

void ChatSession::handleVCard(const gloox::JID& jid, const gloox::VCard* vcard)
{
    if (!vcard)
        return;
    std::vector<VCardAddress> addresses;
    for (const gloox::VCard::Address& address : vcard->addresses())
        addresses.push_back({address.work, address.region});
    const int userType = userTypeFromAddresses(addresses);
    // The server answers for the user's own account without naming it.
    std::string user = jid.username();
    if (user.empty() && client_)
        user = client_->jid().username();
    deliver([user = std::move(user), given = vcard->name().given, userType](ChatEvents& events) {
        events.vCardReceived(user, given, userType);
    });
}

void ChatSession::handleMessageSession(gloox::MessageSession* session)
{
    // A peer that starts a new session (another resource, a new thread) is heard there from
    // now on; the older session of that peer is given up so that nothing it sends is lost.
    const std::string key = session->target().username();
    session->registerMessageHandler(this);
    if (const auto it = sessions_.find(key); it != sessions_.end() && it->second != session) {
        it->second->removeMessageHandler();
        client_->disposeMessageSession(it->second);
    }
    sessions_[key] = session;
}

void ChatSession::handleMessage(const gloox::Message& msg, gloox::MessageSession*)
{
    if (msg.subtype() == gloox::Message::Error) {
        // The server's refusal of one of our messages comes back from its recipient.
        if (!msg.id().empty())
            deliver([user = msg.from().username(), id = msg.id()](ChatEvents& events) {
                events.messageNotDelivered(user, id);
            });
        return;
    }
    const std::string body = msg.body();
    if (body.empty())
        return;
    deliver([user = msg.from().username(), body, time = nowText()](ChatEvents& events) {
        events.messageReceived(user, body, time);
    });
}

}  // namespace mirvale
