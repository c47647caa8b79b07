#pragma once
// The folders the explorer tree offers, without any widget: the mounted volumes that stand in
// for drive letters, and the subfolders of a folder, one level at a time.

#include <filesystem>
#include <string_view>
#include <vector>

namespace mirvale {

// Mount points of removable and other mounted volumes from the text of /proc/self/mounts:
// those below /media, /run/media and /mnt (not these folders themselves), with the octal
// escapes of the mount table ("\040" for a space) decoded, in table order, each once.
std::vector<std::filesystem::path> mountedVolumes(std::string_view mountTable);
// The same from the running system's mount table; none when it cannot be read.
std::vector<std::filesystem::path> mountedVolumes();

// The subfolders of `folder` (symbolic links to folders included, hidden folders whose name
// starts with a dot left out), sorted by name as tree items are. An unreadable folder has none.
std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder);

}  // namespace mirvale
