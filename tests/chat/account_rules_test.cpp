// The account functions' own rules: form checks in the order the dialogs ask, the verification
// code, the plug-in's URL and the pieces of the mail that need no server.
#include "chat/account_recovery.h"
#include "chat/account_registration.h"
#include "chat/smtp.h"

#include <gtest/gtest.h>

#include <set>

namespace mirvale {
namespace {

// Turns a null key into an empty string so the tables can write "" for accepted input; comparing
// the raw char pointers would compare addresses, not texts.
std::string keyOf(const char* key)
{
    return key ? key : "";
}

TEST(AccountForms, RegistrationPasswordChangeAndRecoveryAskInOrder)
{
    // Whitespace-only fields count as empty ("  " user, " \t" password), but the confirmation is
    // compared untrimmed, so "pw " against "pw" is a mismatch; an empty confirmation is reported
    // as empty, not as a mismatch.
    struct Registration {
        const char *user, *password, *confirmation, *expected;
    };
    for (const Registration& c : std::vector<Registration>{
             {"  ", "pw", "pw", "userpwdEmpty"},
             {"ann", " \t", " \t", "userpwdEmpty"},
             {"ann", "pw", "", "userpwdEmpty"},
             {"ann", "pw", "pW", "npwdFail"},
             {"ann", "pw", "pw ", "npwdFail"},
             {"ann", "pw", "pw", ""},
         })
        EXPECT_EQ(keyOf(checkRegistrationInput(c.user, c.password, c.confirmation)), c.expected)
            << c.user << "/" << c.password << "/" << c.confirmation;

    // The last argument is the session's password. The rows fix the order of checks: a blank old
    // password first, then an empty new one or confirmation (even when the old is wrong), then a
    // wrong old password (case counts, "Current" fails), and only then a differing confirmation.
    struct Change {
        const char *old, *fresh, *confirmation, *expected;
    };
    // The session signed in with "current".
    for (const Change& c : std::vector<Change>{
             {" ", "", "", "oldPWD"},
             {"wrong", "", "new", "newPWD"},
             {"wrong", "new", " ", "newPWD"},
             {"wrong", "new", "other", "oldPwdFail"},
             {"Current", "new", "new", "oldPwdFail"},
             {"current", "new", "other", "diffPwd"},
             {"current", "new", "new", ""},
         })
        EXPECT_EQ(keyOf(checkPasswordChange(c.old, c.fresh, c.confirmation, "current")), c.expected)
            << c.old << "/" << c.fresh << "/" << c.confirmation;

    // Here `newest` is the last code sent; an empty one means none was sent yet ("ngetValidate").
    // The typed code must match it exactly, so "ab12cd" fails against "AB12CD".
    struct Recovery {
        const char *user, *typed, *newest, *expected;
    };
    for (const Recovery& c : std::vector<Recovery>{
             {" ", "", "", "userEmpty"},
             {"ann", "", "AB12CD", "validateEmpty"},
             {"ann", "AB12CD", "", "ngetValidate"},
             {"ann", "ab12cd", "AB12CD", "nfailValidate"},
             {"ann", "QQ12CD", "AB12CD", "nfailValidate"},
             {"ann", "AB12CD", "AB12CD", ""},
         })
        EXPECT_EQ(keyOf(checkRecoveryCode(c.user, c.typed, c.newest)), c.expected)
            << c.user << "/" << c.typed << "/" << c.newest;
}

TEST(VerificationCode, SixCharactersFromTheWholeAlphabet)
{
    // Thirty-five symbols: the letters and the digits without '0'.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
    std::set<char> seen;
    std::set<std::string> codes;
    for (int i = 0; i < 300; ++i) {
        const std::string code = makeVerificationCode();
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << code;
            seen.insert(c);
        }
        codes.insert(code);
    }
    // Every character turns up, '0' never; codes made one after the other differ.
    EXPECT_EQ(seen.size(), alphabet.size());
    // At most four of the 300 codes may repeat an earlier one.
    EXPECT_GT(codes.size(), 295u);
}

// The user name is percent-encoded, so '&', '=', '#', '?', '/' and spaces cannot add or end query
// parameters. Multibyte UTF-8 is encoded byte by byte, '-', '.', '_' and '~' stay as they are, and
// '%' itself becomes %25. The last argument picks "validate=validate" (true) or "passwd=passwd"
// (false).
TEST(AccountPlugin, TheUserNameCannotChangeTheRequest)
{
    const AccountServer server{"chat.example.org", 9090, {}};
    struct Case {
        const char *user, *url;
    };
    for (const Case& c : std::vector<Case>{
             {"ann", "http://chat.example.org:9090/plugins/chatlogs?username=ann&validate=validate"},
             {"a&passwd=passwd", "http://chat.example.org:9090/plugins/chatlogs?username=a%26passwd%3Dpasswd&validate=validate"},
             {"a b#c?d/e", "http://chat.example.org:9090/plugins/chatlogs?username=a%20b%23c%3Fd%2Fe&validate=validate"},
             {"王五", "http://chat.example.org:9090/plugins/chatlogs?username=%E7%8E%8B%E4%BA%94&validate=validate"},
             {"a-b.c_d~e%", "http://chat.example.org:9090/plugins/chatlogs?username=a-b.c_d~e%25&validate=validate"},
         })
        EXPECT_EQ(accountPluginUrl(server, c.user, true), c.url);
    EXPECT_EQ(accountPluginUrl({"10.0.0.5", 9191, {}}, "ann", false),
              "http://10.0.0.5:9191/plugins/chatlogs?username=ann&passwd=passwd");
}

TEST(MailPieces, Base64ServerNameAndHeader)
{
    // Covers each padding case: one byte gives two '=', two bytes one, three none. The last input
    // is built with an explicit length so its trailing NUL byte is encoded too.
    for (const auto& [plain, encoded] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
             {"740318", "NzQwMzE4"}, {std::string("\xff\xfe\x00", 3), "//4A"}})
        EXPECT_EQ(base64Encode(plain), encoded) << plain;

    // For a plain address the domain after '@' gets "smtp." in front. For the second sender the
    // given server is returned instead of a derived name.
    EXPECT_EQ(smtpServerFor("service@mirvale.example", "smtp.yahoo.example"), "smtp.mirvale.example");
    EXPECT_EQ(smtpServerFor("service@mail.yahoo.com", "smtp.yahoo.example"), "smtp.yahoo.example");
    // Without an '@' the whole text counts as the domain; with two, everything after the first '@'
    // is kept.
    EXPECT_EQ(smtpServerFor("noatsign.example", ""), "smtp.noatsign.example");
    EXPECT_EQ(smtpServerFor("a@b@c", ""), "smtp.b@c");

    CSmtp mail;
    EXPECT_EQ(mail.header("2026-01-02 03:04:05"), "");  // no sender
    mail.SetSenderMail("s@x.example");
    EXPECT_EQ(mail.header("2026-01-02 03:04:05"), "");  // no recipient
    mail.AddRecipient("a@x.example");
    mail.AddRecipient("b@x.example", "Bee ");
    EXPECT_EQ(mail.header("2026-01-02 03:04:05"),
              "Date: 2026-01-02 03:04:05\r\n"
              "From: <s@x.example>\r\n"
              "X-Priority: 3 (Normal)\r\n"
              "To: <a@x.example>,Bee <b@x.example>\r\n"
              "Subject: \r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "\r\n");
}

}  // namespace
}  // namespace mirvale
