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
#include "common/qt_test_app.h"
#include "http_fixture_server.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace mirvale::test {
namespace {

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

    ChatContext context(XmppSettings settings = XmppServer::instance().settings())
    {
        ChatContext c;
        c.home = home.path();
        c.settings = std::move(settings);
        c.text = [](std::string_view key) { return std::string(key); };  // keys stand for their texts
        return c;
    }

    // The next account message shown over `parent` (a top-level one for nullptr), closed after
    // reading; empty when none comes.
    static std::string message(QWidget* parent)
    {
        QMessageBox* box = nullptr;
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
        box->setObjectName(QString());
        box->close();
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

    TempDir home;
};

TEST_F(AccountDialogsTest, RegistrationFillsTheLoginDialogWhateverTheServerSaid)
{
    ECG_Login login(context(), nullptr);
    login.show();
    click(&login, "c1168");
    RegisterDlg* dialog = login.findChild<RegisterDlg*>();
    ASSERT_NE(dialog, nullptr);

    struct Case {
        const char *user, *password, *confirmation, *expected;
    };
    for (const Case& c : std::vector<Case>{{"  ", "pw", "pw", "userpwdEmpty"}, {"walter", "pw", "Pw", "npwdFail"}}) {
        fill(dialog, {{"c1142", c.user}, {"c1189", c.password}, {"c1191", c.confirmation}});
        click(dialog, "c1192");
        EXPECT_EQ(message(dialog), c.expected);
    }

    // An existing name: the server says so, and the login dialog still takes the name over.
    fill(dialog, {{"c1142", "alice"}, {"c1189", "guess"}, {"c1191", "guess"}});
    click(dialog, "c1192");
    EXPECT_FALSE(dialog->findChild<QLineEdit*>(QStringLiteral("c1142"))->isEnabled());  // busy meanwhile
    EXPECT_EQ(message(&login), "nuserExist");
    EXPECT_EQ(login.userNameEdit()->text(), QStringLiteral("alice"));
    EXPECT_EQ(login.passwordEdit()->text(), QStringLiteral("guess"));

    click(&login, "c1168");
    QCoreApplication::processEvents();
    dialog = nullptr;
    for (RegisterDlg* d : login.findChildren<RegisterDlg*>())
        if (d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    fill(dialog, {{"c1142", "walter"}, {"c1189", "w-pw"}, {"c1191", "w-pw"}});
    click(dialog, "c1192");
    EXPECT_EQ(message(&login), "nregSuccess");
    EXPECT_EQ(login.userNameEdit()->text(), QStringLiteral("walter"));
    EXPECT_EQ(login.passwordEdit()->text(), QStringLiteral("w-pw"));
}

TEST_F(AccountDialogsTest, RegistrationWithTheServerDownCanBeTriedAgain)
{
    XmppSettings down = XmppServer::instance().settings();
    down.port = closedLoopbackPort();
    RegisterDlg dialog(context(down), nullptr);
    dialog.show();
    fill(&dialog, {{"c1142", "walter"}, {"c1189", "pw"}, {"c1191", "pw"}});
    click(&dialog, "c1192");
    EXPECT_EQ(message(&dialog), "nconnectFail");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("c1192"))->isEnabled());
}

TEST_F(AccountDialogsTest, ThePasswordChangeChecksInOrderThenReachesServerAndSecretStore)
{
    const std::string old = XmppServer::passwordOf("fresh3");
    XMPPConnection connection;
    SessionProbe user(connection);
    user.login("fresh3", old, XmppServer::instance().settings());
    ASSERT_TRUE(user.loggedIn());

    UpdatePWD dialog(context(), connection, nullptr);
    dialog.show();
    struct Case {
        const char *old, *fresh, *confirmation, *expected;
    };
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
    EXPECT_EQ(message(nullptr), "updatePwdSuc");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(connection.password(), "brand-new");

    ASSERT_TRUE(std::getenv("MIRVALE_KEYRING_SESSION")) << "runs inside its private keyring session (AccountDialogsSession)";
    std::optional<QString> stored;
    bool answered = false;
    SecretStore().readPassword(QStringLiteral("fresh3"), [&](std::optional<QString> p) {
        stored = p;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(stored.value_or(QString()), QStringLiteral("brand-new"));
    user.logout();
    user.login("fresh3", "brand-new", XmppServer::instance().settings());
    EXPECT_TRUE(user.loggedIn());
}

TEST_F(AccountDialogsTest, RecoveryMailsACodeAndAcceptsOnlyTheNewest)
{
    MailServer mail;
    ASSERT_TRUE(mail.running()) << "aiosmtpd (python3-aiosmtpd) could not be started";
    TempDir pluginRoot;
    std::filesystem::create_directory(pluginRoot / "mail");
    std::ofstream(pluginRoot / "mail" / "ann&co") << "ann@example.org";
    std::ofstream(pluginRoot / "mail" / "huge") << std::string(10 << 20, 'm');  // a plug-in gone wild
    HttpFixtureServer plugin(pluginRoot.path(), {"--accounts", "/plugins/chatlogs"});
    ASSERT_GT(plugin.port(), 0);
    ChatContext c = context();
    c.settings.server = "127.0.0.1";
    c.accountPort = plugin.port();
    c.mail = mail.settings();

    ECG_Login login(c, nullptr);
    login.show();
    click(&login, "c1140");
    ECG_FindBackUserAndPwd* dialog = login.recoveryDialog();
    ASSERT_TRUE(dialog->isVisible());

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

    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "mailSent");
    EXPECT_EQ(message(dialog), "successEmail");
    const std::string first = mail.body(1);
    click(dialog, "c1151");
    EXPECT_EQ(message(dialog), "mailSent");
    EXPECT_EQ(message(dialog), "successEmail");
    const std::string newest = mail.body(2);
    ASSERT_EQ(newest.size(), 6u);

    std::string lower = newest;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<std::string> refused{lower};
    if (first != newest)
        refused.push_back(first);
    for (const std::string& code : refused) {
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
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const std::string requests = readTextFile(pluginRoot / "requests.log");
    EXPECT_NE(requests.find("/plugins/chatlogs?username=nobody&validate=validate\n"), std::string::npos);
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
    ChatContext c = context();
    c.settings.server = "127.0.0.1";
    c.accountPort = plugin.port();
    c.mail.login = c.mail.password = "x";
    c.mail.sender = "service@yahoo.test";
    c.mail.recipient = "operator@mirvale.test";
    c.mail.yahooHost = "127.0.0.1";
    c.mail.smtp.port = closedLoopbackPort();
    ECG_FindBackUserAndPwd dialog(c, nullptr);
    dialog.show();
    fill(&dialog, {{"c1142", "ann"}});
    click(&dialog, "c1151");
    EXPECT_EQ(message(&dialog), "mailFailed");
    EXPECT_EQ(message(&dialog), "failEmail");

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
