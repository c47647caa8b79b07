#pragma once
// Where the program keeps what it writes, and where it finds its read-only resources.
//
// The program home is $MIRVALE_HOME when set (tests and portable use), else the per-user data
// folder ($XDG_DATA_HOME/mirvale, by default ~/.local/share/mirvale). Read-only resources
// (dictionaries, texts, pictures, help) are looked up in the program home first, then beside
// the executable in the build tree (<bin>/../data), then in the installed share folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirvale {

using EnvironmentLookup = std::function<const char*(const char*)>;

class ProgramHome {
public:
    // `executableDir` is the folder of the running program; `installedShareDir` the share
    // folder the build was configured to install into.
    ProgramHome(const EnvironmentLookup& environment, std::filesystem::path executableDir,
                std::filesystem::path installedShareDir);

    // The folder for everything the program writes; created on demand by ensureExists().
    const std::filesystem::path& dir() const { return home_; }
    bool ensureExists() const;

    // The writable file of that name in the program home.
    std::filesystem::path file(const std::string& name) const { return home_ / name; }

    // The folders searched for read-only resources, in order.
    const std::vector<std::filesystem::path>& resourceDirs() const { return resourceDirs_; }

    // The first resource folder holding `relativePath`, if any.
    std::optional<std::filesystem::path> resourceDirFor(const std::filesystem::path& relativePath) const;
    // The full path of the resource, or the path it would have in the program home.
    std::filesystem::path resource(const std::filesystem::path& relativePath) const;

private:
    std::filesystem::path home_;
    std::vector<std::filesystem::path> resourceDirs_;
};

// A copy of the regular file `file` in the program home's `folder`, made (or refreshed) now with
// the original's last-write time, so that showing it can never change the original wherever
// that lies (the bundled demo). The original itself when it cannot be copied.
std::filesystem::path workingCopy(const ProgramHome& home, const std::filesystem::path& file,
                                  const std::string& folder);

// The folder of the running executable (from /proc/self/exe), or the working folder.
std::filesystem::path executableDirectory();

// Turns a resource name written with backslashes ("\Language\lang_en.dic") into a relative path.
std::filesystem::path relativeResourcePath(const std::string& backslashName);

}  // namespace mirvale
