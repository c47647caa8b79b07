#pragma once
// What the telemedicine windows need from the program around them.

#include "chat/smtp.h"
#include "chat/xmpp_connection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace mirvale {

class ChatLogStore;
class RecordArchive;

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
    RecordArchive* archive = nullptr;                                   // where received recordings go
    std::function<std::filesystem::path()> currentRecord;               // open in the main window, or empty
    std::uint64_t maxReceiveBytes = std::uint64_t(1) << 30;              // larger offers are declined
    std::chrono::milliseconds transferStallTimeout = std::chrono::seconds(60);  // a receive without data ends
    std::uint64_t maxMessageBytes = 32 * 1024;                           // longer messages are not sent
    std::function<void(QWidget* parent)> changePassword;                // the password change, when present
};

}  // namespace mirvale
