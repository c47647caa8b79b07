#pragma once
// Config.txt in the program home: the user name of the last successful login, in code page
// 936, as "m_userName=<name>" CR LF "m_password=". The password line stays in the file for the
// programs that read it but is always empty: the password itself lives in the desktop's
// secret store.

#include <filesystem>
#include <string>

namespace mirvale {

inline constexpr const char* kLoginConfigFileName = "Config.txt";

struct LoginConfig {
    std::string userName;  // UTF-8
    std::string password;  // UTF-8; what an older file still holds, never written
};

// The values after the first "=" of the first two lines (the whole line without one). A missing
// or unreadable file gives empty values; only the head of an oversized file is read.
LoginConfig readLoginConfig(const std::filesystem::path& file);

// Replaces the file in one step, readable by its owner only. False when it cannot be written.
bool writeLoginConfig(const std::filesystem::path& file, const std::string& userName);

}  // namespace mirvale
