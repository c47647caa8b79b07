/*
 * Replaces a file's contents in one step by writing them to a temporary file beside the target and
 * renaming it over the target. PendingFile runs create, append as often as needed and finish
 * (write does all three), then commit; each step that fails records its Step and errno. The
 * destructor closes and unlinks a temporary that was never committed, so a failed or abandoned
 * write leaves the target as it was.
 */
#include "record/replace_file.h"

#include "record/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mirvale {

namespace {

// The process umask, read once: the temporary file gets the permissions a newly created
// file would have had.
mode_t processUmask()
{
    // The umask can only be read by setting it, so it is set to 0 and put straight back; the
    // static keeps this to the first call.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // A write may store fewer bytes than asked or be interrupted; the loop resumes after the
        // stored part and retries on EINTR.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write sets no errno, so EIO is given for fail() to record.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path target, Access access) : target_(std::move(target)), access_(access) {}

PendingFile::~PendingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

bool PendingFile::fail(Step step)
{
    step_ = step;
    errno_ = errno != 0 ? errno : EIO;
    return false;
}

bool PendingFile::create()
{
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    // The name is the target's with a leading dot and six X's that mkostemp replaces in place, so
    // "out/report.png" becomes "out/.report.png.XXXXXX" with the X's filled in, in the target's
    // own folder.
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    errno = 0;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
        return fail(Step::Create);
    temporary_ = pattern;
    return true;
}

bool PendingFile::append(std::string_view bytes)
{
    errno = 0;
    if (fd_ < 0 || !writeAll(fd_, bytes.data(), bytes.size()))
        return fail(Step::Write);
    return true;
}

bool PendingFile::finish()
{
    errno = 0;
    if (fd_ < 0)
        return fail(Step::Write);
    const mode_t mode = access_ == Access::OwnerOnly ? kOwnFileMode : 0666 & ~processUmask();
    const bool flushed = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    // Kept before close(), which may change errno.
    const int flushErrno = errno;
    // Closing may be the first to report a full disk.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        if (!flushed)
            errno = flushErrno;
        return fail(Step::Write);
    }
    return true;
}

bool PendingFile::write(std::string_view bytes)
{
    return create() && append(bytes) && finish();
}

bool PendingFile::commit()
{
    errno = 0;
    if (access_ == Access::OwnerOnly && isOwnFileLink(target_)) {
        errno = ELOOP;
        return fail(Step::Replace);
    }
    // A temporary still open (fd_ >= 0) means finish() has not run, so nothing unflushed is
    // renamed.
    if (temporary_.empty() || fd_ >= 0 || std::rename(temporary_.c_str(), target_.c_str()) != 0)
        return fail(Step::Replace);
    // Cleared so the destructor does not unlink the name, which is now the target.
    temporary_.clear();
    return true;
}

namespace {

bool replaceContents(PendingFile& file, std::string_view bytes, PendingFile::Step* failedStep, int* error)
{
    const bool ok = file.write(bytes) && file.commit();
    if (!ok) {
        if (failedStep)
            *failedStep = file.failedStep();
        if (error)
            *error = file.error();
    }
    return ok;
}

}  // namespace

bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes, PendingFile::Step* failedStep,
                         int* error)
{
    PendingFile file(target);
    return replaceContents(file, bytes, failedStep, error);
}

bool replaceOwnFile(const std::filesystem::path& target, std::string_view bytes, PendingFile::Step* failedStep,
                    int* error)
{
    PendingFile file(target, PendingFile::Access::OwnerOnly);
    return replaceContents(file, bytes, failedStep, error);
}

}  // namespace mirvale
