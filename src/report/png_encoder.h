#pragma once
// A PNG encoder made for the report: 8-bit RGB rows, unfiltered, compressed by a deflate coder
// that only looks for the repeats such a drawing is made of, the same bytes in the row above
// and runs of one colour. Rows of chart paper mostly repeat the row above, so most of the image
// costs a comparison and a few codes; any image is encoded correctly, only less compactly.

#include <cstdint>
#include <string>

namespace mirvale {

// Encodes `height` rows of `width` pixels, each row starting `stride` bytes after the one
// above (top row first), as a PNG file's bytes. A pixel is a 32-bit word 0xffRRGGBB in the
// machine's byte order (QImage's RGB32). Width and height must be at least 1.
std::string encodeRgb32Png(const std::uint32_t* pixels, int width, int height, std::size_t stride);

}  // namespace mirvale
