#include "report/png_canvas.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Text needs the font database, which needs the application object.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = new QGuiApplication(argc_, argv_); }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    int argc_ = 1;
    char name_[16] = "png_canvas_test";
    char* argv_[2] = {name_, nullptr};
    QGuiApplication* app_ = nullptr;
};
[[maybe_unused]] const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);

bool isDark(QRgb c)
{
    return qGray(c) < 128;
}

// Pixels that are not white, in canvas coordinates.
struct Point {
    int x;
    int y;
};
std::vector<Point> inkedPixels(const PngCanvas& canvas)
{
    std::vector<Point> points;
    for (int y = 1; y <= canvas.height(); ++y)
        for (int x = 1; x <= canvas.width(); ++x)
            if (canvas.pixelAt(x, y) != kWhite)
                points.push_back({x, y});
    return points;
}

QString qPath(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// ---- Coordinates --------------------------------------------------------------------------

TEST(PngCanvasCoordinates, PixelsCountFromOneAtTheLowerLeftWithYUpward)
{
    const int w = 40;
    const int h = 30;
    struct Case {
        int x, y;
        int column, row;  // where the pixel must land in the image
    } const cases[] = {
        {1, 1, 0, h - 1},      // lower-left
        {w, 1, w - 1, h - 1},  // lower-right
        {1, h, 0, 0},          // upper-left
        {w, h, w - 1, 0},      // upper-right
        {7, 11, 6, h - 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        PngCanvas canvas(w, h);
        canvas.pixel(c.x, c.y);
        EXPECT_EQ(canvas.image().pixel(c.column, c.row), kBlack);
        EXPECT_EQ(canvas.pixelAt(c.x, c.y), kBlack);
        EXPECT_EQ(inkedPixels(canvas).size(), 1u);
    }
}

TEST(PngCanvasCoordinates, PointsOffThePaperAreDropped)
{
    PngCanvas canvas(20, 10);
    for (const Point p : {Point{0, 1}, Point{21, 1}, Point{1, 0}, Point{1, 11}, Point{-5, -5}})
        canvas.pixel(p.x, p.y);
    canvas.line(-10, 5, 0, 5);
    canvas.filledRectangle(21, 1, 30, 10);
    canvas.filledCircle(-20, -20, 5);
    EXPECT_TRUE(inkedPixels(canvas).empty());

    // A shape partly on the paper keeps its visible part.
    canvas.filledRectangle(-5, -5, 2, 2);
    EXPECT_EQ(inkedPixels(canvas).size(), 4u);
}

// The canvas writes its rows through a pointer of its own: a copy must draw into its own
// pixels, and a canvas moved into another keeps drawing where the image now is.
TEST(PngCanvasCoordinates, CopiesAndMovesDrawOnTheirOwnPixels)
{
    PngCanvas original(20, 10);
    original.pixel(1, 1);

    PngCanvas copy(original);
    copy.pixel(2, 2);
    copy.filledRectangle(5, 5, 6, 6);
    PngCanvas assigned(3, 3);
    assigned = original;
    assigned.line(10, 1, 10, 3);

    EXPECT_EQ(inkedPixels(original).size(), 1u);
    EXPECT_EQ(inkedPixels(copy).size(), 6u);
    EXPECT_EQ(assigned.width(), 20);
    EXPECT_EQ(inkedPixels(assigned).size(), 4u);

    PngCanvas moved(std::move(copy));
    moved.pixel(20, 10);
    EXPECT_EQ(moved.pixelAt(20, 10), kBlack);
    EXPECT_EQ(moved.image().pixel(19, 0), kBlack);
    EXPECT_EQ(inkedPixels(moved).size(), 7u);
    PngCanvas target(4, 4);
    target = std::move(moved);
    target.pixel(19, 10);
    EXPECT_EQ(target.image().pixel(18, 0), kBlack);
    EXPECT_EQ(inkedPixels(target).size(), 8u);
    EXPECT_EQ(inkedPixels(original).size(), 1u);
}

TEST(PngCanvasCoordinates, ReportSizeAndMillimetres)
{
    EXPECT_EQ(pngReportSize(8), QSize(2336, 1624));
    EXPECT_EQ(pngReportSize(4), QSize(1168, 812));

    struct Case {
        double mm;
        int scale;
        int pixels;
    } const cases[] = {
        {174.5, 8, 1396},  // exact
        {218.4, 8, 1747},  // 1747.2 truncated
        {4.35, 100, 435},  // 434.99999… in binary, still the exact product
        {0.0, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mmToPixels(c.mm, c.scale), c.pixels) << c.mm << " mm at " << c.scale;
}

// ---- Colours ------------------------------------------------------------------------------

TEST(PngCanvasColour, RealsBecomeTheNearestEightBitLevel)
{
    for (const double real : {0.0, 0.1, 0.25, 1.0 / 3.0, 0.5, 0.75, 0.999, 1.0}) {
        const int level = level16ToLevel8(realToLevel16(real));
        EXPECT_LE(std::abs(level - real * 255.0), 0.5 + 1e-9) << real;
    }
    EXPECT_EQ(level16ToLevel8(realToLevel16(0.0)), 0);
    EXPECT_EQ(level16ToLevel8(realToLevel16(1.0)), 255);
}

TEST(PngCanvasColour, SixteenBitLevelsMapOntoEightBitOnes)
{
    // k × 257 is the 16-bit form of the 8-bit level k; it must come back unchanged.
    for (int k = 0; k <= 255; ++k)
        ASSERT_EQ(level16ToLevel8(k * 257), k);
    // Every 16-bit level lands on the nearest 8-bit one.
    for (int level = 0; level <= 65535; level += 97)
        ASSERT_LE(std::abs(level16ToLevel8(level) * 257 - level), 257 / 2) << level;
}

TEST(PngCanvasColour, OutOfRangeChannelsAreClamped)
{
    EXPECT_EQ(realToLevel16(-0.5), 0);
    EXPECT_EQ(realToLevel16(1.5), 65535);
    EXPECT_EQ(realToLevel16(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(level16ToLevel8(-1), 0);
    EXPECT_EQ(level16ToLevel8(70000), 255);
}

TEST(PngCanvasColour, DrawingUsesTheCurrentColour)
{
    struct Case {
        double r, g, b;
    } const cases[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0.5}, {1, 0, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        PngCanvas canvas(10, 10);
        canvas.setColour(c.r, c.g, c.b);
        canvas.pixel(5, 5);
        const QRgb expected = qRgb(level16ToLevel8(realToLevel16(c.r)), level16ToLevel8(realToLevel16(c.g)),
                                   level16ToLevel8(realToLevel16(c.b)));
        EXPECT_EQ(canvas.pixelAt(5, 5), expected) << c.r << "," << c.g << "," << c.b;
    }

    PngCanvas canvas(10, 10);
    canvas.setColour16(65535, 0, 32896);  // 32896 = 128 × 257
    canvas.pixel(2, 2);
    EXPECT_EQ(canvas.pixelAt(2, 2), qRgb(255, 0, 128));
}

// ---- Lines --------------------------------------------------------------------------------

TEST(PngCanvasLines, LinesIncludeBothEndsAndStayOnePixelWide)
{
    PngCanvas canvas(50, 50);
    canvas.line(30, 10, 10, 10);  // drawn right to left
    for (int x = 10; x <= 30; ++x)
        EXPECT_EQ(canvas.pixelAt(x, 10), kBlack) << x;
    EXPECT_EQ(canvas.pixelAt(9, 10), kWhite);
    EXPECT_EQ(canvas.pixelAt(31, 10), kWhite);
    EXPECT_EQ(canvas.pixelAt(20, 9), kWhite);
    EXPECT_EQ(canvas.pixelAt(20, 11), kWhite);

    // A slanted line has exactly one pixel per step along its longer axis, end to end.
    PngCanvas slanted(50, 50);
    slanted.line(5, 5, 40, 19);
    const auto inked = inkedPixels(slanted);
    EXPECT_EQ(inked.size(), 36u);
    EXPECT_EQ(slanted.pixelAt(5, 5), kBlack);
    EXPECT_EQ(slanted.pixelAt(40, 19), kBlack);
    for (const Point p : inked) {
        const double onLine = 5 + (p.x - 5) * 14.0 / 35.0;
        EXPECT_LE(std::abs(p.y - onLine), 0.5 + 1e-9) << p.x << "," << p.y;
    }
}

TEST(PngCanvasLines, LineToStrokesTwoPixelsWide)
{
    struct Case {
        const char* name;
        Point from, to;
        Point across;  // one pixel step across the stroke
    } const cases[] = {
        {"horizontal", {10, 20}, {40, 20}, {0, 1}},
        {"vertical", {25, 45}, {25, 5}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngCanvas canvas(60, 60);
        canvas.moveTo(c.from.x, c.from.y);
        canvas.lineTo(c.to.x, c.to.y);
        // Cut across the stroke in its middle: the line and its neighbour toward +x/+y.
        const Point mid{(c.from.x + c.to.x) / 2, (c.from.y + c.to.y) / 2};
        EXPECT_EQ(canvas.pixelAt(mid.x - c.across.x, mid.y - c.across.y), kWhite);
        EXPECT_EQ(canvas.pixelAt(mid.x, mid.y), kBlack);
        EXPECT_EQ(canvas.pixelAt(mid.x + c.across.x, mid.y + c.across.y), kBlack);
        EXPECT_EQ(canvas.pixelAt(mid.x + 2 * c.across.x, mid.y + 2 * c.across.y), kWhite);
        // The first stroke covers both ends; the second is the same moved one pixel.
        EXPECT_EQ(canvas.pixelAt(c.from.x, c.from.y), kBlack);
        EXPECT_EQ(canvas.pixelAt(c.to.x + 1, c.to.y + 1), kBlack);
    }
}

TEST(PngCanvasLines, LineToContinuesFromTheLastTarget)
{
    // The calibration pulse: right, up, right, down, right as one pen path.
    PngCanvas canvas(60, 60);
    canvas.moveTo(5, 10);
    canvas.lineTo(15, 10);
    canvas.lineTo(15, 40);
    canvas.lineTo(35, 40);
    canvas.lineTo(35, 10);
    canvas.lineTo(45, 10);
    for (const Point p : {Point{10, 10}, Point{15, 25}, Point{25, 40}, Point{35, 25}, Point{40, 10}})
        EXPECT_EQ(canvas.pixelAt(p.x, p.y), kBlack) << p.x << "," << p.y;
    EXPECT_EQ(canvas.pixelAt(25, 25), kWhite);  // inside the pulse
    EXPECT_EQ(canvas.pixelAt(25, 10), kWhite);  // no base line under it
}

TEST(PngCanvasLines, ClipClampsThePenIntoTheArea)
{
    PngCanvas canvas(100, 100);
    canvas.setClip(20, 60, 30, 70);
    canvas.moveTo(40, 50);
    canvas.lineTo(40, 500);  // a trace shooting off the top runs into the top edge
    canvas.lineTo(500, 70);
    canvas.moveTo(0, 0);     // ends up at the lower-left corner of the area
    canvas.lineTo(20, 40);
    for (const Point p : inkedPixels(canvas)) {
        // The second stroke of a line lies one pixel beyond the clamped points.
        EXPECT_GE(p.x, 20);
        EXPECT_LE(p.x, 61);
        EXPECT_GE(p.y, 30);
        EXPECT_LE(p.y, 71);
    }
    EXPECT_EQ(canvas.pixelAt(40, 70), kBlack);
    EXPECT_EQ(canvas.pixelAt(60, 70), kBlack);
    EXPECT_EQ(canvas.pixelAt(20, 30), kBlack);
    EXPECT_EQ(canvas.pixelAt(20, 40), kBlack);

    // An all-zero clip, like clearClip, lets the pen go anywhere again.
    for (const bool zeroRectangle : {true, false}) {
        PngCanvas free(100, 100);
        free.setClip(20, 60, 30, 70);
        if (zeroRectangle)
            free.setClip(0, 0, 0, 0);
        else
            free.clearClip();
        free.moveTo(5, 5);
        free.lineTo(90, 5);
        EXPECT_EQ(free.pixelAt(5, 5), kBlack);
        EXPECT_EQ(free.pixelAt(90, 5), kBlack);
    }
}

TEST(PngCanvasLines, DashesFollowTheirPattern)
{
    struct Case {
        const char* name;
        Point from, to;
        int dash, gap;
    } const cases[] = {
        {"vertical drawn downward", {30, 90}, {30, 10}, 10, 4},
        {"vertical drawn upward", {30, 10}, {30, 90}, 3, 2},
        {"horizontal", {5, 40}, {95, 40}, 3, 2},
        {"horizontal leftward", {95, 40}, {5, 40}, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngCanvas canvas(100, 100);
        canvas.moveTo(c.from.x, c.from.y);
        canvas.dashTo(c.to.x, c.to.y, c.dash, c.gap);
        const bool vertical = c.from.x == c.to.x;
        // Vertical patterns start at the upper end, horizontal ones at the current point.
        const Point start = vertical ? Point{c.from.x, std::max(c.from.y, c.to.y)} : c.from;
        const Point end = vertical ? Point{c.from.x, std::min(c.from.y, c.to.y)} : c.to;
        const Point step = vertical ? Point{0, -1} : Point{c.to.x > c.from.x ? 1 : -1, 0};
        const int length = std::abs(end.x - start.x) + std::abs(end.y - start.y) + 1;
        for (int i = 0; i < length; ++i) {
            const bool inDash = i % (c.dash + c.gap) < c.dash;
            EXPECT_EQ(canvas.pixelAt(start.x + i * step.x, start.y + i * step.y), inDash ? kBlack : kWhite) << i;
        }
        EXPECT_EQ(canvas.pixelAt(start.x - step.x, start.y - step.y), kWhite);
        EXPECT_EQ(canvas.pixelAt(end.x + step.x, end.y + step.y), kWhite);
        // One pixel wide: nothing beside the line.
        EXPECT_EQ(canvas.pixelAt(start.x + step.y, start.y + step.x), kWhite);
        EXPECT_EQ(canvas.pixelAt(start.x - step.y, start.y - step.x), kWhite);
    }
}

TEST(PngCanvasLines, SlantedDashMovesThePenWithoutDrawing)
{
    PngCanvas canvas(50, 50);
    canvas.moveTo(5, 5);
    canvas.dashTo(40, 30, 3, 2);
    EXPECT_TRUE(inkedPixels(canvas).empty());
    canvas.lineTo(40, 45);
    EXPECT_EQ(canvas.pixelAt(40, 30), kBlack);
    EXPECT_EQ(canvas.pixelAt(5, 5), kWhite);
}

// ---- Shapes -------------------------------------------------------------------------------

TEST(PngCanvasShapes, RectanglesCoverTheirCornersInclusive)
{
    struct Case {
        const char* name;
        Point a, b;
    } const cases[] = {
        {"lower-left to upper-right", {10, 15}, {30, 25}},
        {"upper-right to lower-left", {30, 25}, {10, 15}},
        {"upper-left to lower-right", {10, 25}, {30, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngCanvas filled(40, 40);
        filled.setColour(0, 0, 1);
        filled.filledRectangle(c.a.x, c.a.y, c.b.x, c.b.y);
        EXPECT_EQ(inkedPixels(filled).size(), 21u * 11u);
        for (const Point p : {Point{10, 15}, Point{30, 25}, Point{10, 25}, Point{30, 15}, Point{20, 20}})
            EXPECT_EQ(filled.pixelAt(p.x, p.y), qRgb(0, 0, 255)) << p.x << "," << p.y;
        for (const Point p : {Point{9, 20}, Point{31, 20}, Point{20, 14}, Point{20, 26}})
            EXPECT_EQ(filled.pixelAt(p.x, p.y), kWhite) << p.x << "," << p.y;

        PngCanvas outline(40, 40);
        outline.setColour(1, 0, 0);
        outline.rectangle(c.a.x, c.a.y, c.b.x, c.b.y);
        EXPECT_EQ(inkedPixels(outline).size(), 2u * 21u + 2u * 9u);
        for (const Point p : {Point{10, 15}, Point{30, 25}, Point{20, 15}, Point{20, 25}, Point{10, 20}, Point{30, 20}})
            EXPECT_EQ(outline.pixelAt(p.x, p.y), qRgb(255, 0, 0)) << p.x << "," << p.y;
        EXPECT_EQ(outline.pixelAt(20, 20), kWhite);
        EXPECT_EQ(outline.pixelAt(11, 16), kWhite);
    }
}

TEST(PngCanvasShapes, FilledCircleReachesItsRadius)
{
    for (const int radius : {0, 1, 3, 8}) {
        SCOPED_TRACE(radius);
        PngCanvas canvas(40, 40);
        canvas.filledCircle(20, 20, radius);
        for (const Point p : inkedPixels(canvas))
            EXPECT_LE((p.x - 20) * (p.x - 20) + (p.y - 20) * (p.y - 20), radius * radius);
        for (const Point d : {Point{0, 0}, Point{radius, 0}, Point{-radius, 0}, Point{0, radius}, Point{0, -radius}})
            EXPECT_EQ(canvas.pixelAt(20 + d.x, 20 + d.y), kBlack) << d.x << "," << d.y;
        EXPECT_EQ(canvas.pixelAt(20 + radius + 1, 20), kWhite);
        EXPECT_EQ(canvas.pixelAt(20, 20 - radius - 1), kWhite);
    }
}

TEST(PngCanvasShapes, TrianglesFillTheirOutline)
{
    // The flag of an event mark: (x, y + 10), (x + 4, y + 6), (x, y + 6) mm at 8 pixels per mm.
    const int x = 20, y = 10, s = 8;
    const int t[6] = {x, y + 10 * s, x + 4 * s, y + 6 * s, x, y + 6 * s};

    PngCanvas outline(100, 120);
    outline.triangle(t[0], t[1], t[2], t[3], t[4], t[5]);
    PngCanvas filled(100, 120);
    filled.filledTriangle(t[0], t[1], t[2], t[3], t[4], t[5]);

    for (int i = 0; i < 6; i += 2)
        EXPECT_EQ(outline.pixelAt(t[i], t[i + 1]), kBlack) << "corner " << i / 2;
    const Point inside{x + 8, y + 7 * s};
    EXPECT_EQ(outline.pixelAt(inside.x, inside.y), kWhite);
    EXPECT_EQ(filled.pixelAt(inside.x, inside.y), kBlack);

    // The fill covers the outline, so a filled flag is not smaller than an outlined one...
    for (const Point p : inkedPixels(outline))
        EXPECT_EQ(filled.pixelAt(p.x, p.y), kBlack) << p.x << "," << p.y;
    // ...and goes no further: nothing beyond the slanted edge, left of the pole or below it.
    EXPECT_EQ(filled.pixelAt(x + 3 * s, y + 9 * s), kWhite);
    EXPECT_EQ(filled.pixelAt(x - 1, y + 8 * s), kWhite);
    EXPECT_EQ(filled.pixelAt(x + 2, y + 6 * s - 1), kWhite);
}

// ---- Text ---------------------------------------------------------------------------------

struct InkBox {
    int inside = 0;   // dark pixels inside the expected box
    int outside = 0;  // any pixels outside it (grown by a margin)
};

InkBox inkAround(const PngCanvas& canvas, int left, int bottom, int right, int top, int margin)
{
    InkBox box;
    for (const Point p : inkedPixels(canvas)) {
        const bool within = p.x >= left - margin && p.x <= right + margin && p.y >= bottom - margin &&
                            p.y <= top + margin;
        if (!within)
            ++box.outside;
        else if (isDark(canvas.pixelAt(p.x, p.y)) && p.x >= left && p.x <= right && p.y >= bottom && p.y <= top)
            ++box.inside;
    }
    return box;
}

TEST(PngCanvasText, TextInksItsBoxOnly)
{
    struct Case {
        const char* name;
        std::string utf8;
        int characters;
        double width;  // of one character, in em
    } const cases[] = {
        {"English", "Heart rate 72 bpm", 17, 0.7},
        {"Chinese", "心率正常，无异常", 8, 1.05},
    };
    const int size = 32;
    const Point at{50, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngCanvas canvas(800, 200);
        canvas.moveTo(at.x, at.y);
        canvas.text(c.utf8, size);
        // The baseline starts at the point: glyphs rise up to one em above it, descenders
        // dip below it.
        const int right = at.x + static_cast<int>(c.characters * c.width * size);
        const InkBox box = inkAround(canvas, at.x, at.y - size / 3, right, at.y + size, 4);
        EXPECT_GT(box.inside, c.characters * 10);
        EXPECT_EQ(box.outside, 0);
        // Most of the ink stands on the baseline rather than hanging below it.
        int above = 0, below = 0;
        for (const Point p : inkedPixels(canvas))
            ++(p.y >= at.y ? above : below);
        EXPECT_GT(above, 3 * below);
    }
}

TEST(PngCanvasText, ChineseGlyphsAreNotMissingGlyphBoxes)
{
    // Different characters must draw different shapes; a font without them draws the same
    // placeholder box for each.
    const auto draw = [](const char* utf8) {
        PngCanvas canvas(100, 100);
        canvas.moveTo(10, 30);
        canvas.text(std::string_view(utf8), 48);
        return canvas.image();
    };
    EXPECT_NE(draw("心"), draw("率"));
    EXPECT_NE(draw("正"), draw("常"));
}

TEST(PngCanvasText, TextTakesTheColourAndAngle)
{
    PngCanvas canvas(300, 300);
    canvas.setColour(1, 0, 0);
    canvas.moveTo(150, 40);
    canvas.text(QStringLiteral("Lead II"), 24, 90.0);
    // Turned a quarter counter-clockwise the line runs upward, its glyphs left of the point.
    const InkBox box = inkAround(canvas, 150 - 24, 40, 150 + 24 / 3, 40 + 7 * 24, 4);
    EXPECT_GT(box.inside, 50);
    EXPECT_EQ(box.outside, 0);
    bool redInk = false;
    for (const Point p : inkedPixels(canvas)) {
        const QRgb c = canvas.pixelAt(p.x, p.y);
        EXPECT_EQ(qRed(c), 255) << p.x << "," << p.y;  // red over white keeps full red
        redInk = redInk || (qGreen(c) < 64 && qBlue(c) < 64);
    }
    EXPECT_TRUE(redInk);
}

TEST(PngCanvasText, FontFileOrInstalledFallback)
{
    struct Case {
        QString file;
        QString family;
    } const cases[] = {
        {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), QStringLiteral("DejaVu Sans")},
        {QStringLiteral("/nonexistent/MSYH.TTF"), QStringLiteral("WenQuanYi Micro Hei")},
        {QString(), QStringLiteral("WenQuanYi Micro Hei")},
    };
    for (const Case& c : cases) {
        if (!c.file.isEmpty() && c.file.startsWith(QStringLiteral("/usr"))) {
            ASSERT_TRUE(QFileInfo::exists(c.file)) << c.file.toStdString() << " (fonts-dejavu-core) is not installed";
        }
        PngCanvas canvas(200, 60, c.file);
        EXPECT_EQ(canvas.fontFamily(), c.family) << c.file.toStdString();
        canvas.moveTo(5, 20);
        canvas.text(std::string_view("Mirvale"), 20);
        EXPECT_FALSE(inkedPixels(canvas).empty());
    }
}

TEST(PngCanvasText, NothingToDrawLeavesThePaperWhite)
{
    PngCanvas canvas(100, 50);
    canvas.moveTo(10, 10);
    canvas.text(QString(), 20);
    canvas.text(QStringLiteral("x"), 0);
    EXPECT_TRUE(inkedPixels(canvas).empty());
}

// ---- Saving -------------------------------------------------------------------------------

PngCanvas sampleDrawing(int width, int height)
{
    PngCanvas canvas(width, height);
    canvas.setColour(1, 0, 0);
    canvas.rectangle(5, 5, width - 5, height - 5);
    canvas.setColour(0, 0.5, 1);
    canvas.filledRectangle(10, 10, 30, 20);
    canvas.setColour(0, 0, 0);
    canvas.moveTo(10, height - 20);
    canvas.text(std::string_view("文件 File"), 14);
    return canvas;
}

TEST(PngCanvasSave, RoundTripKeepsSizeAndPixels)
{
    test::TempDir dir;
    const fs::path file = dir / "report.png";
    const PngCanvas canvas = sampleDrawing(160, 90);
    QString error;
    ASSERT_TRUE(canvas.save(qPath(file), &error)) << error.toStdString();

    const QImage loaded(qPath(file));
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(160, 90));
    const QImage rgb = loaded.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(rgb, canvas.image());
    // The lower-left of the drawing is at the bottom of the file too.
    EXPECT_EQ(rgb.pixel(9, 90 - 10), qRgb(0, level16ToLevel8(realToLevel16(0.5)), 255));
    EXPECT_EQ(rgb.pixel(4, 90 - 5), qRgb(255, 0, 0));

    // Nothing but the image is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PngCanvasSave, ReplacesAnEarlierFile)
{
    test::TempDir dir;
    const fs::path file = dir / "report.png";
    test::writeFileBytes(file, {'o', 'l', 'd'});
    ASSERT_TRUE(sampleDrawing(60, 40).save(qPath(file)));
    EXPECT_EQ(QImage(qPath(file)).size(), QSize(60, 40));
}

TEST(PngCanvasSave, FailuresReturnFalseWithAReason)
{
    test::TempDir dir;
    fs::create_directory(dir / "occupied.png");
    const fs::path cases[] = {
        dir / "missing" / "report.png",  // no such folder
        dir / "occupied.png",            // a folder stands where the file should go
    };
    for (const fs::path& target : cases) {
        SCOPED_TRACE(target.string());
        QString error;
        EXPECT_FALSE(sampleDrawing(60, 40).save(qPath(target), &error));
        EXPECT_TRUE(error.contains(qPath(target))) << error.toStdString();
        EXPECT_GT(error.size(), qPath(target).size() + 10) << "no reason given";
        EXPECT_FALSE(sampleDrawing(60, 40).save(qPath(target)));  // without a reason wanted
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_directory(dir / "occupied.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace mirvale
