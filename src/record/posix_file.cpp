/*
 * Wraps a POSIX file descriptor for the program's reads and writes, and guards the program's own
 * files and folders in its home. open, openOwnFile and makeOwnFolder look at a name with stat or
 * lstat, open it without following a link where required and without waiting on a pipe, then check
 * the open descriptor again with fstat, because the name may change between the two looks.
 * Refusals go through reportIgnoredFile, which prints each path at most once per run. Reads and
 * writes use pread and pwrite at explicit offsets and retry on EINTR, so duplicated handles never
 * disturb each other's position.
 */
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace mirvale {

namespace {

constexpr const char* kLinkRefused = "a link, which the program never follows for its own files";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kNotFolder = "not a folder";

// What stands under the name of one of the program's own files or folders instead of it, said
// once on standard error.
std::string refusal(const std::filesystem::path& path, const struct stat& st, const char* notWhatWasWanted)
{
    // lstat reports a link as a link, so it is refused as one rather than as the wrong kind of
    // file.
    const char* why = S_ISLNK(st.st_mode) ? kLinkRefused : notWhatWasWanted;
    reportIgnoredFile(path, why);
    // The same text goes back to the caller for its problem string, while standard error gets it
    // only once per path.
    return path.string() + ": " + why;
}

std::string failure(const std::filesystem::path& path, int error)
{
    return path.string() + ": " + std::strerror(error);
}

// Others lose what they could do with the program's own file or folder; the user keeps theirs.
void closeToOthers(int fd, const struct stat& st)
{
    // Only when some group or other bit is set and the effective user owns it: 0644 becomes 0600
    // and 0755 becomes 0700.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::fchmod(fd, st.st_mode & 07700);
}

bool hasWriteBit(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool acceptable(const struct stat& st, PosixFile::Mode mode)
{
    return S_ISREG(st.st_mode) && (mode != PosixFile::Mode::ReadWrite || hasWriteBit(st));
}

}  // namespace

void reportIgnoredFile(const std::filesystem::path& file, const char* why)
{
    static std::mutex mutex;
    static std::set<std::filesystem::path> reported;
    // The mutex guards the set across threads; insert reports false for a path already printed, so
    // each path is printed once whatever the reason.
    const std::lock_guard lock(mutex);
    if (reported.insert(file).second)
        std::fprintf(stderr, "mirvale: ignoring %s: %s\n", file.c_str(), why);
}

void reportNotRegularFile(const std::filesystem::path& file)
{
    reportIgnoredFile(file, kNotRegular);
}

bool isOwnFileLink(const std::filesystem::path& file)
{
    struct stat st {};
    // lstat looks at the link itself, not its target; a missing name is not a link.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    reportIgnoredFile(file, kLinkRefused);
    return true;
}

std::error_code makeOwnFolder(const std::filesystem::path& folder)
{
    const auto error = [](int number) { return std::error_code(number, std::generic_category()); };
    // EEXIST lets an existing entry through to the checks below, which decide whether it is really
    // a folder.
    if (::mkdir(folder.c_str(), kOwnFolderMode) != 0 && errno != EEXIST)
        return error(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return error(errno);
    // lstat was used, so a link to a folder lands here and is refused: ELOOP for a link, ENOTDIR
    // for anything else.
    if (!S_ISDIR(st.st_mode)) {
        refusal(folder, st, kNotFolder);
        return error(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
    }
    // Through the folder itself, never its name: a link put there meanwhile is refused, not
    // followed to a folder elsewhere.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return error(errno);
    // Permissions are tightened through the descriptor; if fstat fails the folder is still
    // reported ready.
    if (::fstat(fd, &st) == 0)
        closeToOthers(fd, st);
    ::close(fd);
    return {};
}

int openOwnFile(const std::filesystem::path& file, int flags, std::string* problem)
{
    const auto refuse = [&](std::string why) {
        if (problem)
            *problem = std::move(why);
        return -1;
    };
    struct stat st {};
    // A missing name passes, since lstat fails, so O_CREAT can make the file; anything present
    // must already be a regular file.
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(refusal(file, st, kNotRegular));
    // O_NONBLOCK keeps the open from waiting on a pipe that appeared meanwhile; kOwnFileMode only
    // applies when O_CREAT creates the file.
    const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kOwnFileMode);
    if (fd < 0) {
        // errno is saved before the lstat below can overwrite it.
        const int error = errno;
        // If something other than a regular file now stands under the name, such as a link refused
        // by O_NOFOLLOW, that is reported as a refusal; otherwise the system's error text.
        return refuse(::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? refusal(file, st, kNotRegular)
                                                                               : failure(file, error));
    }
    // Looked at again through the open file: the name may have changed in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return refuse(S_ISREG(st.st_mode) ? failure(file, error) : refusal(file, st, kNotRegular));
    }
    closeToOthers(fd, st);
    return fd;
}

std::string prepareOwnFile(const std::filesystem::path& file)
{
    std::string problem;
    // O_CREAT without O_TRUNC: an existing file keeps its content and is only checked and closed
    // to others.
    const int fd = openOwnFile(file, O_RDONLY | O_CREAT, &problem);
    if (fd >= 0)
        ::close(fd);
    return problem;
}

PosixFile PosixFile::open(const std::filesystem::path& path, Mode mode)
{
    // Looked at before opening so that no device or pipe is ever opened (that can block or
    // have side effects), and again after opening in case the name changed in between. A file
    // is only ever written under its own name: a symbolic link could point anywhere on the
    // machine, so writing never follows one.
    const bool writing = mode == Mode::ReadWrite;
    // Only Read follows links; ReadWrite and ReadOwn use lstat so a link is seen as one and
    // refused.
    const bool followLinks = mode == Mode::Read;
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return {};
    if (!acceptable(st, mode)) {
        // Only ReadOwn reports the refusal; Read and ReadWrite fail silently.
        if (mode == Mode::ReadOwn)
            refusal(path, st, kNotRegular);
        return {};
    }
    // O_NOFOLLOW repeats the lstat decision at open time, so a link swapped in after the check
    // makes the open fail.
    const int access = (writing ? O_RDWR : O_RDONLY) | (followLinks ? 0 : O_NOFOLLOW);
    PosixFile file(::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Checked again through the descriptor; on failure the temporary's destructor closes what was
    // opened.
    if (!file.isOpen() || ::fstat(file.fd_, &st) != 0 || !acceptable(st, mode))
        return {};
    return file;
}

PosixFile::~PosixFile()
{
    close();
}

// The source is left at -1 so its destructor closes nothing.
PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept
{
    // Without this check a self-move would close the descriptor it then keeps.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PosixFile PosixFile::duplicate() const
{
    // F_DUPFD_CLOEXEC gives a separate descriptor for the same open file; on failure it is -1 and
    // the copy is not open.
    return PosixFile(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1);
}

void PosixFile::close()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

std::int64_t PosixFile::length() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::time_t PosixFile::lastWriteTime() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    // Whole seconds only; 0 when nothing is open or fstat fails.
    return st.st_mtim.tv_sec;
}

std::size_t PosixFile::readAt(std::int64_t offset, std::span<std::uint8_t> buffer) const
{
    if (fd_ < 0 || offset < 0)
        return 0;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        // A read interrupted by a signal is retried; end of file or any other error stops with
        // what was read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool PosixFile::readExactlyAt(std::int64_t offset, std::span<std::uint8_t> buffer) const
{
    return readAt(offset, buffer) == buffer.size();
}

bool PosixFile::overwriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) const
{
    const std::int64_t fileLength = length();
    // Measured against the current length: 8 bytes at offset 96 of a 100-byte file are refused, so
    // the file never grows.
    if (offset < 0 || fileLength < 0 || offset + static_cast<std::int64_t>(bytes.size()) > fileLength)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR)
            continue;
        // A failure partway returns false with the earlier bytes already written.
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace mirvale
