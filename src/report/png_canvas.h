#pragma once
// The drawing surface of the PNG report. The report layout is written for a plotter-style
// surface: pixel coordinates counted from 1 with (1, 1) the lower-left pixel and y growing
// upward, colours as reals 0..1, and a current point that the line and text operations start
// from. This class keeps those conventions on top of a QImage, so the layout code reads as
// written. Points outside the image are dropped silently, like a pen leaving the paper.
//
// Text needs a QGuiApplication (the font database); everything else works without one.

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>

#include <string_view>

namespace mirvale {

// The report's sheet, in millimetres; positions in the layout are millimetres times the scale
// (pixels per millimetre).
inline constexpr int kPngReportWidthMm = 292;
inline constexpr int kPngReportHeightMm = 203;

// mm × scale, truncated. Binary rounding noise (4.35 × 100 = 434.99999…) is forgiven so an
// exact product is not truncated one pixel short.
int mmToPixels(double mm, int scale);

// 2336 × 1624 at scale 8, 1168 × 812 at scale 4.
QSize pngReportSize(int scale);

// Channel conversions of the plotter convention: a real 0..1 becomes a 16-bit level
// (truncated, out-of-range values clamped), and a 16-bit level the nearest 8-bit level.
int realToLevel16(double channel);
int level16ToLevel8(int level16);

class PngCanvas {
public:
    // A white canvas of width × height pixels. `fontFile` is the report font (a TrueType
    // file); when it is empty or cannot be loaded the installed CJK font is used instead, so
    // Chinese texts still render.
    PngCanvas(int width, int height, const QString& fontFile = {});
    // A copy owns its pixels (drawing on it leaves the original as it was); a move keeps them.
    PngCanvas(const PngCanvas& other) = default;
    PngCanvas& operator=(const PngCanvas& other) = default;
    PngCanvas(PngCanvas&& other) noexcept = default;
    PngCanvas& operator=(PngCanvas&& other) noexcept = default;

    int width() const { return pixels_.width; }
    int height() const { return pixels_.height; }
    const QImage& image() const { return pixels_.image; }
    // The family texts are drawn in.
    const QString& fontFamily() const { return fontFamily_; }

    // Drawing colour for every following operation.
    void setColour(double red, double green, double blue);
    void setColour16(int red, int green, int blue);  // levels 0..65535
    QRgb colour() const { return colour_; }

    // While a clip is set, every current point and line target is clamped into it (not cut:
    // a trace leaving the area runs along its edge). Bounds are inclusive.
    void setClip(int xMin, int xMax, int yMin, int yMax);
    void clearClip();

    // Current-point operations.
    void moveTo(int x, int y);
    // A two-pixel stroke: the line to the target plus the same line moved one pixel right and
    // up. The target becomes the current point.
    void lineTo(int x, int y);
    // A one-pixel dashed line to a target straight above, below or beside the current point:
    // `dash` pixels drawn, `gap` skipped. Vertical dashes start at the upper end and run
    // downward, horizontal ones start at the current point. A slanted target draws nothing.
    // The target becomes the current point.
    void dashTo(int x, int y, int dash, int gap);
    // Text whose baseline starts at the current point, `sizePx` pixels high (the em size),
    // turned `angleDegrees` counter-clockwise. Antialiased; the current point does not move.
    void text(const QString& text, int sizePx, double angleDegrees = 0.0);
    void text(std::string_view utf8, int sizePx, double angleDegrees = 0.0);

    // Shapes at explicit coordinates, ignoring the clip. Corners and end points are inclusive
    // and may be given in either order.
    void pixel(int x, int y);
    void line(int x1, int y1, int x2, int y2);  // one pixel wide
    void rectangle(int x1, int y1, int x2, int y2);
    void filledRectangle(int x1, int y1, int x2, int y2);
    void filledCircle(int xCentre, int yCentre, int radius);
    void triangle(int x1, int y1, int x2, int y2, int x3, int y3);
    void filledTriangle(int x1, int y1, int x2, int y2, int x3, int y3);

    // The colour at (x, y) in canvas coordinates; white outside the image.
    QRgb pixelAt(int x, int y) const;

    // Writes the image as PNG to `path`: into a temporary file beside it, renamed over `path`
    // only when complete, so a failed save leaves an earlier file as it was. On failure returns
    // false and, when `error` is given, sets it to a sentence naming the file and the reason.
    bool save(const QString& path, QString* error = nullptr) const;

private:
    void clamp(int& x, int& y) const;
    void span(int row, int xFrom, int xTo);  // image row, canvas x, inclusive

    // The image and where its rows are, written through directly: QImage::scanLine checks for
    // sharing on every call, and the report writes a few hundred thousand pixels one by one. A
    // copy draws on pixels of its own; a move hands them over.
    struct Pixels {
        QImage image;
        QRgb* rows = nullptr;
        qsizetype stride = 0;  // pixels from one row to the next
        int width = 0;
        int height = 0;

        Pixels() = default;
        explicit Pixels(QImage taken);
        Pixels(const Pixels& other) : Pixels(other.image) {}
        Pixels(Pixels&& other) noexcept;
        Pixels& operator=(const Pixels& other);
        Pixels& operator=(Pixels&& other) noexcept;
    };

    Pixels pixels_;
    QRgb colour_;
    QString fontFamily_;
    int x_ = 1;
    int y_ = 1;
    bool clipped_ = false;
    int clipXMin_ = 0, clipXMax_ = 0, clipYMin_ = 0, clipYMax_ = 0;
};

}  // namespace mirvale
