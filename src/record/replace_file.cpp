#include "record/replace_file.h"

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
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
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

PendingFile::PendingFile(std::filesystem::path target) : target_(std::move(target)) {}

PendingFile::~PendingFile()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

bool PendingFile::fail(Step step)
{
    step_ = step;
    errno_ = errno != 0 ? errno : EIO;
    return false;
}

bool PendingFile::write(std::string_view bytes)
{
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    errno = 0;
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(Step::Create);
    temporary_ = pattern;
    errno = 0;
    const bool written = writeAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, 0666 & ~processUmask()) == 0 &&
                         ::fsync(fd) == 0;
    const int writeErrno = errno;
    // Closing may be the first to report a full disk.
    if (::close(fd) != 0 || !written) {
        if (!written)
            errno = writeErrno;
        return fail(Step::Write);
    }
    return true;
}

bool PendingFile::commit()
{
    errno = 0;
    if (temporary_.empty() || std::rename(temporary_.c_str(), target_.c_str()) != 0)
        return fail(Step::Replace);
    temporary_.clear();
    return true;
}

bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes, PendingFile::Step* failedStep,
                         int* error)
{
    PendingFile file(target);
    const bool ok = file.write(bytes) && file.commit();
    if (!ok) {
        if (failedStep)
            *failedStep = file.failedStep();
        if (error)
            *error = file.error();
    }
    return ok;
}

}  // namespace mirvale
