// The mail client against a scripted peer (replies split across packets, refusals, silence, a
// dropped line at each step) and against aiosmtpd with AUTH LOGIN behind STARTTLS.
#include "chat/smtp.h"
#include "common/test_support.h"
#include "http_fixture_server.h"
#include "mail_fixture.h"
#include "record/codepage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace mirvale::test {
namespace {

// A mail server that plays a script: for each step of the dialogue ("EHLO", "AUTH", "USER",
// "PASS", "MAIL", "RCPT", "DATA", "END" for the end of the message, "QUIT") a reply sent in the
// given pieces, one packet each; a step can instead close the line or stay silent.
class ScriptedPeer {
public:
    struct Script {
        std::vector<std::string> greeting{"220 mail.test ready\r\n"};
        std::map<std::string, std::vector<std::string>> replies;
        std::string closeAt;   // step at which the line is dropped without a reply
        std::string silentAt;  // step at which nothing more is said
    };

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

    void serve()
    {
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
                    if (line != ".") {
                        std::lock_guard lock(mutex_);
                        message_ += line + "\r\n";
                        continue;
                    }
                    inData = false;
                    step = "END";
                } else {
                    step = line.substr(0, 4);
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
                auto reply = script_.replies.count(step) ? script_.replies.at(step) : defaults().at(step);
                say(fd, reply);
                if (step == "DATA" && reply.front().rfind("354", 0) == 0)
                    inData = true;
                last = step;
                if (step == "QUIT") {
                    ::close(fd);
                    return;
                }
            }
            pollfd p{fd, POLLIN, 0};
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
    std::mutex mutex_;
    std::vector<std::string> steps_;
    std::string message_;
};

// The reply time-out ends only a peer that stays silent on purpose; a peer slowed by a busy
// machine is waited for.
MailSettings settingsFor(int port, std::chrono::milliseconds replyTimeout = std::chrono::seconds(60))
{
    MailSettings settings;
    settings.login = "service@yahoo.test";
    settings.password = "740318";
    settings.sender = "service@yahoo.test";
    settings.recipient = "operator@mirvale.test";
    settings.yahooHost = "127.0.0.1";  // a yahoo sender's SMTP host comes from the settings
    settings.smtp.port = port;
    settings.smtp.replyTimeout = replyTimeout;
    return settings;
}

using Steps = std::vector<std::string>;

TEST(SmtpDialogue, SendsTheCodeThroughWholeRepliesSplitAcrossPackets)
{
    ScriptedPeer::Script script;
    script.greeting = {"220-mail.test", " first line of a long greeting\r\n220-second\r\n", "220 ready\r\n"};
    script.replies["EHLO"] = {"250-mail.test says hello\r\n25", "0-AUTH LOGIN\r\n", "250 SIZE 1000\r\n"};
    script.replies["AUTH"] = {"334 VXNl", "cm5hbWU6\r\n"};
    ScriptedPeer peer(script);
    std::string why;
    ASSERT_TRUE(MailVerificationCode("AB12CD", settingsFor(peer.port()), &why)) << why;
    EXPECT_EQ(peer.steps(), (Steps{"EHLO", "AUTH", "USER", "PASS", "MAIL", "RCPT", "DATA", "END", "QUIT"}));

    const std::string message = peer.message();
    const std::size_t bodyStart = message.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    // The body line, then the empty line that comes before the end-of-data dot.
    EXPECT_EQ(message.substr(bodyStart + 4), "AB12CD\r\n\r\n");
    const std::string head = message.substr(0, bodyStart + 2);
    // Date first, in the form year-month-day hours:minutes:seconds.
    ASSERT_EQ(head.rfind("Date: ", 0), 0u);
    EXPECT_EQ(head.find("\r\n"), 6u + 19u);
    EXPECT_EQ(head.substr(head.find("\r\n") + 2),
              "From: QUORVAN <service@yahoo.test>\r\n"
              "X-Mailer: The Bat! (v3.02) Professional\r\n"
              "Reply-To: operator@mirvale.test\r\n"
              "X-Priority: 3 (Normal)\r\n"
              "To: <operator@mirvale.test>\r\n"
              "Subject: " + encodeCodePage("验证码", "CP936") + "\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-type: text/plain; \r\n\t\tcharset=gb2312\r\n");
}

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
        if (std::string(c.name) == "greeting refused")
            script.greeting = {"554 go away\r\n"};
        ScriptedPeer peer(script);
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
        EXPECT_EQ(peer.steps(), Steps(all.begin(), all.begin() + static_cast<long>(at) + 1));
    }
}

TEST(SmtpDialogue, MissingSettingsAndAbsentServersFailWithoutSendingTheMail)
{
    ScriptedPeer::Script script;
    {
        ScriptedPeer peer(script);
        MailSettings settings = settingsFor(peer.port());
        settings.password.clear();
        std::string why;
        EXPECT_FALSE(MailVerificationCode("AB12CD", settings, &why));
        EXPECT_EQ(peer.steps(), (Steps{"EHLO", "AUTH", "USER"}));
        EXPECT_NE(why.find("password"), std::string::npos);
    }
    {
        // Without STARTTLS on offer, requireTls refuses before any credential is sent.
        ScriptedPeer peer(script);
        MailSettings settings = settingsFor(peer.port());
        settings.smtp.requireTls = true;
        EXPECT_FALSE(MailVerificationCode("AB12CD", settings));
        EXPECT_EQ(peer.steps(), (Steps{"EHLO"}));
    }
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
    EXPECT_EQ(readTextFile(server.mailDir() / "mail-1.env"), "service@yahoo.test\noperator@mirvale.test\n");
    EXPECT_NE(readTextFile(server.mailDir() / "mail-1.eml").find("\r\nTo: <operator@mirvale.test>\r\n"), std::string::npos);
    EXPECT_EQ(server.body(1), "Q7WX9Z");

    // A wrong password, and a server certificate from a CA nobody trusts: nothing is delivered.
    MailSettings wrong = server.settings();
    wrong.password = "000000";
    EXPECT_FALSE(MailVerificationCode("Q7WX9Z", wrong));
    MailSettings untrusted = server.settings();
    untrusted.smtp.caFile.clear();
    untrusted.smtp.systemCas = true;
    EXPECT_FALSE(MailVerificationCode("Q7WX9Z", untrusted, &why));
    EXPECT_NE(why.find("certificate"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(server.mailDir() / "mail-2.eml"));
}

}  // namespace
}  // namespace mirvale::test
