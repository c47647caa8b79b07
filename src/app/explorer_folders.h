#pragma once
// The folders the explorer tree offers, without any widget: the mounted volumes that stand in
// for drive letters, and the subfolders of a folder, one level at a time.

#include <filesystem>
#include <string_view>
#include <vector>

namespace mirvale {

// Mount points of the user's volumes from the text of /proc/self/mounts: those below /media,
// /run/media, /mnt and the user's `home` (not these folders themselves), with the octal escapes
// of the mount table ("\040" for a space) decoded, in table order, each once. The system's own
// mounts elsewhere are left out.
std::vector<std::filesystem::path> mountedVolumes(std::string_view mountTable, const std::filesystem::path& home = {});

// The subfolders of `folder` (symbolic links to folders included, hidden folders whose name
// starts with a dot left out), sorted by name as tree items are. An unreadable folder has none.
std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder);

}  // namespace mirvale
