/*
 * A gloox TLS backend on GnuTLS that sends nothing until the server's certificate has been
 * verified. The session is created on the first handshake; GnuTLS reaches the network only through
 * push, which hands ciphertext to the handler, and pull, which serves the bytes decrypt has
 * collected in received_. Results go to handleHandshakeResult, with GnuTLS's verification flags
 * translated into gloox CertInfo flags. cleanup frees everything and clears the failed state so
 * that a later handshake sets up afresh.
 */
#include "chat/verified_tls.h"

#include <gloox/tlshandler.h>

#include <cerrno>
#include <cstring>

namespace mirvale {

VerifiedTls::VerifiedTls(gloox::TLSHandler* handler, const std::string& server, std::string caFile, bool systemCas)
    : TLSBase(handler, server), caFile_(std::move(caFile)), systemCas_(systemCas)
{
}

VerifiedTls::~VerifiedTls()
{
    cleanup();
}

void VerifiedTls::cleanup()
{
    if (session_)
        gnutls_deinit(session_);
    if (credentials_)
        gnutls_certificate_free_credentials(credentials_);
    // Nulled so that a second cleanup frees nothing twice and the next handshake runs setUp again.
    session_ = nullptr;
    credentials_ = nullptr;
    received_.clear();
    m_secure = false;
    failed_ = false;
}

bool VerifiedTls::setUp()
{
    if (gnutls_certificate_allocate_credentials(&credentials_) < 0)
        return false;
    // Both loaders return the number of certificates loaded, or a negative error that max turns
    // into 0.
    int trusted = 0;
    if (systemCas_)
        trusted += std::max(0, gnutls_certificate_set_x509_system_trust(credentials_));
    if (!caFile_.empty())
        trusted += std::max(0, gnutls_certificate_set_x509_trust_file(credentials_, caFile_.c_str(), GNUTLS_X509_FMT_PEM));
    if (trusted == 0)
        return false;  // nothing could ever be trusted
    // The server name goes into the handshake as SNI. A failure here may leave session_ set, which
    // cleanup frees later.
    if (gnutls_init(&session_, GNUTLS_CLIENT) < 0 || gnutls_set_default_priority(session_) < 0 ||
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_) < 0 ||
        gnutls_server_name_set(session_, GNUTLS_NAME_DNS, m_server.data(), m_server.size()) < 0)
        return false;
    // The handshake itself fails unless the chain is trusted and names this server.
    gnutls_session_set_verify_cert(session_, m_server.c_str(), 0);
    // Passes this, so the static push and pull can reach the object.
    gnutls_transport_set_ptr(session_, this);
    gnutls_transport_set_push_function(session_, push);
    gnutls_transport_set_pull_function(session_, pull);
    return true;
}

void VerifiedTls::fail()
{
    failed_ = true;
    // Starts from an empty CertInfo, so nothing from an earlier attempt remains.
    m_certInfo = gloox::CertInfo();
    m_certInfo.status = gloox::CertInvalid;
    if (session_) {
        const unsigned status = gnutls_session_get_verify_cert_status(session_);
        if (status & GNUTLS_CERT_SIGNER_NOT_FOUND)
            m_certInfo.status |= gloox::CertSignerUnknown;
        if (status & GNUTLS_CERT_EXPIRED)
            m_certInfo.status |= gloox::CertExpired;
        if (status & GNUTLS_CERT_NOT_ACTIVATED)
            m_certInfo.status |= gloox::CertNotActive;
        if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
            m_certInfo.status |= gloox::CertWrongPeer;
        if (status & GNUTLS_CERT_SIGNER_NOT_CA)
            m_certInfo.status |= gloox::CertSignerNotCa;
    }
    m_handler->handleHandshakeResult(this, false, m_certInfo);
}

bool VerifiedTls::handshake()
{
    // After a failure nothing is retried until cleanup clears failed_.
    if (failed_)
        return false;
    if (!session_ && !setUp()) {
        fail();
        return false;
    }
    const int result = gnutls_handshake(session_);
    // The handshake is waiting for bytes from the server; true means it is still running.
    if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED)
        return true;
    if (result < 0) {
        fail();
        return false;
    }
    m_secure = true;
    m_certInfo = gloox::CertInfo();
    m_certInfo.status = gloox::CertOk;
    m_certInfo.chain = true;
    if (const char* protocol = gnutls_protocol_get_name(gnutls_protocol_get_version(session_)))
        m_certInfo.protocol = protocol;
    if (const char* cipher = gnutls_cipher_get_name(gnutls_cipher_get(session_)))
        m_certInfo.cipher = cipher;
    m_certInfo.server = m_server;
    m_handler->handleHandshakeResult(this, true, m_certInfo);
    return true;
}

bool VerifiedTls::encrypt(const std::string& data)
{
    // Before the session is secure the call only advances the handshake.
    if (!m_secure) {
        handshake();
        return true;
    }
    std::size_t sent = 0;
    // gnutls_record_send may take only part of the data, so it loops until every byte is sent.
    while (sent < data.size()) {
        const ssize_t n = gnutls_record_send(session_, data.data() + sent, data.size() - sent);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n < 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int VerifiedTls::decrypt(const std::string& data)
{
    // Appended first, so pull can serve these bytes to the handshake or to record_recv.
    received_ += data;
    if (!m_secure) {
        handshake();
        // Still handshaking: all input counts as consumed.
        if (!m_secure)
            return static_cast<int>(data.size());
    }
    // 16384 bytes is the largest plaintext a TLS record carries.
    char buffer[16384];
    // The handler may end the stream (and clean this up) while it handles a record.
    while (session_ && m_secure) {
        const ssize_t n = gnutls_record_recv(session_, buffer, sizeof buffer);
        if (n > 0) {
            m_handler->handleDecryptedData(this, std::string(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        // A record that carried no data (a session ticket) asks to be called again.
        if ((n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) && !received_.empty())
            continue;
        break;  // wants more bytes, or the peer closed; the stream notices either
    }
    return static_cast<int>(data.size());
}

ssize_t VerifiedTls::push(gnutls_transport_ptr_t self, const void* data, size_t size)
{
    auto* tls = static_cast<VerifiedTls*>(self);
    tls->m_handler->handleEncryptedData(tls, std::string(static_cast<const char*>(data), size));
    // The handler takes the whole buffer, so the full size is reported as written.
    return static_cast<ssize_t>(size);
}

ssize_t VerifiedTls::pull(gnutls_transport_ptr_t self, void* data, size_t size)
{
    auto* tls = static_cast<VerifiedTls*>(self);
    // EAGAIN makes GnuTLS return GNUTLS_E_AGAIN, which pauses the handshake or read until decrypt
    // brings more bytes.
    if (tls->received_.empty()) {
        gnutls_transport_set_errno(tls->session_, EAGAIN);
        return -1;
    }
    // Serves as much as fits: asked for 5 with 12 buffered, 5 are copied and 7 stay.
    const std::size_t n = std::min(size, tls->received_.size());
    std::memcpy(data, tls->received_.data(), n);
    tls->received_.erase(0, n);
    return static_cast<ssize_t>(n);
}

}  // namespace mirvale
