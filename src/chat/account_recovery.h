#pragma once
// Password recovery: the verification code that the service operator receives by mail, and the
// two requests to the account server's plug-in (does the user have a mail address on record,
// and: deal with this user's password).

#include "device/http_client.h"

#include <string>
#include <string_view>

namespace mirvale {

// Six characters, each drawn uniformly from 'A'..'Z' and '1'..'9', from the kernel's secure
// random source.
std::string makeVerificationCode();

// Every byte other than an unreserved one (letters, digits, "-._~") as %XX.
std::string percentEncode(std::string_view text);

struct AccountServer {
    std::string host;  // the XMPP server's host
    int port = 9090;
    HttpOptions http;
};

// The plug-in's URL for `user` (percent-encoded); `validate` asks for the mail address,
// otherwise the password is dealt with.
std::string accountPluginUrl(const AccountServer& server, std::string_view user, bool validate);

// Whether the account server has a mail address on record for `user` (false as well when the
// server cannot be reached).
bool userHasMailAddress(const AccountServer& server, std::string_view user);
// Asks the plug-in to deal with the password of `user`; its answer is not used.
void requestPasswordReset(const AccountServer& server, std::string_view user);

// The dictionary key of what is wrong with the recovery dialog's OK, or nullptr when the typed
// code is the newest one sent (exact, case-sensitive).
const char* checkRecoveryCode(std::string_view user, std::string_view typedCode, std::string_view newestCode);

}  // namespace mirvale
