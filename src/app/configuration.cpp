#include "app/configuration.h"

#include "record/codepage.h"
#include "record/ecg_header.h"
#include "record/posix_file.h"
#include "record/replace_file.h"

#include <algorithm>
#include <array>
#include <span>

namespace mirvale {

namespace {

// Mirvale.cfg holds two 32-bit values; more is kept as it is, up to this much.
constexpr std::size_t kMaxConfigBytes = 4096;

// Reads up to buffer.size() bytes from the start of one of the program's own files; returns how
// many arrived (0 for a file that cannot be opened, a link or no regular file).
std::size_t readPrefix(const std::filesystem::path& file, std::span<std::uint8_t> buffer)
{
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::ReadOwn);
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

std::optional<int> readStoredLanguage(const std::filesystem::path& configFile)
{
    std::array<std::uint8_t, 8> bytes{};
    if (readPrefix(configFile, bytes) < bytes.size())
        return std::nullopt;
    const std::int32_t language = readLe32(bytes.data() + 4);
    if (language != kLanguageEnglish && language != kLanguageChinese)
        return std::nullopt;
    return language;
}

bool writeLanguageSwitch(const std::filesystem::path& configFile, std::int32_t startupWarningFlag,
                         std::int32_t language)
{
    return replaceOwnFile(configFile, encodeLe32(startupWarningFlag) + encodeLe32(language));
}

bool writeStartupWarningFlag(const std::filesystem::path& configFile, std::int32_t startupWarningFlag)
{
    // Only the first four bytes change; the language stored after them stays. The file is
    // replaced as a whole, so a special file under its name is never written into.
    std::array<std::uint8_t, kMaxConfigBytes> bytes{};
    const std::size_t got = readPrefix(configFile, bytes);
    std::string contents(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
    const std::string flag = encodeLe32(startupWarningFlag);
    contents.replace(0, std::min(contents.size(), flag.size()), flag);
    return replaceOwnFile(configFile, contents);
}

std::string readLastRecordPath(const std::filesystem::path& lastRecordFile)
{
    std::array<std::uint8_t, 259> bytes{};
    const std::size_t got = readPrefix(lastRecordFile, bytes);
    return decodeCodePage(std::string_view(reinterpret_cast<const char*>(bytes.data()), got), ansiCodePage().c_str());
}

bool writeLastRecordPath(const std::filesystem::path& lastRecordFile, const std::string& utf8Path)
{
    return replaceOwnFile(lastRecordFile, encodeCodePage(utf8Path, ansiCodePage().c_str()));
}

}  // namespace mirvale
