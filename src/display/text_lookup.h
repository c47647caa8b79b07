#pragma once
// The display builds the texts it shows from dictionary texts of the current language; the
// application hands it the lookup (key to UTF-8 text, empty for a missing key).

#include <functional>
#include <string>
#include <string_view>

namespace mirvale {

using TextLookup = std::function<std::string(std::string_view key)>;

}  // namespace mirvale
