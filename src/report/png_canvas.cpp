/*
 * Draws report pages into a white RGB32 image and saves them as PNG. Coordinates start at 1 in the
 * bottom-left corner, so canvas (x, y) is image column x-1, row height-y; pixel() drops any point
 * outside, which lets the line and fill routines run past the edges. moveTo, lineTo and dashTo
 * keep a current point and clamp it to an optional clip rectangle, while the shape routines ignore
 * the clip. Text goes through QPainter on the same image with a font family registered once per
 * process, and save() encodes the raw rows and writes them through PendingFile.
 */
#include "report/png_canvas.h"

#include "record/replace_file.h"
#include "report/png_encoder.h"

#include <sys/mman.h>

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <mutex>

namespace mirvale {
namespace {

// Installed with fonts-wqy-microhei; carries both Latin and CJK glyphs.
const QString kFallbackFamily = QStringLiteral("WenQuanYi Micro Hei");

// A font file is registered once per process; later canvases reuse its family.
QString familyOf(const QString& fontFile)
{
    // The lock makes lookup and registration one step across threads; a file that yields no family
    // is cached as empty and not tried again.
    static std::mutex mutex;
    static QHash<QString, QString> loaded;
    const std::lock_guard lock(mutex);
    if (const auto found = loaded.constFind(fontFile); found != loaded.cend())
        return *found;
    QString family;
    const int id = QFontDatabase::addApplicationFont(fontFile);
    if (id >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            family = families.first();
    }
    loaded.insert(fontFile, family);
    return family;
}

QString chooseFontFamily(const QString& fontFile)
{
    // An empty family makes text() draw nothing.
    if (qGuiApp == nullptr)  // no font database without the application object
        return {};
    if (!fontFile.isEmpty()) {
        if (QString family = familyOf(fontFile); !family.isEmpty())
            return family;
    }
    // Also used when the given file could not be registered.
    return kFallbackFamily;
}

}  // namespace

int mmToPixels(double mm, int scale)
{
    // The tiny offset keeps a product that lands just below a whole number from truncating one
    // short: 0.29 mm at scale 100 is 28.999999999999996, which gives 29 rather than 28.
    return static_cast<int>(mm * scale + (mm >= 0 ? 1e-9 : -1e-9));
}

QSize pngReportSize(int scale)
{
    return {kPngReportWidthMm * scale, kPngReportHeightMm * scale};
}

int realToLevel16(double channel)
{
    if (!(channel > 0.0))  // NaN too
        return 0;
    if (channel >= 1.0)
        return 65535;
    return static_cast<int>(channel * 65535.0);
}

int level16ToLevel8(int level16)
{
    const int level = std::clamp(level16, 0, 65535);
    // Rounded to nearest: 32767 gives (8355585 + 32767) / 65535 = 127 and 65535 gives 255; values
    // outside 0-65535 are clamped first.
    return (level * 255 + 32767) / 65535;
}

namespace {

struct PixelMapping {
    void* start;
    std::size_t length;
};

void releasePixels(void* info)
{
    // Called by QImage when its last copy goes; it frees the PixelMapping made in whiteImage and
    // unmaps the whole trimmed mapping, not only the pixel bytes.
    const auto* mapping = static_cast<const PixelMapping*>(info);
    ::munmap(mapping->start, mapping->length);
    delete mapping;
}

// Huge pages hold the image in a few mappings instead of thousands: on a virtual machine the
// first touch of each small page costs more than drawing the whole report.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A white RGB32 image, 15 MB at scale 8. Its memory is mapped on huge pages where the system
// allows them (the mapping is aligned to one and trimmed to the pixels' whole huge pages).
QImage whiteImage(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (bytes == 0)
        return QImage(width, height, QImage::Format_RGB32);
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // One huge page more than needed is mapped so that a huge-page-aligned start with `length`
    // bytes after it lies inside.
    void* const mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return QImage();  // too large: the caller sees a null image
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    // The spare page's head and tail are unmapped: a mapping starting 1 MiB past a 2 MiB boundary
    // loses 1 MiB before the aligned start and 1 MiB after its end; an already aligned start loses
    // the whole spare page at the end.
    const std::uintptr_t aligned = (address + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > address)
        ::munmap(mapped, aligned - address);
    if (const std::size_t tail = address + kHugePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* const pixels = reinterpret_cast<void*>(aligned);
    ::madvise(pixels, length, MADV_HUGEPAGE);  // a hint: small pages when refused
    std::memset(pixels, 0xff, bytes);  // white, and the unused byte of each pixel 0xff as Qt keeps it
    // Rows are width x 4 bytes with no padding; QImage does not own this memory and hands it back
    // through releasePixels.
    return QImage(static_cast<uchar*>(pixels), width, height, static_cast<qsizetype>(width) * 4, QImage::Format_RGB32,
                  releasePixels, new PixelMapping{pixels, length});
}

}  // namespace

// When the mapping fails the image is null; text() then draws nothing and save() reports an empty
// image.
PngCanvas::PngCanvas(int width, int height, const QString& fontFile)
    : pixels_(whiteImage(width, height)),
      colour_(qRgb(0, 0, 0)),
      fontFamily_(chooseFontFamily(fontFile))
{
}

// Makes the image its own (a shared one is copied) and keeps where its rows are.
PngCanvas::Pixels::Pixels(QImage taken)
    : image(std::move(taken)),
      rows(image.isNull() ? nullptr : reinterpret_cast<QRgb*>(image.bits())),
      stride(image.bytesPerLine() / qsizetype(sizeof(QRgb))),
      width(image.width()),
      height(image.height())
{
}

// The source is left with no row pointer and a zero size, so it holds nothing that points into the
// moved image.
PngCanvas::Pixels::Pixels(Pixels&& other) noexcept
    : image(std::move(other.image)),
      rows(std::exchange(other.rows, nullptr)),
      stride(std::exchange(other.stride, 0)),
      width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0))
{
}

PngCanvas::Pixels& PngCanvas::Pixels::operator=(const Pixels& other)
{
    if (this != &other)
        *this = Pixels(other);
    return *this;
}

PngCanvas::Pixels& PngCanvas::Pixels::operator=(Pixels&& other) noexcept
{
    if (this != &other) {
        image = std::move(other.image);
        rows = std::exchange(other.rows, nullptr);
        stride = std::exchange(other.stride, 0);
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
    }
    return *this;
}

void PngCanvas::setColour(double red, double green, double blue)
{
    // Each channel from 0.0 to 1.0 goes through 16 bits to 8: 0.5 becomes 32767, then 127.
    setColour16(realToLevel16(red), realToLevel16(green), realToLevel16(blue));
}

void PngCanvas::setColour16(int red, int green, int blue)
{
    colour_ = qRgb(level16ToLevel8(red), level16ToLevel8(green), level16ToLevel8(blue));
}

void PngCanvas::setClip(int xMin, int xMax, int yMin, int yMax)
{
    if (xMin > xMax)
        std::swap(xMin, xMax);
    if (yMin > yMax)
        std::swap(yMin, yMax);
    clipXMin_ = xMin;
    clipXMax_ = xMax;
    clipYMin_ = yMin;
    clipYMax_ = yMax;
    // An all-zero rectangle is the layout's way of saying "no clip".
    clipped_ = xMin != 0 || xMax != 0 || yMin != 0 || yMax != 0;
}

void PngCanvas::clearClip()
{
    setClip(0, 0, 0, 0);
}

void PngCanvas::clamp(int& x, int& y) const
{
    if (!clipped_)
        return;
    // Only the point moves into the rectangle, edges included; a line toward a point outside stops
    // on the edge rather than being cut.
    x = std::clamp(x, clipXMin_, clipXMax_);
    y = std::clamp(y, clipYMin_, clipYMax_);
}

void PngCanvas::moveTo(int x, int y)
{
    clamp(x, y);
    x_ = x;
    y_ = y;
}

void PngCanvas::lineTo(int x, int y)
{
    clamp(x, y);
    line(x_, y_, x, y);
    // The copy one pixel right and one up makes the stroke two pixels thick; it is not clamped, so
    // it may reach one pixel past the clip.
    line(x_ + 1, y_ + 1, x + 1, y + 1);
    x_ = x;
    y_ = y;
}

void PngCanvas::dashTo(int x, int y, int dash, int gap)
{
    clamp(x, y);
    const int fromX = x_;
    const int fromY = y_;
    x_ = x;
    y_ = y;
    // Only horizontal and vertical dashes are drawn; a slanted move or a non-positive dash just
    // moves the current point.
    if (dash <= 0 || (fromX != x && fromY != y))
        return;
    gap = std::max(gap, 0);
    if (fromX == x) {
        const int bottom = std::min(fromY, y);
        // Vertical dashes run from the upper end down, each `dash` pixels long, the last one cut
        // at the lower end.
        for (int top = std::max(fromY, y); top >= bottom; top -= dash + gap)
            line(x, top, x, std::max(top - dash + 1, bottom));
    } else {
        const int step = x > fromX ? 1 : -1;
        const int length = std::abs(x - fromX) + 1;
        // From x 10 to 19 with dash 3 and gap 2, length is 10 and the dashes cover 10-12 and
        // 15-17.
        for (int start = 0; start < length; start += dash + gap) {
            const int end = std::min(start + dash, length) - 1;
            line(fromX + step * start, y, fromX + step * end, y);
        }
    }
}

void PngCanvas::text(const QString& text, int sizePx, double angleDegrees)
{
    if (text.isEmpty() || sizePx <= 0 || fontFamily_.isEmpty() || pixels_.image.isNull())
        return;
    QFont font(fontFamily_);
    font.setPixelSize(sizePx);
    // A painter is opened for each call with a font built for this size, and the clip rectangle
    // does not apply.
    QPainter painter(&pixels_.image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor(colour_));
    // The baseline sits on the current point's row: glyphs stand on it, upward on the canvas.
    painter.translate(x_ - 1, height() - y_ + 1);
    painter.rotate(-angleDegrees);  // the image's y runs downward, so its turns are clockwise
    painter.drawText(QPointF(0, 0), text);
}

void PngCanvas::text(std::string_view utf8, int sizePx, double angleDegrees)
{
    text(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), sizePx, angleDegrees);
}

void PngCanvas::pixel(int x, int y)
{
    if (x < 1 || x > width() || y < 1 || y > height())
        return;
    // Canvas y 1 is the image's bottom row, height-1.
    pixels_.rows[(pixels_.height - y) * pixels_.stride + (x - 1)] = colour_;
}

void PngCanvas::span(int row, int xFrom, int xTo)
{
    // `row` is an image row counted from the top, unlike the canvas y that callers convert with
    // height() - y; x stays 1-based and is cut to 1..width.
    if (row < 0 || row >= height())
        return;
    const int left = std::max(std::min(xFrom, xTo), 1);
    const int right = std::min(std::max(xFrom, xTo), width());
    if (left > right)
        return;
    QRgb* const pixels = pixels_.rows + row * pixels_.stride;
    std::fill(pixels + left - 1, pixels + right, colour_);
}

void PngCanvas::line(int x1, int y1, int x2, int y2)
{
    // Bresenham, both end points drawn.
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int stepX = x1 < x2 ? 1 : -1;
    const int stepY = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        // Tracing (1,1) to (4,2): dx 3, dy -1, error starts at 2, and the pixels drawn are (1,1),
        // (2,1), (3,2), (4,2).
        pixel(x1, y1);
        if (x1 == x2 && y1 == y2)
            return;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x1 += stepX;
        }
        if (twice <= dx) {
            error += dx;
            y1 += stepY;
        }
    }
}

void PngCanvas::rectangle(int x1, int y1, int x2, int y2)
{
    line(x1, y1, x2, y1);
    line(x2, y1, x2, y2);
    line(x2, y2, x1, y2);
    line(x1, y2, x1, y1);
}

void PngCanvas::filledRectangle(int x1, int y1, int x2, int y2)
{
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
        span(height() - y, x1, x2);
}

void PngCanvas::filledCircle(int xCentre, int yCentre, int radius)
{
    if (radius < 0)
        return;
    for (int dy = -radius; dy <= radius; ++dy) {
        // The half-width is truncated: radius 2 gives rows of 1, 3, 5, 3 and 1 pixels, and radius
        // 0 one pixel.
        const int half = static_cast<int>(std::sqrt(double(radius) * radius - double(dy) * dy));
        span(height() - (yCentre + dy), xCentre - half, xCentre + half);
    }
}

void PngCanvas::triangle(int x1, int y1, int x2, int y2, int x3, int y3)
{
    line(x1, y1, x2, y2);
    line(x2, y2, x3, y3);
    line(x3, y3, x1, y1);
}

void PngCanvas::filledTriangle(int x1, int y1, int x2, int y2, int x3, int y3)
{
    const int xs[3] = {x1, x2, x3};
    const int ys[3] = {y1, y2, y3};
    const int bottom = std::min({y1, y2, y3});
    const int top = std::max({y1, y2, y3});
    for (int y = bottom; y <= top; ++y) {
        double left = HUGE_VAL;
        double right = -HUGE_VAL;
        // Each edge that spans the row adds its crossing; a horizontal edge adds both its ends.
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            if (y < std::min(ys[i], ys[j]) || y > std::max(ys[i], ys[j]))
                continue;
            const double x = ys[i] == ys[j]
                ? xs[i]
                : xs[i] + double(y - ys[i]) * (xs[j] - xs[i]) / (ys[j] - ys[i]);
            const double other = ys[i] == ys[j] ? xs[j] : x;
            left = std::min({left, x, other});
            right = std::max({right, x, other});
        }
        // Rounded as the outline's Bresenham rounds, so fill and outline cover the same edge.
        span(height() - y, static_cast<int>(std::floor(left + 0.5)),
             static_cast<int>(std::floor(right + 0.5)));
    }
}

QRgb PngCanvas::pixelAt(int x, int y) const
{
    if (x < 1 || x > width() || y < 1 || y > height())
        return qRgb(255, 255, 255);
    return pixels_.image.pixel(x - 1, height() - y);
}

bool PngCanvas::save(const QString& path, QString* error) const
{
    const auto fail = [&](const QString& why) {
        if (error != nullptr)
            *error = QStringLiteral("Cannot save the PNG image \"%1\": %2.").arg(path, why);
        return false;
    };
    if (pixels_.image.isNull())
        return fail(QStringLiteral("the image is empty"));
    // The raw rows are encoded with the image's bytesPerLine as stride.
    const std::string png = encodeRgb32Png(reinterpret_cast<const std::uint32_t*>(pixels_.image.constBits()),
                                           pixels_.width, pixels_.height,
                                           static_cast<std::size_t>(pixels_.image.bytesPerLine()));
    PendingFile file(std::filesystem::path(path.toStdString()));
    // Through PendingFile a failed save leaves any existing file at the path unchanged; the
    // message gives strerror of the failed step's errno.
    if (!file.write(png) || !file.commit())
        return fail(QString::fromLocal8Bit(std::strerror(file.error())));
    return true;
}

}  // namespace mirvale
