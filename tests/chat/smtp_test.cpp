// The mail client against a scripted peer (replies split across packets, refusals, silence, a
// dropped line at each step) and against aiosmtpd with AUTH LOGIN behind STARTTLS.
#include "chat/smtp.h"
#include "common/test_support.h"
#include "http_fixture_server.h"
#include "mail_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

namespace mirvale::test {
namespace {

// A mail server that plays a script: for each step of the dialogue ("EHLO", "AUTH", "USER",
// "PASS", "MAIL", "RCPT", "DATA", "END" for the end of the message, "QUIT") a reply sent in the
// given pieces, one packet each; a step can instead close the line or stay silent.
class ScriptedPeer {
public:
    // Each step takes its reply from `replies` when scripted there and from defaults() otherwise,
    // so a case scripts only the steps it changes. Each piece of a reply goes out as its own send.
    struct Script {
        std::vector<std::string> greeting{"220 mail.test ready\r\n"};
        std::map<std::string, std::vector<std::string>> replies;
        std::string closeAt;   // step at which the line is dropped without a reply
        std::string silentAt;  // step at which nothing more is said
    };

    // `address` is value-initialised, so its port is 0 and the kernel picks a free loopback port.
    // getsockname then reads that port back into port_. The serving thread starts only after the
    // listener and port_ are set.
    explicit ScriptedPeer(Script script) : script_(std::move(script))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes an accept() that is still waiting return on Linux, so
    // join() finishes even when no client ever connected. The listener is closed only after the
    // thread no longer uses it.
    ~ScriptedPeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    // The steps the client reached, in order, and the message text between DATA and its end.
    std::vector<std::string> steps()
    {
        // serve() appends to steps_ on its own thread, so the list is copied out under the lock.
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::string message()
    {
        std::lock_guard lock(mutex_);
        return message_;
    }

private:
    static const std::map<std::string, std::vector<std::string>>& defaults()
    {
        static const std::map<std::string, std::vector<std::string>> replies{
            {"EHLO", {"250-mail.test\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"}},
            {"AUTH", {"334 VXNlcm5hbWU6\r\n"}},
            {"USER", {"334 UGFzc3dvcmQ6\r\n"}},
            {"PASS", {"235 2.7.0 Authentication successful\r\n"}},
            {"MAIL", {"250 2.1.0 Ok\r\n"}},
            {"RCPT", {"250 2.1.5 Ok\r\n"}},
            {"DATA", {"354 End data with <CR><LF>.<CR><LF>\r\n"}},
            {"END", {"250 2.0.0 Queued\r\n"}},
            {"QUIT", {"221 2.0.0 Bye\r\n"}},
        };
        return replies;
    }

    // The pause follows every piece only when there are several. This keeps each piece in its own
    // packet, so the client has to join a reply from several reads. A single-piece reply goes out
    // without delay.
    void say(int fd, const std::vector<std::string>& pieces)
    {
        for (const std::string& piece : pieces) {
            ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (pieces.size() > 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));  // separate packets
        }
    }

    // Waits until the client closes its side.
    static void drain(int fd)
    {
        char buffer[256];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    // Serves a single connection. Every complete CRLF line in `pending` is handled before more is
    // read, so a command split across reads waits until its CRLF arrives. Inside DATA, lines are
    // collected until the lone dot, and that dot counts as the step END.
    void serve()
    {
        // When the destructor shuts the listener down before any client came, accept() fails and
        // the thread simply ends.
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        say(fd, script_.greeting);
        std::string pending, step, last;
        bool inData = false;
        char buffer[4096];
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (inData) {
                    // The dot line itself is not stored, so message_ ends with the last message
                    // line and its CRLF.
                    if (line != ".") {
                        std::lock_guard lock(mutex_);
                        message_ += line + "\r\n";
                        continue;
                    }
                    inData = false;
                    step = "END";
                } else {
                    // Outside DATA a step is named by the first four characters of its line; for
                    // example "MAIL FROM:<a@b>" gives MAIL. A credential line gives whatever its
                    // first four characters are, and it is renamed below according to the step
                    // before it.
                    step = line.substr(0, 4);
                    // Known commands keep their name. The empty branch only stops an unrecognised
                    // line from being renamed. An unrecognised line after any step other than AUTH
                    // or USER keeps its four characters.
                    if (step == "AUTH" || step == "MAIL" || step == "RCPT" || step == "DATA" || step == "QUIT" ||
                        step == "EHLO") {
                    } else if (last == "AUTH") {
                        step = "USER";
                    } else if (last == "USER") {
                        step = "PASS";
                    }
                }
                {
                    std::lock_guard lock(mutex_);
                    // The step is recorded before any close or silence, so steps() includes the
                    // step at which the line failed, and the tests expect that.
                    steps_.push_back(step);
                }
                if (step == script_.closeAt) {
                    ::close(fd);
                    return;
                }
                if (step == script_.silentAt) {
                    drain(fd);
                    ::close(fd);
                    return;
                }
                // A scripted entry replaces the default for that step only.
                auto reply = script_.replies.count(step) ? script_.replies.at(step) : defaults().at(step);
                say(fd, reply);
                // rfind with position 0 is a prefix test. Message collection starts only after a
                // reply that begins with 354, so a peer scripted to refuse DATA goes on reading
                // commands.
                if (step == "DATA" && reply.front().rfind("354", 0) == 0)
                    inData = true;
                // `last` is what lets the next unrecognised line be named USER after AUTH, or PASS
                // after USER.
                last = step;
                if (step == "QUIT") {
                    ::close(fd);
                    return;
                }
            }
            pollfd p{fd, POLLIN, 0};
            // Twenty seconds without data, a poll error or the client closing ends the connection.
            if (::poll(&p, 1, 20000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // mutex_ guards steps_ and message_. serve() writes them on its thread while the test reads
    // them on its own.
    std::mutex mutex_;
    std::vector<std::string> steps_;
    std::string message_;
};

// The reply time-out ends only a peer that stays silent on purpose; a peer slowed by a busy
// machine is waited for.
MailSettings settingsFor(int port, std::chrono::milliseconds replyTimeout = std::chrono::seconds(60))
{
    // The login and the sender are the same address. The recipient is the address the tests look
    // for in the To and Reply-To headers.
    MailSettings settings;
    settings.login = "service@yahoo.test";
    settings.password = "740318";
    settings.sender = "service@yahoo.test";
    settings.recipient = "operator@mirvale.test";
    settings.yahooHost = "127.0.0.1";  // a yahoo sender's SMTP host comes from the settings
    settings.smtp.port = port;
    settings.smtp.replyTimeout = replyTimeout;
    // The scripted peer offers no STARTTLS: it stands for a relay on the same machine.
    settings.smtp.requireTls = false;
    return settings;
}

// What a mail reader makes of a message: python's email package decodes the subject (RFC 2047),
// parses the Date (RFC 5322; "invalid" when it cannot, "naive" without a zone) and reads the
// body in the charset the Content-Type names.
std::map<std::string, std::string> readAsMailClient(const std::string& message)
{
    // Prints one key=value line each for subject, date, the lower-cased charset and the body. The
    // body is stripped of surrounding whitespace, and undecodable bytes become replacement
    // characters instead of raising. Output goes out as UTF-8 bytes, so the Chinese subject
    // reaches the C++ side unchanged.
    static const char* const kReader = R"(
import email, email.utils, sys
from email.header import decode_header, make_header
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
try:
    d = email.utils.parsedate_to_datetime(m['Date'])
    date = d.isoformat() if d.tzinfo else 'naive'
except Exception:
    date = 'invalid'
charset = m.get_content_charset() or ''
body = m.get_payload(decode=True).decode(charset or 'ascii', 'replace').strip()
for key, value in (('subject', str(make_header(decode_header(m['Subject'])))), ('date', date),
                   ('charset', charset.lower()), ('body', body)):
    sys.stdout.buffer.write((key + '=' + value + '\n').encode())
)";
    const TempDir dir;
    // Binary mode keeps the message's CRLFs exactly as the client produced them.
    std::ofstream(dir / "mail.eml", std::ios::binary) << message;
    std::ofstream(dir / "reader.py") << kReader;
    const std::string command = std::string(MIRVALE_PYTHON3) + " " + shellQuoted((dir / "reader.py").string()) + " " +
                                shellQuoted((dir / "mail.eml").string()) + " > " +
                                shellQuoted((dir / "out.txt").string());
    std::map<std::string, std::string> fields;
    // When the interpreter or the script fails, the map comes back empty. A caller's at() then
    // throws, and gtest reports that as a failure of the test.
    if (std::system(command.c_str()) != 0)
        return fields;
    std::istringstream lines(readTextFile(dir / "out.txt"));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t equals = line.find('='); equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    return fields;
}

using Steps = std::vector<std::string>;

// Both the greeting and the EHLO reply are multi-line replies. Their pieces break inside a line,
// and in EHLO's case inside the reply code "250" itself. The client must therefore assemble whole
// lines and wait for the final line, the one without a hyphen, before it answers.
TEST(SmtpDialogue, SendsTheCodeThroughWholeRepliesSplitAcrossPackets)
{
    ScriptedPeer::Script script;
    script.greeting = {"220-mail.test", " first line of a long greeting\r\n220-second\r\n", "220 ready\r\n"};
    script.replies["EHLO"] = {"250-mail.test says hello\r\n25", "0-AUTH LOGIN\r\n", "250 SIZE 1000\r\n"};
    script.replies["AUTH"] = {"334 VXNl", "cm5hbWU6\r\n"};
    ScriptedPeer peer(script);
    std::string why;
    ASSERT_TRUE(MailVerificationCode("AB12CD", settingsFor(peer.port()), &why)) << why;
    // Reaching QUIT means every earlier reply was read in full. A client that answered on a
    // partial reply would stray from this order.
    EXPECT_EQ(peer.steps(), (Steps{"EHLO", "AUTH", "USER", "PASS", "MAIL", "RCPT", "DATA", "END", "QUIT"}));

    const std::string message = peer.message();
    // The first empty line separates the headers from the body.
    const std::size_t bodyStart = message.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    // The body line, then the empty line that comes before the end-of-data dot.
    EXPECT_EQ(message.substr(bodyStart + 4), "AB12CD\r\n\r\n");
    // `head` keeps the CRLF of its last header line. The Date line comes first and its value
    // changes with each run, so it is checked only by its prefix, while the remaining headers must
    // match exactly.
    const std::string head = message.substr(0, bodyStart + 2);
    ASSERT_EQ(head.rfind("Date: ", 0), 0u);
    EXPECT_EQ(head.substr(head.find("\r\n") + 2),
              "From: QUORVAN <service@yahoo.test>\r\n"
              "X-Mailer: The Bat! (v3.02) Professional\r\n"
              "Reply-To: operator@mirvale.test\r\n"
              "X-Priority: 3 (Normal)\r\n"
              "To: <operator@mirvale.test>\r\n"
              "Subject: =?UTF-8?B?6aqM6K+B56CB?=\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n");
    // As a mail reader sees it: the subject in Chinese, a dated Date, the body in its charset.
    const auto read = readAsMailClient(message);
    EXPECT_EQ(read.at("subject"), "验证码");
    EXPECT_NE(read.at("date"), "invalid");
    EXPECT_NE(read.at("date"), "naive");
    EXPECT_EQ(read.at("charset"), "utf-8");
    EXPECT_EQ(read.at("body"), "AB12CD");
}

// getline splits on LF, so each line keeps its CR, and 77 allows a 76-character line. Every header
// byte must also be ASCII, so non-ASCII subjects and names have to be encoded and long ones
// folded. Whatever the header does, the reader must get the exact subject back.
TEST(MailHeader, SubjectsAndNamesDecodeAndLongOnesAreFoldedWithinTheLineLimit)
{
    const std::string longChinese = "您的心电记录仪账户验证码已生成，请在十分钟内联系客服中心并提供此验证码以完成密码找回";
    const struct {
        const char* name;
        std::string subject, senderName;
    } cases[] = {
        {"plain ASCII", "Verification code", "QUORVAN"},
        {"Chinese", "验证码", "服务中心"},
        {"long Chinese, split between characters", longChinese, "Mirvale 服务"},
        {"long ASCII", std::string(90, 'x') + " end", ""},
        {"looks like an encoded word", "=?UTF-8?B?AAAA?= is text", ""},
        {"four-byte characters", "记录 \xF0\x9F\x93\x88\xF0\x9F\x93\x88\xF0\x9F\x93\x88 " + longChinese, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSmtp mail;
        mail.SetSenderName(c.senderName);
        mail.SetSenderMail("service@yahoo.test");
        mail.AddRecipient("operator@mirvale.test", c.senderName);
        mail.SetSubject(c.subject);
        mail.SetMessageBody("Q7WX9Z");
        // header() takes the Date value as an argument, so the test passes the current time
        // formatted the same way the client formats it.
        const std::string head = mail.header(rfc5322Date(std::time(nullptr)));
        ASSERT_FALSE(head.empty());
        std::istringstream lines(head);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 77u) << line;  // 76 and the CR
            for (const char ch : line)
                EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << line;
        }
        const auto read = readAsMailClient(head + "Q7WX9Z\r\n");
        EXPECT_EQ(read.at("subject"), c.subject);
        EXPECT_EQ(read.at("body"), "Q7WX9Z");
    }
}

// The TZ values are POSIX zone strings, in which the sign is inverted. CST-8 is eight hours east
// of UTC, EST5EDT is five hours west with daylight rules, and NPT-5:45 is 5:45 east, so the zone
// offset written into the Date must carry minutes as well.
TEST(MailHeader, TheDateIsAnRfc5322DateInAnyZone)
{
    // The same instant in zones east and west of UTC; a reader gets that instant back.
    const std::time_t instant = 1'797'000'000;  // a Thursday in December 2026
    // setenv changes TZ for the whole process, so the old value is saved and restored for the
    // tests that follow.
    const char* const old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char* zone : {"UTC0", "CST-8", "EST5EDT", "NPT-5:45"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        const std::string date = rfc5322Date(instant);
        const auto read = readAsMailClient("Date: " + date + "\r\nSubject: x\r\n\r\nbody\r\n");
        ASSERT_NE(read.at("date"), "invalid") << date;
        ASSERT_NE(read.at("date"), "naive") << date;
        // The Python check exits 0 only when the parsed Date gives back exactly `instant`. The
        // date has whole seconds, so exact equality is expected.
        const std::string check = std::string(MIRVALE_PYTHON3) +
                                  " -c 'import email.utils,sys; sys.exit(0 if email.utils.parsedate_to_datetime(sys.argv[1]).timestamp() == " +
                                  std::to_string(instant) + " else 1)' " + shellQuoted(date);
        EXPECT_EQ(std::system(check.c_str()), 0) << date;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The table records how far each failing dialogue gets. A 535 to the password stops it after PASS.
// The 502, 500 and 503 replies in the odd-login case do not stop it, and the mail still goes out.
// A refused QUIT still counts as a failure even though the message was queued. After a refused
// greeting the client sends nothing, so no step is recorded.
TEST(SmtpDialogue, RefusalsSilenceAndDroppedLinesFailAtTheRightStep)
{
    struct Case {
        const char* name;
        std::map<std::string, std::vector<std::string>> replies;
        std::string closeAt, silentAt;
        bool sent;
        Steps steps;
    };
    const Steps all{"EHLO", "AUTH", "USER", "PASS", "MAIL", "RCPT", "DATA", "END", "QUIT"};
    const std::vector<Case> cases{
        {"password refused", {{"PASS", {"535 5.7.8 Authentication failed\r\n"}}}, "", "", false,
         {"EHLO", "AUTH", "USER", "PASS"}},
        {"odd login replies still go on", {{"AUTH", {"502 not here\r\n"}}, {"USER", {"500 what\r\n"}}, {"PASS", {"503 hm\r\n"}}},
         "", "", true, all},
        {"recipient refused", {{"RCPT", {"550 5.1.1 No such user\r\n"}}}, "", "", false,
         {"EHLO", "AUTH", "USER", "PASS", "MAIL", "RCPT"}},
        {"sender refused", {{"MAIL", {"553 not yours\r\n"}}}, "", "", false, {"EHLO", "AUTH", "USER", "PASS", "MAIL"}},
        {"greeting refused", {}, "", "", false, {}},
        {"message refused", {{"END", {"554 spam\r\n"}}}, "", "", false,
         {"EHLO", "AUTH", "USER", "PASS", "MAIL", "RCPT", "DATA", "END"}},
        {"no goodbye", {{"QUIT", {"500 eh\r\n"}}}, "", "", false, all},
        {"silent after the message", {}, "", "END", false, {"EHLO", "AUTH", "USER", "PASS", "MAIL", "RCPT", "DATA", "END"}},
        {"silent after EHLO", {}, "", "EHLO", false, {"EHLO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer::Script script;
        script.replies = c.replies;
        script.closeAt = c.closeAt;
        script.silentAt = c.silentAt;
        // Only this case changes the greeting, and it is picked out by name.
        if (std::string(c.name) == "greeting refused")
            script.greeting = {"554 go away\r\n"};
        ScriptedPeer peer(script);
        // Only the silent cases shorten the reply time-out, to 500 ms. Otherwise each of them
        // would wait on the peer's 20 s drain.
        const auto replyTimeout = c.silentAt.empty() ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(500);
        EXPECT_EQ(MailVerificationCode("AB12CD", settingsFor(peer.port(), replyTimeout)), c.sent);
        EXPECT_EQ(peer.steps(), c.steps);
    }
    // A line dropped at any step fails the attempt there.
    for (std::size_t at = 0; at < all.size(); ++at) {
        SCOPED_TRACE("dropped at " + all[at]);
        ScriptedPeer::Script script;
        script.closeAt = all[at];
        ScriptedPeer peer(script);
        EXPECT_FALSE(MailVerificationCode("AB12CD", settingsFor(peer.port())));
        // The expected steps are the prefix up to and including the dropped one. For example, at =
        // 3 expects EHLO, AUTH, USER, PASS. Dropping at QUIT also fails, as in the no-goodbye
        // case.
        EXPECT_EQ(peer.steps(), Steps(all.begin(), all.begin() + static_cast<long>(at) + 1));
    }
}

TEST(SmtpDialogue, MissingSettingsAndAbsentServersFailWithoutSendingTheMail)
{
    ScriptedPeer::Script script;
    {
        ScriptedPeer peer(script);
        MailSettings settings = settingsFor(peer.port());
        // With no password the client stops after the user-name step, before PASS is sent, and
        // `why` names the password.
        settings.password.clear();
        std::string why;
        EXPECT_FALSE(MailVerificationCode("AB12CD", settings, &why));
        EXPECT_EQ(peer.steps(), (Steps{"EHLO", "AUTH", "USER"}));
        EXPECT_NE(why.find("password"), std::string::npos);
    }
    {
        // Without STARTTLS on offer, the default refuses before any credential is sent, and
        // says that this is why.
        ScriptedPeer peer(script);
        MailSettings settings = settingsFor(peer.port());
        // Resetting smtp to its defaults also drops settingsFor's requireTls = false, and the port
        // with it, so the port is set again.
        settings.smtp = SmtpOptions{};
        settings.smtp.port = peer.port();
        bool unsafe = false;
        EXPECT_FALSE(MailVerificationCode("AB12CD", settings, nullptr, &unsafe));
        EXPECT_EQ(peer.steps(), (Steps{"EHLO"}));
        EXPECT_TRUE(unsafe);
    }
    // Nothing listens on this port, so the attempt fails at connecting and `why` says so.
    MailSettings nobody = settingsFor(closedLoopbackPort());
    std::string why;
    EXPECT_FALSE(MailVerificationCode("AB12CD", nobody, &why));
    EXPECT_NE(why.find("cannot connect"), std::string::npos);
}

TEST(RealMailServer, DeliversTheCodeOverVerifiedTlsToTheOperator)
{
    MailServer server;
    ASSERT_TRUE(server.running()) << "aiosmtpd (python3-aiosmtpd) could not be started";
    std::string why;
    ASSERT_TRUE(MailVerificationCode("Q7WX9Z", server.settings(), &why)) << why;
    // The .env file holds the envelope: the sender and then the recipient, one per line.
    EXPECT_EQ(readTextFile(server.mailDir() / "mail-1.env"), "service@yahoo.test\noperator@mirvale.test\n");
    EXPECT_NE(readTextFile(server.mailDir() / "mail-1.eml").find("\r\nTo: <operator@mirvale.test>\r\n"), std::string::npos);
    EXPECT_EQ(server.body(1), "Q7WX9Z");
    const auto read = readAsMailClient(readTextFile(server.mailDir() / "mail-1.eml"));
    EXPECT_EQ(read.at("subject"), "验证码");
    EXPECT_NE(read.at("date"), "invalid");
    EXPECT_NE(read.at("date"), "naive");
    EXPECT_EQ(read.at("charset"), "utf-8");
    EXPECT_EQ(read.at("body"), "Q7WX9Z");

    // A wrong password, and a server certificate from a CA nobody trusts: nothing is delivered.
    MailSettings wrong = server.settings();
    wrong.password = "000000";
    EXPECT_FALSE(MailVerificationCode("Q7WX9Z", wrong));
    MailSettings untrusted = server.settings();
    // Without the fixture's CA file, only the system CAs are trusted, and they do not include the
    // authority that signed the server's certificate.
    untrusted.smtp.caFile.clear();
    untrusted.smtp.systemCas = true;
    EXPECT_FALSE(MailVerificationCode("Q7WX9Z", untrusted, &why));
    EXPECT_NE(why.find("certificate"), std::string::npos);
    // No mail-2 shows that neither failed attempt delivered anything after the first mail.
    EXPECT_FALSE(std::filesystem::exists(server.mailDir() / "mail-2.eml"));
}

TEST(RealMailServer, ARelayWithoutTlsGetsNoLoginUnlessTheSiteSaysSo)
{
    MailServer relay(MailServer::Tls::None);
    if (!relay.running())
        GTEST_SKIP() << "aiosmtpd could not be started";
    MailSettings settings = relay.settings();
    // With the defaults, login is refused on a relay that offers no TLS, `unsafe` reports this,
    // and nothing is delivered.
    settings.smtp = SmtpOptions{};  // what a site gets unless it says otherwise
    settings.smtp.port = relay.settings().smtp.port;
    std::string why;
    bool unsafe = false;
    EXPECT_FALSE(MailVerificationCode("Q7WX9Z", settings, &why, &unsafe));
    EXPECT_TRUE(unsafe) << why;
    EXPECT_FALSE(std::filesystem::exists(relay.mailDir() / "mail-1.eml"));

    settings.smtp.requireTls = false;  // a relay on the same machine, turned off explicitly
    ASSERT_TRUE(MailVerificationCode("Q7WX9Z", settings, &why, &unsafe)) << why;
    // `unsafe` was true before this call and is false after it, so each call writes it.
    EXPECT_FALSE(unsafe);
    EXPECT_EQ(relay.body(1), "Q7WX9Z");
}

}  // namespace
}  // namespace mirvale::test
