/*
 * Draws the printed ECG report on any Qt paint device and sends it to a PDF file, the default
 * printer, or a printer chosen in a dialog. DrawPrintReport derives a PrintLayout from the page's
 * pixel size and dpi: a frame split into the trace area, the zoom panel and the text block. It
 * then draws the frame, the headings, the chart paper and the texts unclipped, and clips to the
 * trace area for the rows and to the zoom panel for the enlarged beats, the statistics and the RR
 * chart. A Sheet carries the painter, the layout and the resolution-scaled units through the
 * helpers. CReport holds an interactive job: PrintJob asks the user and begins painting, the
 * caller draws on painter() at page(), and EndJob finishes; PrintReport runs that sequence.
 */
#include "report/print_report.h"

#include "display/display_model.h"
#include "display/record_texts.h"
#include "display/screen_painter.h"
#include "display/trace_walk.h"
#include "record/ecg_record.h"
#include "report/report_content.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPolygon>
#include <QPrintDialog>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace mirvale {

namespace {

// Used as the PDF title, the print job name and the base of the suggested PDF file name.
const QString kDocumentName = QStringLiteral("ECG Report");

// Also the frame's colour, so the frame matches the chart paper.
const QColor kGridColour(255, 0, 0);
const QColor kClusterHighlight(0, 0, 255);
const QColor kSingleHighlight(0, 255, 0);
const QColor kClusterBeat(128, 128, 128);

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// The weight comes as an int so QFont::Normal can be the default; it is cast back for setWeight.
QFont pointFont(const char* family, double points, int weight = QFont::Normal)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setWeight(static_cast<QFont::Weight>(weight));
    // The families are the classic office fonts; without them the closest installed face is used.
    font.setStyleHint(QString::fromLatin1(family) == QLatin1String("Courier New") ? QFont::TypeWriter
                                                                                   : QFont::SansSerif);
    return font;
}

// The 8-point face used for labels, captions and the text block; printTextFont hands it out.
QFont textFont()
{
    return pointFont("Courier New", 8);
}

// The sheet being drawn: the layout and the pens that scale with the device's resolution.
struct Sheet {
    QPainter& painter;
    PrintLayout layout;
    // Device pixels per millimetre, taken from printScale.
    int d;
    // Zero below 600 dpi; pens built as a multiple of it then have width 0, which Qt draws as a
    // one-pixel cosmetic line.
    int penUnit;  // dpi div 600

    // Truncates toward zero: at d = 24, mm(2.5) is 60 pixels and mm(0.01) is 0.
    int mm(double v) const { return static_cast<int>(v * d); }
    QPen tracePen(const QColor& colour = Qt::black) const { return printTracePen(penUnit, colour); }
};

void drawText(QPainter& painter, const QRect& box, int flags, const std::string& text)
{
    // Newlines are not honoured here; the cluster statistics call QPainter::drawText directly for
    // their two-line entries.
    painter.drawText(box, flags | Qt::TextSingleLine, qs(text));
}

// 10 mm high whatever the gain: what 1 mV looks like at 10 mm/mV.
void calibrationPulse(Sheet& s, QPoint start, const std::string& speedCaption, const std::string& gainCaption)
{
    drawCalibrationPulse(s.painter, start, s.d, s.penUnit, speedCaption, gainCaption);
}

void drawGrid(Sheet& s, const QRect& area, bool every25mm)
{
    drawChartPaper(s.painter, area, s.d, s.penUnit, every25mm);
}

// Where row r's zero line lies, in millimetres below the trace area's top. The rows follow the
// trace-area slider as on the screen. At the slider's starting position the rows are moved up
// as far as needed for the last one to stand 15 mm clear of the area's bottom (never so far
// that the first row's label leaves the area's top), so a page's rows all reach the paper
// however short the printer's sheet is.
double zeroLineMm(const DisplayModel& model, int row, double areaHeightMm)
{
    const DisplaySettings& settings = model.settings();
    // At least one row, so lastAtStart is never above initialFirst.
    const int rows = std::max(model.geometry().rowsPerPage, 1);
    const double initialFirst = settings.traceOffsetInitial / 4 - 10 - 50;
    const double lastAtStart = initialFirst + 40.0 * (rows - 1);
    // Example with traceOffsetInitial 400, four rows and a 150 mm area: initialFirst = 40 and
    // lastAtStart = 160. The excess 160 − 135 = 25 is clamped to at most 40 − 25 = 15, so lift =
    // 15. The 25 mm bound keeps the first zero line at least 25 mm down, where its label (drawn 25
    // mm above it) still fits.
    const double lift = std::clamp(lastAtStart - (areaHeightMm - 15), 0.0, std::max(initialFirst - 25, 0.0));
    return settings.traceOffset / 4 - 10 - 50 + 40.0 * row - lift;
}

void drawTraceRows(Sheet& s, const DisplayModel& model)
{
    const DisplaySettings& settings = model.settings();
    const std::span<const std::int32_t> raw = model.rawPage();
    const TracePlan plan = model.tracePlan();
    const int sampleRate = model.sampleRate();
    // A zero rate, speed or gain would divide by zero below, so the page is then left without
    // traces.
    if (raw.empty() || plan.samplesPerRow <= 0 || sampleRate <= 0 || settings.speedDivisor <= 0 ||
        settings.gainMmPerMv <= 0)
        return;

    QPainter& p = s.painter;
    const QRect& t = s.layout.trace;
    const int d = s.d;
    // Raw units per device pixel: 10000 units span gainMmPerMv millimetres. At gain 10 and d = 24
    // that is 10000 / 10 / 24 ≈ 41.7.
    const double unitsPerPixel = 10000.0 / settings.gainMmPerMv / d;
    const double meanRaw = static_cast<double>(model.pageMeanRaw());
    // 100 / speedDivisor is millimetres per second. A divisor of 4 gives 25 mm/s, which at d = 24
    // and 500 Hz is 24 × 25 / 500 = 1.2 pixels per sample.
    const double pixelsPerSample = d * (100.0 / settings.speedDivisor) / sampleRate;
    const double areaHeightMm = static_cast<double>(t.height()) / d;
    const int areaRight = t.left() + t.width();
    const QPen tracePen = s.tracePen();
    // The highlight colour follows the selection: green in single-beat mode, blue for a cluster.
    const QPen highlightPen = s.tracePen(model.selection().singleBeatMode ? kSingleHighlight : kClusterHighlight);
    const QString abnormalLabel = qs(model.text("abnormal"));
    const auto clocks = model.markClocks();
    const std::vector<std::string>& labels = model.rowLabels();
    p.setFont(textFont());

    // Reset by each row's start callback before any of its steps use pointY.
    double zero = 0;  // device y of the row's zero line (a sample equal to the page mean)
    const auto pointY = [&](std::int64_t sample) {
        const double v = (raw[static_cast<std::size_t>(sample)] - meanRaw) / unitsPerPixel;
        const double y = settings.invert ? zero + v : zero - v;
        return static_cast<int>(std::clamp(y, -1e7, 1e7));  // the clip does the rest
    };

    // Segments of one pen are gathered into one polyline, which keeps the print job small.
    QPolygon run;
    // Empty while no run is open; flush resets it so the next step opens a run.
    std::optional<SegmentPen> runPen;
    QPoint last;
    // A run of a single point draws nothing; the run is emptied either way.
    const auto flush = [&] {
        if (run.size() > 1) {
            p.setPen(*runPen == SegmentPen::Highlight ? highlightPen : tracePen);
            p.drawPolyline(run);
        }
        run.clear();
        runPen.reset();
    };

    // The first callback runs at each row's start, the second at each sample step of that row.
    walkTrace(
        plan,
        [&](int row) {
            // Flushing at a row's start keeps one polyline from joining the end of a row to the
            // next row.
            flush();
            zero = t.top() + zeroLineMm(model, row, areaHeightMm) * d;
            if (static_cast<std::size_t>(row) < labels.size()) {
                p.setPen(tracePen);
                // The label starts 100 device pixels right of the area's edge, with its top 25 mm
                // above the zero line and a height of 10 mm.
                const QRect label(t.left() + 100, static_cast<int>(zero) - s.mm(25), t.width() - 100, s.mm(10));
                drawText(p, label, Qt::AlignLeft | Qt::AlignTop, labels[static_cast<std::size_t>(row)]);
            }
            // The row's first sample at the area's left edge becomes the point the first segment
            // starts from.
            last = QPoint(t.left(), pointY(std::int64_t{row} * plan.samplesPerRow));
        },
        [&](const TraceStep& step) {
            // step.i is the sample's position within the row; step.t is its index into the page.
            const QPoint point(t.left() + static_cast<int>(step.i * pixelsPerSample), pointY(step.t));
            if (step.abnormal) {
                p.setPen(tracePen);
                // The flag passed is true when the previous point lies within the last 15 mm of
                // the area's width.
                drawAbnormalArrow(p, point, d, last.x() >= areaRight - 15 * d, abnormalLabel);
            }
            for (std::size_t k = step.markBegin; k < step.markEnd; ++k) {
                p.setPen(tracePen);
                // currentMark counts from 1, so mark k is the current one when k + 1 equals it; a
                // mark without a clock gets an empty caption.
                drawMarkFlag(p, point, d, static_cast<int>(k) + 1 == model.currentMark(),
                             k < clocks.size() ? qs(markClockText(clocks[k])) : QString(), Qt::black, Qt::black);
            }
            if (step.pen == SegmentPen::Skip)
                return;  // the next segment starts from the last point drawn
            // A change of pen closes the run and opens one that starts at the last point, so
            // differently coloured segments meet without a gap.
            if (!runPen || *runPen != step.pen) {
                flush();
                run << last;
                runPen = step.pen;
            }
            run << point;
            last = point;
        });
    // Draws the run still open after the last row.
    flush();
}

// The enlarged beats: 100 mm/s at four times the gain, the beat 35 % into the area's width.
void drawBeatView(Sheet& s, DisplayModel& model)
{
    // Takes the model non-const because enlargedBeats receives it that way.
    const EnlargedBeats view = enlargedBeats(model);
    if (!view.shown)
        return;
    QPainter& p = s.painter;
    const QRect& z = s.layout.zoom;
    const DisplaySettings& settings = model.settings();
    // Four times the gain: at gain 10 and d = 24, 10000 / 40 / 24 ≈ 10.4 units per pixel.
    const double unitsPerPixel = 10000.0 / (4 * settings.gainMmPerMv) / s.d;
    // 100 mm/s: at d = 24 and 500 Hz, 2400 / 500 = 4.8 pixels per sample.
    const double pixelsPerSample = 100.0 * s.d / model.sampleRate();
    const double beatLine = z.left() + 0.35 * z.width();
    // The zoom panel's slider lowers the beats by a quarter of its screen pixels in mm.
    const double origin = z.top() + settings.panelOffset / 4.0 * s.d;

    // An empty entry in a curve ends the current polyline, so gaps stay open rather than being
    // bridged.
    const auto drawCurve = [&](const BeatCurve& curve) {
        QPolygon line;
        const auto flush = [&] {
            if (line.size() > 1)
                p.drawPolyline(line);
            line.clear();
        };
        for (std::size_t j = 0; j < curve.size(); ++j) {
            if (!curve[j]) {
                flush();
                continue;
            }
            const double dy = *curve[j] / unitsPerPixel;
            const double y = settings.invert ? origin + dy : origin - dy;
            // The sample at index view.before lands exactly on beatLine; earlier samples fall left
            // of it and later ones right.
            const double x = beatLine + (static_cast<double>(j) - view.before) * pixelsPerSample;
            line << QPoint(static_cast<int>(x), static_cast<int>(std::clamp(y, -1e7, 1e7)));
        }
        flush();
    };

    // A single beat gets a pen ten units wide and no heading or average curve.
    if (view.singleBeat) {
        QPen pen(Qt::black);
        pen.setWidth(10 * s.penUnit);
        p.setPen(pen);
        for (const BeatCurve& beat : view.beats)
            drawCurve(beat);
        return;
    }
    p.setPen(Qt::black);
    p.setFont(textFont());
    drawText(p, QRect(z.left(), z.top() + s.mm(2), z.width(), s.mm(5)), Qt::AlignHCenter | Qt::AlignTop,
             model.text("ClusterW"));
    QPen grey(kClusterBeat);
    // The width truncates: it is 0 (cosmetic, one pixel) until penUnit reaches 5, i.e. 3000 dpi.
    grey.setWidth(static_cast<int>(0.2 * s.penUnit));
    p.setPen(grey);
    for (const BeatCurve& beat : view.beats)
        drawCurve(beat);
    // The average is drawn as wide as the trace: on the screen its one pixel is a quarter
    // millimetre, which a 600 dpi pixel is not.
    p.setPen(s.tracePen());
    drawCurve(view.average);
}

// "%d\ntotal", then "%d\nC%d" per cluster, side by side and centred under the beat view; the
// chosen one in the emphasis font.
void drawClusterStatistics(Sheet& s, const DisplayModel& model)
{
    QPainter& p = s.painter;
    const QRect& z = s.layout.zoom;
    const std::vector<ClusterStatistic> statistics = clusterStatistics(model);
    const int column = s.mm(10);
    // The columns are centred as a block: a 1200-pixel panel at d = 24 with three entries starts
    // (1200 − 720) / 2 = 240 pixels in.
    const int left = z.left() + (z.width() - column * static_cast<int>(statistics.size())) / 2;
    // The entries sit 10 mm above the panel's bottom, in boxes 9 mm high.
    const int top = z.top() + z.height() - s.mm(10);
    p.setPen(Qt::black);
    for (std::size_t k = 0; k < statistics.size(); ++k) {
        const ClusterStatistic& c = statistics[k];
        p.setFont(c.emphasised ? pointFont("Courier New", 8.5, QFont::Bold) : textFont());
        const QRect box(left + column * static_cast<int>(k), top, column, s.mm(9));
        // Drawn without the single-line helper, so the '\n' puts the count above the name.
        p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, QString::number(c.count) + '\n' + qs(c.name));
    }
}

// The record and result lines from 2 mm inside the text block's upper-left corner, 4 mm apart.
void drawTexts(Sheet& s, const DisplayModel& model)
{
    QPainter& p = s.painter;
    const QRect& b = s.layout.textBlock;
    const ReportTextBlock block = reportTextBlock(model);
    const QFont font = textFont();
    p.setFont(font);
    p.setPen(Qt::black);
    // Metrics for the painter's device, so advances are in the same device pixels as width.
    const QFontMetrics metrics(font, p.device());
    const int left = b.left() + s.mm(2);
    const int lineHeight = s.mm(4);
    // Measured from the text's left edge to the block's right edge.
    const int width = b.left() + b.width() - left;
    int y = b.top() + s.mm(2);
    // A line wider than the block (a long rhythm or advice text) is set smaller, never cut off.
    const auto line = [&](const std::string& text) {
        const int advance = metrics.horizontalAdvance(qs(text));
        if (advance > width && advance > 0) {
            QFont smaller = font;
            // The point size scales by width / advance: for an advance of 1250 in a width of 1000,
            // 8 pt becomes 6.4 pt. It never goes below 5 pt.
            smaller.setPointSizeF(std::max(5.0, font.pointSizeF() * width / advance));
            p.setFont(smaller);
        }
        drawText(p, QRect(left, y, width, lineHeight), Qt::AlignLeft | Qt::AlignTop, text);
        // The block font is restored after every line, so one shrunk line does not shrink the
        // next.
        p.setFont(font);
        y += lineHeight;
    };
    // A second text on the line, 25 mm right of the first or just after it when that is longer.
    const auto pair = [&](const std::string& first, const std::string& second) {
        // The second text is drawn at the current y before line(first) advances y, so both share
        // one line; the second text is never shrunk.
        const int x = left + std::max(s.mm(25), metrics.horizontalAdvance(qs(first + " ")));
        drawText(p, QRect(x, y, std::max(b.left() + b.width() - x, 0), lineHeight), Qt::AlignLeft | Qt::AlignTop,
                 second);
        line(first);
    };
    line(block.userName);
    line(block.recordDateTime);
    line(block.total);
    line(block.currentDisplay);
    pair(block.heartRate, block.lead);
    pair(block.mark, block.sampleRate);
    pair(block.powerLine, block.invert);
    // Each call takes a 4 mm slot even for an empty text, so the lines keep fixed positions.
    line(block.band);
    line(block.result);
    line("       " + block.corTmpl);
    line(block.rhythm);
    line(block.advice);
    line(block.warning);
    line(block.remark);
    // Only the remark's remainder is skipped when empty.
    if (!block.remarkRest.empty())
        line(block.remarkRest);
}

// Always false, so a caller can return fail(...) directly; the message is dropped when error is
// null.
bool fail(std::string* error, std::string why)
{
    if (error != nullptr)
        *error = std::move(why);
    return false;
}

// Draws the sheet on a device whose painter is active.
bool drawOn(QPainter& painter, QPaintDevice& device, DisplayModel& model, const PrintReportOptions& options,
            std::string* error)
{
    // The page is the device's full pixel size at its logical horizontal dpi.
    const PrintPage page{device.width(), device.height(), device.logicalDpiX()};
    return DrawPrintReport(painter, page, model, options, error);
}

}  // namespace

void drawCalibrationPulse(QPainter& p, QPoint start, int d, int penUnit, const std::string& speedCaption,
                          const std::string& gainCaption)
{
    // The captions stand just right of the pulse's end, the speed at its top and the gain 5 mm lower.
    const auto mm = [d](double v) { return static_cast<int>(v * d); };
    p.setPen(printTracePen(penUnit));
    const int x = start.x();
    const int y = start.y();
    // Baseline for 2.5 mm, up 10 mm, across 5 mm, down, then baseline for 2.5 mm: 10 mm wide in
    // all.
    const QPoint pulse[] = {{x, y},
                            {x + mm(2.5), y},
                            {x + mm(2.5), y - mm(10)},
                            {x + mm(7.5), y - mm(10)},
                            {x + mm(7.5), y},
                            {x + mm(10), y}};
    p.drawPolyline(pulse, 6);
    p.setFont(textFont());
    // Each caption box is 30 by 5 mm and starts 0.5 mm right of the pulse's end.
    const QRect caption(x + mm(10.5), y - mm(10), mm(30), mm(5));
    drawText(p, caption, Qt::AlignLeft | Qt::AlignTop, speedCaption);
    drawText(p, caption.translated(0, mm(5)), Qt::AlignLeft | Qt::AlignTop, gainCaption);
}

void drawChartPaper(QPainter& p, const QRect& area, int d, int penUnit, bool every25mm)
{
    // The paper stands 20 device pixels inside the area on every side, whatever the resolution.
    const QRect g = area.adjusted(20, 20, -20, -20);
    const int right = g.left() + g.width();
    const int bottom = g.top() + g.height();

    QPen dotted(kGridColour);
    dotted.setWidth(penUnit);
    dotted.setStyle(Qt::DotLine);
    p.setPen(dotted);
    // A line also falls on the right or bottom edge when that edge lies a whole number of 5 mm
    // steps away.
    for (int x = g.left(); x <= right; x += 5 * d)
        p.drawLine(x, g.top(), x, bottom);
    for (int y = g.top(); y <= bottom; y += 5 * d)
        p.drawLine(g.left(), y, right, y);
    if (every25mm) {
        QPen dashed(kGridColour);
        dashed.setWidth(penUnit);
        dashed.setStyle(Qt::DashLine);
        p.setPen(dashed);
        for (int x = g.left(); x <= right; x += 25 * d)
            p.drawLine(x, g.top(), x, bottom);
    }

    QPen dot(Qt::black);
    dot.setWidth(0);  // one device pixel
    p.setPen(dot);
    // One dot per millimetre crossing: at d = 24 a 4760-pixel-wide area gets 199 dots per row.
    QPolygon dots;
    for (int y = g.top(); y <= bottom; y += d)
        for (int x = g.left(); x <= right; x += d)
            dots << QPoint(x, y);
    p.drawPoints(dots);
}

QPen printTracePen(int penUnit, const QColor& colour)
{
    QPen pen(colour);
    // Five pen units: 5 pixels at 600 dpi, 10 at 1200, and a cosmetic one-pixel line below 600.
    pen.setWidth(5 * penUnit);
    return pen;
}

QFont printTextFont()
{
    return textFont();
}

int printScale(int dpi)
{
    // Truncated, and 2 % over the true pixels per millimetre: 600 dpi gives 24, 300 gives 12, and
    // 24 dpi gives 0.
    return static_cast<int>(dpi / 25.4 * 1.02);
}

PrintLayout printLayout(const PrintPage& page)
{
    PrintLayout l;
    l.d = printScale(page.dpi);
    const int w = page.width;
    const int h = page.height;
    // The frame starts 2.5 % of the width in and 10 % of the height down, and spans 95 % by 85 %,
    // leaving room above it for the headings.
    l.frame = QRect(static_cast<int>(0.025 * w), static_cast<int>(0.1 * h), static_cast<int>(0.95 * w),
                    static_cast<int>(0.85 * h));
    const int frameRight = l.frame.left() + l.frame.width();
    const int frameBottom = l.frame.top() + l.frame.height();
    // The trace area takes the frame's left three quarters; the zoom panel takes the upper 10/16
    // of the right quarter and the text block the rest. For a 7000 by 5000 page the frame is (175,
    // 500, 6650, 4250), traceRight = 5163 and zoomBottom = 3157.
    const int traceRight = frameRight - l.frame.width() / 4;
    const int zoomBottom = frameBottom - l.frame.height() * 6 / 16;
    l.trace = QRect(l.frame.left(), l.frame.top(), traceRight - l.frame.left(), l.frame.height());
    l.zoom = QRect(traceRight, l.frame.top(), frameRight - traceRight, zoomBottom - l.frame.top());
    l.textBlock = QRect(traceRight, zoomBottom, frameRight - traceRight, frameBottom - zoomBottom);
    return l;
}

bool DrawPrintReport(QPainter& painter, const PrintPage& page, DisplayModel& model, const PrintReportOptions& options,
                     std::string* error)
{
    // Checked first, before the layout and before anything is drawn.
    if (!model.hasRecord())
        return fail(error, "Cannot print the report: no recording is open.");
    const PrintLayout layout = printLayout(page);
    // Below 25 dpi a millimetre has no device pixel left to draw in.
    if (layout.d < 1 || layout.frame.width() < 1 || layout.frame.height() < 1)
        return fail(error, "Cannot print the report on a page of " + std::to_string(page.width) + " by " +
                               std::to_string(page.height) + " pixels at " + std::to_string(page.dpi) + " dpi.");

    // Integer division: 1200 dpi gives 2, 300 dpi gives 0; the max only guards a negative dpi.
    Sheet s{painter, layout, layout.d, std::max(page.dpi / 600, 0)};
    const QRect& f = layout.frame;
    const QRect& t = layout.trace;
    const QRect& z = layout.zoom;
    const int frameRight = f.left() + f.width();
    const int frameBottom = f.top() + f.height();
    const int traceRight = t.left() + t.width();
    const int zoomBottom = z.top() + z.height();

    // Saved and restored so the caller's painter leaves with its own state; clipping is switched
    // off before the restore.
    painter.save();
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setRenderHint(QPainter::Antialiasing, false);

    QPen framePen(kGridColour);
    // The frame stays 5 device pixels wide at every resolution, unlike the scaled trace pens.
    framePen.setWidth(5);
    painter.setPen(framePen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(f.left(), f.top(), f.width(), f.height()));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(traceRight, f.top(), traceRight, frameBottom);
    painter.drawLine(traceRight, zoomBottom, frameRight, zoomBottom);

    painter.setFont(pointFont("Arial Black", 15, QFont::Black));
    // The title sits between 20 and 10 mm above the frame; the file line and the print time share
    // the 5 mm band just above it.
    drawText(painter, QRect(QPoint(f.left(), f.top() - s.mm(20)), QPoint(frameRight, f.top() - s.mm(10))),
             Qt::AlignHCenter | Qt::AlignVCenter, model.text("printTitle"));
    painter.setFont(textFont());
    const QRect fileLine(QPoint(f.left(), f.top() - s.mm(5)), QPoint(frameRight, f.top()));
    drawText(painter, fileLine, Qt::AlignLeft | Qt::AlignVCenter, model.text("file") + model.record()->path.string());
    // Without a fixed time in the options, the current local time is printed.
    const LocalDateTime printTime = options.printTime.value_or(localDateTime(std::time(nullptr)));
    drawText(painter, QRect(QPoint(f.left() - s.mm(10), f.top() - s.mm(5)), QPoint(frameRight, f.top())),
             Qt::AlignRight | Qt::AlignVCenter, model.text("printTime") + reportTimeText(printTime));

    // The paper goes down before the traces so they lie over it; the texts are drawn before any
    // clip is set.
    drawGrid(s, t, true);
    drawGrid(s, z, false);
    drawTexts(s, model);

    const DisplaySettings& settings = model.settings();
    // From here the trace area's clip keeps the pulse and rows inside it.
    painter.setClipRect(t);
    // The captions need about 35 mm beside the pulse; a narrow sheet moves the pulse left.
    calibrationPulse(s, QPoint(std::min(t.left() + s.mm(175), traceRight - s.mm(35)), t.top() + s.mm(15)),
                     settings.speedCaption, settings.gainCaption);
    drawTraceRows(s, model);

    // The zoom panel's items share one clip; the RR chart is drawn last, in the text font.
    painter.setClipRect(z);
    calibrationPulse(s, QPoint(z.left() + z.width() - s.mm(25), z.top() + s.mm(15)), settings.panelSpeedCaption,
                     settings.gainCaption4x);
    drawBeatView(s, model);
    drawClusterStatistics(s, model);
    painter.setFont(textFont());
    drawRrChart(painter, z, model.beats(), model.sampleRate(), s.d);

    painter.setClipping(false);
    painter.restore();
    return true;
}

bool PrintReportToPdf(DisplayModel& model, const std::filesystem::path& path, const PrintReportOptions& options,
                      std::string* error, int dpi)
{
    const std::string name = path.string();
    // Checked before the writer exists, so no file is created without a recording.
    if (!model.hasRecord())
        return fail(error, "Cannot write the printed report " + name + ": no recording is open.");
    QPdfWriter writer(QString::fromStdString(name));
    // The resolution fixes the page's pixel size and so d and the pen unit.
    writer.setResolution(dpi);
    writer.setTitle(kDocumentName);
    writer.setCreator(QStringLiteral("Mirvale"));
    // A4 landscape without margins, so the layout's percentages apply to the whole sheet.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer))
        return fail(error, "Cannot write the printed report " + name + ": the file cannot be created.");
    std::string why;
    const bool drawn = drawOn(painter, writer, model, options, &why);
    // The painter is ended even after a failed drawing, which closes the PDF file before the
    // failure is reported.
    const bool ended = painter.end();
    if (!drawn)
        return fail(error, "Cannot write the printed report " + name + ": " + why);
    std::error_code ec;
    // file_size sets ec when it fails; an empty file also counts as a failed write.
    if (!ended || std::filesystem::file_size(path, ec) == 0 || ec)
        return fail(error, "Cannot write the printed report " + name + ": the file could not be written completely.");
    return true;
}

bool PrintReportOnDefaultPrinter(DisplayModel& model, std::string* error)
{
    if (!model.hasRecord())
        return fail(error, "Cannot print the report: no recording is open.");
    // Only the system's default printer is used; no dialog is shown.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return fail(error, "Cannot print the report: there is no default printer (give --print-pdf FILE to "
                           "write the page to a PDF file instead).");
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(kDocumentName);
    const std::string printerName = info.printerName().toStdString();
    QPainter painter;
    if (!painter.begin(&printer))
        return fail(error, "Cannot print the report on " + printerName + ": the print job could not be started.");
    std::string why;
    // Empty options, so the current time is printed.
    const bool drawn = drawOn(painter, printer, model, {}, &why);
    // A failed end is reported in preference to a drawing failure.
    if (!painter.end())
        return fail(error, "Cannot print the report on " + printerName + ": the printer did not take the job.");
    if (!drawn)
        return fail(error, why);
    return true;
}

// --- the Print button's job ---------------------------------------------------------------------

CReport::CReport(QWidget* parent, AskUser askUser, std::filesystem::path suggestedPdf)
    : parent_(parent), askUser_(std::move(askUser)), suggestedPdf_(std::move(suggestedPdf)),
      printer_(QPrinter::HighResolution)
{
    if (!askUser_)
        askUser_ = [](QPrinter& printer, QWidget* owner) {
            QPrintDialog dialog(&printer, owner);
            dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
            dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
            dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
            dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
            return dialog.exec() == QDialog::Accepted;
        };
}

CReport::~CReport()
{
    // An abandoned job still has its painter ended here.
    if (painter_.isActive())
        painter_.end();
}

CReport::Start CReport::PrintJob(std::string* error)
{
    printer_.setDocName(kDocumentName);
    // Without a printer the dialog's only choice is a PDF file: it starts with a name for it
    // (a name ending in .pdf also selects that output).
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        printer_.setOutputFormat(QPrinter::PdfFormat);
        // Without a suggestion the file goes to the home directory as "ECG Report.pdf".
        printer_.setOutputFileName(suggestedPdf_.empty()
                                       ? QDir::home().filePath(kDocumentName + QStringLiteral(".pdf"))
                                       : QString::fromStdString(suggestedPdf_.string()));
    }
    if (!askUser_(printer_, parent_))
        return Start::Cancelled;
    // Set after the dialog returns, so the page is landscape whatever was chosen there.
    printer_.setPageOrientation(QPageLayout::Landscape);
    pageRect_ = QRect(QPoint(100, 100), QPoint(printer_.width() - 100, printer_.height() - 100));
    if (!painter_.begin(&printer_)) {
        // The failure names the output file when printing to one, else the printer.
        const QString name = printer_.outputFileName().isEmpty() ? printer_.printerName() : printer_.outputFileName();
        fail(error, "Cannot print the report on " + name.toStdString() + ": the print job could not be started.");
        return Start::Failed;
    }
    return Start::Printing;
}

PrintPage CReport::page() const
{
    return PrintPage{printer_.width(), printer_.height(), printer_.logicalDpiX()};
}

bool CReport::EndJob(std::string* error)
{
    // With no active painter (never begun, or already ended) there is nothing to finish, and that
    // counts as success.
    if (!painter_.isActive())
        return true;
    if (!painter_.end())
        return fail(error, "Cannot print the report on " + printer_.printerName().toStdString() +
                               ": the printer did not take the job.");
    return true;
}

namespace {

// The printer a failure message names, in the user's language: "no printer" when none was set.
std::string printerLabel(QPrinter& printer, const DisplayModel& model)
{
    // With neither an output file nor a printer name, the model's "noPrinter" text stands in.
    const QString name = printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    return name.isEmpty() ? model.text("noPrinter") : name.toStdString();
}

}  // namespace

PrintResult PrintReport(QWidget* parent, DisplayModel& model, const CReport::AskUser& askUser, std::string* error,
                        const std::filesystem::path& suggestedPdf)
{
    // Without a recording the dialog is never shown.
    if (!model.hasRecord())
        return PrintResult::NoRecord;
    CReport report(parent, askUser, suggestedPdf);
    // PrintJob gets no error pointer; the message here is built from the model's texts in the
    // user's language.
    switch (report.PrintJob()) {
    case CReport::Start::Cancelled:
        return PrintResult::Cancelled;
    case CReport::Start::Failed:
        fail(error, model.text("printNoStart") + printerLabel(report.printer(), model));
        return PrintResult::Failed;
    case CReport::Start::Printing:
        break;
    }
    std::string why;
    const bool drawn = DrawPrintReport(report.painter(), report.page(), model, {}, &why);
    // The document is ended in every case, also after a drawing that failed.
    const bool ended = report.EndJob();
    // A drawing failure is reported before a failed end, the reverse of
    // PrintReportOnDefaultPrinter.
    if (!drawn) {
        fail(error, why);
        return PrintResult::Failed;
    }
    if (!ended) {
        fail(error, model.text("printNotTaken") + printerLabel(report.printer(), model));
        return PrintResult::Failed;
    }
    return PrintResult::Printed;
}

}  // namespace mirvale
