#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mirvale {

namespace {

bool hasWriteBit(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool acceptable(const struct stat& st, PosixFile::Mode mode)
{
    return S_ISREG(st.st_mode) && (mode == PosixFile::Mode::Read || hasWriteBit(st));
}

}  // namespace

PosixFile PosixFile::open(const std::filesystem::path& path, Mode mode)
{
    // Looked at before opening so that no device or pipe is ever opened (that can block or
    // have side effects), and again after opening in case the name changed in between. A file
    // is only ever written under its own name: a symbolic link could point anywhere on the
    // machine, so writing never follows one.
    const bool writing = mode == Mode::ReadWrite;
    struct stat st {};
    if ((writing ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0 || !acceptable(st, mode))
        return {};
    const int access = writing ? O_RDWR | O_NOFOLLOW : O_RDONLY;
    PosixFile file(::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.isOpen() || ::fstat(file.fd_, &st) != 0 || !acceptable(st, mode))
        return {};
    return file;
}

PosixFile::~PosixFile()
{
    close();
}

PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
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
    if (offset < 0 || fileLength < 0 || offset + static_cast<std::int64_t>(bytes.size()) > fileLength)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace mirvale
