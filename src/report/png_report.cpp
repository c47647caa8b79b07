#include "report/png_report.h"

#include "display/beat_panel.h"
#include "display/display_model.h"
#include "display/display_settings.h"
#include "display/record_texts.h"
#include "display/rr_chart.h"
#include "display/trace_walk.h"
#include "record/ecg_record.h"
#include "report/report_content.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace mirvale {
namespace {

// The sheet's areas, in millimetres (origin lower left, y up).
constexpr double kFrameLeft = 10, kFrameRight = 282, kFrameBottom = 15, kFrameTop = 183;
constexpr double kTraceRight = 215;     // the trace area is 10..215 by 15..183
constexpr double kPanelBottom = 78;     // the enlarged-beat area is 215..282 by 78..183
constexpr double kTextLeft = 218, kTextRight = 245;  // the text block's two columns
// The enlarged beat sits 35 % into the 67 mm wide area.
constexpr double kBeatLine = kTraceRight + 0.35 * (kFrameRight - kTraceRight);

struct Colour {
    double red, green, blue;
};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{1, 1, 1};
constexpr Colour kRed{1, 0, 0};
constexpr Colour kBlue{0, 0, 1};
constexpr Colour kGreen{0, 1, 0};
constexpr Colour kGrey{0.5, 0.5, 0.5};

// The report's drawing calls in millimetres on a canvas of `scale` pixels per millimetre.
class Sheet {
public:
    Sheet(PngCanvas& canvas, int scale) : canvas_(canvas), scale_(scale) {}

    PngCanvas& canvas() { return canvas_; }
    int scale() const { return scale_; }
    int px(double mm) const { return mmToPixels(mm, scale_); }
    // Text sizes are multiples of the scale: "2 s" is two millimetres high.
    int size(double mm) const { return std::max(px(mm), 1); }

    void colour(Colour c) { canvas_.setColour(c.red, c.green, c.blue); }
    void clip(double left, double right, double bottom, double top)
    {
        canvas_.setClip(px(left), px(right), px(bottom), px(top));
    }
    void moveTo(double x, double y) { canvas_.moveTo(px(x), px(y)); }
    void lineTo(double x, double y) { canvas_.lineTo(px(x), px(y)); }
    void text(double x, double y, std::string_view utf8, double sizeMm)
    {
        moveTo(x, y);
        canvas_.text(utf8, size(sizeMm));
    }
    void dashedVertical(double x, double top, double bottom, int dash, int gap)
    {
        moveTo(x, top);
        canvas_.dashTo(px(x), px(bottom), dash, gap);
    }
    void dashedHorizontal(double y, double left, double right, int dash, int gap)
    {
        moveTo(left, y);
        canvas_.dashTo(px(right), px(y), dash, gap);
    }
    // Width in pixels of a text as the canvas draws it; 0 without fonts.
    double textWidth(std::string_view utf8, int sizePx) const
    {
        if (canvas_.fontFamily().isEmpty())
            return 0;
        QFont font(canvas_.fontFamily());
        font.setPixelSize(sizePx);
        return QFontMetricsF(font).horizontalAdvance(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    }

private:
    PngCanvas& canvas_;
    int scale_;
};

std::string formatted(const char* format, int value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A 10 mm calibration pulse, 10 mm wide, starting at (x, y).
void calibrationPulse(Sheet& sheet, double x, double y)
{
    sheet.colour(kBlack);
    sheet.moveTo(x, y);
    sheet.lineTo(x + 2.5, y);
    sheet.lineTo(x + 2.5, y + 10);
    sheet.lineTo(x + 7.5, y + 10);
    sheet.lineTo(x + 7.5, y);
    sheet.lineTo(x + 10, y);
}

// Red chart paper: dashed 5 mm lines (every fifth line of the trace area long-dashed) over a
// dot at every millimetre. The dots are single pixels written straight into the image rows.
void drawGrid(Sheet& sheet)
{
    sheet.colour(kRed);
    for (int x = 11; x < kTraceRight; x += 25)
        sheet.dashedVertical(x, 182, 16, 10, 4);
    for (int x = 16; x < kTraceRight; x += 5)
        if ((x - 11) % 25 != 0)
            sheet.dashedVertical(x, 182, 16, 3, 2);
    for (int y = 182; y > 16; y -= 5)
        sheet.dashedHorizontal(y, 11, 213, 3, 2);

    for (int x = 216; x < kFrameRight; x += 5)
        sheet.dashedVertical(x, 182, 79, 3, 2);
    for (int y = 182; y > 79; y -= 5)
        sheet.dashedHorizontal(y, 216, 281, 3, 2);

    PngCanvas& canvas = sheet.canvas();
    const auto dots = [&](int left, int right, int bottom, int top) {
        for (int y = bottom; y <= top; ++y)
            for (int x = left; x <= right; ++x)
                canvas.pixel(sheet.px(x), sheet.px(y));
    };
    dots(11, 214, 16, 182);
    dots(216, 281, 79, 182);
}

void drawFrame(Sheet& sheet, const DisplayModel& model, const LocalDateTime& printTime)
{
    PngCanvas& canvas = sheet.canvas();
    sheet.colour(kRed);
    canvas.rectangle(sheet.px(kFrameLeft), sheet.px(kFrameBottom), sheet.px(kFrameRight), sheet.px(kFrameTop));
    sheet.colour(kBlack);
    canvas.line(sheet.px(kTraceRight), sheet.px(kFrameBottom), sheet.px(kTraceRight), sheet.px(kFrameTop));
    canvas.line(sheet.px(kTraceRight), sheet.px(kPanelBottom), sheet.px(kFrameRight), sheet.px(kPanelBottom));

    sheet.text(105, 193, model.text("printTitle"), 4);
    drawGrid(sheet);
    sheet.colour(kBlack);
    sheet.text(11, 184, model.text("file") + model.record()->path.string(), 2);
    sheet.text(235, 184, model.text("printTime") + reportTimeText(printTime), 2);
}

// An arrow pointing down at an abnormal beat at (x, y) pixels, with its label beside the head:
// slanted to the right, or upright near the right edge where the label would not fit.
void abnormalArrow(Sheet& sheet, int x, int y, const std::string& label)
{
    const auto mm = [&](double v) { return sheet.px(v); };
    PngCanvas& canvas = sheet.canvas();
    const auto stroke = [&](int x1, int y1, int x2, int y2) {
        canvas.moveTo(x1, y1);
        canvas.lineTo(x2, y2);
    };
    const int labelSize = sheet.size(2);
    if (x >= mm(kTraceRight - 15)) {
        stroke(x, y + mm(2.5), x, y + mm(7.5));
        stroke(x - mm(2), y + mm(6.25), x, y + mm(7.5));
        stroke(x, y + mm(7.5), x + mm(2), y + mm(6.25));
        const double width = sheet.textWidth(label, labelSize);
        canvas.moveTo(x - mm(2.5) - static_cast<int>(width), y + mm(6.25));
    } else {
        stroke(x, y + mm(2.5), x + mm(5), y + mm(7.5));
        stroke(x + mm(3), y + mm(7.5), x + mm(5), y + mm(7.5));
        stroke(x + mm(5), y + mm(7.5), x + mm(5), y + mm(5.5));
        canvas.moveTo(x + mm(6), y + mm(6.25));
    }
    canvas.text(label, labelSize);
}

// A flag on a pole 10 mm above the mark's point, filled for the mark last jumped to, and the
// mark's clock time below the point. The flag stays inside the clip like the trace.
void markFlag(Sheet& sheet, int x, int y, bool current, const std::string& clock, int clipTop)
{
    PngCanvas& canvas = sheet.canvas();
    const int top = std::min(y + sheet.px(10), clipTop);
    const int lower = std::min(y + sheet.px(6), clipTop);
    const int tip = x + sheet.px(4);
    canvas.moveTo(x, y);
    canvas.lineTo(x, top);
    canvas.triangle(x, top, tip, lower, x, lower);
    if (current)
        canvas.filledTriangle(x, top, tip, lower, x, lower);
    canvas.moveTo(x, y - sheet.px(3));
    canvas.text(clock, sheet.size(2));
}

void drawTraceRows(Sheet& sheet, const DisplayModel& model)
{
    PngCanvas& canvas = sheet.canvas();
    const DisplaySettings& settings = model.settings();
    const std::span<const std::int32_t> raw = model.rawPage();
    const TracePlan plan = model.tracePlan();
    const int sampleRate = model.sampleRate();
    if (raw.empty() || plan.samplesPerRow <= 0 || sampleRate <= 0 || settings.speedDivisor <= 0 ||
        settings.gainMmPerMv <= 0)
        return;

    const int s = sheet.scale();
    const double unitsPerPixel = 10000.0 / settings.gainMmPerMv / s;
    const double meanRaw = static_cast<double>(model.pageMeanRaw());
    const double pixelsPerSample = s * (100.0 / settings.speedDivisor) / sampleRate;
    const int left = sheet.px(11);
    const int bottom = sheet.px(kFrameBottom);
    const int top = sheet.px(kFrameTop);
    // The trace-area slider moves every row, by its screen pixels.
    const int rowShift = settings.traceOffsetInitial - settings.traceOffset;
    const Colour highlight = model.selection().singleBeatMode ? kGreen : kBlue;
    const std::string abnormalLabel = model.text("abnormal");
    const auto clocks = model.markClocks();
    const std::vector<std::string>& labels = model.rowLabels();

    double baseline = 0;
    const auto pointY = [&](std::int64_t t) {
        double y = baseline + (raw[static_cast<std::size_t>(t)] - meanRaw) / unitsPerPixel;
        if (settings.invert)
            y = 2 * baseline - y;
        return static_cast<int>(std::clamp(y, double(bottom), double(top)));
    };
    const auto pointX = [&](int i) { return left + static_cast<int>(i * pixelsPerSample); };

    int lastX = 0, lastY = 0;  // the trace's current point, restored after arrows and flags
    walkTrace(
        plan,
        [&](int row) {
            baseline = sheet.px(kFrameTop - (40.0 * row + 25)) + rowShift;
            sheet.colour(kBlack);
            if (static_cast<std::size_t>(row) < labels.size())
                sheet.text(15, kFrameTop - (40.0 * row + 25) + 20 + double(rowShift) / s, labels[row], 2);
            lastX = left;
            lastY = pointY(std::int64_t{row} * plan.samplesPerRow);
            canvas.moveTo(lastX, lastY);
        },
        [&](const TraceStep& step) {
            const int x = pointX(step.i);
            const int y = pointY(step.t);
            if (step.abnormal || step.markBegin != step.markEnd) {
                sheet.colour(kBlack);
                if (step.abnormal)
                    abnormalArrow(sheet, x, y, abnormalLabel);
                for (std::size_t k = step.markBegin; k < step.markEnd; ++k) {
                    const bool current = static_cast<int>(k) + 1 == model.currentMark();
                    markFlag(sheet, x, y, current, k < clocks.size() ? markClockText(clocks[k]) : std::string(), top);
                }
                canvas.moveTo(lastX, lastY);
            }
            if (step.pen == SegmentPen::Skip)
                return;
            sheet.colour(step.pen == SegmentPen::Highlight ? highlight : kBlack);
            canvas.lineTo(x, y);
            lastX = x;
            lastY = y;
        });
}

// The enlarged beats: 100 mm/s at four times the gain, the beat 35 % into its window on the
// beat line. A point left or right of the area lifts the pen, so a window wider than the area
// is cut at its edges rather than smeared along them.
class BeatPlot {
public:
    BeatPlot(Sheet& sheet, const DisplayModel& model) : sheet_(sheet)
    {
        const DisplaySettings& settings = model.settings();
        const int s = sheet.scale();
        unitsPerPixel_ = 10000.0 / (4 * settings.gainMmPerMv) / s;
        pixelsPerSample_ = 100.0 * s / model.sampleRate();
        beatLine_ = sheet.px(kBeatLine);
        before_ = model.beatWindowBefore();
        // The zoom panel's slider lowers the traces by a quarter of its screen pixels in mm.
        origin_ = sheet.px(kFrameTop - settings.panelOffset / 4.0);
        invert_ = settings.invert;
        left_ = sheet.px(kTraceRight) + 1;
        right_ = sheet.px(kFrameRight) - 1;
    }

    // Starts a new curve.
    void lift() { down_ = false; }
    // Window sample j at `value` raw units from the curve's mean.
    void point(std::int64_t j, double value)
    {
        const double dy = value / unitsPerPixel_;
        const double y = invert_ ? origin_ - dy : origin_ + dy;
        const double x = beatLine_ + (static_cast<double>(j) - before_) * pixelsPerSample_;
        if (x < left_ || x > right_) {
            down_ = false;
            return;
        }
        const int yi = static_cast<int>(std::clamp(y, -1e6, 1e6));  // the clip clamps it further
        if (down_)
            sheet_.canvas().lineTo(static_cast<int>(x), yi);
        else
            sheet_.canvas().moveTo(static_cast<int>(x), yi);
        down_ = true;
    }

private:
    Sheet& sheet_;
    double unitsPerPixel_ = 1;
    double pixelsPerSample_ = 1;
    double beatLine_ = 0;
    double origin_ = 0;
    std::int32_t before_ = 0;
    bool invert_ = false;
    int left_ = 0, right_ = 0;
    bool down_ = false;
};

// One curve of the enlarged beats; the pen lifts where the curve has no value.
void drawCurve(BeatPlot& plot, const BeatCurve& curve)
{
    plot.lift();
    for (std::size_t j = 0; j < curve.size(); ++j) {
        if (curve[j])
            plot.point(static_cast<std::int64_t>(j), *curve[j]);
        else
            plot.lift();
    }
}

void drawBeatView(Sheet& sheet, DisplayModel& model)
{
    const EnlargedBeats view = enlargedBeats(model);
    if (!view.shown)
        return;
    BeatPlot plot(sheet, model);
    if (view.singleBeat) {
        sheet.colour(kBlack);
        for (const BeatCurve& beat : view.beats)
            drawCurve(plot, beat);
        return;
    }

    sheet.colour(kBlack);
    sheet.moveTo(kBeatLine - 0.4, 173);
    sheet.lineTo(kBeatLine - 0.4, 88);
    sheet.text(220, 173, model.text("ClusterW"), 2);
    sheet.colour(kGrey);
    for (const BeatCurve& beat : view.beats)
        drawCurve(plot, beat);
    sheet.colour(kBlack);
    drawCurve(plot, view.average);
}

// Beats clustered in all and per cluster (the first five), the chosen one larger.
void drawClusterStatistics(Sheet& sheet, const DisplayModel& model)
{
    sheet.colour(kBlack);
    const std::vector<ClusterStatistic> statistics = clusterStatistics(model);
    for (std::size_t k = 0; k < statistics.size(); ++k) {
        const ClusterStatistic& c = statistics[k];
        const double size = c.emphasised ? 2.5 : 2;
        const double x = k == 0 ? 219 : 220 + 10.0 * static_cast<double>(k);
        sheet.text(x, 83, formatted("%d", c.count), size);
        sheet.text(x, 80, c.name, size);
    }
}

// The return map of the page's RR intervals: each beat's interval before (across) against the
// one after (up), 25 mm per second, capped at 2 s, in a 50 mm square in the area's lower right.
void drawRrChart(Sheet& sheet, const DisplayModel& model)
{
    PngCanvas& canvas = sheet.canvas();
    const int u = sheet.scale();
    const int x0 = sheet.px(kFrameRight) - 54 * u;
    const int x1 = sheet.px(kFrameRight) - 4 * u;
    const int yb = sheet.px(kPanelBottom) + 16 * u;
    const int yt = yb + 50 * u;
    sheet.colour(kBlue);
    canvas.moveTo(x0, yb);
    canvas.lineTo(x1, yb);
    canvas.lineTo(x1, yt);

    for (const RrPoint& p : rrChartPoints(model.beats(), model.sampleRate(), u))
        canvas.filledCircle(x0 + p.across, yb + p.up, u);

    constexpr int kLabelSize = 12;
    const auto label = [&](int x, int y, std::string_view text) {
        canvas.moveTo(x, y);
        canvas.text(text, kLabelSize);
    };
    label(x1 - 5 * u, yt + u, "2.0,2.0");
    label(x0, yb - 3 * u, "0,0");
    label(x0 + 25 * u, yb - 3 * u, "JRR");
    label(x1 - 2 * u, yb - 3 * u, "(Sec)");
}

struct AdviceColours {
    Colour bar;
    Colour text;
};

// The bar behind the advice and the result warning, and the advice's own colour. Normal
// rhythm ("UserMes1") has a black bar like the re-record advice; its text is white so it can be
// read there.
AdviceColours adviceColours(std::string_view adviceKey)
{
    if (adviceKey == "UserMes2")
        return {{0, 1, 0}, {1, 0, 1}};
    if (adviceKey == "UserMes3")
        return {{1, 1, 0}, {0, 0, 1}};
    if (adviceKey == "UserMes4")
        return {{1, 0, 0}, {0, 1, 1}};
    return {kBlack, kWhite};
}

bool isBlack(Colour c)
{
    return c.red == 0 && c.green == 0 && c.blue == 0;
}

void drawTexts(Sheet& sheet, DisplayModel& model)
{
    const ReportTextBlock block = reportTextBlock(model);
    constexpr double y0 = kPanelBottom;

    sheet.colour(kBlack);
    const auto line = [&](double x, double below, const std::string& s) { sheet.text(x, y0 - below, s, 2); };
    line(kTextLeft, 4, block.userName);
    line(kTextLeft, 8, block.recordDateTime);
    line(kTextLeft, 12, block.total);
    line(kTextLeft, 16, block.currentDisplay);
    line(kTextLeft, 20, block.heartRate);
    line(kTextRight, 20, block.lead);
    line(kTextLeft, 24, block.mark);
    line(kTextRight, 24, block.sampleRate);
    line(kTextLeft, 28, block.powerLine);
    line(kTextRight, 28, block.invert);
    line(kTextLeft, 32, block.band);
    line(kTextLeft, 36, block.result);
    line(kTextLeft, 40, block.corTmpl);
    line(kTextLeft, 44, block.rhythm);

    PngCanvas& canvas = sheet.canvas();
    const std::string_view adviceKey = model.paint().verdict.adviceKey;
    const AdviceColours colours = adviceColours(adviceKey);
    sheet.colour(colours.bar);
    canvas.filledRectangle(sheet.px(218.4), sheet.px(y0 - 48.8), sheet.px(kTraceRight + 5.0 * adviceKey.size()),
                           sheet.px(y0 - 46));
    canvas.filledRectangle(sheet.px(218.4), sheet.px(y0 - 52.8), sheet.px(272.5), sheet.px(y0 - 50));
    sheet.colour(colours.text);
    line(kTextLeft, 48, block.advice);
    // The warning stands on the second bar: white where that bar is black.
    sheet.colour(isBlack(colours.bar) ? kWhite : kBlack);
    line(kTextLeft, 52, block.warning);

    sheet.colour(kBlack);
    line(kTextLeft, 56, block.remark);
    if (!block.remarkRest.empty())
        line(kTextLeft, 60, block.remarkRest);

    model.setPliStatusText(block.powerLine);
}

}  // namespace

std::optional<PngCanvas> DrawPngReport(DisplayModel& model, const PngReportOptions& options, std::string* error)
{
    const auto fail = [&](std::string why) -> std::optional<PngCanvas> {
        if (error != nullptr)
            *error = std::move(why);
        return std::nullopt;
    };
    if (!model.hasRecord())
        return fail("Cannot draw the PNG report: no recording is open.");
    const int s = options.scale;
    if (s < 1 || s > kMaxPngReportScale)
        return fail("Cannot draw the PNG report at scale " + std::to_string(s) + ": the scale must be 1 to " +
                    std::to_string(kMaxPngReportScale) + " pixels per millimetre.");
    const QSize size = pngReportSize(s);
    PngCanvas canvas(size.width(), size.height(), options.fontFile);
    if (canvas.image().isNull())
        return fail("Cannot draw the PNG report at scale " + std::to_string(s) + ": an image of " +
                    std::to_string(size.width()) + " by " + std::to_string(size.height()) +
                    " pixels cannot be allocated.");

    Sheet sheet(canvas, s);
    drawFrame(sheet, model, options.printTime.value_or(localDateTime(std::time(nullptr))));

    sheet.clip(kFrameLeft, kTraceRight, kFrameBottom, kFrameTop);
    calibrationPulse(sheet, 186, 167);
    const DisplaySettings& settings = model.settings();
    sheet.text(196, 174.5, settings.speedCaption, 2);
    sheet.text(196, 169.5, settings.gainCaption, 2);
    drawTraceRows(sheet, model);

    sheet.clip(kTraceRight, kFrameRight, kPanelBottom, kFrameTop);
    calibrationPulse(sheet, 256, 167);
    sheet.text(266, 174.5, settings.panelSpeedCaption, 2);
    sheet.text(266, 169.5, settings.gainCaption4x, 2);
    drawBeatView(sheet, model);
    drawClusterStatistics(sheet, model);
    drawRrChart(sheet, model);

    sheet.clip(kTraceRight, kFrameRight, kFrameBottom, kPanelBottom);
    drawTexts(sheet, model);
    canvas.clearClip();
    return canvas;
}

bool RenderPngReport(DisplayModel& model, const std::filesystem::path& path, const PngReportOptions& options,
                     std::string* error)
{
    const std::optional<PngCanvas> canvas = DrawPngReport(model, options, error);
    if (!canvas)
        return false;
    QString why;
    if (!canvas->save(QString::fromStdString(path.string()), &why)) {
        if (error != nullptr)
            *error = why.toStdString();
        return false;
    }
    return true;
}

}  // namespace mirvale
