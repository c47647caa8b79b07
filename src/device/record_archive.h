#pragma once
// The local archive of recordings: one folder per user (ID and name), one per month below it,
// and each recording named after its start (day, hour, minute, second). The layout follows from
// the recording's header alone, so the same recording always lands on the same path whichever
// road brought it in (memory card, USB recorder, chat transfer); another recording of the same
// ID, user and start (a recorder whose clock was reset) goes beside it under a numbered name.
//
// RecordArchive mirrors the archive folder in memory. The card import, the USB download and
// the chat transfer place recordings from their own threads, so every access is serialised by
// the archive's lock; callers get paths back, never nodes that another thread could change.

#include "record/ecg_header.h"
#include "record/local_date_time.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace mirvale {

inline constexpr const char* kArchiveFolderName = "Corvana";
inline constexpr const char* kDefaultRecordId = "0000000";
inline constexpr const char* kDefaultUserName = "anonymity";

// What placing a recording in the archive needs to know about it.
struct RecordInfo {
    std::string id = kDefaultRecordId;       // seven ASCII letters or digits
    std::string userName = kDefaultUserName; // UTF-8
    LocalDateTime startTime;                 // local; the zero time until parsed
    std::uint16_t sampleRate = 0;
    LocalDateTime fallbackTime;              // used when the header holds no valid start
    std::optional<EcgHeader> header;         // nothing when the file could not be read

    // Defaults, with the file's last-write time as the fallback and its header when the file
    // is longer than the header.
    static RecordInfo fromFile(const std::filesystem::path& file);
    // Defaults, the fixed fallback 2013-06-15 06:30:30 and the given header (received recordings).
    static RecordInfo fromHeader(std::span<const std::uint8_t, kHeaderSize> bytes);

    // Fills ID, user name and start time from a header with a valid sample rate; anything the
    // header does not hold validly keeps its default (the start time: the fallback time).
    void ParseHeader();
};

// The start time's parts as stored in the header, when they form a date of 2001-2049.
bool hasValidStartTime(const EcgHeader& header);

// The user folder name: ID, "_", user name. Path separators and control characters in the
// name become "_", so a name written on the recorder can never point outside the archive.
std::string userFolderName(const RecordInfo& info);
// "2014_03".
std::string monthFolderName(const LocalDateTime& start);
// "05_10_15_30.ECG".
std::string recordFileName(const LocalDateTime& start);

// Whether two recordings hold the same samples and marks: the same length and the same bytes
// after the header. Their headers may differ (an archived copy's is repaired, its remark may
// have been edited since).
bool sameSamplesAndMarks(const std::filesystem::path& a, const std::filesystem::path& b);

// How many numbered names ("05_10_15_30_1.ECG" ...) may stand beside a recording's own name.
inline constexpr int kMaxNumberedNames = 99;

// Where a recording goes; `error` is set when its folders could not be made (the path is
// still given, so callers can say which one).
struct ArchivePlace {
    std::filesystem::path path;
    std::error_code error;
    bool ok() const { return !error; }
};

// How a complete recording was filed into the archive.
struct ArchiveFiling {
    enum class Outcome {
        Filed,            // under `path`, a name nothing held before
        AlreadyArchived,  // `path` holds the same samples and marks: not taken twice
        NoFreeName,       // its name and every numbered name hold other recordings
        Failed,           // `error` says why; `path` is the place
    };
    Outcome outcome = Outcome::Failed;
    std::filesystem::path path;
    std::error_code error;
    bool ok() const { return outcome == Outcome::Filed || outcome == Outcome::AlreadyArchived; }
};

class RecordArchive {
public:
    // The archive rooted at `root` (the program home's Corvana folder), empty until scanned.
    explicit RecordArchive(std::filesystem::path root);
    ~RecordArchive();
    RecordArchive(const RecordArchive&) = delete;
    RecordArchive& operator=(const RecordArchive&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Creates the root folder when missing (an existing one is fine) and rebuilds the tree
    // from what is on disk: every file and folder below the root, symbolic links not followed.
    // False when the root could not be made or read; the tree is then empty.
    bool scan();

    // The archive path of the recording. Creates the user and month folders on disk and their
    // nodes when missing, and adds the file's node; the file itself is the caller's to write.
    ArchivePlace GetArchiveNode(const RecordInfo& info);

    // The regular files that carry the recording's archive name: the place itself, then the
    // numbered names beside it ("05_10_15_30_1.ECG", "05_10_15_30_2.ECG" ...). Links and
    // folders under these names are no recordings and never listed.
    std::vector<std::filesystem::path> namesakes(const RecordInfo& info) const;
    // The namesake that holds the same samples and marks as `file`, if any.
    std::optional<std::filesystem::path> findArchived(const RecordInfo& info, const std::filesystem::path& file) const;

    // The one rule by which the card import, the USB download and the chat transfer file a
    // complete recording `file`: the same recording is not taken twice; another recording
    // under its name goes beside it under the first free numbered name; nothing in the
    // archive is ever replaced or skipped. The file is linked in under a name that nothing
    // holds (a name taken meanwhile by another writer moves on to the next), so a reader
    // sees a whole recording or none. `file` itself stays where it is, for the caller to
    // remove; on another file system it is copied beside its place first.
    ArchiveFiling fileRecording(const RecordInfo& info, const std::filesystem::path& file);

    // Every node path below the root, parents before children, siblings in name order.
    std::vector<std::filesystem::path> paths() const;
    bool contains(const std::filesystem::path& path) const;

private:
    struct ECGTreeNode;
    // Makes the user and month folders of `place` on disk and as nodes; the month node, or
    // nothing with `error` set. Called with the lock held.
    ECGTreeNode* monthFolder(const std::filesystem::path& place, std::error_code& error);

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::unique_ptr<ECGTreeNode> tree_;
};

}  // namespace mirvale
