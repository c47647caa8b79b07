#pragma once
// The shell's small files in the program home:
//   Mirvale.cfg     little-endian int32 start-up-warning flag (0 show, 1 do not), then the
//                   language chosen in the window (1 English, 0 Chinese), the language of the
//                   next start.
//   recordFile.dat  the path of the last open record in the ANSI code page, no terminator.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mirvale {

inline constexpr const char* kConfigFileName = "Mirvale.cfg";
inline constexpr const char* kLastRecordFileName = "recordFile.dat";
inline constexpr int kLanguageEnglish = 1;
inline constexpr int kLanguageChinese = 0;

// The flag from the first four bytes; missing bytes of a short file count as 0, and a
// missing or unreadable file gives 0 (show the warning).
std::int32_t readStartupWarningFlag(const std::filesystem::path& configFile);

// The language stored by the last switch in the window; nothing when the file does not hold
// one (a file of 4 bytes, written by the warning alone) or holds another value.
std::optional<int> readStoredLanguage(const std::filesystem::path& configFile);

// After a language switch: the file is replaced by the flag and the language (8 bytes).
bool writeLanguageSwitch(const std::filesystem::path& configFile, std::int32_t startupWarningFlag,
                         std::int32_t language);

// The warning dialog's write: the flag over the first four bytes, creating the file when
// missing; a language field already at offset 4 stays.
bool writeStartupWarningFlag(const std::filesystem::path& configFile, std::int32_t startupWarningFlag);

// At most the first 259 bytes, decoded from the ANSI code page to UTF-8; empty when missing.
std::string readLastRecordPath(const std::filesystem::path& lastRecordFile);
bool writeLastRecordPath(const std::filesystem::path& lastRecordFile, const std::string& utf8Path);

}  // namespace mirvale
