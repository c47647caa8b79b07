#pragma once
// The per-user file association: at every start from its build tree the program writes a desktop
// entry that opens recordings with this executable (-f) and a shared-mime-info type for *.ECG
// into the user's data folder, so that double-clicking a recording opens it here. Installed, the
// package (or `cmake --install`) provides both for every user, and the program writes neither.
// Failures are ignored by the caller; nothing else depends on these files.

#include "app/program_home.h"

#include <filesystem>
#include <string>

namespace mirvale {

inline constexpr const char* kEcgMimeType = "application/x-mirvale-ecg";
inline constexpr const char* kDesktopEntryName = "mirvale.desktop";
inline constexpr const char* kMimePackageName = "mirvale-ecg.xml";

struct DesktopIntegration {
    std::filesystem::path executable;  // full path of the running program
    std::string typeName;              // the document type name in the start-up language
    std::string icon;                  // an icon name or the full path of an icon file
};

// True when the program in `executableDir` runs installed: the share folder beside its bin/
// holds the desktop entry installed with it.
bool runsInstalled(const std::filesystem::path& executableDir);

// $XDG_DATA_HOME, else ~/.local/share; empty when neither is known.
std::filesystem::path userDataHome(const EnvironmentLookup& environment);

// The Exec value: the executable quoted by the desktop entry rules, then -f %f.
std::string desktopExecCommand(const std::filesystem::path& executable);
std::string desktopEntryText(const DesktopIntegration& integration);
std::string mimePackageXml(const std::string& typeName);

struct DesktopIntegrationResult {
    bool written = false;      // both files hold what they should
    bool mimeChanged = false;  // the mime package changed: its cache wants rebuilding
                               // (update-mime-database <dataHome>/mime)
};

// Writes applications/mirvale.desktop and mime/packages/mirvale-ecg.xml below `dataHome`,
// creating the folders; a file that already holds the right text is left alone.
DesktopIntegrationResult writeUserDesktopIntegration(const std::filesystem::path& dataHome,
                                                     const DesktopIntegration& integration);

}  // namespace mirvale
