/*
 * Carries out login, transfer start and logout for the account over its one XMPPConnection. A
 * login builds a fresh ChatSession and hands the connection hooks for it. The prepare hook
 * registers the session on the client, and the release hook unhooks it. The connected and ended
 * hooks move to the UI thread before calling the dialog's outcome. logout stops the transfer,
 * detaches the session and disconnects, in that order.
 */
#include "chat/chat_account.h"

#include "chat/chat_session.h"
#include "chat/recording_transfer.h"
#include "ui_thread/ui_thread.h"

namespace mirvale {

ChatAccount::ChatAccount() = default;

ChatAccount::~ChatAccount()
{
    logout();  // what it would tell is dropped with this object
}

bool ChatAccount::login(const std::string& user, const std::string& password, const XmppSettings& settings,
                        LoginOutcome outcome)
{
    // This check comes before transfer_ is reset, so a refused login leaves a running transfer
    // alone.
    if (connection_.busy())
        return false;
    // The transfer of the last session belongs to its client, which the new login replaces.
    transfer_.reset();
    auto session = std::make_shared<ChatSession>(connection_);
    SessionCallbacks callbacks;
    callbacks.prepare = [session](gloox::Client& client) { session->registerOn(client); };
    callbacks.connected = [this, accepted = outcome.accepted] {
        runOnUiThread(this, [accepted] {
            if (accepted)
                accepted();
        });
    };
    callbacks.release = [session](gloox::Client& client) { session->release(client); };
    callbacks.ended = [this, ended = outcome.ended](SessionEnd end) {
        runOnUiThread(this, [ended, end] {
            if (ended)
                ended(end);
        });
    };
    // When Connect refuses, the new session is dropped and session_ still holds the previous
    // login's session.
    if (!connection_.Connect(user, password, settings, std::move(callbacks)))
        return false;
    session_ = std::move(session);
    return true;
}

RecordingTransfer* ChatAccount::startTransfer(TransferSettings settings, TransferEvents* events)
{
    if (!session_)
        return nullptr;
    transfer_ = std::make_unique<RecordingTransfer>(connection_, std::move(settings), events);
    transfer_->start();
    return transfer_.get();
}

void ChatAccount::logout()
{
    if (transfer_)
        transfer_->stop();
    if (session_)
        session_->detach();
    connection_.Disconnect();
    transfer_.reset();
}

}  // namespace mirvale
