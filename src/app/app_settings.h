#pragma once
// mirvale.ini in the program home: the values a site sets for itself (text code page now;
// servers, mail account, card roots and the recorder transport as those features arrive).

#include <QSettings>
#include <QString>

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
    // The recorder simulator's socket; empty (the default): the USB recorder through the HID library.
    QString recorderSocket() const;

private:
    // Reads a value; a missing one is written with its default so that the file documents itself.
    QString stringValue(const QString& key, const QString& defaultValue) const;

    mutable QSettings settings_;
};

}  // namespace mirvale
