#include "app/configuration.h"

#include "record/codepage.h"
#include "record/ecg_header.h"
#include "record/posix_file.h"
#include "record/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <span>

namespace mirvale {

namespace {

// Reads up to buffer.size() bytes from the start of a file; returns how many arrived (0 for a
// file that cannot be opened).
std::size_t readPrefix(const std::filesystem::path& file, std::span<std::uint8_t> buffer)
{
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::Read);
    return f.isOpen() ? f.readAt(0, buffer) : 0;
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
    std::array<std::uint8_t, 4> bytes{};  // a shorter file leaves the missing bytes 0
    readPrefix(configFile, bytes);
    return readLe32(bytes.data());
}

bool writeLanguageSwitch(const std::filesystem::path& configFile, std::int32_t startupWarningFlag,
                         std::int32_t language)
{
    return replaceFileContents(configFile, encodeLe32(startupWarningFlag) + encodeLe32(language));
}

bool writeStartupWarningFlag(const std::filesystem::path& configFile, std::int32_t startupWarningFlag)
{
    // Only the first four bytes change; the language stored after them stays.
    const int fd = ::open(configFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string bytes = encodeLe32(startupWarningFlag);
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

std::string readLastRecordPath(const std::filesystem::path& lastRecordFile)
{
    std::array<std::uint8_t, 259> bytes{};
    const std::size_t got = readPrefix(lastRecordFile, bytes);
    return decodeCodePage(std::string_view(reinterpret_cast<const char*>(bytes.data()), got), ansiCodePage().c_str());
}

bool writeLastRecordPath(const std::filesystem::path& lastRecordFile, const std::string& utf8Path)
{
    return replaceFileContents(lastRecordFile, encodeCodePage(utf8Path, ansiCodePage().c_str()));
}

}  // namespace mirvale
