#pragma once
// mirvale.ini in the program home: the values a site sets for itself (text code page now;
// servers, mail account, card roots and the recorder transport as those features arrive).
// The program only reads it; a missing key means its default.

#include "app/program_home.h"

#include <QSettings>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace mirvale {

inline constexpr const char* kSettingsFileName = "mirvale.ini";
// A settings file larger than this is not read (its defaults apply).
inline constexpr std::int64_t kMaxSettingsBytes = 1 << 20;

class AppSettings {
public:
    // Reads `iniFile` when it is a regular file (or a link to one) of sane size; anything else
    // (a pipe, a device, a folder) counts as missing, so reading can never block.
    explicit AppSettings(const std::filesystem::path& iniFile);
    ~AppSettings();

    // The code page of 8-bit texts the recorder and the shell write ("ANSI" text).
    QString ansiCodePage() const;
    // Folders that may hold a recorder card besides the automount roots, separated by "," (or
    // by ";" inside a quoted value).
    std::vector<std::filesystem::path> cardRoots() const;
    // The update server: host name or address (none by default: no check is made) and port.
    QString updateHost() const;
    int updatePort() const;
    // Whether versions, installers and images are fetched over HTTPS with the server's
    // certificate verified (off by default).
    bool updateHttps() const;
    // The XMPP account server: the JID domain and host (none by default: no login), its port,
    // and a CA certificate file trusted besides the system's (a site's own server).
    QString xmppServer() const;
    int xmppPort() const;
    QString xmppCaFile() const;
    // The recorder simulator's socket; empty (the default): the USB recorder through the HID library.
    QString recorderSocket() const;
    // The account server's plug-in (password recovery) on the XMPP server's host: its port.
    int accountPort() const;
    // The verification mail: sending account, its password (no default: the delivered sample
    // settings carry the site's value), sender and recipient addresses, the SMTP host of yahoo
    // senders, the SMTP port, and whether to refuse sending without STARTTLS.
    QString mailLogin() const;
    QString mailPassword() const;
    QString mailSender() const;
    QString mailRecipient() const;
    QString mailYahooHost() const;
    int mailPort() const;
    bool mailRequireTls() const;
    // The largest recording accepted from a contact, in bytes (1 GiB by default).
    std::uint64_t transferMaxReceiveBytes() const;
    // How long a recording being received may go without data before it is given up (60 s).
    int transferStallSeconds() const;
    // The longest chat message sent, in bytes of UTF-8 (32 KiB by default): far below the
    // server's stanza limit (256 KiB in prosody), which closes the connection when exceeded.
    std::uint64_t chatMaxMessageBytes() const;

private:
    QString stringValue(const QString& key, const QString& defaultValue) const;
    int portValue(const QString& key, int defaultPort) const;
    // A whole number above 0, else `defaultValue`.
    std::uint64_t positiveValue(const QString& key, std::uint64_t defaultValue) const;

    std::unique_ptr<QSettings> settings_;  // none when the file is missing or unusable
};

// Sets the code page of 8-bit texts from mirvale.ini in `home`; an unknown name is reported on
// standard error and CP936 stays.
void applyTextCodePage(const ProgramHome& home);

// The program home of a run, in either part of the program: made if missing, with its text code
// page applied. `shareDir` is where an installed program keeps its resources.
ProgramHome openProgramHome(const char* shareDir);

}  // namespace mirvale
