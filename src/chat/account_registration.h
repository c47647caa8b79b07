#pragma once
// Accounts on the XMPP server: in-band registration of a new account over a client of its own
// (TLS verified as the session's is), and the password change of the signed-in account over
// the session's client.

#include "chat/xmpp_connection.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace mirvale {

enum class RegistrationOutcome {
    Success,
    Conflict,       // the user name is taken
    Failed,         // the server refused for another reason
    ConnectFailed,  // no verified connection to the server, or it ended before an answer
};

// The dictionary key of an outcome.
const char* registrationMessageKey(RegistrationOutcome outcome);

// Registers `user` with `password`, blocking until the server has answered or the connection
// has failed. Setting `cancel` ends the attempt early (as ConnectFailed).
RegistrationOutcome registerAccount(const std::string& user, const std::string& password, const XmppSettings& settings,
                                    const std::atomic<bool>& cancel);

// The dictionary key of what is wrong with a registration form, or nullptr.
const char* checkRegistrationInput(std::string_view user, std::string_view password, std::string_view confirmation);

// The dictionary key of what is wrong with a password-change form, in the order the dialog asks,
// or nullptr. `sessionPassword` is the password the running session signed in with.
const char* checkPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                std::string_view confirmation, std::string_view sessionPassword);

// Asks the server to change the signed-in account's password. `done` runs on the network thread
// with the result; on success the session keeps the new password for a later reconnect. Nothing
// happens (and `done` is not called) when no session runs.
void changePassword(XMPPConnection& connection, const std::string& newPassword, std::function<void(bool)> done);

}  // namespace mirvale
