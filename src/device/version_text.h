#pragma once
// Version texts of the program and the recorder firmware: up to four decimal numbers joined by
// dots ("4.1.0.0"). They are compared number by number, so 4.1.0.10 is newer than 4.1.0.9,
// and white space around the text (a line end at the end of a server's version.txt) is ignored.

#include <array>
#include <optional>
#include <string_view>

namespace mirvale {

using VersionNumbers = std::array<unsigned long, 4>;

// A version text without the white space around it (a line end after a server's version.txt).
std::string_view trimmedVersionText(std::string_view text);

// The numbers of a version text; missing trailing numbers count as 0. Nothing when the text is
// empty, holds anything but digits and dots, has an empty or overlong number or more than four.
std::optional<VersionNumbers> parseVersionText(std::string_view text);

// Whether `remote` names a newer version than `local`. A remote text that is no version (an
// empty answer, an error page) is never newer; a local text that is no version is older than
// any remote version.
bool isNewerVersion(std::string_view local, std::string_view remote);

}  // namespace mirvale
