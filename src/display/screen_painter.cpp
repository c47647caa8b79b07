/*
 * Paints the display model with QPainter: the grid lines, calibration pulse and captions, the
 * page's trace rows with highlights, arrows and mark flags, the beat panel and the RR chart.
 * GridPaper caches the grid lines in a QImage and copies that image on later paints. drawTraceRows
 * hands walkTrace two callbacks, rowStart and step, which share the row baseline, the last point
 * and an x accumulator. Thin-pen segments are collected into runs and drawn with one drawLines
 * call, and each run is flushed before anything else is drawn, so the drawing order is unchanged.
 */
#include "display/screen_painter.h"

#include "display/display_model.h"
#include "display/record_texts.h"
#include "display/rr_chart.h"
#include "display/trace_walk.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirvale {

namespace {

// Every length in this file is a multiple of this many pixels per millimetre unless it is written
// as plain pixels.
constexpr int u = kPixelsPerMm;

QPen pen(const QColor& colour, int width = 1)
{
    QPen p(colour);
    p.setWidth(width);
    return p;
}

}  // namespace

namespace {

// The grid lines and the calibration pulse of drawGrid, without the captions.
void drawGridLines(QPainter& painter, const QRect& area, int pulseLeft)
{
    // Antialiasing is off so that one-pixel lines land on single pixel columns and rows.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int left = area.left();
    const int top = area.top();
    const int right = area.left() + area.width();
    const int bottom = area.top() + area.height();
    // The line count is a quarter of the pixel size, truncated. A 400 px wide area gets 100
    // vertical lines, the last at left+400, which is one past the area's last column. Counting
    // from 1 leaves out the line on the left and top edges.
    const int widthMm = static_cast<int>(area.width() * 0.25);
    const int heightMm = static_cast<int>(area.height() * 0.25);
    const QPen fine = pen(screen_colours::kFineGrid);
    const QPen coarse = pen(screen_colours::kCoarseGrid);
    const QPen every25 = pen(screen_colours::k25mmLine);
    for (int i = 1; i <= widthMm; ++i) {
        // Every 25th vertical line uses the 25 mm pen and other multiples of 5 use the coarse pen.
        // Horizontal lines have only the fine and coarse levels.
        painter.setPen(i % 25 == 0 ? every25 : i % 5 == 0 ? coarse : fine);
        painter.drawLine(left + i * u, top, left + i * u, bottom);
    }
    for (int i = 1; i <= heightMm; ++i) {
        painter.setPen(i % 5 == 0 ? coarse : fine);
        painter.drawLine(left, top + i * u, right, top + i * u);
    }

    // The pulse is 10 mm high whatever the gain: it shows what 1 mV looks like at 10 mm/mV.
    painter.setPen(pen(Qt::black));
    // The pulse offsets are fixed pixels, not multiples of u: a 10 px foot, a 40 px rise held for
    // 20 px, then a 10 px foot, all standing on a baseline 15 mm below the top.
    const int d = left + pulseLeft;
    const int b = top + 15 * u;
    const QPoint pulse[] = {{d, b}, {d + 10, b}, {d + 10, b - 40}, {d + 30, b - 40}, {d + 30, b}, {d + 40, b}};
    painter.drawPolyline(pulse, 6);
    painter.restore();
}

// Places the pulse 20 mm plus 40 px left of the area's right edge, in area coordinates.
int defaultPulseLeft(const QRect& area)
{
    return area.width() - 20 * u - 40;
}

}  // namespace

void drawGrid(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption)
{
    // The default captions sit 15 mm plus 15 px left of the right edge and 5 mm down.
    drawGrid(painter, area, gainCaption, speedCaption, defaultPulseLeft(area), area.width() - 15 * u - 15, 5 * u);
}

void drawGrid(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption,
              int pulseLeft, int captionsLeft, int captionsTop)
{
    // Lines are drawn before captions so the text lies on top of the grid.
    drawGridLines(painter, area, pulseLeft);
    drawGridCaptions(painter, area, gainCaption, speedCaption, captionsLeft, captionsTop);
}

void drawGridCaptions(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption)
{
    drawGridCaptions(painter, area, gainCaption, speedCaption, area.width() - 15 * u - 15, 5 * u);
}

void drawGridCaptions(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption,
                      int captionsLeft, int captionsTop)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen(Qt::black));
    const int left = area.left();
    const int top = area.top();
    const int right = area.left() + area.width();
    QRect caption(QPoint(left + captionsLeft, top + captionsTop),
                  QPoint(right + 8 * static_cast<int>(gainCaption.size()) - 40, top + captionsTop + 5 * u + 20));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop, speedCaption);
    caption.translate(0, 20);
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop, gainCaption);
    painter.restore();
}

void GridPaper::draw(QPainter& painter, const QRect& area, const QColor& background)
{
    draw(painter, area, background, defaultPulseLeft(area));
}

void GridPaper::draw(QPainter& painter, const QRect& area, const QColor& background, int pulseLeft)
{
    // Only a painter that maps the area one to one onto its device can take a copy of the image.
    if (!painter.transform().isIdentity()) {
        painter.fillRect(area, background);
        drawGridLines(painter, area, pulseLeft);
        return;
    }
    const QPaintDevice* device = painter.device();
    const qreal ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
    // Drawn in the device's own pixel format where it is an image, so the copy holds the very
    // values drawing straight onto it would give.
    const QImage::Format format = device != nullptr && device->devType() == QInternal::Image
                                      ? static_cast<const QImage*>(device)->format()
                                      : QImage::Format_RGB32;
    // The image is sized in device pixels. An area of 100x50 at ratio 2 gives a 200x100 image,
    // whose logical size is the area again.
    const QSize pixels = (QSizeF(area.size()) * ratio).toSize();
    // A change in any of size, ratio, format, background or pulse place rebuilds the cache.
    // Otherwise the stored image is only copied.
    if (image_.size() != pixels || image_.devicePixelRatio() != ratio || image_.format() != format ||
        background_ != background || pulseLeft_ != pulseLeft) {
        image_ = QImage(pixels, format);
        image_.setDevicePixelRatio(ratio);
        image_.fill(background);
        QPainter p(&image_);
        // The image is drawn at its own origin. The lines at x = width and y = height fall outside
        // the image and are dropped.
        drawGridLines(p, QRect(QPoint(0, 0), area.size()), pulseLeft);
        background_ = background;
        pulseLeft_ = pulseLeft;
    }
    painter.drawImage(area.topLeft(), image_);
}

// Draws row by row as walkTrace dictates: rowStart resets the baseline, label, x and start point,
// and step turns each sample into a clamped point, draws any arrow and mark flags there, then adds
// a segment unless the step's pen is Skip.
void drawTraceRows(QPainter& painter, const QRect& area, const DisplayModel& model)
{
    const std::span<const std::int32_t> raw = model.rawPage();
    const PageGeometry& g = model.geometry();
    // Without samples, row length, rate or speed divisor there is nothing to scale, and the later
    // divisions by sampleRate would fail.
    if (raw.empty() || g.samplesPerRow <= 0 || g.sampleRate <= 0 || g.speedDivisor <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int top = area.top();
    const int areaHeight = area.height();
    const int areaWidth = area.width();
    const int rowHeight = areaHeight / 4;  // four row bands, also when a page has three rows
    const double scale = model.pixelsPerUnit();
    const int mean = model.pageMean();
    const bool invert = model.settings().invert;
    const int traceOffset = model.settings().traceOffset;
    // x advances 200/sampleRate px only on every unitsPerStep-th step. At 250 Hz with speedDivisor
    // 4, unitsPerStep is 2, so every other sample adds 200, which gives 100 px per second.
    const int unitsPerStep = std::max(g.speedDivisor / 2, 1);

    int baseline = 0;
    // baseline is captured by reference, so this lambda reads the value the latest rowStart set. y
    // grows downward, so larger values rise. Inversion mirrors the scaled value about the page
    // mean: with mean 100, scaled 130 becomes 70.
    const auto valueY = [&](std::int64_t t) {
        const double scaled = scale * raw[static_cast<std::size_t>(t)];
        const int v = invert ? static_cast<int>(2.0 * mean - scaled) : static_cast<int>(scaled);
        return mean + baseline - 15 * u - v;
    };
    // A y beyond areaHeight-2 is held at areaHeight-2, and a y above top becomes 0.
    const auto clampY = [&](int y) { return y > areaHeight - 2 ? areaHeight - 2 : y < top ? 0 : y; };

    const QPen tracePen = pen(Qt::black);
    const QPen boldPen = pen(Qt::black, 2);
    const QPen markPen = pen(screen_colours::kMark);
    const QPen highlightPen = pen(screen_colours::kHighlight, 2);
    const bool singleBeat = model.selection().singleBeatMode;
    const auto clocks = model.markClocks();
    const int currentMark = model.currentMark();
    const QString abnormalText = QString::fromStdString(model.text("abnormal"));
    const auto& labels = model.rowLabels();

    // Segments of one thin pen are drawn together: one pen change and one call for a run of them
    // instead of one each. Each segment is still a line of its own, so the pixels are the same;
    // the run is drawn before anything else is, so nothing changes the order of drawing either.
    std::vector<QLine> run;
    // Pens are compared by address, so segments batch together only when the same pen object is
    // passed. Here those are the locals tracePen and markPen.
    const QPen* runPen = nullptr;
    QPoint runEnd;  // where the last segment of the run ended
    // Draws and empties the pending run. Call it before any other drawing so that earlier segments
    // stay underneath.
    const auto flush = [&] {
        if (!run.empty()) {
            painter.setPen(*runPen);
            painter.drawLines(run.data(), static_cast<int>(run.size()));
            run.clear();
        }
    };
    // Wider pens are drawn immediately after a flush, because they are never batched.
    const auto segment = [&](const QPen& segmentPen, QPoint from, QPoint to) {
        if (segmentPen.width() > 1) {
            flush();
            painter.setPen(segmentPen);
            painter.drawLine(from, to);
            return;
        }
        if (runPen != &segmentPen)
            flush();
        runPen = &segmentPen;
        // Segments that go on up and down one column cover just the span from their lowest to
        // their highest point: one line over that span draws the same pixels.
        if (from.x() == to.x() && !run.empty() && runEnd == from && run.back().x1() == from.x() &&
            run.back().x2() == from.x()) {
            QLine& column = run.back();
            const int low = std::min({column.y1(), column.y2(), to.y()});
            const int high = std::max({column.y1(), column.y2(), to.y()});
            column = QLine(from.x(), low, from.x(), high);
        } else {
            run.emplace_back(from, to);
        }
        runEnd = to;
    };

    QPoint last;
    int xAccumulator = 0;
    const auto rowStart = [&](int r) {
        // Row r's baseline is (r+1) quarter-heights down, plus traceOffset, minus half the height.
        // With height 400, top 0 and offset 0, row 0 gets -100 and row 3 gets 200.
        baseline = top + (r + 1) * rowHeight + traceOffset - areaHeight / 2;
        // Only rows that have a label get text. The flush keeps the row's pending segments
        // underneath that text.
        if (static_cast<std::size_t>(r) < labels.size()) {
            flush();
            painter.setPen(tracePen);
            painter.drawText(QRect(QPoint(25 * u, baseline - 40 * u), QPoint(100 * u, baseline + 35 * u)),
                             Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(labels[static_cast<std::size_t>(r)]));
        }
        xAccumulator = 0;
        // Each row restarts at x 0 from its first sample. This start point is not clamped.
        last = QPoint(0, valueY(std::int64_t{r} * g.samplesPerRow));
    };
    const auto step = [&](const TraceStep& s) {
        const int y = clampY(valueY(s.t));
        if (s.i % unitsPerStep == 0)
            xAccumulator += 200;
        const int x = xAccumulator / g.sampleRate;
        // Flushing before arrows and flags keeps the earlier trace segments beneath them.
        if (s.abnormal || s.markBegin < s.markEnd)
            flush();
        if (s.abnormal) {
            painter.setPen(boldPen);
            // The arrow stands upright when the previous point is within 15 mm of the right edge.
            drawAbnormalArrow(painter, QPoint(x, y), u, last.x() >= areaWidth - 15 * u, abnormalText);
        }
        for (std::size_t k = s.markBegin; k < s.markEnd; ++k) {
            painter.setPen(markPen);
            // currentMark is compared as one-based, so a currentMark of 0 fills no flag. A mark
            // without a clock entry gets no clock text.
            drawMarkFlag(painter, QPoint(x, y), u, static_cast<int>(k) == currentMark - 1,
                         k < clocks.size() ? QString::fromStdString(markClockText(clocks[k])) : QString(),
                         QColor(0, 0, 255), QColor(0, 0, 255));
        }
        const QPoint to(x, y);
        switch (s.pen) {
        case SegmentPen::Skip:
            return;  // the next segment starts from the last point drawn
        case SegmentPen::Highlight:
            // In single-beat mode highlighted segments use the thick green pen and are drawn one
            // by one. Otherwise they join a run drawn with markPen.
            segment(singleBeat ? highlightPen : markPen, last, to);
            break;
        case SegmentPen::Trace:
            segment(tracePen, last, to);
            break;
        }
        last = to;
    };
    // The final flush draws whatever run is still pending after the last row.
    walkTrace(model.tracePlan(), rowStart, step);
    flush();
    painter.restore();
}

void drawAbnormalArrow(QPainter& painter, QPoint at, int u, bool nearRightEdge, const QString& label)
{
    const int x = at.x();
    const int y = at.y();
    // Converts millimetres to pixels and rounds, so fractional sizes such as 2.5 mm land on whole
    // pixels at any u.
    const auto mm = [u](double v) { return static_cast<int>(std::lround(v * u)); };
    if (nearRightEdge) {
        painter.drawLine(x, y - mm(2.5), x, y - mm(7.5));
        const QPoint head[] = {{x - 2 * u, y - mm(6.25)}, {x, y - mm(7.5)}, {x + 2 * u, y - mm(6.25)}};
        painter.drawPolyline(head, 3);
        painter.drawText(QRect(QPoint(x - 10 * u, y - mm(12.5)), QPoint(x + 5 * u, y)), Qt::AlignCenter, label);
    } else {
        painter.drawLine(x, y - mm(2.5), x + 5 * u, y - mm(7.5));
        const QPoint head[] = {{x + 3 * u, y - mm(7.5)}, {x + 5 * u, y - mm(7.5)}, {x + 5 * u, y - mm(5.5)}};
        painter.drawPolyline(head, 3);
        painter.drawText(QRect(QPoint(x + 5 * u, y - 10 * u), QPoint(x + 20 * u, y)), Qt::AlignCenter, label);
    }
}

void drawMarkFlag(QPainter& painter, QPoint at, int u, bool current, const QString& clock, const QColor& fill,
                  const QColor& textColour)
{
    const int x = at.x();
    const int y = at.y();
    const auto mm = [u](double v) { return static_cast<int>(std::lround(v * u)); };
    const QPoint flag[] = {{x, y - mm(8.75)}, {x + mm(3.75), y - 5 * u}, {x, y - 5 * u}};
    // The brush is restored after the flag and the pen after the clock text, so the caller's
    // painter state is kept.
    const QBrush brushBefore = painter.brush();
    painter.setBrush(current ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawPolygon(flag, 3);
    painter.setBrush(brushBefore);
    painter.drawLine(x, y - mm(8.75), x, y);
    if (clock.isEmpty())
        return;
    const QPen penBefore = painter.pen();
    painter.setPen(textColour);
    painter.drawText(QRect(QPoint(x, y + mm(2.5)), QPoint(x + 25 * u, y + 25 * u)), Qt::AlignLeft | Qt::AlignTop, clock);
    painter.setPen(penBefore);
}

namespace {

// One QList is reused and resized for each stroke, and each stroke is drawn as its own polyline
// from origin.
void drawStrokes(QPainter& painter, const QPoint& origin, const std::vector<Stroke>& strokes)
{
    QList<QPoint> points;
    for (const Stroke& stroke : strokes) {
        points.resize(static_cast<qsizetype>(stroke.size()));
        for (std::size_t i = 0; i < stroke.size(); ++i)
            points[static_cast<qsizetype>(i)] = origin + QPoint(stroke[i].x, stroke[i].y);
        painter.drawPolyline(points.constData(), static_cast<int>(points.size()));
    }
}

QRect panelRect(const QPoint& origin, const PanelRect& r)
{
    // PanelRect's right and bottom are exclusive while QRect's corners are inclusive, hence the
    // -1. At u = 4, {u,2u,9u,8u} becomes (4,8)-(35,31).
    return QRect(origin + QPoint(r.left, r.top), origin + QPoint(r.right - 1, r.bottom - 1));
}

void drawSelector(QPainter& painter, const QPoint& o, int panelHeight, const PanelScene& scene)
{
    const int B = scene.selectorBoxesPerView;
    painter.fillRect(QRect(o, o + QPoint(10 * u - 1, panelHeight - 1)), screen_colours::kSelectorColumn);
    const QRect allBox = panelRect(o, {u, 2 * u, 9 * u, 8 * u});
    painter.fillRect(allBox, scene.allChosen ? screen_colours::kButtonFace : QColor(Qt::white));
    painter.setPen(pen(Qt::black));
    painter.drawText(allBox, Qt::AlignCenter, QStringLiteral("ALL"));

    const QPoint up[] = {o + QPoint(5 * u, 11 * u), o + QPoint(u, 18 * u), o + QPoint(9 * u, 18 * u)};
    // The down arrow's position follows the number of boxes per view. With B = 5 its tip is at 79
    // mm and its base at 72 mm.
    const QPoint down[] = {o + QPoint(5 * u, (10 * B + 29) * u), o + QPoint(u, (10 * B + 22) * u),
                           o + QPoint(9 * u, (10 * B + 22) * u)};
    // Both arrows are drawn in the button face first, and only the active ones are drawn again in
    // the darker fill.
    painter.setBrush(screen_colours::kButtonFace);
    painter.drawPolygon(up, 3);
    painter.drawPolygon(down, 3);
    for (const SelectorBox& box : scene.boxes) {
        const QRect r = panelRect(o, box.rect);
        painter.fillRect(r, box.chosen ? screen_colours::kButtonFace : QColor(Qt::white));
        painter.drawText(r, Qt::AlignCenter, QString::fromStdString(box.label));
    }
    // Darker arrows say there is another view that way.
    painter.setPen(pen(screen_colours::kPanelArrow, 2));
    painter.setBrush(screen_colours::kActiveArrow);
    if (scene.upArrowActive)
        painter.drawPolygon(up, 3);
    if (scene.downArrowActive)
        painter.drawPolygon(down, 3);
    painter.setBrush(Qt::NoBrush);
}

}  // namespace

void drawBeatPanel(QPainter& painter, const QRect& area, const PanelInputs& inputs, const QString& updateTemText)
{
    // An Empty scene draws nothing, not even the button.
    const PanelScene scene = buildPanelScene(inputs);
    if (scene.mode == PanelScene::Mode::Empty)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPoint o = area.topLeft();
    if (scene.mode == PanelScene::Mode::SingleBeat) {
        painter.setPen(pen(Qt::black, 2));
        drawStrokes(painter, o, scene.singleBeat);
        painter.restore();
        return;
    }

    const QRect button = panelRect(o, updateTemplateButton(area.height()));
    painter.fillRect(button, screen_colours::kButtonFace);
    painter.setPen(pen(Qt::black));
    painter.drawText(button, Qt::AlignCenter, updateTemText);

    // The width is truncated: 0.5*u gives 2 px at four pixels per millimetre.
    painter.setPen(pen(screen_colours::kBeatLine, static_cast<int>(0.5 * u)));
    painter.drawLine(o + QPoint(scene.beatLineX, 0), o + QPoint(scene.beatLineX, area.height()));

    drawSelector(painter, o, area.height(), scene);

    painter.setPen(pen(screen_colours::kClusterBeat));
    drawStrokes(painter, o, scene.beats);
    painter.setPen(pen(Qt::black));
    drawStrokes(painter, o, scene.average);
    painter.drawText(QRect(o + QPoint(12 * u, 2 * u), area.bottomRight()), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(scene.counter));

    // The stored template is drawn last so it lies over the beats and the average.
    painter.setPen(pen(screen_colours::kStoredTemplate, 2));
    drawStrokes(painter, o, scene.overlay);
    painter.restore();
}

void drawRrChart(QPainter& painter, const QRect& area, std::span<const std::int32_t> beats, int sampleRate, int u)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int right = area.left() + area.width();
    const int bottom = area.top() + area.height();
    // The axes span 50 mm each way, matching rrScaled's 50 mm cap. The origin sits 54 mm left of
    // the right edge and 16 mm above the bottom.
    const int x0 = right - 54 * u;
    const int x1 = right - 4 * u;
    const int y0 = bottom - 16 * u;
    const int y1 = bottom - 66 * u;
    const QPen markPen = pen(screen_colours::kMark);
    const QPen cappedPen = pen(screen_colours::kRrCapped);
    painter.setPen(markPen);
    const QPoint axes[] = {{x0, y0}, {x1, y0}, {x1, y1}};
    painter.drawPolyline(axes, 3);

    for (const RrPoint& p : rrChartPoints(beats, sampleRate, u)) {
        const QColor& colour = p.capped ? screen_colours::kRrCapped : screen_colours::kMark;
        painter.setPen(p.capped ? cappedPen : markPen);
        painter.setBrush(colour);
        // Each dot is a u-by-u circle whose top-left corner is the point, with up measured upward
        // from y0.
        painter.drawEllipse(QRect(QPoint(x0 + p.across, y0 - p.up), QPoint(x0 + p.across + u - 1, y0 - p.up + u - 1)));
    }
    painter.setBrush(Qt::NoBrush);

    // The labels' offsets are the screen's pixels at four pixels per millimetre.
    const auto px = [u](int screenPixels) { return screenPixels * u / kPixelsPerMm; };
    painter.setPen(screen_colours::kRrText);
    painter.drawText(QRect(QPoint(x0, y1 - px(15)), QPoint(x1 + px(10), y0)), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("2.0,2.0"));
    const QRect band(QPoint(x0, y0), QPoint(x1 + px(10), y0 + px(50)));
    painter.drawText(band, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0,0"));
    painter.drawText(band, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("JRR"));
    painter.drawText(band, Qt::AlignRight | Qt::AlignTop, QStringLiteral("(Sec)"));
    painter.restore();
}

void drawZoomPanel(QPainter& painter, const QRect& area, const DisplayModel& model)
{
    // Nothing is drawn without a record, without a completed paint pass, or with a zero speed
    // divisor.
    if (!model.hasRecord() || !model.paint().ran || model.settings().speedDivisor == 0)
        return;
    drawBeatPanel(painter, area, model.panelInputs(), QString::fromStdString(model.text("updateTem")));
    const ZoomPanelPlacement place = zoomPanelPlacement(area.width(), area.height());
    // The RR chart gets the panel's top area down to rrBottom, so its lower-right corner sits at
    // rrBottom rather than at the panel's bottom.
    drawRrChart(painter, QRect(area.left(), area.top(), area.width(), place.rrBottom), model.beats(),
                model.sampleRate(), place.rrUnit);
}

}  // namespace mirvale
