#pragma once
// TLS for the XMPP stream that trusts a server only when its certificate chains to a trusted
// CA (the system's, plus a site's own CA file), is within its validity period and is issued
// for the server's name; anything else fails the handshake. gloox's own TLS layer reports
// every chain as unverified and ignores the CA files it is given, so it is replaced by this.

#include <gloox/tlsbase.h>

#include <gnutls/gnutls.h>

#include <string>

namespace mirvale {

class VerifiedTls : public gloox::TLSBase {
public:
    VerifiedTls(gloox::TLSHandler* handler, const std::string& server, std::string caFile, bool systemCas);
    ~VerifiedTls() override;

    bool init(const std::string& = gloox::EmptyString, const std::string& = gloox::EmptyString,
              const gloox::StringList& = gloox::StringList()) override { return true; }
    bool encrypt(const std::string& data) override;
    int decrypt(const std::string& data) override;
    void cleanup() override;
    bool handshake() override;
    void setCACerts(const gloox::StringList&) override {}  // the trust is fixed at construction
    void setClientCert(const std::string&, const std::string&) override {}

private:
    bool setUp();
    void fail();
    static ssize_t push(gnutls_transport_ptr_t self, const void* data, size_t size);
    static ssize_t pull(gnutls_transport_ptr_t self, void* data, size_t size);

    std::string caFile_;
    bool systemCas_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    std::string received_;  // bytes from the socket not yet read by GnuTLS
    bool failed_ = false;
};

}  // namespace mirvale
