#pragma once
// The one conversion point between 8-bit code-page text at file boundaries and UTF-8 inside.

#include <string>
#include <string_view>

namespace mirvale {

inline constexpr const char* kCodePage936 = "CP936";

// Decodes bytes of the named code page to UTF-8. Bytes that do not decode become U+FFFD.
std::string decodeCodePage(std::string_view bytes, const char* codePage);

// Encodes UTF-8 text into the named code page. Characters the code page lacks become '?';
// invalid UTF-8 sequences are skipped.
std::string encodeCodePage(std::string_view utf8, const char* codePage);

// The code page the recorder and the shell call "ANSI": a setting, CP936 unless changed.
std::string ansiCodePage();
void setAnsiCodePage(std::string codePage);

}  // namespace mirvale
