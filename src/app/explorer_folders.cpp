/*
 * Lists the places the explorer tree offers. One list is the mounted volumes from a mount table's
 * text that lie under removable-media roots or the home folder, each mount point once. The other
 * is the visible, non-linked subfolders of one folder, sorted in the tree's own order.
 */
#include "app/explorer_folders.h"

#include "app/records_listing.h"
#include "device/recorder_card.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

std::vector<fs::path> mountedVolumes(std::string_view mountTable, const fs::path& home)
{
    std::vector<fs::path> volumes;
    for (const MountEntry& entry : parseMountTable(mountTable)) {
        const fs::path& point = entry.mountPoint;
        // An entry is kept only below /media, /run/media, /mnt or the home folder; an empty home
        // drops that last test.
        if (!isBelowFolder(point, "/media") && !isBelowFolder(point, "/run/media") && !isBelowFolder(point, "/mnt") &&
            (home.empty() || !isBelowFolder(point, home)))
            continue;
        // A point mounted twice is listed once, at its first position.
        if (std::find(volumes.begin(), volumes.end(), entry.mountPoint) == volumes.end())
            volumes.push_back(entry.mountPoint);
    }
    return volumes;
}

std::vector<fs::path> listSubfolders(const fs::path& folder)
{
    std::vector<fs::path> folders;
    std::error_code ec;
    // An error on opening or while stepping ends the listing, keeping the folders found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // A linked folder is not offered: its recordings would be listed, and their headers
        // repaired, wherever the link leads.
        if (!name.empty() && name.front() != '.' && it->symlink_status(typeError).type() == fs::file_type::directory)
            folders.push_back(it->path());
    }
    // The names are ordered by treeTextLess, the same comparison the tree uses.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return treeTextLess(a.filename().string(), b.filename().string());
    });
    return folders;
}

}  // namespace mirvale
