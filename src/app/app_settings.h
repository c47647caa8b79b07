#pragma once
// mirvale.ini in the program home: the values a site sets for itself (text code page now;
// servers, mail account, card roots and the recorder transport as those features arrive).

#include <QSettings>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace mirvale {

inline constexpr const char* kSettingsFileName = "mirvale.ini";

class AppSettings {
public:
    explicit AppSettings(const std::filesystem::path& iniFile);

    // The code page of 8-bit texts the recorder and the shell write ("ANSI" text).
    QString ansiCodePage() const;
    // Folders that may hold a recorder card besides the automount roots, separated by ";".
    std::vector<std::filesystem::path> cardRoots() const;
    // The update server: host name or address (none by default: no check is made) and port.
    QString updateHost() const;
    int updatePort() const;
    // The XMPP account server: the JID domain and host (none by default: no login), its port,
    // and a CA certificate file trusted besides the system's (a site's own server).
    QString xmppServer() const;
    int xmppPort() const;
    QString xmppCaFile() const;
    // The largest recording accepted from a contact, in bytes (1 GiB by default).
    std::uint64_t transferMaxReceiveBytes() const;

private:
    // Reads a value; a missing one is written with its default so that the file documents itself.
    QString stringValue(const QString& key, const QString& defaultValue) const;

    mutable QSettings settings_;
};

}  // namespace mirvale
