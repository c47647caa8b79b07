/*
 * Builds the records tree of a folder. listRecords gathers the month-named subfolders and then the
 * folder itself; listFolder walks each one in name order, and listFile adds every file that reads
 * as a recording, repairing a raw header first. Each recording's path is appended to
 * listing.paths, and its node goes under year, month and day nodes that childWithText finds or
 * creates; the node carries the path's 1-based index. Only after every folder has been walked does
 * sortTree order each level, so a node's index keeps pointing at its path while the tree order
 * changes.
 */
#include "app/records_listing.h"

#include "device/recorder_card.h"
#include "record/record_file.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// recordRemarkTip counts UTF-8 characters against this, not bytes.
constexpr std::size_t kMaxTipCharacters = 79;

// A null pointer means the caller cannot cancel, so the walk always runs to the end.
bool stopRequested(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Entries of a folder in name order; an unreadable folder has none.
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // An error on opening the folder yields no entries. An error while advancing ends the loop and
    // keeps the entries already read.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Files and folders are sorted in the same order as tree items, so "A.ECG" comes before
        // "b.ECG".
        return treeTextLess(a.path().filename().string(), b.path().filename().string());
    });
    return entries;
}

// The child of `parent` with this text, inserted when missing.
RecordsNode& childWithText(RecordsNode& parent, const std::string& text)
{
    for (RecordsNode& child : parent.children)
        if (child.recordIndex == 0 && child.text == text)
            return child;
    // push_back may reallocate the parent's children. Only the returned reference to the new last
    // child is valid afterwards.
    parent.children.push_back(RecordsNode{text, 0, 0, {}});
    return parent.children.back();
}

void sortTree(RecordsNode& node)
{
    // Stable: two recordings with the same text keep their listing order.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const RecordsNode& a, const RecordsNode& b) { return treeTextLess(a.text, b.text); });
    for (RecordsNode& child : node.children)
        sortTree(child);
}

// Adds one file when it is a recording; repairs a raw header first, on disk, or only in memory
// on a recorder card, which is never changed by looking at it.
void listFile(const fs::path& file, RecordsListing& listing)
{
    auto header = readHeader(file);
    const auto length = recordFileLength(file);
    // A file is dropped when its header or length cannot be read, or when isRecordFile rejects it.
    if (!header || !length || !isRecordFile(*length, *header))
        return;
    // A raw header is rewritten on disk, except on a recorder card. Either way it is then read
    // back in repaired form.
    if (header->headerState < kHeaderNormalised) {
        if (!liesOnRecorderCard(file))
            normaliseHeader(file);
        header = repairedRecordHeader(file);
    }
    // A header that cannot be repaired drops the file, so it never gets a path entry.
    if (!header)
        return;
    // The path is pushed first, so paths.size() is this recording's 1-based index: the third
    // recording gets 3, which is paths[2].
    listing.paths.push_back(file);
    const RecordItemTexts texts =
        recordItemTexts(header->startYear, header->startMonth, header->startTime, file.filename().string());
    // Nests the item as year, then month, then day, creating each level that is missing.
    RecordsNode& day = childWithText(childWithText(childWithText(listing.root, texts.year), texts.month), texts.day);
    day.children.push_back(
        RecordsNode{texts.label, static_cast<int>(listing.paths.size()), storedWorstRhythmLevel(*header), {}});
}

bool listFolder(const fs::path& folder, RecordsListing& listing, const std::atomic<bool>* cancel)
{
    std::error_code ec;
    for (const auto& entry : sortedEntries(folder)) {
        if (stopRequested(cancel))
            return false;
        // Links are never followed: one could lead anywhere on the machine.
        if (entry.symlink_status(ec).type() == fs::file_type::regular && hasRecordExtension(entry.path()))
            listFile(entry.path(), listing);
    }
    return true;
}

}  // namespace

bool isMonthFolderName(std::string_view name)
{
    // Only the length and the hyphen are checked, so "abcd-ef" also counts as a month folder.
    return name.size() == 7 && name[4] == '-';
}

bool hasRecordExtension(const fs::path& file)
{
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // The comparison is case-sensitive and covers only what follows the last dot. "a.ecg" and
    // "a.ECG.bak" are no recordings; "a.ECG" and ".ECG" are.
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "ECG") == 0;
}

RecordsListing listRecords(const fs::path& folder, const std::atomic<bool>* cancel)
{
    RecordsListing listing;
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : sortedEntries(folder))
        if (isMonthFolderName(entry.path().filename().string()) &&
            entry.symlink_status(ec).type() == fs::file_type::directory)
            folders.push_back(entry.path());
    // The folder itself comes last, after all of its month folders.
    folders.push_back(folder);
    for (const fs::path& each : folders) {
        if (!listFolder(each, listing, cancel)) {
            // A cancel inside any folder stops the whole listing, not just that folder.
            listing.cancelled = true;
            break;
        }
    }
    // A cancelled, partial tree is sorted too.
    sortTree(listing.root);
    return listing;
}

RecordItemTexts recordItemTexts(int startYear, int startMonth, std::int32_t startTime, const std::string& fileName)
{
    char year[16], month[16], day[16], time[48];
    // The year is stored as an offset from 2000, so 14 becomes "2014".
    std::snprintf(year, sizeof year, "%d", startYear + 2000);
    std::snprintf(month, sizeof month, "%02d", startMonth);
    // startTime packs day, hour, minute and second as decimal digit pairs. For example, 15093045
    // gives day "15" and time "09:30:45".
    std::snprintf(day, sizeof day, "%02d", startTime / 1000000);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", startTime / 10000 % 100, startTime / 100 % 100,
                  startTime % 100);
    return {year, month, day, std::string(time) + " - " + fileName};
}

ItemColours rhythmLevelColours(int level)
{
    switch (level) {
    case 1: return {0xFFFFFF, 0x000000};
    case 2: return {0xFF00FF, 0x00FF00};
    case 3: return {0x0000FF, 0xFFFF00};
    case 4: return {0x00FFFF, 0xFF0000};
    default: return {};
    }
}

std::string recordRemarkTip(const fs::path& file)
{
    const auto header = readHeader(file);
    if (!header || header->endTime == 0)
        return {};
    const std::string remark = remarkText(*header);
    // Cut after the 79th UTF-8 character.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < remark.size(); ++i)
        if ((static_cast<unsigned char>(remark[i]) & 0xC0) != 0x80 && ++characters > kMaxTipCharacters)
            return remark.substr(0, i);
    return remark;
}

bool treeTextLess(std::string_view a, std::string_view b)
{
    // Only A–Z are folded; bytes from 0x80 up keep their value.
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
    const auto la = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                 [&](char x, char y) { return lower(x) < lower(y); });
    const auto lb = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                 [&](char x, char y) { return lower(x) < lower(y); });
    // When neither string is less ignoring case, they differ at most in case, and byte order
    // decides: "ABC" before "abc", since 'A' is 0x41 and 'a' is 0x61.
    if (la != lb)
        return la;
    return a < b;
}

}  // namespace mirvale
