#pragma once
// A small SMTP client for the verification mail: one plain-text message per object, AUTH LOGIN,
// STARTTLS whenever the server offers it (the server's certificate verified as the chat
// session's is), and a time limit on the connection and on every reply, so a mail server that
// stops answering cannot hold the caller. Every call blocks: run it off the UI thread.

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace mirvale {

struct SmtpOptions {
    int port = 25;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds replyTimeout{10000};
    std::string caFile;         // an extra trusted CA certificate (PEM)
    bool systemCas = true;
    // Without STARTTLS the login would cross the line in the clear: no AUTH is sent then. Only a
    // relay on the same machine may be reached without it.
    bool requireTls = true;
};

class CSmtp {
public:
    struct Recipent {
        std::string name;  // display name, code-page bytes
        std::string mail;
    };

    explicit CSmtp(SmtpOptions options = {});
    ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // Texts are UTF-8; display names and the subject go into the header as RFC 2047 encoded
    // words when they are not plain ASCII. The body is sent as its bytes, declared with
    // `charset` (UTF-8 unless told otherwise).
    void SetSenderName(std::string name) { senderName_ = std::move(name); }
    void SetSenderMail(std::string mail) { senderMail_ = std::move(mail); }
    void SetReplyTo(std::string mail) { replyTo_ = std::move(mail); }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetMessageBody(std::string body, std::string charset = "UTF-8")
    {
        body_ = std::move(body);
        charset_ = std::move(charset);
    }
    void SetXMailer(std::string mailer) { xMailer_ = std::move(mailer); }
    void SetLogin(std::string login) { login_ = std::move(login); }
    void SetPassword(std::string password) { password_ = std::move(password); }
    void SetSMTPServer(std::string server) { server_ = std::move(server); }
    void AddRecipient(std::string mail, std::string name = {}) { recipients_.push_back({std::move(name), std::move(mail)}); }

    // The whole dialogue; true only when the server took the mail and said goodbye.
    bool Send();
    // Why the last Send() failed, for the diagnostic console (never holds a secret).
    const std::string& error() const { return error_; }
    // Whether the last Send() stopped before the login because the server offered no TLS.
    bool refusedWithoutTls() const { return refusedWithoutTls_; }

    // The message header as sent after DATA; empty when it cannot be built.
    std::string header(const std::string& date) const;

private:
    class Channel;
    bool fail(std::string why);
    bool dialogue(Channel& channel);

    SmtpOptions options_;
    std::string senderName_, senderMail_, replyTo_, subject_, body_, charset_ = "UTF-8", xMailer_, login_, password_,
        server_;
    std::vector<Recipent> recipients_;
    std::string error_;
    bool refusedWithoutTls_ = false;
};

// Standard Base64 (RFC 4648) with "=" padding.
std::string base64Encode(const std::string& bytes);

// A header value from UTF-8 text: plain printable ASCII as it is, anything else as RFC 2047
// encoded words ("=?UTF-8?B?...?="), each of whole characters and short enough that the header
// line holding it stays within 76 characters, folded onto continuation lines when it is long.
std::string headerText(const std::string& utf8);

// `when` as an RFC 5322 date in the local time zone: "Sun, 13 Dec 2026 16:17:21 +0100".
std::string rfc5322Date(std::time_t when);

// Settings of the verification mail (from mirvale.ini; nothing of them is built in).
struct MailSettings {
    std::string login;
    std::string password;
    std::string sender;
    std::string recipient;   // the service operator's mailbox, also the Reply-To
    std::string yahooHost;   // the SMTP host used when the sender is a yahoo address
    SmtpOptions smtp;
};

// "smtp." + the domain of `sender` (the whole text without an at sign), or `yahooHost` for a
// yahoo address.
std::string smtpServerFor(const std::string& sender, const std::string& yahooHost);

// Mails `code` to the service operator's mailbox; `why` (optional) receives the reason of a
// failure, `unsafe` (optional) whether it failed because the server offered no TLS.
bool MailVerificationCode(const std::string& code, const MailSettings& settings, std::string* why = nullptr,
                          bool* unsafe = nullptr);

}  // namespace mirvale
