/*
 * Draws verification codes from getrandom and percent-encodes user names into the plug-in's query
 * string. It sends the two plug-in requests through HttpGetText, and checks the recovery dialog's
 * input in a fixed order, returning the key of the first problem found.
 */
#include "chat/account_recovery.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace mirvale {

namespace {

constexpr std::string_view kCodeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
constexpr std::size_t kCodeLength = 6;

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void fillRandom(unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(data + done, size - done, 0);
        // An interrupted call is retried; an error or a return of zero bytes throws, so no code is
        // made from a short read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("no secure random source");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string makeVerificationCode()
{
    // Bytes at or above the largest multiple of 35 are drawn again, so every character is
    // equally likely.
    constexpr unsigned kLimit = 256 / kCodeAlphabet.size() * kCodeAlphabet.size();
    std::string code;
    // Sixteen bytes may hold fewer than six usable ones, and the loop then draws sixteen more.
    while (code.size() < kCodeLength) {
        unsigned char bytes[16];
        fillRandom(bytes, sizeof bytes);
        for (unsigned char b : bytes)
            if (b < kLimit && code.size() < kCodeLength)
                code += kCodeAlphabet[b % kCodeAlphabet.size()];
    }
    return code;
}

std::string percentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble is written first, then the low one: a space, byte 0x20, becomes
            // "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string accountPluginUrl(const AccountServer& server, std::string_view user, bool validate)
{
    return "http://" + server.host + ":" + std::to_string(server.port) + "/plugins/chatlogs?username=" +
           percentEncode(user) + (validate ? "&validate=validate" : "&passwd=passwd");
}

bool userHasMailAddress(const AccountServer& server, std::string_view user)
{
    // Any non-empty answer counts as yes.
    return !HttpGetText(accountPluginUrl(server, user, true), server.http).empty();
}

void requestPasswordReset(const AccountServer& server, std::string_view user)
{
    HttpGetText(accountPluginUrl(server, user, false), server.http);
}

const char* checkRecoveryCode(std::string_view user, std::string_view typedCode, std::string_view newestCode)
{
    if (blank(user))
        return "userEmpty";
    if (typedCode.empty())
        return "validateEmpty";
    // An empty newest code means none has been sent yet, and this is checked before any
    // comparison.
    if (newestCode.empty())
        return "ngetValidate";
    if (typedCode != newestCode)
        return "nfailValidate";
    return nullptr;
}

}  // namespace mirvale
