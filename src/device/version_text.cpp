/*
 * Trims dotted version texts, parses them into four numbers and compares them; isNewerVersion
 * relies on parseVersionText, which trims first.
 */
#include "device/version_text.h"

namespace mirvale {

std::string_view trimmedVersionText(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    // For example, " 4.1\r\n" gives "4.1".
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<VersionNumbers> parseVersionText(std::string_view text)
{
    text = trimmedVersionText(text);
    if (text.empty())
        return std::nullopt;
    VersionNumbers numbers{};
    std::size_t index = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            // A dot after an empty number, as in "4..1" or ".4", fails, and so does a fourth dot.
            if (digits == 0 || ++index == numbers.size())
                return std::nullopt;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 9)  // keeps every number far inside unsigned long
                return std::nullopt;
            numbers[index] = numbers[index] * 10 + static_cast<unsigned long>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    // A trailing dot, as in "4.1.", leaves the last number empty and fails.
    if (digits == 0)
        return std::nullopt;
    return numbers;
}

bool isNewerVersion(std::string_view local, std::string_view remote)
{
    const auto remoteNumbers = parseVersionText(remote);
    if (!remoteNumbers)
        return false;
    const auto localNumbers = parseVersionText(local);
    return !localNumbers || *localNumbers < *remoteNumbers;
}

}  // namespace mirvale
