#pragma once
// The USB recorder's firmware image: an Intel HEX text whose record lines the host converts
// to bytes and hands to the recorder's bootloader in groups of up to 11 lines. The host does
// not interpret the records, but it checks the whole image before the recorder erases
// anything: a recorder left with half an image does not start again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

inline constexpr std::size_t kHexGroupBufferBytes = 1027;  // the bootloader's buffer for one group
inline constexpr int kHexLinesPerGroup = 11;
inline constexpr std::size_t kHexMaxLineChars = 1023;
inline constexpr std::uintmax_t kHexMaxImageBytes = 16u << 20;

// Converts pairs of hexadecimal digits ("040000000A...", the text after the colon) into
// `destination`. Stops at the end of the text, at a pair that is not two hexadecimal digits
// (a line end) or when the destination is full; returns the number of bytes stored.
std::size_t HexLineToBytes(std::string_view text, std::span<std::uint8_t> destination);

struct HexGroup {
    std::vector<std::uint8_t> bytes;  // the converted record lines, one after the other
    int lines = 0;
};

struct HexImage {
    std::vector<HexGroup> groups;
    int lines = 0;  // record lines, the end-of-file record included
};

struct HexImageCheck {
    std::optional<HexImage> image;  // nothing when the image must not be sent
    int line = 0;                   // the offending line (1-based), 0 when not about one line
    std::string error;              // what is wrong, for the diagnostic log
};

// Checks every line (a record of hexadecimal digit pairs whose byte count matches its length
// and whose checksum holds), the end-of-file record as the last record, and every group of 11
// lines within the group buffer; then groups the converted lines. Blank lines are allowed
// only after the last record.
HexImageCheck readHexImage(std::string_view text);
HexImageCheck loadHexImage(const std::filesystem::path& file);

}  // namespace mirvale
