#pragma once
// A private prosody for the test program: started once before the first test by the fixture
// script in a temporary folder (free loopback port, its own test CA), stopped after the last.

#include "chat/xmpp_connection.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mirvale::test {

class XmppServer {
public:
    // Accounts created before the server starts: quorvan, alice, bob, carol, dave (password
    // = name + "-pw") and fresh0..fresh9 for tests that need an empty roster.
    static XmppServer& instance();
    bool running() const { return port_ > 0; }
    const std::string& error() const { return error_; }

    XmppSettings settings() const;
    static std::string passwordOf(const std::string& user) { return user + "-pw"; }
    // A CA certificate that did not sign the server's certificate.
    std::string foreignCaFile();
    void stop();
    ~XmppServer();

private:
    XmppServer();
    TempDir dir_;
    int port_ = 0;
    std::string caFile_;
    std::string error_;
};

// Fails the test when the server could not be started: prosody comes with the install step.
#define REQUIRE_XMPP_SERVER()                                                                 \
    do {                                                                                      \
        if (!::mirvale::test::XmppServer::instance().running())                               \
            FAIL() << "no XMPP server: " << ::mirvale::test::XmppServer::instance().error();  \
    } while (0)

}  // namespace mirvale::test
