#include "app/program_home.h"

#include "record/posix_file.h"
#include "record/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

fs::path chooseHome(const EnvironmentLookup& environment)
{
    const auto nonEmpty = [&](const char* name) -> const char* {
        const char* value = environment(name);
        return value && *value ? value : nullptr;
    };
    if (const char* home = nonEmpty("MIRVALE_HOME"))
        return fs::path(home);
    if (const char* dataHome = nonEmpty("XDG_DATA_HOME"))
        return fs::path(dataHome) / "mirvale";
    if (const char* userHome = nonEmpty("HOME"))
        return fs::path(userHome) / ".local" / "share" / "mirvale";
    return fs::current_path() / ".mirvale";
}

}  // namespace

ProgramHome::ProgramHome(const EnvironmentLookup& environment, fs::path executableDir,
                         fs::path installedShareDir)
    : home_(chooseHome(environment))
{
    resourceDirs_.push_back(home_);
    if (!executableDir.empty()) {
        resourceDirs_.push_back((executableDir / ".." / "data").lexically_normal());
        resourceDirs_.push_back((executableDir / ".." / "share" / "mirvale").lexically_normal());
    }
    if (!installedShareDir.empty())
        resourceDirs_.push_back(installedShareDir);
    // The same folder may come up twice (an install under the home, say); search it once.
    std::vector<fs::path> unique;
    for (auto& dir : resourceDirs_)
        if (std::find(unique.begin(), unique.end(), dir) == unique.end())
            unique.push_back(dir);
    resourceDirs_ = std::move(unique);
}

bool ProgramHome::ensureExists() const
{
    // The folders above the home are made as any other; the home itself, which holds health
    // data, for the user alone.
    const fs::path home = home_.has_filename() ? home_ : home_.parent_path();
    std::error_code ec;
    if (home.has_parent_path())
        fs::create_directories(home.parent_path(), ec);
    ::mkdir(home.c_str(), kOwnFolderMode);
    return fs::is_directory(home_, ec);
}

std::optional<fs::path> ProgramHome::resourceDirFor(const fs::path& relativePath) const
{
    std::error_code ec;
    // Only files and folders count: a pipe or a device under a resource's name (which would
    // block or never end when read) is as good as missing.
    for (const auto& dir : resourceDirs_) {
        const fs::file_type type = fs::status(dir / relativePath, ec).type();
        if (type == fs::file_type::regular || type == fs::file_type::directory)
            return dir;
        if (type != fs::file_type::not_found && type != fs::file_type::none)
            reportNotRegularFile(dir / relativePath);
    }
    return std::nullopt;
}

fs::path ProgramHome::resource(const fs::path& relativePath) const
{
    return resourceDirFor(relativePath).value_or(home_) / relativePath;
}

fs::path workingCopy(const ProgramHome& home, const fs::path& file, const std::string& folder)
{
    constexpr std::int64_t kMaxCopyBytes = std::int64_t{64} << 20;
    const fs::path copy = home.file(folder) / file.filename();
    std::error_code ec;
    if (file.empty() || fs::equivalent(file, copy, ec))
        return file;
    const PosixFile in = PosixFile::open(file, PosixFile::Mode::Read);
    const std::int64_t length = in.length();
    if (!in.isOpen() || length > kMaxCopyBytes)
        return file;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!in.readExactlyAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}))
        return file;
    if (makeOwnFolder(copy.parent_path()) || !replaceOwnFile(copy, bytes))
        return file;
    // A raw header is repaired from the last-write time: the copy must carry the original's.
    const timespec times[2] = {{0, UTIME_OMIT}, {in.lastWriteTime(), 0}};
    ::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return copy;
}

fs::path executableDirectory()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec);
    return self.parent_path();
}

fs::path relativeResourcePath(const std::string& backslashName)
{
    std::string name = backslashName;
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto start = name.find_first_not_of('/');
    return start == std::string::npos ? fs::path() : fs::path(name.substr(start));
}

}  // namespace mirvale
