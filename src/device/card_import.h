#pragma once
// Bringing the recorder's memory card up to date with the program and the program's archive up
// to date with the card: the firmware image the recorder flashes itself from, and the
// recordings of the card's month folders copied into the archive.
//
// Everything here is plain file work that may take long on a slow card; it is meant to run off
// the user-interface thread (CardImportTask does so) and reports its progress through a callback.

#include "device/record_archive.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirvale {

inline constexpr const char* kCardIdentityFile = "SN";
inline constexpr const char* kCardFirmwareFile = "Pellora.m1c";
inline constexpr std::int64_t kCardFirmwareVersionOffset = 38;

// ---- firmware image on the card -------------------------------------------------------------

// The recorder's firmware version: the text from byte 38 of the card's identity file up to a
// zero byte or the end, from the ANSI code page to UTF-8. Empty when unreadable or shorter.
std::string cardFirmwareVersion(const std::filesystem::path& card);

// Whether the server's version is newer, compared as plain text character by character (so
// "1.10" is not newer than "1.9"). White space around either text (a line end in version.txt)
// does not count.
bool isNewerFirmwareVersion(std::string_view remoteVersion, std::string_view cardVersion);

enum class CardFirmwareResult {
    NotNeeded,     // the card's version is not older than the server's: nothing done
    Declined,      // the user did not want the new image on the card: nothing done
    DownloadFailed,
    Installed,     // the image is on the card and the identity file removed: tell the user
    ImageMissing,  // no usable image in the program home
    CopyFailed,    // the card keeps its previous image (if any), the identity file stays
    IdentityKept,  // the image is on the card but the identity file could not be removed
};

// Puts `image` on the card as its firmware file and removes the identity file, which makes the
// recorder take the image. The image is written under a temporary name and renamed, so a card
// pulled out half-way never holds a truncated image for the recorder to flash.
CardFirmwareResult installCardFirmware(const std::filesystem::path& card, const std::filesystem::path& image);

// The whole refresh: when the server's version is newer than the card's and `confirm` (asked
// with the card's and the server's version texts) says yes, `download` fetches the image to
// `image` (true on success) and the image goes on the card; otherwise nothing happens. An
// image the card cannot take is removed again, so a refused download leaves nothing behind.
using ConfirmFirmware = std::function<bool(const std::string& cardVersion, const std::string& serverVersion)>;
CardFirmwareResult refreshCardFirmware(const std::filesystem::path& card, std::string_view remoteVersion,
                                       const std::filesystem::path& image, const ConfirmFirmware& confirm,
                                       const std::function<bool()>& download);

// ---- recordings -----------------------------------------------------------------------------

// A card folder name of the form 20[0-5][0-9]-[0-9][0-9] ("2014-03").
bool isCardMonthFolderName(std::string_view name);

// The recordings on the card in copy order: month folders by name, then the files ending in
// ".ECG" (any case) of each by name. Hidden entries and symbolic links are left out.
std::vector<std::filesystem::path> listCardRecordings(const std::filesystem::path& card);

struct ImportProgress {
    int filesDone = 0;          // recordings finished (copied, skipped or failed)
    int filesTotal = 0;
    std::int64_t bytesDone = 0; // of the recording being copied
    std::int64_t bytesTotal = 0; // its length; 0 when it is announced, before it is opened
    std::filesystem::path current;
};
// Called before each recording and after each block copied; returning false stops the import.
using ImportProgressFn = std::function<bool(const ImportProgress&)>;

enum class ImportOutcome {
    Copied,
    AlreadyInArchive,  // the archive holds it already (same path, same length): not copied again
    NotARecording,     // too short, too long or no valid sample rate: left on the card
    Conflict,          // its archive name and every numbered name beside it hold other recordings
    ReadFailed,        // the card file could not be read to its end
    WriteFailed,       // the archive could not take it
    NotReached,        // the import stopped before it
};

struct ImportedFile {
    std::filesystem::path source;
    std::filesystem::path target;  // empty for NotARecording and NotReached
    ImportOutcome outcome = ImportOutcome::NotReached;
    int error = 0;                 // errno of a failed read or write
};

enum class ImportStatus {
    Finished,    // every recording was tried
    CardRemoved, // the card went away
    ArchiveFull, // the archive's file system is full or read-only
    Cancelled,   // the progress callback said stop
};

struct ImportResult {
    ImportStatus status = ImportStatus::Finished;
    std::vector<ImportedFile> files;  // in copy order
    int count(ImportOutcome outcome) const;
};

struct ImportOptions {
    std::size_t blockBytes = 1 << 20;  // copied per read; progress is reported per block
};

// Copies the card's recordings that the archive does not hold yet into the archive, which
// files each by its rule (another recording under the same name goes beside it). Each copy keeps the card file's last-write time (the record end the header repair relies on),
// has its header normalised, and appears under its archive name only once complete.
// The card itself is only read.
ImportResult importCardRecordings(RecordArchive& archive, const std::filesystem::path& card,
                                  const ImportProgressFn& progress = {}, const ImportOptions& options = {});

// One card import on a thread of its own. The callbacks are called on that thread; the result
// callback exactly once, at the end (also after cancel()). The destructor cancels and waits, so
// the task must not be destroyed from its own callbacks (hand the result to another thread).
class CardImportTask {
public:
    using DoneFn = std::function<void(const ImportResult&)>;

    // `firstStep`, when given, runs on the task's thread before the import (the refresh of the
    // card's firmware file, which may download); it is handed the task's cancel flag and must
    // end soon once it is set.
    CardImportTask(RecordArchive& archive, std::filesystem::path card, ImportProgressFn progress, DoneFn done,
                   ImportOptions options = {},
                   std::function<void(const std::atomic<bool>& cancelled)> firstStep = {});
    ~CardImportTask();
    CardImportTask(const CardImportTask&) = delete;
    CardImportTask& operator=(const CardImportTask&) = delete;

    void cancel() { cancelled_ = true; }
    bool finished() const { return finished_; }
    void wait();

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace mirvale
