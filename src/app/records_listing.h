#pragma once
// What the records tree shows for a folder, without any widget: the recordings of the folder
// and of its month subfolders ("2014-03", as on a recorder card), grouped under year, month and
// day items and sorted by text, with the colours of each recording's worst rhythm level and the
// remark shown as its tool tip. Listing a folder also repairs the header of every recording
// that the recorder wrote raw, before its date is read (on a recorder card in memory only).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

inline constexpr const char* kRecordsRootText = "ECG";

// One item of the records tree. Recordings carry their 1-based index into the listing's path
// list; the root, year, month and day items carry 0.
struct RecordsNode {
    std::string text;
    int recordIndex = 0;
    int rhythmLevel = 0;  // recordings only: the stored worst rhythm level, 0-4
    std::vector<RecordsNode> children;
};

struct RecordsListing {
    RecordsNode root{kRecordsRootText, 0, 0, {}};
    std::vector<std::filesystem::path> paths;  // the recording-path list, in listing order
    bool cancelled = false;                    // the listing stopped early; it is incomplete
};

// Names of month folders: four characters, a hyphen, two characters ("2014-03").
bool isMonthFolderName(std::string_view name);

// Recordings are the files whose extension after the last dot is exactly "ECG".
bool hasRecordExtension(const std::filesystem::path& file);

// The records tree of `folder`: its month folders in name order, then the folder itself; in
// each, the recording files in name order; symbolic links are left out. Files that cannot be read or are no recordings (no
// samples, a rate other than 100, 200 or 400) are left out; a raw header is repaired in place
// first (on a recorder card, or when the file cannot be written, it is listed as repaired in
// memory). `cancel`, when
// given and set, stops the listing between two files.
RecordsListing listRecords(const std::filesystem::path& folder, const std::atomic<bool>* cancel = nullptr);

// The texts of one recording from its (repaired) header fields: "%d" of year + 2000, "%02d"
// of month, "%02d" of the day and "hh:mm:ss - name" for the recording item.
struct RecordItemTexts {
    std::string year;
    std::string month;
    std::string day;
    std::string label;
};
RecordItemTexts recordItemTexts(int startYear, int startMonth, std::int32_t startTime, const std::string& fileName);

// Text and background colours (0xRRGGBB) of a recording item by worst rhythm level: 1 white on
// black, 2 magenta on green, 3 blue on yellow, 4 cyan on red, anything else black on white.
struct ItemColours {
    std::uint32_t text = 0x000000;
    std::uint32_t background = 0xFFFFFF;
    friend bool operator==(const ItemColours&, const ItemColours&) = default;
};
ItemColours rhythmLevelColours(int level);

// The tool tip of a recording: its remark (UTF-8) when the header's end time is set, else
// empty; at most 79 characters.
std::string recordRemarkTip(const std::filesystem::path& file);

// Text order of tree items: case-insensitive for ASCII letters, then by bytes.
bool treeTextLess(std::string_view a, std::string_view b);

}  // namespace mirvale
