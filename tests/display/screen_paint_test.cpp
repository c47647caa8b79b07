// The screen painters drawn into images: chart-paper grid, trace rows with their highlights,
// abnormal-beat arrows and event marks, the zoom panel's views and the RR chart. Also paints a
// real recording at every gain and speed into the test's temporary folder for looking at.

#include "display/beat_panel.h"
#include "display/display_model.h"
#include "display/screen_painter.h"
#include "record/ecg_record.h"
#include "synth.h"
#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <filesystem>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFileBytes;
constexpr int u = kPixelsPerMm;

std::string keyText(std::string_view key)
{
    return std::string(key);
}

struct Screen {
    TempDir dir;
    EcgRecord record;
    DisplayModel model{unattendedLayout(), keyText, "1"};

    explicit Screen(const SynthOptions& o)
    {
        writeFileBytes(dir / "rec.ECG", synthesise(o).fileBytes);
        EXPECT_TRUE(record.openRecord(dir / "rec.ECG"));
        model.openRecord(record);
        model.paintPass();
    }
    explicit Screen(const fs::path& file)
    {
        EXPECT_TRUE(record.openRecord(file));
        model.openRecord(record);
        model.paintPass();
    }

    QImage trace() const
    {
        const DisplayLayout& l = model.layout();
        QImage image(l.traceWidth, l.traceHeight, QImage::Format_RGB32);
        image.fill(screen_colours::kDialogFace);
        QPainter p(&image);
        const DisplaySettings& s = model.settings();
        drawGrid(p, image.rect(), QString::fromStdString(s.gainCaption), QString::fromStdString(s.speedCaption));
        drawTraceRows(p, image.rect(), model);
        return image;
    }
    QImage panel() const
    {
        const DisplayLayout& l = model.layout();
        QImage image(l.panelWidth, l.panelHeight, QImage::Format_RGB32);
        image.fill(screen_colours::kDialogFace);
        QPainter p(&image);
        p.setClipRect(image.rect());
        const DisplaySettings& s = model.settings();
        drawGrid(p, image.rect(), QString::fromStdString(s.gainCaption4x), QString::fromStdString(s.panelSpeedCaption));
        drawZoomPanel(p, image.rect(), model);
        return image;
    }

    // Where the trace area draws page sample t (t not the first of its row).
    QPoint samplePoint(std::int64_t t) const
    {
        const PageGeometry& g = model.geometry();
        const int height = model.layout().traceHeight;
        const int r = static_cast<int>(t / g.samplesPerRow);
        const int i = static_cast<int>(t - std::int64_t{r} * g.samplesPerRow);
        const int x = (i / (g.speedDivisor / 2)) * 200 / g.sampleRate;
        const int baseline = (r + 1) * (height / 4) + model.settings().traceOffset - height / 2;
        const int v = static_cast<int>(model.pixelsPerUnit() * model.rawPage()[static_cast<std::size_t>(t)]);
        const int y = model.pageMean() + baseline - 15 * u - v;
        return {x, std::clamp(y, 0, height - 2)};
    }
};

int countColour(const QImage& image, const QColor& colour, QRect within = {})
{
    if (within.isNull())
        within = image.rect();
    within &= image.rect();
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

bool colourNear(const QImage& image, QPoint at, const QColor& colour, int reach = 1)
{
    return countColour(image, colour, QRect(at - QPoint(reach, reach), at + QPoint(reach, reach))) > 0;
}

SynthOptions regular(double heartRate = 75, int rate = 200)
{
    SynthOptions o;
    o.seconds = 40;
    o.heartRate = heartRate;
    o.sampleRate = rate;
    return o;
}

TEST(ScreenGrid, FineCoarseAnd25mmLines)
{
    QImage image(800, 940, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    drawGrid(p, image.rect(), "10mm/mV", "25mm/s");
    p.end();
    const int y = 602;  // away from the pulse, the captions and the horizontal lines
    struct Line {
        QPoint at;
        QColor colour;
    };
    for (const Line& l : {Line{{4, y}, screen_colours::kFineGrid}, Line{{20, y}, screen_colours::kCoarseGrid},
                          Line{{100, y}, screen_colours::k25mmLine}, Line{{400, y}, screen_colours::k25mmLine},
                          Line{{2, 4}, screen_colours::kFineGrid}, Line{{2, 20}, screen_colours::kCoarseGrid},
                          Line{{2, 100}, screen_colours::kCoarseGrid}, Line{{2, 2}, Qt::white}})
        EXPECT_EQ(image.pixelColor(l.at), l.colour) << l.at.x() << "," << l.at.y();
    // The calibration pulse's top, 10 mm above its base at the top right.
    const int d = 800 - 20 * u - 40;
    EXPECT_EQ(image.pixelColor(d + 20, 15 * u - 40), QColor(Qt::black));
}

// One kept paper drawn through a series of paints, each compared with the grid drawn anew on a
// filled area: a size, colour or pulse place it has not drawn yet must not show the old paper,
// and an area away from the image's corner or a scaled painter must come out as drawing it would.
TEST(GridPaper, PaintsWhatDrawingTheGridAnewPaints)
{
    struct Case {
        const char* name;
        QSize image;
        QRect area;
        QColor background;
        int pulseLeft;  // -1: the usual place
        qreal scale;
    };
    const Case cases[] = {
        {"first paint", {400, 300}, {0, 0, 400, 300}, screen_colours::kDialogFace, -1, 1.0},
        {"the same again", {400, 300}, {0, 0, 400, 300}, screen_colours::kDialogFace, -1, 1.0},
        {"larger", {520, 330}, {0, 0, 520, 330}, screen_colours::kDialogFace, -1, 1.0},
        {"another background", {520, 330}, {0, 0, 520, 330}, Qt::white, -1, 1.0},
        {"the pulse elsewhere", {520, 330}, {0, 0, 520, 330}, Qt::white, 60, 1.0},
        {"an area inside the image", {520, 330}, {13, 7, 300, 200}, Qt::white, 60, 1.0},
        {"a scaled painter", {520, 330}, {0, 0, 250, 160}, Qt::white, 60, 2.0},
        {"back to the first", {400, 300}, {0, 0, 400, 300}, screen_colours::kDialogFace, -1, 1.0},
    };
    GridPaper paper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage kept(c.image, QImage::Format_RGB32);
        kept.fill(Qt::black);
        QImage fresh = kept;
        {
            QPainter p(&kept);
            p.scale(c.scale, c.scale);
            if (c.pulseLeft < 0) {
                paper.draw(p, c.area, c.background);
                drawGridCaptions(p, c.area, "10mm/mV", "25mm/s");
            } else {
                paper.draw(p, c.area, c.background, c.pulseLeft);
                drawGridCaptions(p, c.area, "10mm/mV", "25mm/s", 30, 20);
            }
        }
        {
            QPainter p(&fresh);
            p.scale(c.scale, c.scale);
            p.fillRect(c.area, c.background);
            if (c.pulseLeft < 0)
                drawGrid(p, c.area, "10mm/mV", "25mm/s");
            else
                drawGrid(p, c.area, "10mm/mV", "25mm/s", c.pulseLeft, 30, 20);
        }
        // drawGrid's lines run one pixel past the area's right and bottom edges, which the paper
        // keeps to its area: only the area is compared.
        const QRect inDevice(c.area.topLeft() * c.scale, c.area.size() * c.scale);
        EXPECT_TRUE(kept.copy(inDevice) == fresh.copy(inDevice));
    }
}

TEST(ScreenTrace, RowsStayInTheirBandsAndTheClusterIsHighlightedInBlue)
{
    Screen s(regular());
    const QImage image = s.trace();
    const int band = 940 / 4;
    for (int r = 0; r < 4; ++r) {
        const QRect rowBand(0, r * band, 800, band);
        EXPECT_GT(countColour(image, Qt::black, rowBand) + countColour(image, screen_colours::kMark, rowBand), 400)
            << "row " << r;
    }
    // Every beat of the (only) cluster is highlighted with the mark pen; no green.
    EXPECT_GT(countColour(image, screen_colours::kMark), 1000);
    EXPECT_EQ(countColour(image, screen_colours::kHighlight), 0);
    const std::int32_t beat = s.model.selectedClusterBeats()[2];
    EXPECT_TRUE(colourNear(image, s.samplePoint(beat), screen_colours::kMark));
}

TEST(ScreenTrace, AClickedBeatIsHighlightedInGreenAlone)
{
    Screen s(regular());
    const std::int32_t beat = s.model.beats()[4];
    const QPoint at = s.samplePoint(beat);
    s.model.clickTrace({at.x(), at.y()});
    s.model.paintPass();
    ASSERT_EQ(s.model.selection().selectedBeat, beat);
    const QImage image = s.trace();
    EXPECT_TRUE(colourNear(image, at, screen_colours::kHighlight));
    EXPECT_EQ(countColour(image, screen_colours::kMark), 0);
    const int highlighted = countColour(image, screen_colours::kHighlight);
    EXPECT_GT(highlighted, 50);
    EXPECT_LT(highlighted, 2000);  // one beat window, not the page
}

TEST(ScreenTrace, ArrowsAtAbnormalBeatsAndFlagsAtMarks)
{
    SynthOptions o = regular();
    o.seconds = 64;
    o.ventricularBeats = {8, 20, 31};
    o.marks = {{1000, {}}, {3000, {}}};
    Screen s(o);
    s.model.nextMark();  // mark 1 is current and on this page
    s.model.paintPass();
    ASSERT_EQ(s.model.currentMark(), 1);
    const QImage image = s.trace();

    const auto abnormal = s.model.tracePlan().abnormalBeats;
    ASSERT_FALSE(abnormal.empty());
    int checked = 0;
    for (const std::int32_t t : abnormal) {
        const QPoint p = s.samplePoint(t);
        if (p.x() >= 800 - 15 * u - 10 || p.y() < 40)
            continue;
        // The slanted arrow from 2.5 mm above the point up to the right.
        EXPECT_TRUE(colourNear(image, p + QPoint(10, -20), Qt::black)) << t;
        EXPECT_TRUE(colourNear(image, p + QPoint(4 * u, -30), Qt::black)) << t;  // its head
        ++checked;
    }
    EXPECT_GT(checked, 0);

    const auto flagInside = [&](std::int32_t sample) { return image.pixelColor(s.samplePoint(sample) + QPoint(3, -23)); };
    EXPECT_EQ(flagInside(1000), QColor(0, 0, 255));    // the current mark's flag is filled
    EXPECT_NE(flagInside(3000), QColor(0, 0, 255));    // the other one is outlined only
    EXPECT_TRUE(colourNear(image, s.samplePoint(3000) + QPoint(0, -35), screen_colours::kMark));
}

TEST(ScreenPanel, ClusterViewWithSelectorButtonAndBeats)
{
    SynthOptions o = regular();
    o.noiseUv = 30;  // beats that differ, so the grey ones show beside their average
    Screen s(o);
    const QImage image = s.panel();
    const int PH = 510;
    const PanelBeatLayout layout = panelBeatLayout(440, 200, s.model.beatWindow());
    EXPECT_TRUE(colourNear(image, {layout.beatLineX, 470}, screen_colours::kBeatLine));
    EXPECT_EQ(image.pixelColor(2, 300), screen_colours::kSelectorColumn);
    EXPECT_EQ(image.pixelColor(u + 1, 2 * u + 1), QColor(Qt::white));              // ALL box
    EXPECT_EQ(image.pixelColor(u + 1, 22 * u + 1), screen_colours::kButtonFace);   // box 1, chosen
    EXPECT_EQ(image.pixelColor(46, PH - 23), screen_colours::kButtonFace);         // "updateTem"
    EXPECT_GT(countColour(image, screen_colours::kClusterBeat), 200);
    EXPECT_GT(countColour(image, Qt::black, QRect(10 * u + 1, 100, 300, 300)), 100);  // the average
    EXPECT_EQ(countColour(image, screen_colours::kStoredTemplate), 0);               // no card

    // Single-beat mode: one bold black beat, no selector, no beat line.
    s.model.clickTrace({300, 100});
    s.model.paintPass();
    const QImage single = s.panel();
    EXPECT_FALSE(colourNear(single, {layout.beatLineX, 470}, screen_colours::kBeatLine));
    EXPECT_NE(single.pixelColor(2, 300), screen_colours::kSelectorColumn);
    EXPECT_EQ(countColour(single, screen_colours::kClusterBeat), 0);
    EXPECT_GT(countColour(single, Qt::black, QRect(10 * u + 1, 100, 300, 300)), 100);
}

TEST(ScreenPanel, RrChartPointsAndTheCappedPen)
{
    const int x0 = 440 - 54 * u;
    const int y0 = 510 - 16 * u;
    Screen s(regular(75));
    const QImage image = s.panel();
    // 0.8 s at 200 sps: 20 mm right and up from the corner.
    EXPECT_TRUE(colourNear(image, {x0 + 80 + 1, y0 - 80 + 1}, screen_colours::kMark, 3));
    EXPECT_EQ(countColour(image, screen_colours::kRrCapped), 0);
    EXPECT_TRUE(colourNear(image, {x0 + 100, y0}, screen_colours::kMark, 0));  // the axis

    SynthOptions o = regular(75);
    o.pauses = {{10, 2.5}};
    Screen paused(o);
    const QImage withPause = paused.panel();
    const QRect edge(x0 + 50 * u - 1, y0 - 50 * u - 1, u + 3, 50 * u + u + 3);  // the right edge of the chart
    EXPECT_GT(countColour(withPause, screen_colours::kRrCapped, edge), 0);
}

TEST(ScreenLook, RealRecordingAtEveryGainAndSpeed)
{
    const test::TempDir work;
    const fs::path file = test::copySharedRecording(work, "mitdb100_200.ECG");
    if (file.empty())
        MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS();
    Screen s(file);
    const fs::path out = work / "panel-look";
    fs::create_directories(out);
    for (int gain = 0; gain < 4; ++gain) {
        for (int speed = 0; speed < 3; ++speed) {
            s.model.applyGain(gain);
            s.model.applySpeed(speed);
            s.model.nextPage();
            s.model.paintPass();
            ASSERT_TRUE(s.model.paint().beatWorkRan) << gain << "/" << speed;
            const QImage trace = s.trace();
            const QImage panel = s.panel();
            QImage both(trace.width() + 20 + panel.width(), trace.height(), QImage::Format_RGB32);
            both.fill(screen_colours::kDialogFace);
            QPainter p(&both);
            p.drawImage(0, 0, trace);
            p.drawImage(trace.width() + 20, 0, panel);
            p.end();
            const fs::path png = out / ("gain" + std::to_string(gain) + "_speed" + std::to_string(speed) + ".png");
            ASSERT_TRUE(both.save(QString::fromStdString(png.string())));
            EXPECT_GT(countColour(panel, screen_colours::kClusterBeat), 0);
        }
    }
}

}  // namespace
}  // namespace mirvale
