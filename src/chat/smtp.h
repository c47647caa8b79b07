#pragma once
// A small SMTP client for the verification mail: one plain-text message per object, AUTH LOGIN,
// STARTTLS whenever the server offers it (the server's certificate verified as the chat
// session's is), and a time limit on the connection and on every reply, so a mail server that
// stops answering cannot hold the caller. Every call blocks: run it off the UI thread.

#include <chrono>
#include <string>
#include <vector>

namespace mirvale {

struct SmtpOptions {
    int port = 25;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds replyTimeout{10000};
    std::string caFile;         // an extra trusted CA certificate (PEM)
    bool systemCas = true;
    bool requireTls = false;    // refuse to send when the server offers no STARTTLS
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

    // Every text is sent as its bytes (already in the mail's code page).
    void SetSenderName(std::string name) { senderName_ = std::move(name); }
    void SetSenderMail(std::string mail) { senderMail_ = std::move(mail); }
    void SetReplyTo(std::string mail) { replyTo_ = std::move(mail); }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetMessageBody(std::string body) { body_ = std::move(body); }
    void SetXMailer(std::string mailer) { xMailer_ = std::move(mailer); }
    void SetLogin(std::string login) { login_ = std::move(login); }
    void SetPassword(std::string password) { password_ = std::move(password); }
    void SetSMTPServer(std::string server) { server_ = std::move(server); }
    void AddRecipient(std::string mail, std::string name = {}) { recipients_.push_back({std::move(name), std::move(mail)}); }

    // The whole dialogue; true only when the server took the mail and said goodbye.
    bool Send();
    // Why the last Send() failed, for the diagnostic console (never holds a secret).
    const std::string& error() const { return error_; }

    // The message header as sent after DATA; empty when it cannot be built.
    std::string header(const std::string& date) const;

private:
    class Channel;
    bool fail(std::string why);
    bool dialogue(Channel& channel);

    SmtpOptions options_;
    std::string senderName_, senderMail_, replyTo_, subject_, body_, xMailer_, login_, password_, server_;
    std::vector<Recipent> recipients_;
    std::string error_;
};

// Standard Base64 (RFC 4648) with "=" padding.
std::string base64Encode(const std::string& bytes);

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
// failure.
bool MailVerificationCode(const std::string& code, const MailSettings& settings, std::string* why = nullptr);

}  // namespace mirvale
