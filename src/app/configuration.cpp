#include "app/configuration.h"

#include "record/codepage.h"
#include "record/ecg_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace mirvale {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// Reads up to `size` bytes from the start of the file; returns how many arrived.
std::size_t readPrefix(int fd, char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string encodeLe32(std::int32_t value)
{
    std::array<std::uint8_t, 4> bytes{};
    writeLe32(bytes.data(), value);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::int32_t readStartupWarningFlag(const std::filesystem::path& configFile)
{
    FileDescriptor fd(::open(configFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return 0;
    std::array<char, 4> bytes{};
    readPrefix(fd.get(), bytes.data(), bytes.size());
    return readLe32(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

bool writeLanguageSwitch(const std::filesystem::path& configFile, std::int32_t startupWarningFlag,
                         std::int32_t language)
{
    return replaceFileContents(configFile, encodeLe32(startupWarningFlag) + encodeLe32(language));
}

bool writeStartupWarningFlag(const std::filesystem::path& configFile, std::int32_t startupWarningFlag)
{
    FileDescriptor fd(::open(configFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    const std::string bytes = encodeLe32(startupWarningFlag);
    return writeAll(fd.get(), bytes.data(), bytes.size(), 0) && fd.close();
}

std::string readLastRecordPath(const std::filesystem::path& lastRecordFile)
{
    FileDescriptor fd(::open(lastRecordFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {};
    std::array<char, 259> bytes{};
    const std::size_t got = readPrefix(fd.get(), bytes.data(), bytes.size());
    return decodeCodePage(std::string_view(bytes.data(), got), ansiCodePage().c_str());
}

bool writeLastRecordPath(const std::filesystem::path& lastRecordFile, const std::string& utf8Path)
{
    return replaceFileContents(lastRecordFile, encodeCodePage(utf8Path, ansiCodePage().c_str()));
}

bool replaceFileContents(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::path temporary = file;
    temporary += ".tmp-XXXXXX";
    std::string pattern = temporary.string();
    FileDescriptor fd(::mkstemp(pattern.data()));
    if (!fd.valid())
        return false;
    const bool written = writeAll(fd.get(), bytes.data(), bytes.size(), 0) && ::fchmod(fd.get(), 0644) == 0 &&
                         ::fsync(fd.get()) == 0;
    if (!fd.close() || !written || std::rename(pattern.c_str(), file.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

}  // namespace mirvale
