#include "app/explorer_folders.h"

#include "app/records_listing.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// The mount table writes space, tab, newline and backslash as a backslash and three octal digits.
std::string unescapeMountField(std::string_view field)
{
    std::string out;
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

bool isBelow(const std::string& path, std::string_view root)
{
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

std::vector<fs::path> mountedVolumes(std::string_view mountTable)
{
    std::vector<fs::path> volumes;
    std::istringstream lines{std::string(mountTable)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, mountPoint;
        if (!(fields >> device >> mountPoint))
            continue;
        const std::string path = unescapeMountField(mountPoint);
        if (!isBelow(path, "/media") && !isBelow(path, "/run/media") && !isBelow(path, "/mnt"))
            continue;
        if (std::find(volumes.begin(), volumes.end(), fs::path(path)) == volumes.end())
            volumes.emplace_back(path);
    }
    return volumes;
}

std::vector<fs::path> mountedVolumes()
{
    std::ifstream in("/proc/self/mounts");
    std::ostringstream text;
    text << in.rdbuf();
    return mountedVolumes(text.str());
}

std::vector<fs::path> listSubfolders(const fs::path& folder)
{
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!name.empty() && name.front() != '.' && it->is_directory(typeError))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return treeTextLess(a.filename().string(), b.filename().string());
    });
    return folders;
}

}  // namespace mirvale
