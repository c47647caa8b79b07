#include "chat/account_registration.h"

#include "chat/verified_tls.h"

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/dataform.h>
#include <gloox/registration.h>
#include <gloox/registrationhandler.h>

#include <chrono>
#include <memory>

namespace mirvale {

namespace {

// How long one read of the socket waits before the cancel flag is looked at (microseconds).
constexpr int kReadSlice = 100000;
// A server that has not answered the registration by then is taken as unreachable.
constexpr std::chrono::seconds kAnswerLimit{30};

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One registration attempt: connects, asks for the fields, creates the account with the fields
// the server wants, and ends the connection at the answer.
class RegistrationClient : public gloox::ConnectionListener, public gloox::RegistrationHandler, public gloox::LogHandler {
public:
    RegistrationClient(std::string user, std::string password, const XmppSettings& settings)
        : user_(std::move(user)), password_(std::move(password)), client_(settings.server)
    {
        client_.setPort(settings.port);
        client_.logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, this);
        client_.disableRoster();
        client_.registerConnectionListener(this);
        client_.setSASLMechanisms(gloox::SaslMechPlain);
        client_.setTls(gloox::TLSRequired);
        client_.setEncryptionImpl(new VerifiedTls(&client_, settings.server, settings.caFile, settings.systemCas));
        registration_ = std::make_unique<gloox::Registration>(&client_);
        registration_->registerRegistrationHandler(this);
    }
    ~RegistrationClient() override
    {
        registration_.reset();  // before the client it is registered on
    }

    RegistrationOutcome run(const std::atomic<bool>& cancel)
    {
        if (!client_.connect(false))
            return RegistrationOutcome::ConnectFailed;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        gloox::ConnectionError e = gloox::ConnNoError;
        while (e == gloox::ConnNoError && !answered_ && !cancel && !refused_ &&
               std::chrono::steady_clock::now() < deadline) {
            e = client_.recv(kReadSlice);
            if (client_.state() == gloox::StateDisconnected)
                break;
        }
        client_.disconnect();
        if (!answered_)
            return RegistrationOutcome::ConnectFailed;
        return outcome_;
    }

    void handleLog(gloox::LogLevel, gloox::LogArea, const std::string&) override {}

    // gloox::ConnectionListener
    // The encrypted stream is up (no login is attempted without a user name): ask for the fields.
    void onConnect() override { registration_->fetchRegistrationFields(); }
    void onDisconnect(gloox::ConnectionError) override {}
    bool onTLSConnect(const gloox::CertInfo& info) override
    {
        // A chain to a trusted CA, in its validity period, issued for this server's name.
        refused_ = !(info.status == gloox::CertOk && info.chain);
        return !refused_;
    }

    // gloox::RegistrationHandler
    void handleRegistrationFields(const gloox::JID&, int fields, std::string) override
    {
        // gloox reports a server's answer both as plain fields and as a form: one request only.
        if (requested_)
            return;
        requested_ = true;
        gloox::RegistrationFields values;
        values.username = user_;
        values.password = password_;
        values.name = user_;
        values.email = user_;
        if (!registration_->createAccount(fields, values)) {
            // gloox refuses a name that is no valid XMPP user name.
            outcome_ = RegistrationOutcome::Failed;
            answered_ = true;
        }
    }
    void handleAlreadyRegistered(const gloox::JID&) override {}
    void handleRegistrationResult(const gloox::JID&, gloox::RegistrationResult result) override
    {
        if (answered_)
            return;
        outcome_ = result == gloox::RegistrationSuccess    ? RegistrationOutcome::Success
                   : result == gloox::RegistrationConflict ? RegistrationOutcome::Conflict
                                                           : RegistrationOutcome::Failed;
        answered_ = true;
    }
    // Servers that offer a form usually list the same fields in it: those the program knows
    // are sent the plain way.
    void handleDataForm(const gloox::JID& from, const gloox::DataForm& form) override
    {
        int fields = 0;
        if (form.hasField("username"))
            fields |= gloox::Registration::FieldUsername;
        if (form.hasField("password"))
            fields |= gloox::Registration::FieldPassword;
        if (form.hasField("name"))
            fields |= gloox::Registration::FieldName;
        if (form.hasField("email"))
            fields |= gloox::Registration::FieldEmail;
        if (!(fields & gloox::Registration::FieldUsername) || !(fields & gloox::Registration::FieldPassword)) {
            if (requested_)
                return;
            outcome_ = RegistrationOutcome::Failed;
            answered_ = true;
            return;
        }
        handleRegistrationFields(from, fields, {});
    }
    void handleOOB(const gloox::JID&, const gloox::OOB&) override
    {
        outcome_ = RegistrationOutcome::Failed;
        answered_ = true;
    }

private:
    std::string user_;
    std::string password_;
    gloox::Client client_;
    std::unique_ptr<gloox::Registration> registration_;
    bool requested_ = false;
    bool answered_ = false;
    bool refused_ = false;
    RegistrationOutcome outcome_ = RegistrationOutcome::Failed;
};

// The password change on the session's client. It lives on the network thread: created by a
// posted task, it deletes itself through another posted task once the server has answered (a
// session that ends first still runs that task, before its client goes).
class PasswordChange : public gloox::RegistrationHandler {
public:
    PasswordChange(XMPPConnection& connection, gloox::Client& client, std::string password,
                   std::function<void(bool)> done)
        : connection_(connection), client_(client), registration_(&client), password_(std::move(password)),
          done_(std::move(done))
    {
        registration_.registerRegistrationHandler(this);
    }

    void start() { registration_.changePassword(client_.username(), password_); }

    void handleRegistrationFields(const gloox::JID&, int, std::string) override {}
    void handleAlreadyRegistered(const gloox::JID&) override {}
    void handleDataForm(const gloox::JID&, const gloox::DataForm&) override {}
    void handleOOB(const gloox::JID&, const gloox::OOB&) override {}
    void handleRegistrationResult(const gloox::JID&, gloox::RegistrationResult result) override
    {
        const bool changed = result == gloox::RegistrationSuccess;
        if (changed) {
            client_.setPassword(password_);
            connection_.setPassword(password_);
        }
        registration_.removeRegistrationHandler();
        // gloox still uses the registration's answer tracking when this returns: the object goes
        // only afterwards, whatever `done_` sets off (a logout included).
        connection_.post([self = std::shared_ptr<PasswordChange>(this)](gloox::Client&) {});
        if (done_)
            done_(changed);
        done_ = nullptr;
    }

private:
    XMPPConnection& connection_;
    gloox::Client& client_;
    gloox::Registration registration_;
    std::string password_;
    std::function<void(bool)> done_;
};

}  // namespace

const char* registrationMessageKey(RegistrationOutcome outcome)
{
    switch (outcome) {
    case RegistrationOutcome::Success: return "nregSuccess";
    case RegistrationOutcome::Conflict: return "nuserExist";
    case RegistrationOutcome::Failed: return "nregFail";
    case RegistrationOutcome::ConnectFailed: return "nconnectFail";
    }
    return "nregFail";
}

RegistrationOutcome registerAccount(const std::string& user, const std::string& password, const XmppSettings& settings,
                                    const std::atomic<bool>& cancel)
{
    if (settings.server.empty())
        return RegistrationOutcome::ConnectFailed;
    RegistrationClient client(user, password, settings);
    return client.run(cancel);
}

const char* checkRegistrationInput(std::string_view user, std::string_view password, std::string_view confirmation)
{
    if (blank(user) || blank(password) || blank(confirmation))
        return "userpwdEmpty";
    if (password != confirmation)
        return "npwdFail";
    return nullptr;
}

const char* checkPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                std::string_view confirmation, std::string_view sessionPassword)
{
    if (blank(oldPassword))
        return "oldPWD";
    if (blank(newPassword) || blank(confirmation))
        return "newPWD";
    if (oldPassword != sessionPassword)
        return "oldPwdFail";
    if (newPassword != confirmation)
        return "diffPwd";
    return nullptr;
}

void changePassword(XMPPConnection& connection, const std::string& newPassword, std::function<void(bool)> done)
{
    connection.post([&connection, newPassword, done = std::move(done)](gloox::Client& client) mutable {
        (new PasswordChange(connection, client, newPassword, std::move(done)))->start();
    });
}

}  // namespace mirvale
