/*
 * Sends one mail over SMTP on a blocking socket. Send creates a Channel, which resolves and
 * connects to the server under a deadline and can later switch to TLS. dialogue then drives the
 * command sequence through that channel: greeting, EHLO, optional STARTTLS with a second EHLO,
 * AUTH LOGIN, MAIL FROM, RCPT TO, DATA and QUIT. Each command is one send followed by readReply,
 * which gathers a whole multi-line reply under its own deadline and keeps any extra bytes for the
 * next reply. Failures are written to error_ and Send returns false.
 */
#include "chat/smtp.h"


#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace mirvale {

namespace {

// A reply longer than this is no SMTP server's.
constexpr std::size_t kReplyLimit = 10240;

// Milliseconds left until the deadline, clamped at zero. Once the deadline has passed, poll gets 0
// and only checks the descriptor, rather than a negative value, which poll would take as waiting
// forever.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Gives the name sent with EHLO, or the word "domain" when gethostname fails or returns an empty
// name. The buffer is zeroed and only size minus one is passed, so the result stays terminated
// even when the name is cut off.
std::string localHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "domain";
    return name;
}

// Compares without regard to case, one byte at a time. Bytes are passed to std::toupper as
// unsigned char, because a negative char value would be undefined behaviour there.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether an EHLO reply lists STARTTLS among the server's extensions.
bool offersStartTls(const std::string& reply)
{
    std::size_t start = 0;
    while (start < reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            end = reply.size();
        std::string_view line(reply.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // An EHLO line is three digits, a separator, then a keyword. Skipping four characters of
        // "250-STARTTLS" leaves "STARTTLS", and anything after the first blank (the parameters) is
        // cut off.
        if (line.size() > 4) {
            std::string_view keyword = line.substr(4);
            keyword = keyword.substr(0, keyword.find(' '));
            if (equalsNoCase(keyword, "STARTTLS"))
                return true;
        }
        // When the last line has no newline, end is set to the size, so start moves past the end
        // and the loop stops.
        start = end + 1;
    }
    return false;
}

// A body line that begins with a dot would otherwise end the data early.
std::string dotStuffed(const std::string& body)
{
    std::string out;
    out.reserve(body.size() + 8);
    // The first character of the body counts as a line start, so a leading dot is doubled as well:
    // ".x\n.y" becomes "..x\n..y".
    bool lineStart = true;
    for (char c : body) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

}  // namespace

// One connection to the mail server: plain at first, encrypted after STARTTLS.
class CSmtp::Channel {
public:
    // Holds a reference to the options, so the owning CSmtp must outlive the channel. Send keeps
    // the channel on its own stack, which meets this.
    explicit Channel(const SmtpOptions& options) : options_(options) {}
    // Frees the TLS session, then the credentials, then closes the socket, each only if it was
    // set. A channel that failed part-way is therefore torn down the same way as a complete one.
    ~Channel()
    {
        if (session_)
            gnutls_deinit(session_);
        if (credentials_)
            gnutls_certificate_free_credentials(credentials_);
        if (fd_ >= 0)
            close(fd_);
    }

    bool open(const std::string& host, std::string& error)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(options_.port);
        // An empty host is rejected before getaddrinfo is called. The error names the host for the
        // console.
        if (host.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
            error = "no address for the mail server " + host;
            return false;
        }
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
        // One deadline covers every address getaddrinfo returned, so connectTimeout bounds the
        // whole attempt rather than each address.
        const auto deadline = std::chrono::steady_clock::now() + options_.connectTimeout;
        for (addrinfo* a = found; a; a = a->ai_next) {
            // The socket is non-blocking so that connect returns at once with EINPROGRESS and poll
            // can bound the wait.
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0)
                continue;
            int rc = connect(fd, a->ai_addr, a->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, remainingMs(deadline)) == 1) {
                    int soError = 0;
                    socklen_t length = sizeof soError;
                    // Becoming writable only means the attempt has ended; SO_ERROR tells whether
                    // it succeeded. If poll times out, rc stays nonzero and the next address is
                    // tried.
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
                    rc = soError == 0 ? 0 : -1;
                }
            }
            if (rc == 0) {
                // From here on every call waits through poll() with the reply time-out; the
                // socket's own limits also end a read inside TLS that waits for the rest of a
                // record the server never sends.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                timeval limit{};
                // replyTimeout is split into seconds and microseconds: 10000 ms gives 10 s and 0
                // µs, and 2500 ms gives 2 s and 500000 µs.
                limit.tv_sec = options_.replyTimeout.count() / 1000;
                limit.tv_usec = (options_.replyTimeout.count() % 1000) * 1000;
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                fd_ = fd;
                return true;
            }
            // The socket of a failed address is closed before the next one is tried, so fd_ only
            // ever holds the connected socket.
            close(fd);
        }
        error = "cannot connect to the mail server " + host + ":" + port;
        return false;
    }

    // Loops until every byte is written, because one call may write only part of the buffer. Once
    // startTls has set session_, the bytes go through TLS; before that they go straight to the
    // socket. MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, so the failure comes back as
    // a return value.
    bool send(const std::string& bytes, std::string& error)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = 0;
            if (session_) {
                n = gnutls_record_send(session_, bytes.data() + sent, bytes.size() - sent);
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                    continue;
            } else {
                n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            // Zero, or a negative result that is not one of the retried cases, ends the send with
            // an error.
            if (n <= 0) {
                error = "the connection to the mail server broke while sending";
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One whole reply, however many lines and packets it takes: up to the line whose fourth
    // character is a blank.
    bool readReply(int& code, std::string& reply, std::string& error)
    {
        // One deadline covers the whole reply, however many reads it takes, so a server that sends
        // bytes slowly still times out.
        const auto deadline = std::chrono::steady_clock::now() + options_.replyTimeout;
        reply.clear();
        for (;;) {
            std::size_t end;
            // Complete lines already in pending_ are used first. A line whose fourth character is
            // not '-' is the last one, and its three digits are the code: "250-a\r\n250 b\r\n"
            // gives code 250, with both lines in reply. Bytes after that line stay in pending_ for
            // the next reply.
            while ((end = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                reply += line;
                // Every line must begin with three digits. A line of any other form ends the reply
                // with an error.
                if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
                    !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2]))) {
                    error = "the mail server's reply is not SMTP";
                    return false;
                }
                if (line.size() < 4 || line[3] != '-') {
                    code = std::stoi(line.substr(0, 3));
                    return true;
                }
            }
            // Checked before each read, so reading stops once the bytes kept so far plus those
            // pending exceed kReplyLimit.
            if (reply.size() + pending_.size() > kReplyLimit) {
                error = "the mail server's reply is too long";
                return false;
            }
            char buffer[4096];
            ssize_t n = 0;
            // GnuTLS may already hold decrypted bytes that the socket no longer shows as readable.
            // Polling would then wait for data that has already arrived, so those bytes are read
            // without polling.
            if (session_ && gnutls_record_check_pending(session_) > 0) {
                n = gnutls_record_recv(session_, buffer, sizeof buffer);
            } else {
                pollfd p{fd_, POLLIN, 0};
                const int ready = poll(&p, 1, remainingMs(deadline));
                // When a signal interrupts poll, the wait restarts with the time that remains.
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0) {
                    error = "the mail server did not answer in time";
                    return false;
                }
                n = session_ ? gnutls_record_recv(session_, buffer, sizeof buffer) : recv(fd_, buffer, sizeof buffer, 0);
            }
            if (session_ && (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED))
                continue;
            if (!session_ && n < 0 && errno == EINTR)
                continue;
            // Zero, or a negative value that is not a retry, ends the reply with an error.
            if (n <= 0) {
                error = "the mail server closed the connection";
                return false;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Loads the trusted CAs, creates a client session on the connected socket with the host as
    // both server name and verified name, then runs the handshake. error is set first so that
    // every early false return carries it. On success session_ is set, and from then on send and
    // readReply use TLS.
    bool startTls(const std::string& host, std::string& error)
    {
        error = "the mail server's certificate could not be verified";
        if (gnutls_certificate_allocate_credentials(&credentials_) < 0)
            return false;
        // Each loader returns the number of certificates it added, or a negative error; negatives
        // count as zero. trusted is therefore zero only when no CA was loaded at all, and in that
        // case no handshake is tried.
        int trusted = 0;
        if (options_.systemCas)
            trusted += std::max(0, gnutls_certificate_set_x509_system_trust(credentials_));
        if (!options_.caFile.empty())
            trusted += std::max(0, gnutls_certificate_set_x509_trust_file(credentials_, options_.caFile.c_str(),
                                                                           GNUTLS_X509_FMT_PEM));
        if (trusted == 0 || gnutls_init(&session_, GNUTLS_CLIENT) < 0 || gnutls_set_default_priority(session_) < 0 ||
            gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_) < 0 ||
            gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size()) < 0)
            return false;
        // The handshake fails unless the chain is trusted and names this server.
        gnutls_session_set_verify_cert(session_, host.c_str(), 0);
        gnutls_transport_set_int(session_, fd_);
        // The handshake time limit is the reply time-out, in milliseconds.
        gnutls_handshake_set_timeout(session_, static_cast<unsigned>(options_.replyTimeout.count()));
        int rc;
        // Non-fatal results such as GNUTLS_E_AGAIN repeat the handshake. A fatal one, including a
        // failed certificate check, ends it.
        do {
            rc = gnutls_handshake(session_);
        } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
        if (rc < 0)
            return false;
        pending_.clear();  // nothing said before the handshake counts afterwards
        return true;
    }

private:
    const SmtpOptions& options_;
    int fd_ = -1;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    std::string pending_;  // received bytes of the next reply
};

CSmtp::CSmtp(SmtpOptions options) : options_(std::move(options)) {}

CSmtp::~CSmtp() = default;

// Records the reason and returns false, so callers can simply write return fail(...).
bool CSmtp::fail(std::string why)
{
    error_ = std::move(why);
    return false;
}

// Builds the header lines in a fixed order and ends them with the blank line that separates header
// from body. It returns empty when there is no sender or no recipient, and dialogue treats that as
// a failure.
std::string CSmtp::header(const std::string& date) const
{
    if (senderMail_.empty() || recipients_.empty())
        return {};
    // A display name goes through headerText and is followed by gap. With name "Ann" and mail
    // "a@x", the sender gives "Ann <a@x>" and a recipient gives "Ann<a@x>"; with no name, both
    // give "<a@x>".
    const auto named = [](const std::string& name, const std::string& mail, const char* gap) {
        return (name.empty() ? std::string() : headerText(name) + gap) + "<" + mail + ">";
    };
    std::string h = "Date: " + date + "\r\n";
    h += "From: " + named(senderName_, senderMail_, " ") + "\r\n";
    if (!xMailer_.empty())
        h += "X-Mailer: " + xMailer_ + "\r\n";
    if (!replyTo_.empty())
        h += "Reply-To: " + replyTo_ + "\r\n";
    h += "X-Priority: 3 (Normal)\r\n";
    h += "To: ";
    for (std::size_t i = 0; i < recipients_.size(); ++i) {
        if (i > 0)
            h += ",";
        h += named(recipients_[i].name, recipients_[i].mail, "");
    }
    h += "\r\n";
    h += "Subject: " + headerText(subject_) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: text/plain; charset=" + charset_ + "\r\n";
    // Any byte at or above 0x80 marks the body as 8-bit and adds the declaration. A pure ASCII
    // body leaves the transfer-encoding header out.
    const bool eightBit = std::any_of(body_.begin(), body_.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (eightBit)
        h += "Content-Transfer-Encoding: 8bit\r\n";
    h += "\r\n";
    return h;
}

// Clears the results of any earlier Send, so each call reports only its own failure. The channel
// lives only for this call and is closed when it returns.
bool CSmtp::Send()
{
    error_.clear();
    refusedWithoutTls_ = false;
    Channel channel(options_);
    if (!channel.open(server_, error_))
        return false;
    return dialogue(channel);
}

// code and reply are shared by every step and overwritten by each command, so each check reads the
// reply to the command just before it.
bool CSmtp::dialogue(Channel& channel)
{
    int code = 0;
    std::string reply;
    auto command = [&](const std::string& text) {
        return channel.send(text, error_) && channel.readReply(code, reply, error_);
    };
    // The server's text is cut to 200 characters for the error.
    auto refused = [&](const char* step) { return fail(std::string(step) + " refused: " + reply.substr(0, 200)); };

    if (!channel.readReply(code, reply, error_))
        return false;
    if (code != 220)
        return refused("the connection");
    const std::string ehlo = "EHLO " + localHostName() + "\r\n";
    if (!command(ehlo))
        return false;
    if (code != 250)
        return refused("EHLO");
    // After STARTTLS the session starts over, so EHLO is sent again and the reply before the
    // handshake no longer counts.
    if (offersStartTls(reply)) {
        if (!command("STARTTLS\r\n"))
            return false;
        if (code != 220)
            return refused("STARTTLS");
        if (!channel.startTls(server_, error_))
            return false;
        if (!command(ehlo))
            return false;
        if (code != 250)
            return refused("EHLO");
    } else if (options_.requireTls) {
        // Here the login is never sent. The flag lets the caller tell this case apart from other
        // failures.
        refusedWithoutTls_ = true;
        return fail("the mail server offers no STARTTLS, and the login is not sent in the clear (mail/requireTls)");
    }

    // Servers differ in how they answer the login steps; only a refused password stops.
    if (!command("AUTH LOGIN\r\n"))
        return false;
    // The replies to AUTH LOGIN and to the user name are not checked. An empty login or password
    // stops the dialogue only after AUTH LOGIN has already gone out.
    if (login_.empty())
        return fail("no mail login is set");
    if (!command(base64Encode(login_) + "\r\n"))
        return false;
    if (password_.empty())
        return fail("no mail password is set");
    if (!command(base64Encode(password_) + "\r\n"))
        return false;
    if (code == 535)
        return fail("the mail server refused the login");

    if (senderMail_.empty())
        return fail("no sender address is set");
    if (!command("MAIL FROM:<" + senderMail_ + ">\r\n"))
        return false;
    if (code != 250)
        return refused("MAIL FROM");
    // Recipients the server refuses are skipped. The mail goes on if at least one recipient was
    // accepted; if none was, the error shows the last RCPT reply.
    std::size_t accepted = 0;
    for (const Recipent& r : recipients_) {
        if (!command("RCPT TO:<" + r.mail + ">\r\n"))
            return false;
        if (code == 250)
            ++accepted;
    }
    if (accepted == 0)
        return fail("no recipient was accepted: " + reply.substr(0, 200));
    if (!command("DATA\r\n"))
        return false;
    if (code != 354)
        return refused("DATA");

    // The date is taken after DATA has been accepted, so it matches the time of sending.
    const std::string date = rfc5322Date(std::time(nullptr));
    const std::string head = header(date);
    if (head.empty())
        return fail("the message header cannot be built");
    // The server answers only after the end-of-data line, so header and body are sent without
    // waiting for a reply.
    if (!channel.send(head, error_) || !channel.send(dotStuffed(body_) + "\r\n", error_))
        return false;
    if (!command("\r\n.\r\n"))
        return false;
    if (code != 250)
        return refused("the message");
    if (!command("QUIT\r\n"))
        return false;
    if (code != 221)
        return refused("QUIT");
    return true;
}

// Each group of three bytes becomes four characters, six bits each out of 24. A tail of one byte
// gives two characters and "=="; a tail of two bytes gives three characters and "=". For example,
// "Ma" gives "TWE=". Empty input gives an empty string.
std::string base64Encode(const std::string& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Reserves four characters for every started group of three bytes.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string headerText(const std::string& utf8)
{
    // Printable ASCII only. A byte above 0x7F fails one of the two tests whether char is signed or
    // not. Plain text longer than 60 characters is encoded as well.
    const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    // A plain text that could be read as an encoded word is encoded too.
    if (plain && utf8.find("=?") == std::string::npos && utf8.size() <= 60)
        return utf8;
    // 39 bytes give 52 Base64 characters, a word of 64: with "Subject: " before it or a blank
    // on a continuation line, every line stays well within 76 characters.
    constexpr std::size_t kWordBytes = 39;
    std::string out;
    std::size_t start = 0;
    while (start < utf8.size()) {
        // Steps end back over continuation bytes (10xxxxxx) so that each word holds whole UTF-8
        // characters. The end > start + 1 bound keeps at least one byte per word, so the loop
        // always moves forward. With three-byte characters, end = 39 falls on a lead byte, so each
        // word holds 13 characters.
        std::size_t end = std::min(utf8.size(), start + kWordBytes);
        // Back to the start of a character: a word never splits one.
        while (end < utf8.size() && end > start + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        // Each word after the first goes on a continuation line: CRLF followed by a blank folds
        // the header.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(utf8.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string rfc5322Date(std::time_t when)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // Names in English whatever the locale: strftime's %a and %b would follow it.
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The offset is printed as a sign, then hours and minutes: -330 minutes gives "-0530", and 60
    // gives "+0100".
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    // The % 7 and % 12 keep both indexes inside their tables.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

std::string smtpServerFor(const std::string& sender, const std::string& yahooHost)
{
    if (sender.find("yahoo") != std::string::npos)
        return yahooHost;
    const std::size_t at = sender.find('@');
    return "smtp." + (at == std::string::npos ? sender : sender.substr(at + 1));
}

// Builds one CSmtp from the settings and sends code as the whole body to settings.recipient, which
// is also the Reply-To; connection options come from settings.smtp. why is filled only on failure,
// and unsafe is true only when the failure was the missing STARTTLS.
bool MailVerificationCode(const std::string& code, const MailSettings& settings, std::string* why, bool* unsafe)
{
    CSmtp mail(settings.smtp);
    mail.SetLogin(settings.login);
    mail.SetPassword(settings.password);
    mail.SetSenderName("QUORVAN");
    mail.SetSenderMail(settings.sender);
    mail.SetSMTPServer(smtpServerFor(settings.sender, settings.yahooHost));
    mail.AddRecipient(settings.recipient);
    mail.SetReplyTo(settings.recipient);
    mail.SetSubject("验证码");
    mail.SetMessageBody(code, "UTF-8");
    mail.SetXMailer("The Bat! (v3.02) Professional");
    const bool sent = mail.Send();
    if (!sent && why)
        *why = mail.error();
    if (unsafe)
        *unsafe = !sent && mail.refusedWithoutTls();
    return sent;
}

}  // namespace mirvale
