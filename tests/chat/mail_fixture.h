#pragma once
// aiosmtpd on loopback (tests/fixtures/smtp_server.py) with a certificate for "localhost" from a
// test CA made in a temporary folder: STARTTLS first, then AUTH LOGIN with the account below.
// Each delivered mail lands in mailDir() as mail-N.eml with its envelope in mail-N.env. A server
// made with Tls::None offers no STARTTLS and takes AUTH LOGIN in the clear (a relay on the same
// machine).

#include "chat/smtp.h"
#include "common/test_support.h"
#include "http_fixture_server.h"

#include <memory>
#include <string>

namespace mirvale::test {

class MailServer {
public:
    enum class Tls { StartTls, None };
    explicit MailServer(Tls tls = Tls::StartTls);
    bool running() const { return server_ && server_->port() > 0; }
    std::filesystem::path mailDir() const { return dir_ / "mail"; }
    // Settings that reach this server over verified TLS with the right account (a yahoo sender,
    // whose SMTP host is a setting).
    MailSettings settings() const;
    // The text after the header of delivered mail number `n` (from 1), without its line end.
    std::string body(int n) const;

private:
    TempDir dir_;
    std::unique_ptr<FixtureServerProcess> server_;
};

}  // namespace mirvale::test
