#pragma once
// The signed-in chat account: it owns the XMPP connection, the gloox side of each login (message
// sessions, roster, vCards) and the recording transfer of the running session. The windows only
// show and ask: the login dialog starts a login and hears its outcome, the chat window attaches
// to the session's events and the transfer's; everything they hear comes on the UI thread.

#include "chat/xmpp_connection.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace mirvale {

class ChatSession;
class RecordingTransfer;
class TransferEvents;
struct TransferSettings;

// What a login attempt tells, on the UI thread.
struct LoginOutcome {
    // The server accepted the login; the session's events wait until the chat window attaches.
    std::function<void()> accepted;
    // The attempt or the session is over.
    std::function<void(SessionEnd)> ended;
};

class ChatAccount : public QObject {
public:
    ChatAccount();
    ~ChatAccount() override;  // ends a running session without telling anyone
    ChatAccount(const ChatAccount&) = delete;
    ChatAccount& operator=(const ChatAccount&) = delete;

    // UI thread. Starts a login with a new session; false when one is connecting or connected.
    bool login(const std::string& user, const std::string& password, const XmppSettings& settings,
               LoginOutcome outcome);
    // UI thread. Ends the session: the transfer stops and goes, the session's events stop, and
    // the network thread is waited for. Safe when no session runs.
    void logout();

    // Connecting or connected: a second login is refused meanwhile.
    bool busy() const { return connection_.busy(); }
    bool connected() const { return connection_.connected(); }
    const std::string& userName() const { return connection_.userName(); }
    const std::string& server() const { return connection_.server(); }

    // The running or last login's session; null before the first.
    std::shared_ptr<ChatSession> session() const { return session_; }
    // UI thread: the session's recording transfer, telling `events`; null without a session.
    RecordingTransfer* startTransfer(TransferSettings settings, TransferEvents* events);
    RecordingTransfer* transfer() const { return transfer_.get(); }

    // For the parts of a session that talk to the server themselves (the personal record, the
    // password change).
    XMPPConnection& connection() { return connection_; }

private:
    XMPPConnection connection_;
    std::shared_ptr<ChatSession> session_;
    std::unique_ptr<RecordingTransfer> transfer_;
};

}  // namespace mirvale
