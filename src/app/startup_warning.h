#pragma once
// The start-up warning: the usage agreement the user accepts before the main window can be
// used. Its text lives in a read-only resource per language, 8-bit text in code page 936.

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirvale {

class CMirvaleApp;

inline constexpr const char* kAgreementFileEnglish = "Soft_Protocol_EN.txt";
inline constexpr const char* kAgreementFileChinese = "Soft_Protocol_CN.txt";

// The agreement file of a language: English for 1, Chinese for every other value.
std::string agreementFileName(int language);

// The agreement as UTF-8, read in code page 936: every line, its line end (LF or CR LF)
// dropped, followed by one line feed. Empty when the file is missing or unreadable.
std::string readAgreementText(const std::filesystem::path& file);

// The user accepted the agreement: the flag becomes 1 when "do not show again" is ticked,
// else 0, both in the application object (a later language switch writes it again) and in
// Mirvale.cfg. False when the file could not be written; the warning then comes back at the
// next start.
bool acceptStartupWarning(CMirvaleApp& app, bool doNotShowAgain);

}  // namespace mirvale
