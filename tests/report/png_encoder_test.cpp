// The report's PNG encoder: whatever the pixels, a PNG reader gets them back exactly.

#include "report/png_encoder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace mirvale {
namespace {

struct Picture {
    const char* name;
    int width;
    int height;
    int padding;  // pixels past each row's end, as in an image with a wider stride
    std::function<std::uint32_t(int x, int y)> pixel;
};

std::uint32_t noise(int x, int y)
{
    std::minstd_rand random(static_cast<std::uint32_t>(y * 100003 + x + 1));
    return 0xff000000u | (random() & 0xffffff);
}

// Chart paper: white, a red dot every 8 pixels on every 8th row, a dashed blue line, a black
// diagonal, and a few grey antialiasing shades.
std::uint32_t chart(int x, int y)
{
    if (x == y || x == y + 1)
        return 0xff000000u;
    if (y % 8 == 0 && x % 8 == 0)
        return 0xffff0000u;
    if (y == 37 && x % 10 < 3)
        return 0xff0000ffu;
    if (y == 50 && x > 20 && x < 25)
        return 0xff000000u | 0x010101u * static_cast<std::uint32_t>(40 * (x - 20));
    return 0xffffffffu;
}

TEST(PngEncoder, ReadersGetEveryPixelBack)
{
    const Picture pictures[] = {
        {"one pixel", 1, 1, 0, [](int, int) { return 0xff123456u; }},
        {"one row of noise", 300, 1, 0, noise},
        {"one column", 1, 40, 0, chart},
        {"noise", 97, 61, 0, noise},
        // Pixels are converted four at a time while enough follow: every way a row can end.
        {"noise, a few pixels wide", 2, 3, 1, noise},
        {"noise, five wide", 5, 3, 0, noise},
        {"noise, six wide", 6, 3, 2, noise},
        {"noise, seven wide", 7, 3, 0, noise},
        {"noise, nine wide", 9, 4, 0, noise},
        {"chart paper", 230, 160, 0, chart},
        {"chart paper, wider stride", 123, 77, 5, chart},
        {"all white", 200, 150, 0, [](int, int) { return 0xffffffffu; }},
        {"blocks of repeated rows", 64, 90, 3, [](int x, int y) { return chart(x, y / 10); }},
        // Rows longer than deflate's reach back (32 KiB): the row above cannot be referred to.
        {"rows beyond the window", 11000, 12, 0, chart},
        {"repeated rows beyond the window", 11000, 3, 0, [](int, int) { return 0xffffffffu; }},
        {"runs cut at every length", 700, 3, 0, [](int x, int y) { return (x / (y + 1) % 7 == 0) ? 0xff00ff00u : 0xffffffffu; }},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const int rowWords = p.width + p.padding;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(rowWords) * p.height, 0xdeadbeefu);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                pixels[static_cast<std::size_t>(y) * rowWords + x] = p.pixel(x, y);

        const std::string png =
            encodeRgb32Png(pixels.data(), p.width, p.height, static_cast<std::size_t>(rowWords) * 4);
        const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                                static_cast<int>(png.size()), "PNG");
        ASSERT_FALSE(decoded.isNull());
        ASSERT_EQ(decoded.width(), p.width);
        ASSERT_EQ(decoded.height(), p.height);
        EXPECT_EQ(decoded.format(), QImage::Format_RGB32);  // 8-bit RGB without alpha
        int wrong = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                wrong += decoded.pixel(x, y) != pixels[static_cast<std::size_t>(y) * rowWords + x];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PngEncoder, ChartPaperCompressesWell)
{
    // A sheet of repeated rows and dotted lines: the repeats must be found, not spelled out
    // (under 2 % of the raw bytes).
    const int width = 2000, height = 1000;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = chart(x, y % 200 + 300);
    const std::string png = encodeRgb32Png(pixels.data(), width, height, width * 4);
    EXPECT_LT(png.size(), pixels.size() * 3 / 50) << png.size() << " bytes";
}

}  // namespace
}  // namespace mirvale
