// The account dialogs against real servers: registration from the login dialog (prosody), the
// password change of a signed-in session (prosody and the secret store), and the password
// recovery (the plug-in as an HTTP fixture, the code mailed through aiosmtpd).
#include "mail_fixture.h"
#include "session_probe.h"
#include "xmpp_fixture.h"

#include "chat/secret_store.h"
#include "chat/ui/account_dialogs.h"
#include "chat/ui/chat_dlg.h"
#include "chat/ui/ecg_login.h"
#include "chat/ui/self_info_dlg.h"
#include "common/qt_test_app.h"
#include "http_fixture_server.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace mirvale::test {
namespace {

// Fixture for dialogs that talk to the XMPP test server; SetUp creates the application and then
// applies REQUIRE_XMPP_SERVER, and TearDown deletes any message box still open at top level so it
// cannot be found by the next test.
class AccountDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        REQUIRE_XMPP_SERVER();
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                delete w;
    }

    // Each dialog's ChatContext has its home in this test's folder and the shared server's
    // settings unless others are passed, as in the tests that point at a closed port.
    ChatContext context(XmppSettings settings = XmppServer::instance().settings())
    {
        ChatContext c;
        c.home = home.path();
        c.settings = std::move(settings);
        // Each key is returned as its own text, so messages are compared against key names such as
        // "npwdFail".
        c.text = [](std::string_view key) { return std::string(key); };  // keys stand for their texts
        return c;
    }

    // The next account message shown over `parent` (a top-level one for nullptr), closed after
    // reading; empty when none comes.
    static std::string message(QWidget* parent)
    {
        QMessageBox* box = nullptr;
        // Polls until a message box appears: as a named child when a parent is given, otherwise
        // among the visible top-level widgets with that name.
        waitUntil([&] {
            if (parent) {
                box = parent->findChild<QMessageBox*>(QStringLiteral("accountMessage"));
            } else {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("accountMessage") && w->isVisible())
                        box = qobject_cast<QMessageBox*>(w);
            }
            return box != nullptr;
        });
        if (!box)
            return {};
        const std::string text = box->text().toStdString();
        // The name is cleared before closing, so a box that lingers after closing is not found
        // again; this lets two message() calls in a row read "mailSent" and then "successEmail".
        box->setObjectName(QString());
        box->close();
        // Lets the close take effect before the test goes on.
        QCoreApplication::processEvents();
        return text;
    }

    static void fill(QWidget* dialog, std::initializer_list<std::pair<const char*, const char*>> edits)
    {
        for (const auto& [name, text] : edits)
            dialog->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(QString::fromUtf8(text));
    }
    static void click(QWidget* dialog, const char* button)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }

    // A fresh folder for each test, used as the chat home.
    TempDir home;
};

TEST_F(AccountDialogsTest, RegistrationFillsTheLoginDialogWhateverTheServerSaid)
{
    ECG_Login login(context(), std::make_shared<ChatAccount>(), nullptr);
    login.show();
    // c1168 opens the registration dialog as a child of the login dialog.
    click(&login, "c1168");
    RegisterDlg* dialog = login.findChild<RegisterDlg*>();
    ASSERT_NE(dialog, nullptr);

    struct Case {
        const char *user, *password, *confirmation, *expected;
    };
    // A user name of spaces gives userpwdEmpty; "pw" against "Pw" gives npwdFail, so the
    // confirmation is compared case-sensitively.
    for (const Case& c : std::vector<Case>{{"  ", "pw", "pw", "userpwdEmpty"}, {"walter", "pw", "Pw", "npwdFail"}}) {
        fill(dialog, {{"c1142", c.user}, {"c1189", c.password}, {"c1191", c.confirmation}});
        click(dialog, "c1192");
        EXPECT_EQ(message(dialog), c.expected);
    }

    // An existing name: the server says so, and the login dialog still takes the name over.
    fill(dialog, {{"c1142", "alice"}, {"c1189", "guess"}, {"c1191", "guess"}});
    click(dialog, "c1192");
    // Right after the click the name field is disabled while the request is out.
    EXPECT_FALSE(dialog->findChild<QLineEdit*>(QStringLiteral("c1142"))->isEnabled());  // busy meanwhile
    // The server's answer appears over the login dialog, not over the registration dialog.
    EXPECT_EQ(message(&login), "nuserExist");
    // Even when the name already exists, the name and password typed are moved into the login
    // dialog.
    EXPECT_EQ(login.userNameEdit()->text(), QStringLiteral("alice"));
    EXPECT_EQ(login.passwordEdit()->text(), QStringLiteral("guess"));

    // Opening it again may leave the earlier RegisterDlg among the children, so the visible one is
    // looked for after the events have been processed.
    click(&login, "c1168");
    QCoreApplication::processEvents();
    dialog = nullptr;
    for (RegisterDlg* d : login.findChildren<RegisterDlg*>())
        if (d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    fill(dialog, {{"c1142", "walter"}, {"c1189", "w-pw"}, {"c1191", "w-pw"}});
    click(dialog, "c1192");
    // A successful registration is also reported over the login dialog, which then holds the new
    // name and password.
    EXPECT_EQ(message(&login), "nregSuccess");
    EXPECT_EQ(login.userNameEdit()->text(), QStringLiteral("walter"));
    EXPECT_EQ(login.passwordEdit()->text(), QStringLiteral("w-pw"));
}

TEST_F(AccountDialogsTest, RegistrationWithTheServerDownCanBeTriedAgain)
{
    XmppSettings down = XmppServer::instance().settings();
    // Pointed at closedLoopbackPort(), so the connection attempt fails.
    down.port = closedLoopbackPort();
    RegisterDlg dialog(context(down), nullptr);
    dialog.show();
    fill(&dialog, {{"c1142", "walter"}, {"c1189", "pw"}, {"c1191", "pw"}});
    click(&dialog, "c1192");
    EXPECT_EQ(message(&dialog), "nconnectFail");
    // After nconnectFail the dialog stays open and its button is enabled again, so the user can
    // retry.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("c1192"))->isEnabled());
}

TEST_F(AccountDialogsTest, ThePasswordChangeChecksInOrderThenReachesServerAndSecretStore)
{
    const std::string old = XmppServer::passwordOf("fresh3");
    XMPPConnection connection;
    SessionProbe user(connection);
    user.login("fresh3", old, XmppServer::instance().settings());
    // UpdatePWD works over this signed-in connection, so it must be logged in first.
    ASSERT_TRUE(user.loggedIn());

    UpdatePWD dialog(context(), connection, nullptr);
    dialog.show();
    struct Case {
        const char *old, *fresh, *confirmation, *expected;
    };
    // The cases show the order of checks: a blank old password gives oldPWD, an empty new one
    // gives newPWD before the wrong old password is noticed, a wrong old one with a matching pair
    // gives oldPwdFail, and the right old one with a mismatch gives diffPwd.
    for (const Case& c : std::vector<Case>{{" ", "", "", "oldPWD"},
                                           {"wrong", "", "new", "newPWD"},
                                           {"wrong", "new", "new", "oldPwdFail"},
                                           {old.c_str(), "new", "other", "diffPwd"}}) {
        fill(&dialog, {{"c1142", c.old}, {"c1230", c.fresh}, {"c1235", c.confirmation}});
        click(&dialog, "c1");
        EXPECT_EQ(message(&dialog), c.expected) << c.old << "/" << c.fresh << "/" << c.confirmation;
    }
    fill(&dialog, {{"c1142", old.c_str()}, {"c1230", "brand-new"}, {"c1235", "brand-new"}});
    click(&dialog, "c1");
    // Success is shown as a top-level box, so message is called with nullptr, and the dialog is
    // then accepted.
    EXPECT_EQ(message(nullptr), "updatePwdSuc");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(connection.password(), "brand-new");

    // The secret store is only checked inside that keyring session, which the environment variable
    // marks.
    ASSERT_TRUE(std::getenv("MIRVALE_KEYRING_SESSION")) << "runs inside its private keyring session (AccountDialogsSession)";
    std::optional<QString> stored;
    bool answered = false;
    // readPassword answers through the callback, and waitUntil keeps the events running until it
    // has answered.
    SecretStore().readPassword(QStringLiteral("fresh3"), [&](std::optional<QString> p) {
        stored = p;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(stored.value_or(QString()), QStringLiteral("brand-new"));
    user.logout();
    // A fresh login with the new password proves that the server accepted the change.
    user.login("fresh3", "brand-new", XmppServer::instance().settings());
    EXPECT_TRUE(user.loggedIn());
}

TEST_F(AccountDialogsTest, TheLoginOffersTheStoredPasswordBeforeTheOneAnOlderConfigHolds)
{
    if (!std::getenv("MIRVALE_KEYRING_SESSION"))
        GTEST_SKIP() << "runs inside its private keyring session (AccountDialogsSession)";
    // The password was changed since the file of an older version was written: the store has
    // the new one, the file still the old one.
    std::ofstream(home / "Config.txt", std::ios::binary) << "m_userName=fresh4\r\nm_password=fresh4-old\r\n";
    bool answered = false, stored = false;
    // The store gets the current password, and its answer comes through the callback.
    SecretStore().writePassword(QStringLiteral("fresh4"), QString::fromStdString(XmppServer::passwordOf("fresh4")),
                                [&](bool ok) {
                                    stored = ok;
                                    answered = true;
                                });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(stored);

    ECG_Login login(context(), std::make_shared<ChatAccount>(), nullptr);
    login.show();
    EXPECT_EQ(login.userNameEdit()->text(), QStringLiteral("fresh4"));
    // The dialog may first show the file's password and replace it once the store answers, so the
    // test waits for the text to change.
    ASSERT_TRUE(waitUntil([&] { return login.passwordEdit()->text() != QStringLiteral("fresh4-old"); }))
        << "the old password stays offered";
    EXPECT_EQ(login.passwordEdit()->text().toStdString(), XmppServer::passwordOf("fresh4"));
    // What the dialog offers is what the server takes (the window is not opened here).
    XMPPConnection connection;
    SessionProbe user(connection);
    // Logging in with exactly the text the dialog offers shows that the server accepts it.
    user.login("fresh4", login.passwordEdit()->text().toStdString(), XmppServer::instance().settings());
    EXPECT_TRUE(user.loggedIn());
}

// The personal information of a user who has not told it yet (no vCard manager: nothing is
// fetched or stored, so only the dialog's own checks and buttons are seen).
TEST(PersonalInformation, NothingIsPresetSavingAsksForDateAndRoleAndCancelKeepsNothing)
{
    // Needs only the application, not the XMPP server.
    testApplication();
    XMPPConnection connection;
    SelfInfoDlg::Setup setup;
    setup.text = [](std::string_view key) { return std::string(key); };
    setup.userName = "ann";
    setup.bareJid = "ann@localhost";
    setup.rosterSize = 1;
    setup.currentYear = 2026;
    // Reads the text of the dialog's box named selfInfoMessage and deletes the box, so the next
    // call does not see it; gives empty text when there is no box.
    const auto messageOf = [](SelfInfoDlg& dialog) {
        QMessageBox* box = dialog.findChild<QMessageBox*>(QStringLiteral("selfInfoMessage"));
        const std::string text = box ? box->text().toStdString() : std::string();
        delete box;
        return text;
    };
    PersonalRecord complete;
    complete.name = "Ann Lee";
    complete.address = "1 High Street";
    complete.year = "1980";
    complete.month = "05";
    complete.day = "07";
    complete.userType = kPatient;
    complete.workNumber = "INS-7";
    complete.telephone = "555";
    complete.email = "ann.lee@example.org";

    // Starts with no saved role, so that any save shows up in savedUserType().
    setSavedUserType(-1);
    {
        SelfInfoDlg dialog(connection, setup, nullptr);
        dialog.show();
        // All four combo boxes open with nothing chosen.
        for (const char* box : {"c1209", "c1211", "c1212", "c1213"})
            EXPECT_EQ(dialog.findChild<QComboBox*>(QString::fromLatin1(box))->currentIndex(), -1) << box;
        // Saved as it opens, or with only one of the two chosen: the dialog asks for the other.
        const struct {
            const char* name;
            bool date, role;
            const char* message;
        } cases[] = {
            {"as it opens", false, false, "bornEmpty"},
            {"role only", false, true, "bornEmpty"},
            {"date only", true, false, "usertypeEmpty"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            PersonalRecord record = complete;
            // All three parts of the date are cleared, so the date counts as missing.
            if (!c.date)
                record.year = record.month = record.day = "";
            if (!c.role)
                record.userType = -1;
            dialog.showRecord(record);
            dialog.accept();
            EXPECT_EQ(messageOf(dialog), c.message);
            // A refused save keeps the dialog open and stores no role.
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(savedUserType(), -1);
        }
        // Cancel closes without a word and keeps nothing of what was typed.
        dialog.showRecord(complete);
        QPushButton* cancel = dialog.findChild<QPushButton*>(QStringLiteral("c2"));
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(messageOf(dialog), "");
        EXPECT_EQ(savedUserType(), -1);
    }
    // A new dialog after the block: the complete record is accepted, saveSucc is shown, and the
    // role is stored.
    SelfInfoDlg dialog(connection, setup, nullptr);
    dialog.show();
    dialog.showRecord(complete);
    dialog.accept();
    EXPECT_EQ(messageOf(dialog), "saveSucc");
    EXPECT_EQ(savedUserType(), kPatient);
    // Resets the saved role so later tests start from 0.
    setSavedUserType(0);
}

TEST_F(AccountDialogsTest, RecoveryMailsACodeAndAcceptsOnlyTheNewest)
{
    MailServer mail;
    ASSERT_TRUE(mail.running()) << "aiosmtpd (python3-aiosmtpd) could not be started";
    TempDir pluginRoot;
    std::filesystem::create_directory(pluginRoot / "mail");
    // The user name contains "&", which the request log below expects encoded as %26.
    std::ofstream(pluginRoot / "mail" / "ann&co") << "ann@example.org";
    // 10 << 20 is 10,485,760 bytes, an answer far larger than any address.
    std::ofstream(pluginRoot / "mail" / "huge") << std::string(10 << 20, 'm');  // a plug-in gone wild
    HttpFixtureServer plugin(pluginRoot.path(), {"--accounts", "/plugins/chatlogs"});
    ASSERT_GT(plugin.port(), 0);
    ChatContext c = context();
    // The account requests go to the plug-in fixture on loopback, and mail goes to the aiosmtpd
    // fixture.
    c.settings.server = "127.0.0.1";
    c.accountPort = plugin.port();
    c.mail = mail.settings();

    ECG_Login login(c, std::make_shared<ChatAccount>(), nullptr);
    login.show();
    // c1140 opens the recovery dialog, which the login dialog keeps and returns through
    // recoveryDialog().
    click(&login, "c1140");
    ECG_FindBackUserAndPwd* dialog = login.recoveryDialog();
    ASSERT_TRUE(dialog->isVisible());

    // Checks that need no mail: a blank name gives userEmpty, an unknown one userError, an empty
    // code validateEmpty, and a code asked for before any mail was sent ngetValidate.
    fill(dialog, {{"c1142", " "}});
    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "userEmpty");
    fill(dialog, {{"c1142", "nobody"}});
    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "userError");
    fill(dialog, {{"c1142", "ann&co"}, {"c1145", ""}});
    click(dialog, "c1");
    EXPECT_EQ(message(dialog), "validateEmpty");
    fill(dialog, {{"c1145", "AAAAAA"}});
    click(dialog, "c1");
    EXPECT_EQ(message(dialog), "ngetValidate");

    // Each request for a code shows two messages in turn, mailSent and then successEmail.
    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "mailSent");
    EXPECT_EQ(message(dialog), "successEmail");
    // The body of the first mail is the first code; a second request sends a newer one.
    const std::string first = mail.body(1);
    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "mailSent");
    EXPECT_EQ(message(dialog), "successEmail");
    const std::string newest = mail.body(2);
    ASSERT_EQ(newest.size(), 6u);

    std::string lower = newest;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Refused: the newest code in lower case, and the first code when it differs from the newest.
    std::vector<std::string> refused{lower};
    if (first != newest)
        refused.push_back(first);
    for (const std::string& code : refused) {
        // A code of digits only is unchanged by lowering, so it equals the newest and would be
        // accepted.
        if (code == newest)
            continue;  // a code of digits only has no lower case
        fill(dialog, {{"c1145", code.c_str()}});
        click(dialog, "c1");
        EXPECT_EQ(message(dialog), "nfailValidate") << code;
    }
    // The code survives closing and reopening the dialog; the newest one is accepted.
    dialog->reject();
    click(&login, "c1140");
    fill(dialog, {{"c1145", newest.c_str()}});
    click(dialog, "c1");
    // Acceptance comes only after the request to the plug-in has been answered, so the test waits
    // for the dialog to close.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const std::string requests = readTextFile(pluginRoot / "requests.log");
    EXPECT_NE(requests.find("/plugins/chatlogs?username=nobody&validate=validate\n"), std::string::npos);
    // The log ends with a newline, so the search for "/" starts one character before the end and
    // finds the last request's path, where "ann&co" is sent as ann%26co.
    EXPECT_EQ(requests.substr(requests.rfind('/', requests.size() - 2)),
              "/chatlogs?username=ann%26co&passwd=passwd\n");

    // A ten-megabyte answer is only looked at for being empty.
    click(&login, "c1140");
    fill(dialog, {{"c1142", "huge"}});
    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "mailSent");
    EXPECT_EQ(message(dialog), "successEmail");
}

TEST_F(AccountDialogsTest, RecoveryTellsWhenTheMailCannotGo)
{
    TempDir pluginRoot;
    std::filesystem::create_directory(pluginRoot / "mail");
    std::ofstream(pluginRoot / "mail" / "ann") << "ann@example.org";
    HttpFixtureServer plugin(pluginRoot.path(), {"--accounts", "/plugins/chatlogs"});
    // A relay that offers no STARTTLS.
    MailServer relay(MailServer::Tls::None);  // offers no STARTTLS
    if (!relay.running())
        GTEST_SKIP() << "aiosmtpd could not be started";
    ChatContext c = context();
    c.settings.server = "127.0.0.1";
    c.accountPort = plugin.port();
    c.mail = relay.settings();
    // The site's defaults, with only the relay's port taken over.
    c.mail.smtp = SmtpOptions{};  // the defaults a site gets
    c.mail.smtp.port = relay.settings().smtp.port;
    const struct {
        const char* name;
        int port;
        bool requireTls;
        const char *first, *second;
    } cases[] = {
        {"no mail server", closedLoopbackPort(), true, "mailFailed", "failEmail"},
        {"no TLS on offer", c.mail.smtp.port, true, "mailUnsafe", "failEmail"},
        {"no TLS, and the site allows it", c.mail.smtp.port, false, "mailSent", "successEmail"},
    };
    // A closed port gives mailFailed, a relay without TLS when TLS is required gives mailUnsafe,
    // and with requireTls false the mail goes out; the second message follows the first.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ChatContext site = c;
        site.mail.smtp.port = k.port;
        site.mail.smtp.requireTls = k.requireTls;
        ECG_FindBackUserAndPwd dialog(site, nullptr);
        dialog.show();
        fill(&dialog, {{"c1142", "ann"}});
        click(&dialog, "c1151");
        EXPECT_EQ(message(&dialog), k.first);
        EXPECT_EQ(message(&dialog), k.second);
    }
    // The relay took one mail: the one the site allowed.
    EXPECT_EQ(relay.body(1).size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(relay.mailDir() / "mail-2.eml"));

    // The plug-in gone: the user cannot be confirmed.
    c.accountPort = closedLoopbackPort();
    ECG_FindBackUserAndPwd unreachable(c, nullptr);
    unreachable.show();
    fill(&unreachable, {{"c1142", "ann"}});
    click(&unreachable, "c1151");
    EXPECT_EQ(message(&unreachable), "userError");
}

}  // namespace
}  // namespace mirvale::test
