#pragma once
// Finding the recorder's memory card: a mounted volume that holds the card's identity file
// `SN` in its root. Mounted volumes stand in for removable drives: those below the automount
// roots, those on a removable block device, and those below extra roots from the settings.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

struct MountEntry {
    std::string device;                 // first field: the mounted device or file system name
    std::filesystem::path mountPoint;   // second field, octal escapes ("\040") decoded
};

// The entries of a mount table text (/proc/self/mounts or /proc/mounts format), in table order;
// lines with fewer than two fields are skipped.
std::vector<MountEntry> parseMountTable(std::string_view text);
// The entries of a /proc/self/mountinfo text: the mount source as the device and the mount point.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// The running system's mount table; empty when it cannot be read.
std::string readMountTable();

// Whether `path` lies strictly below `root` (not `root` itself), compared by path elements.
bool isBelowFolder(const std::filesystem::path& path, const std::filesystem::path& root);

struct CardSearch {
    std::string mountTable;                            // the text to search
    std::vector<std::filesystem::path> automountRoots{"/media", "/run/media"};
    std::filesystem::path sysBlock{"/sys/block"};      // the removable flag of each disk
    // Roots from the settings: volumes mounted below them, then the folder itself and its
    // direct subfolders, which may stand in for a card.
    std::vector<std::filesystem::path> extraRoots;
};

// Whether the block device behind `device` (e.g. /dev/sdb1, a partition of sdb) is removable
// by its flag under `sysBlock`.
bool isRemovableDevice(std::string_view device, const std::filesystem::path& sysBlock);

// The root of the first card: the first volume of the mount table that counts as a drive and
// holds a regular file `SN`, then the extra roots' own folders. Empty when there is none.
std::filesystem::path FindRecorderCard(const CardSearch& search);
// Whether a file lies on a recorder card: its folder, or the folder above (a month folder's
// card), holds the card's identity file `SN`. Nothing on a card is written but the firmware image.
bool liesOnRecorderCard(const std::filesystem::path& file);

// The same over the running system's mount table, with `extraRoots` from the settings.
std::filesystem::path FindRecorderCard(const std::vector<std::filesystem::path>& extraRoots = {});

}  // namespace mirvale
