/*
 * Finds the recorder's memory card among the mounted file systems and tells whether a file lies on
 * one. Mount table text is parsed into device and mount-point pairs. FindRecorderCard keeps the
 * entries that sit below an automount or extra root, or whose block device is flagged removable
 * under sysBlock, and returns the first whose root holds a regular file SN. When no entry
 * qualifies, each extra root and then its sorted direct subfolders are probed the same way.
 * liesOnRecorderCard checks the file's folder, that folder's parent, and the root of the volume
 * found by walking up while the device number stays the same.
 */
#include "device/recorder_card.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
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
        // All three digits must exist (i + 3 < size) and be octal; a backslash without them is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // Example: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits; the loop's ++i then steps past the last one.
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// Empty when the file cannot be opened or is empty; getline drops the newline, so a flag file's
// "1\n" reads as "1".
std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The error_code overload makes a missing or unreadable root count as false instead of throwing; a
// folder named SN does not count.
bool holdsCardIdentity(const fs::path& root)
{
    std::error_code ec;
    return fs::is_regular_file(root / "SN", ec);
}

}  // namespace

std::vector<MountEntry> parseMountTable(std::string_view text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, mountPoint;
        // Lines with fewer than two whitespace-separated fields are skipped; the type and options
        // fields are ignored.
        if (!(fields >> device >> mountPoint))
            continue;
        entries.push_back({unescapeMountField(device), fs::path(unescapeMountField(mountPoint))});
    }
    return entries;
}

std::vector<MountEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, field;
        // The fields are the mount id, the parent id, major:minor, the root within the file system
        // and the mount point.
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint))
            continue;
        // Optional fields up to "-", then the file system type and the mount source.
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        entries.push_back({unescapeMountField(source), fs::path(unescapeMountField(mountPoint))});
    }
    return entries;
}

std::string readMountTable()
{
    std::ifstream in("/proc/self/mounts");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isBelowFolder(const fs::path& path, const fs::path& root)
{
    // lexically_normal folds "." and ".." without touching the disk; empty elements from a
    // trailing slash are dropped, so "/media/" compares as "/media".
    const auto elements = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const fs::path& e : p.lexically_normal())
            if (!e.empty())
                out.push_back(e.string());
        return out;
    };
    const std::vector<std::string> p = elements(path);
    const std::vector<std::string> r = elements(root);
    // Example: "/media/usb" against "/media" gives {"/","media","usb"} and {"/","media"}: longer
    // with an equal prefix, so true. "/media" itself is false, and "/mediax" is not below "/media"
    // because whole elements are compared.
    return p.size() > r.size() && std::equal(r.begin(), r.end(), p.begin());
}

bool isRemovableDevice(std::string_view device, const fs::path& sysBlock)
{
    // Sources that are not device nodes (tmpfs, proc and the like) are never removable.
    if (device.rfind("/dev/", 0) != 0)
        return false;
    std::error_code ec;
    fs::path node{std::string(device)};
    // When the link cannot be resolved the given path is kept and its own file name is looked up.
    const fs::path resolved = fs::canonical(node, ec);  // /dev/disk/by-label/... links
    if (!ec)
        node = resolved;
    const std::string name = node.filename().string();
    if (name.empty())
        return false;
    // Only a first line of exactly "1" counts; a missing or unreadable flag reads as not
    // removable.
    const auto flag = [](const fs::path& file) { return firstLine(file) == "1"; };
    // A whole disk has its own folder directly under sysBlock.
    if (fs::exists(sysBlock / name / "removable", ec))
        return flag(sysBlock / name / "removable");
    // A partition sits in its disk's folder: /sys/block/sdb/sdb1.
    for (fs::directory_iterator it(sysBlock, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code inner;
        if (fs::exists(it->path() / name, inner))
            return flag(it->path() / "removable");
    }
    return false;
}

fs::path FindRecorderCard(const CardSearch& search)
{
    const auto below = [](const fs::path& point, const std::vector<fs::path>& roots) {
        return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return isBelowFolder(point, r); });
    };
    for (const MountEntry& entry : parseMountTable(search.mountTable)) {
        // The checks short-circuit, so the removable flag is read from sysBlock only for mount
        // points below none of the roots.
        const bool drive = below(entry.mountPoint, search.automountRoots) || below(entry.mountPoint, search.extraRoots) ||
                           isRemovableDevice(entry.device, search.sysBlock);
        if (drive && holdsCardIdentity(entry.mountPoint))
            return entry.mountPoint;
    }
    // Only reached when no mounted volume qualified; a root that itself holds SN wins over its
    // subfolders.
    for (const fs::path& root : search.extraRoots) {
        if (holdsCardIdentity(root))
            return root;
        std::vector<fs::path> folders;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_directory(typeError))
                folders.push_back(it->path());
        }
        // Sorted because directory_iterator gives no fixed order, so the same folders always yield
        // the same card.
        std::sort(folders.begin(), folders.end());
        for (const fs::path& folder : folders)
            if (holdsCardIdentity(folder))
                return folder;
    }
    // An empty path stands for no card found.
    return {};
}

namespace {

// The folder a file system is mounted on that holds `folder`: its highest ancestor on the same
// device. Empty when `folder` cannot be looked at.
fs::path volumeRoot(const fs::path& folder)
{
    std::error_code ec;
    // A relative folder is taken against the current working folder; failure yields an empty path.
    fs::path at = fs::absolute(folder, ec).lexically_normal();
    if (ec)
        return {};
    if (at.filename().empty() && at.has_relative_path())
        at = at.parent_path();  // "/media/card/" names the same folder as "/media/card"
    struct stat here {};
    if (::stat(at.c_str(), &here) != 0)
        return {};
    // Walks up while the parent has the same st_dev, stopping at "/" or below the first parent on
    // another device. Example: for /media/card/month on a card mounted at /media/card, /media has
    // another st_dev, so /media/card is returned.
    while (at.has_relative_path()) {
        const fs::path up = at.parent_path();
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev)
            break;
        at = up;
    }
    return at;
}

}  // namespace

bool liesOnRecorderCard(const fs::path& file)
{
    // A card keeps its recordings in month folders of its root, or (copied by hand) in the root;
    // anything deeper on it is found by the identity at the root of its volume.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // The parent_path() != folder test stops "/" from being checked as its own parent.
    if (holdsCardIdentity(folder) ||
        (folder.has_parent_path() && folder.parent_path() != folder && holdsCardIdentity(folder.parent_path())))
        return true;
    const fs::path volume = volumeRoot(folder);
    return volume.has_relative_path() && holdsCardIdentity(volume);  // a card is never the system's root
}

// The automount roots and sysBlock keep CardSearch's defaults.
fs::path FindRecorderCard(const std::vector<fs::path>& extraRoots)
{
    CardSearch search;
    search.mountTable = readMountTable();
    search.extraRoots = extraRoots;
    return FindRecorderCard(search);
}

}  // namespace mirvale
