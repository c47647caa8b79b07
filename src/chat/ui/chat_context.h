#pragma once
// What the telemedicine windows need from the program around them.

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
    ChatLogStore* store = nullptr;
    std::function<std::string(std::string_view key)> text;              // dictionary, UTF-8
    std::function<void(const std::filesystem::path&)> openRecord;        // the main window's
    // Shown once the chat window is up when the account's roster was empty (a first login);
    // not set until the personal-information dialog exists.
    std::function<void(QWidget* chatWindow)> personalInformation;
};

}  // namespace mirvale
