#pragma once
// What the telemedicine windows need from the program around them.

#include "chat/smtp.h"
#include "chat/xmpp_connection.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace mirvale {

class ChatLogStore;

struct ChatContext {
    std::filesystem::path home;         // transcript pages and Config.txt
    std::filesystem::path picturesDir;  // contact and bubble pictures
    std::filesystem::path archiveDir;   // recordings a transcript link may open
    XmppSettings settings;
    int accountPort = 9090;             // the account server's plug-in, on the XMPP server's host
    MailSettings mail;                  // the verification mail of the password recovery
    ChatLogStore* store = nullptr;
    std::function<std::string(std::string_view key)> text;              // dictionary, UTF-8
    std::function<void(const std::filesystem::path&)> openRecord;        // the main window's
    // Shown once the chat window is up when the account's roster was empty (a first login);
    // not set until the personal-information dialog exists.
    std::function<void(QWidget* chatWindow)> personalInformation;
};

}  // namespace mirvale
