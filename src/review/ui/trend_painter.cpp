/*
 * Lays out and draws the heart-rate trend of a review. trendGeometry computes the layout once from
 * the area, the font and the review's highest rate; the TrendGeometry it returns maps samples to
 * x, x back to samples and heart rates to y. drawHeartRateTrend uses one such geometry for every
 * layer, in this order: rate grid, rhythm band, heart-rate line, marks, clock labels. It saves and
 * restores the painter around all of this. The geometry must be made with the font and device the
 * drawing uses, because the left margin and the label rows are measured with them.
 */
#include "review/ui/trend_painter.h"

#include "display/record_texts.h"

#include <QFontMetricsF>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvale {

double TrendGeometry::xOf(double sample) const
{
    // The length is at least 1, so an empty span still maps without dividing by zero. Example:
    // span [0, 1000), plot left 50 and width 500: sample 250 lies at 50 + 0.25 × 500 = 175.
    const double length = std::max<double>(static_cast<double>(span.end - span.first), 1.0);
    return plot.left() + (sample - static_cast<double>(span.first)) / length * plot.width();
}

std::int64_t TrendGeometry::sampleAt(double x) const
{
    const double length = static_cast<double>(span.end - span.first);
    // A plot of zero width maps every x to span.first. Otherwise the fraction is clamped, so an x
    // left of the plot gives span.first and one right of it gives span.end.
    const double f = plot.width() > 0 ? (x - plot.left()) / plot.width() : 0.0;
    return span.first + static_cast<std::int64_t>(std::floor(std::clamp(f, 0.0, 1.0) * length));
}

double TrendGeometry::yOf(double heartRate) const
{
    // Rates outside [rateLow, rateHigh] are pinned to the plot's bottom or top edge. rateHigh is
    // at least 150, so the divisor is never zero.
    const double f = (std::clamp(heartRate, rateLow, rateHigh) - rateLow) / (rateHigh - rateLow);
    return plot.bottom() - f * plot.height();
}

TrendGeometry trendGeometry(const QRectF& area, const RecordReview& review, TrendSpan span, const QFont& font,
                            QPaintDevice* device)
{
    const QFontMetricsF metrics(font, device);
    TrendGeometry g;
    g.span = span;
    double highest = 0;
    for (const TrendPoint& p : review.trend)
        highest = std::max(highest, p.heartRate);
    // Whole tens around the rates there are; a resting and a racing heart both fit.
    g.rateLow = 30;
    // Example: a highest rate of 95 gives ceil(105 / 30) × 30 = 120, which is raised to 150. A
    // highest rate of 205 gives ceil(215 / 30) × 30 = 240. The top is a multiple of 30, so the
    // 30-bpm grid ends on it.
    g.rateHigh = std::clamp(std::ceil((highest + 10) / 30.0) * 30.0, 150.0, 300.0);
    // The margin is as wide as the widest rate figure, "300", plus a space and a little padding.
    // drawHeartRateTrend places the figures inside it with the same measure.
    const double left = metrics.horizontalAdvance(QStringLiteral("300 ")) + metrics.height() / 4;
    const double textLine = metrics.height();
    const double band = std::max(textLine * 0.8, area.height() / 12);
    const double top = area.top() + textLine / 2;
    // Below the plot come a gap of 1/8 line, the band, and 1.2 lines for the clock ticks and
    // labels. The plot and band keep a size of at least 1 even in a tiny area.
    const double bottom = area.bottom() - textLine * 1.2 - band - textLine / 8;
    g.plot = QRectF(area.left() + left, top, std::max(area.width() - left - 4, 1.0), std::max(bottom - top, 1.0));
    g.band = QRectF(g.plot.left(), g.plot.bottom() + textLine / 8, g.plot.width(), band);
    return g;
}

const TrendPoint* trendPointAt(const RecordReview& review, std::int64_t sample)
{
    const auto& trend = review.trend;
    // This needs review.trend to be sorted by firstSample. upper_bound finds the first point
    // starting after `sample`, so the point before it is the only candidate.
    auto after = std::upper_bound(trend.begin(), trend.end(), sample,
                                  [](std::int64_t s, const TrendPoint& p) { return s < p.firstSample; });
    if (after == trend.begin())
        return nullptr;
    const TrendPoint& point = *(after - 1);
    // Each point covers unitSamples samples, so a sample falling in a gap between points gives
    // null. Example: with unitSamples 500, a point at 1000 holds samples 1000 to 1499.
    return sample < point.firstSample + review.recording.unitSamples ? &point : nullptr;
}

namespace {

// Clock labels every whole step that leaves room for about one label per 90 pixels.
std::int64_t labelStepSeconds(double seconds, double width, double labelWidth)
{
    static constexpr std::array<std::int64_t, 14> steps = {1,   2,    5,    10,   30,   60,    120,
                                                           300, 600, 900, 1800, 3600, 7200, 21600};
    // Each label is given 1.6 label widths. Example: 3600 s over 800 px with 50-px labels allows
    // 10 labels. A 300-s step would need 12, so 600 s (6 labels) is chosen. Spans too long for the
    // largest listed step fall back to 12 hours.
    const double most = std::max(width / (labelWidth * 1.6), 1.0);
    for (const std::int64_t step : steps)
        if (seconds / static_cast<double>(step) <= most)
            return step;
    return 43200;
}

}  // namespace

void drawHeartRateTrend(QPainter& painter, const TrendGeometry& g, const RecordReview& review, const TrendStyle& style)
{
    const ScannedRecording& recording = review.recording;
    const int rate = std::max(recording.sampleRate, 1);
    painter.save();
    painter.setFont(style.font);
    const QFontMetricsF metrics(style.font, painter.device());

    // Rate lines every 30 bpm with their figures.
    QPen grid(style.gridColour);
    grid.setWidthF(style.lineWidth / 2);
    // The +0.5 keeps the top line even if repeated floating additions land just above rateHigh.
    for (double r = g.rateLow; r <= g.rateHigh + 0.5; r += 30) {
        painter.setPen(grid);
        painter.drawLine(QPointF(g.plot.left(), g.yOf(r)), QPointF(g.plot.right(), g.yOf(r)));
        painter.setPen(style.textColour);
        const QRectF label(g.plot.left() - metrics.horizontalAdvance(QStringLiteral("300 ")) - metrics.height() / 4,
                           g.yOf(r) - metrics.height() / 2, metrics.horizontalAdvance(QStringLiteral("300")),
                           metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::number(static_cast<int>(r)));
    }

    // The band: consecutive pages of one level are one rectangle.
    painter.setPen(Qt::NoPen);
    const auto& pages = review.pages;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t j = i + 1;
        while (j < pages.size() && pages[j].rhythmLevel == pages[i].rhythmLevel)
            ++j;
        const std::int64_t from = std::max(pages[i].firstSample, g.span.first);
        const std::int64_t to = std::min(pages[j - 1].firstSample + pages[j - 1].sampleCount, g.span.end);
        if (from < to) {
            const double x0 = g.xOf(static_cast<double>(from));
            // Every run inside the span stays at least half a unit wide, so a single short page
            // remains visible when zoomed out.
            const double x1 = std::max(g.xOf(static_cast<double>(to)), x0 + 0.5);
            // Without a colour function the band is white.
            painter.setBrush(style.levelColour ? style.levelColour(pages[i].rhythmLevel) : QColor(Qt::white));
            painter.drawRect(QRectF(x0, g.band.top(), x1 - x0, g.band.height()));
        }
        i = j;
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(style.gridColour, style.lineWidth / 2));
    painter.drawRect(g.band);
    painter.drawRect(g.plot);

    // The heart rate, broken where a stretch has no intervals.
    QPen line(style.lineColour);
    line.setWidthF(style.lineWidth);
    line.setJoinStyle(Qt::RoundJoin);
    painter.setPen(line);
    // Clipping stops lines to the points just outside the span from spilling past the plot. The
    // extra pixel keeps the line's own width at the edge.
    painter.setClipRect(g.plot.adjusted(-1, -1, 1, 1));
    QPolygonF run;
    const auto flush = [&] {
        if (run.size() == 1)
            painter.drawPoint(run.front());
        else if (run.size() > 1)
            painter.drawPolyline(run);
        run.clear();
    };
    // Each point is drawn at the middle of its stretch, not at its start.
    const double half = static_cast<double>(recording.unitSamples) / 2;
    for (const TrendPoint& p : review.trend) {
        // One point beyond either end as well, so the line runs up to the edges.
        if (p.firstSample + 2 * recording.unitSamples < g.span.first || p.firstSample > g.span.end + recording.unitSamples)
            continue;
        // A point with no intervals or no rate ends the current polyline, so gaps are left open
        // instead of bridged. An isolated valid point is drawn as a dot by flush.
        if (p.intervals == 0 || p.heartRate <= 0) {
            flush();
            continue;
        }
        run << QPointF(g.xOf(static_cast<double>(p.firstSample) + half), g.yOf(p.heartRate));
    }
    flush();
    painter.setClipping(false);

    // The marks: ticks through the band and into the plot.
    QPen tick(style.textColour);
    tick.setWidthF(style.lineWidth);
    painter.setPen(tick);
    for (const MarkTime& mark : review.summary.marks) {
        if (mark.sample < g.span.first || mark.sample >= g.span.end)
            continue;
        const double x = g.xOf(static_cast<double>(mark.sample));
        // The tick runs from the band's bottom up to one band height above the plot's bottom.
        painter.drawLine(QPointF(x, g.band.bottom()), QPointF(x, g.plot.bottom() - g.band.height()));
    }

    // Clock times along the bottom.
    painter.setPen(style.textColour);
    const double seconds = static_cast<double>(g.span.end - g.span.first) / rate;
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
    const std::int64_t step = labelStepSeconds(seconds, g.plot.width(), labelWidth);
    // This rounds the span's first sample up to a whole second.
    const std::int64_t startSecond = (g.span.first + rate - 1) / rate;
    // Labels fall on whole steps of the clock, not of the time into the recording.
    const std::int64_t clockOffset = recording.start.hour * 3600 + recording.start.minute * 60 + recording.start.second;
    // Example: a recording starting at 10:00:07 (offset 36007) with a 60-s step and startSecond 0
    // gives (60 − 7) % 60 = 53. So the first label is at 10:01:00.
    std::int64_t s = startSecond + ((step - (startSecond + clockOffset) % step) % step);
    for (; s * rate < g.span.end; s += step) {
        const double x = g.xOf(static_cast<double>(s * rate));
        const QString text = QString::fromStdString(clockText(addSeconds(recording.start, s)));
        painter.drawLine(QPointF(x, g.band.bottom()), QPointF(x, g.band.bottom() + metrics.height() / 5));
        const QRectF box(x - labelWidth / 2, g.band.bottom() + metrics.height() / 5, labelWidth, metrics.height());
        // Ticks are always drawn, but a label is drawn only when at least half of it stays within
        // the plot's width.
        if (box.left() >= g.plot.left() - labelWidth / 2 && box.right() <= g.plot.right() + labelWidth / 2)
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
    }
    painter.restore();
}

}  // namespace mirvale
