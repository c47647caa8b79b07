/*
 * Runs a loopback SMTP server for tests and reads back what it delivered. The constructor makes a
 * throwaway CA and a certificate for localhost with openssl in its temporary folder, then starts
 * the fixture script with the mail folder, the account, and either the certificate pair or a dash
 * for both. settings() gives client settings aimed at that server and trusting only the test CA,
 * and body(n) reads mail number n back from the mail folder. If certificate creation fails,
 * server_ stays null, so running() is false and settings() carries port 0.
 */
#include "mail_fixture.h"

#include <cstdlib>

namespace mirvale::test {

MailServer::MailServer(Tls tls)
{
    // All openssl output goes into this folder, so its ca.pem is the file that settings() names as
    // the only trusted CA.
    const std::string d = dir_.path().string();
    const std::string make =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Mail test CA' "
        "-keyout ca.key -out ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
        "-keyout server.key -out server.csr && "
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
        "-out server.crt";
    // On any openssl failure the constructor returns before the mail folder or server exist;
    // callers learn of it only through running().
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0)
        return;
    std::filesystem::create_directory(mailDir());
    // Both modes get the same account; Tls::None passes "-" for certificate and key, and then the
    // server offers no STARTTLS.
    server_ = std::make_unique<FixtureServerProcess>(
        "smtp_server.py",
        tls == Tls::None ? std::vector<std::string>{mailDir().string(), "service@yahoo.test", "740318", "-", "-"}
                         : std::vector<std::string>{mailDir().string(), "service@yahoo.test", "740318", d + "/server.crt",
                                                    d + "/server.key"});
}

MailSettings MailServer::settings() const
{
    MailSettings s;
    s.login = "service@yahoo.test";
    s.password = "740318";
    s.sender = "service@yahoo.test";
    s.recipient = "operator@mirvale.test";
    s.yahooHost = "localhost";  // the name the certificate is issued for
    // Port 0 when no server was started, so nothing can connect by accident.
    s.smtp.port = server_ ? server_->port() : 0;
    s.smtp.caFile = (dir_ / "ca.pem").string();
    // With system CAs off and TLS required, only a certificate signed by the test CA is accepted.
    s.smtp.systemCas = false;
    s.smtp.requireTls = true;
    return s;
}

std::string MailServer::body(int n) const
{
    const std::string mail = readTextFile(mailDir() / ("mail-" + std::to_string(n) + ".eml"));
    // The header ends at the first blank line; for "Subject: x\r\n\r\nhi\r\n" the body is "hi". A
    // file without a blank line gives an empty body.
    const std::size_t start = mail.find("\r\n\r\n");
    if (start == std::string::npos)
        return {};
    std::string text = mail.substr(start + 4);
    // Every trailing CR and LF is trimmed, so the result does not depend on how the server ended
    // the data.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace mirvale::test
