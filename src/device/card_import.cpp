/*
 * Copies ECG recordings from a mounted memory card into the record archive, and updates the
 * recorder's firmware file on the card. listCardRecordings finds .ECG files in month folders.
 * importCardRecordings checks each one, asks the archive for a place or an existing copy, copies
 * it through copyRecording to a hidden temporary and hands that to archive.fileRecording, keeping
 * an outcome per file; it stops the whole run when the card is gone, the archive is full or
 * progress answers false. refreshCardFirmware compares versions, asks the user, downloads and
 * installs. CardImportTask runs an import on its own thread with a cancel flag.
 */
#include "device/card_import.h"

#include "device/update_client.h"
#include "record/codepage.h"
#include "record/posix_file.h"
#include "record/record_file.h"
#include "record/replace_file.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// Caps on what is read whole into memory: a firmware image and the identity file.
constexpr auto kMaxFirmwareImageBytes = static_cast<std::int64_t>(kMaxCardFirmwareBytes);
constexpr std::int64_t kMaxIdentityFileBytes = 4096;

// Only space, tab, CR and LF are stripped, from both ends; an all-blank string comes back empty.
std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isHiddenName(const fs::path& entry)
{
    // Dot names are skipped, which also keeps the ".name.XXXXXX" temporaries made below out of any
    // listing.
    return entry.filename().string().starts_with('.');
}

// The hidden and system attributes of a FAT card; other file systems have none.
bool hasHiddenOrSystemAttribute(const fs::path& entry)
{
    // O_NOFOLLOW makes open fail on a symlink, and a failed open or an ioctl refused by a non-FAT
    // file system both count as no attribute.
    const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    __u32 attributes = 0;
    const bool known = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0;
    ::close(fd);
    return known && (attributes & (ATTR_HIDDEN | ATTR_SYS)) != 0;
}

bool hasRecordingExtension(const fs::path& file)
{
    std::string ext = file.extension().string();
    // Case-insensitive, so "a.ecg" and "A.Ecg" both match; the unsigned char parameter keeps
    // toupper defined for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    return ext == ".ECG";
}

// Entries of a folder that are real folders or real files (links are never followed off the card).
std::vector<fs::path> entries(const fs::path& folder, fs::file_type type)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // symlink_status does not follow links, so a link is neither a folder nor a regular file;
        // an entry whose type cannot be read is left out.
        if (it->symlink_status(typeError).type() == type && !isHiddenName(it->path()))
            out.push_back(it->path());
    }
    // Sorted by path, so folders and the files in each are handled in name order.
    std::sort(out.begin(), out.end());
    return out;
}

// Errors that end the whole import as ArchiveFull instead of failing only one file.
bool isArchiveFullError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EROFS;
}

// Read errors taken to mean that the card itself has gone.
bool isDeviceGoneError(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

struct CopyResult {
    ImportOutcome outcome = ImportOutcome::Copied;
    int error = 0;
    bool cancelled = false;
    fs::path temporary;  // the complete copy, for the archive to file; the caller removes it
};

// Copies a recording to a hidden temporary file beside `target`, gives it the card file's
// last-write time and normalises its header. A failure at any point removes the temporary
// file, so the archive never shows a partial recording.
CopyResult copyRecording(const fs::path& source, const fs::path& target, std::int64_t length,
                         ImportProgress& progress, const ImportProgressFn& report, std::size_t blockBytes)
{
    CopyResult result;
    // A zero errno becomes EIO, so every failure carries a nonzero code.
    const auto failed = [&](ImportOutcome outcome, int error) {
        result.outcome = outcome;
        result.error = error != 0 ? error : EIO;
        return result;
    };
    // Cleared so that an open failing without setting errno reaches failed as zero and becomes
    // EIO, not a stale value.
    errno = 0;
    const PosixFile in = PosixFile::open(source, PosixFile::Mode::Read);
    if (!in.isOpen())
        return failed(ImportOutcome::ReadFailed, errno);
    struct stat sourceStat{};
    // The card file's times are kept to stamp the copy with later.
    if (::stat(source.c_str(), &sourceStat) != 0)
        return failed(ImportOutcome::ReadFailed, errno);

    // A hidden name beside the target, as a replaced file's temporary has.
    std::string hiddenName = ".";
    hiddenName += target.filename().string();
    hiddenName += ".XXXXXX";
    std::string temporary = (target.parent_path() / hiddenName).string();
    // mkostemp replaces the six X's in place, hence the mutable string; target "2023-07/A.ECG"
    // gives a temporary such as "2023-07/.A.ECG.k3P9qZ".
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(ImportOutcome::WriteFailed, errno);
    // From here on the temporary exists, so every failure must close and unlink it.
    const auto abandon = [&](ImportOutcome outcome, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(outcome, error);
    };

    // A blockBytes of zero is raised to one so the loop always advances.
    std::vector<std::uint8_t> block(std::max<std::size_t>(blockBytes, 1));
    std::int64_t done = 0;
    while (done < length) {
        // Example: length 10000 with 4096-byte blocks reads 4096, 4096, then 1808 bytes.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, std::int64_t(block.size())));
        errno = 0;
        const std::size_t got = in.readAt(done, {block.data(), want});
        // ENODATA stands for a zero read without errno, such as a file shorter than the length
        // found before.
        if (got == 0)  // the card stopped answering (EIO), or the file ended early
            return abandon(ImportOutcome::ReadFailed, errno != 0 ? errno : ENODATA);
        // write may take fewer bytes than asked, so it repeats until the block is out; EINTR is
        // retried.
        for (std::size_t written = 0; written < got;) {
            const ssize_t n = ::write(fd, block.data() + written, got - written);
            if (n < 0 && errno == EINTR)
                continue;
            // A zero return would otherwise repeat forever, so it is taken as EIO.
            if (n <= 0)
                return abandon(ImportOutcome::WriteFailed, n == 0 ? EIO : errno);
            written += static_cast<std::size_t>(n);
        }
        done += static_cast<std::int64_t>(got);
        progress.bytesDone = done;
        // A false from the report discards the copy and marks this file NotReached with ECANCELED.
        if (report && !report(progress)) {
            result.cancelled = true;
            return abandon(ImportOutcome::NotReached, ECANCELED);
        }
    }

    // The header repair takes the record end from the last-write time, so the copy must carry
    // the card's time before it runs, and again after (the repair itself writes the file). The
    // archive holds health data: the copy is the user's alone.
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (::fchmod(fd, kOwnFileMode) != 0 || ::futimens(fd, times) != 0)
        return abandon(ImportOutcome::WriteFailed, errno);
    // normaliseHeader works on the file by its path while fd stays open for the second futimens
    // and the fsync.
    normaliseHeader(temporary);
    // fsync before close, so the data is on disk before the archive files it.
    if (::futimens(fd, times) != 0 || ::fsync(fd) != 0)
        return abandon(ImportOutcome::WriteFailed, errno);
    // close can report a delayed write error, so the copy is discarded then; fd is not closed
    // again, which is why abandon is not used.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(ImportOutcome::WriteFailed, error);
    }
    result.temporary = temporary;
    return result;
}

// Maps the archive's filing result to the per-file outcome; Failed becomes WriteFailed.
ImportOutcome filingOutcome(ArchiveFiling::Outcome outcome)
{
    switch (outcome) {
    case ArchiveFiling::Outcome::Filed:
        return ImportOutcome::Copied;
    case ArchiveFiling::Outcome::AlreadyArchived:
        return ImportOutcome::AlreadyInArchive;
    case ArchiveFiling::Outcome::NoFreeName:
        return ImportOutcome::Conflict;
    case ArchiveFiling::Outcome::Failed:
        break;
    }
    return ImportOutcome::WriteFailed;
}

}  // namespace

// Reads the version text of the identity file from kCardFirmwareVersionOffset to the first NUL or
// the end of what was read, decoded from the ANSI code page; empty when the file is missing or too
// short.
std::string cardFirmwareVersion(const fs::path& card)
{
    const PosixFile sn = PosixFile::open(card / kCardIdentityFile, PosixFile::Mode::Read);
    const std::int64_t length = std::min(sn.length(), kMaxIdentityFileBytes);
    if (!sn.isOpen() || length <= kCardFirmwareVersionOffset)
        return {};
    std::string bytes(static_cast<std::size_t>(length - kCardFirmwareVersionOffset), '\0');
    // Shrunk to what was really read, so a short read leaves no trailing zeros.
    bytes.resize(sn.readAt(kCardFirmwareVersionOffset,
                           {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}));
    // find gives npos without a NUL, and min then keeps the whole text.
    bytes.resize(std::min(bytes.find('\0'), bytes.size()));
    return decodeCodePage(bytes, ansiCodePage().c_str());
}

// A byte-wise comparison of the trimmed texts, not a numeric one: card "1.9" and remote "1.10"
// differ first at '9' against '1', so "1.10" is not newer. An empty card version is older than any
// non-empty remote one; equal texts are not newer.
bool isNewerFirmwareVersion(std::string_view remoteVersion, std::string_view cardVersion)
{
    const std::string_view remote = trimmed(remoteVersion), local = trimmed(cardVersion);
    // Character codes, not the signed chars of this platform.
    return std::lexicographical_compare(local.begin(), local.end(), remote.begin(), remote.end(),
                                        [](char a, char b) { return static_cast<unsigned char>(a) <
                                                                    static_cast<unsigned char>(b); });
}

// Reads the whole image (1 to kMaxFirmwareImageBytes bytes) before touching the card, replaces the
// firmware file, then removes the identity file; Installed only when that removal succeeds.
CardFirmwareResult installCardFirmware(const fs::path& card, const fs::path& image)
{
    const PosixFile in = PosixFile::open(image, PosixFile::Mode::Read);
    const std::int64_t length = in.length();
    if (!in.isOpen() || length <= 0 || length > kMaxFirmwareImageBytes)
        return CardFirmwareResult::ImageMissing;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!in.readExactlyAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}))
        return CardFirmwareResult::ImageMissing;
    if (!replaceFileContents(card / kCardFirmwareFile, bytes))
        return CardFirmwareResult::CopyFailed;
    std::error_code ec;
    // remove answers false when the file was not there, which also gives IdentityKept.
    return fs::remove(card / kCardIdentityFile, ec) && !ec ? CardFirmwareResult::Installed
                                                         : CardFirmwareResult::IdentityKept;
}

CardFirmwareResult refreshCardFirmware(const fs::path& card, std::string_view remoteVersion, const fs::path& image,
                                       const ConfirmFirmware& confirm, const std::function<bool()>& download)
{
    // A missing identity file gives an empty version, so any non-empty remote version counts as
    // newer.
    const std::string cardVersion = cardFirmwareVersion(card);
    if (!isNewerFirmwareVersion(remoteVersion, cardVersion))
        return CardFirmwareResult::NotNeeded;
    // The recorder reprograms itself from whatever lands on the card: never without the user.
    if (!confirm || !confirm(cardVersion, std::string(trimmed(remoteVersion))))
        return CardFirmwareResult::Declined;
    // A missing download function counts as a failed download.
    if (!download || !download())
        return CardFirmwareResult::DownloadFailed;
    const CardFirmwareResult result = installCardFirmware(card, image);
    // An image that is missing, empty, too large or unreadable is deleted; CopyFailed and
    // IdentityKept leave it in place.
    if (result == CardFirmwareResult::ImageMissing) {
        std::error_code ec;
        fs::remove(image, ec);
    }
    return result;
}

// "2023-07" passes; "2060-01" fails because its third character is above '5'; each month digit may
// be any digit.
bool isCardMonthFolderName(std::string_view name)
{
    const auto digit = [](char c, char last) { return c >= '0' && c <= last; };
    return name.size() == 7 && name[0] == '2' && name[1] == '0' && digit(name[2], '5') && digit(name[3], '9') &&
           name[4] == '-' && digit(name[5], '9') && digit(name[6], '9');
}

std::vector<fs::path> listCardRecordings(const fs::path& card)
{
    std::vector<fs::path> recordings;
    // Only month folders at the top of the card are searched, one level deep.
    for (const fs::path& folder : entries(card, fs::file_type::directory)) {
        // A FAT folder marked hidden or system is skipped even with a matching name.
        if (!isCardMonthFolderName(folder.filename().string()) || hasHiddenOrSystemAttribute(folder))
            continue;
        for (const fs::path& file : entries(folder, fs::file_type::regular))
            if (hasRecordingExtension(file))
                recordings.push_back(file);
    }
    return recordings;
}

int ImportResult::count(ImportOutcome outcome) const
{
    return static_cast<int>(
        std::count_if(files.begin(), files.end(), [outcome](const ImportedFile& f) { return f.outcome == outcome; }));
}

ImportResult importCardRecordings(RecordArchive& archive, const fs::path& card, const ImportProgressFn& progress,
                                  const ImportOptions& options)
{
    ImportResult result;
    // Every listed file gets an entry as NotReached first, so a run that stops early still reports
    // the files it never reached.
    const std::vector<fs::path> recordings = listCardRecordings(card);
    for (const fs::path& source : recordings)
        result.files.push_back({source, {}, ImportOutcome::NotReached, 0});

    ImportProgress state;
    state.filesTotal = static_cast<int>(recordings.size());
    const auto stop = [&](ImportStatus status) {
        result.status = status;
        return result;
    };
    for (ImportedFile& file : result.files) {
        state.current = file.source;
        state.bytesDone = state.bytesTotal = 0;
        // Reported at the start of each file with zero bytes; a false leaves this file NotReached.
        if (progress && !progress(state))
            return stop(ImportStatus::Cancelled);

        const std::optional<std::int64_t> length = recordFileLength(file.source);
        state.bytesTotal = length.value_or(0);
        RecordInfo info = RecordInfo::fromFile(file.source);
        if (!length) {
            // Gone since the listing: with its folder, the whole card has gone.
            std::error_code ec;
            // With its month folder also gone the card is taken as removed; otherwise only this
            // file fails, with ENOENT.
            if (!fs::is_directory(file.source.parent_path(), ec))
                return stop(ImportStatus::CardRemoved);
            file.outcome = ImportOutcome::ReadFailed;
            file.error = ENOENT;
            ++state.filesDone;
            continue;
        }
        if (!info.header && *length > kHeaderSize) {
            // Long enough, yet its header could not be read: the card failed, not the file.
            file.outcome = ImportOutcome::ReadFailed;
            file.error = EIO;
            std::error_code ec;
            if (!fs::is_directory(file.source.parent_path(), ec))
                return stop(ImportStatus::CardRemoved);
            ++state.filesDone;
            continue;
        }
        // A short file without a header, or one isRecordFile rejects, is NotARecording rather than
        // an error.
        if (!info.header || !isRecordFile(*length, *info.header)) {
            file.outcome = ImportOutcome::NotARecording;
            ++state.filesDone;
            continue;
        }
        // The header fields are parsed before the archive place is chosen from info.
        info.ParseHeader();
        const ArchivePlace place = archive.GetArchiveNode(info);
        file.target = place.path;
        if (!place.ok()) {
            file.outcome = ImportOutcome::WriteFailed;
            file.error = place.error.value();
            // A full or read-only archive ends the run at once instead of failing every remaining
            // file.
            if (isArchiveFullError(file.error))
                return stop(ImportStatus::ArchiveFull);
            ++state.filesDone;
            continue;
        }

        // The archive may hold this recording already (imported before, or received): then
        // nothing is copied.
        if (const std::optional<fs::path> archived = archive.findArchived(info, file.source)) {
            file.target = *archived;
            file.outcome = ImportOutcome::AlreadyInArchive;
            ++state.filesDone;
            continue;
        }
        std::error_code ec;
        // The copy reports bytes through the same state and callback, so a false answer there
        // cancels mid-file.
        const CopyResult copy = copyRecording(file.source, place.path, *length, state, progress, options.blockBytes);
        file.outcome = copy.outcome;
        file.error = copy.outcome == ImportOutcome::Copied ? 0 : copy.error;
        if (copy.outcome == ImportOutcome::Copied) {
            // The temporary is unlinked whatever the filing outcome, so the archive keeps only
            // what fileRecording put in place.
            const ArchiveFiling filing = archive.fileRecording(info, copy.temporary);
            ::unlink(copy.temporary.c_str());
            file.target = filing.path;
            file.outcome = filingOutcome(filing.outcome);
            file.error = filing.error.value();
        }
        // Checked after filing; a cancelled copy is NotReached and never reaches fileRecording.
        if (copy.cancelled)
            return stop(ImportStatus::Cancelled);
        // A read error meaning the device went away, or a vanished month folder, ends the run as
        // CardRemoved; other read errors mark only this file.
        if (copy.outcome == ImportOutcome::ReadFailed &&
            (isDeviceGoneError(copy.error) || !fs::is_directory(file.source.parent_path(), ec)))
            return stop(ImportStatus::CardRemoved);
        // Covers a copy that failed to write and a filing that failed, both with a full archive.
        if (file.outcome == ImportOutcome::WriteFailed && isArchiveFullError(file.error))
            return stop(ImportStatus::ArchiveFull);
        ++state.filesDone;
    }
    // A last report with no current file and zero bytes marks the end; its answer is ignored.
    state.current.clear();
    state.bytesDone = state.bytesTotal = 0;
    if (progress)
        progress(state);
    return result;
}

CardImportTask::CardImportTask(RecordArchive& archive, fs::path card, ImportProgressFn progress, DoneFn done,
                               ImportOptions options, std::function<void(const std::atomic<bool>&)> firstStep)
{
    // The archive is captured by reference and must outlive the task; the destructor joins the
    // thread first.
    thread_ = std::thread([this, &archive, card = std::move(card), progress = std::move(progress),
                           done = std::move(done), options, firstStep = std::move(firstStep)] {
        // firstStep gets the cancel flag to watch, and is skipped when cancel came first.
        if (firstStep && !cancelled_)
            firstStep(cancelled_);
        const ImportResult result = importCardRecordings(
            archive, card,
            [this, &progress](const ImportProgress& p) { return !cancelled_ && (!progress || progress(p)); },
            options);
        if (done)
            done(result);
        // Set only after done has returned.
        finished_ = true;
    });
}

CardImportTask::~CardImportTask()
{
    // Cancel before join, so the destructor waits only until the import reaches its next progress
    // report.
    cancel();
    wait();
}

void CardImportTask::wait()
{
    // After one join the thread is no longer joinable, so later calls return at once.
    if (thread_.joinable())
        thread_.join();
}

}  // namespace mirvale
