#include "display/screen_painter.h"

#include "display/display_model.h"
#include "display/record_texts.h"
#include "display/trace_walk.h"

#include <algorithm>
#include <cmath>

namespace mirvale {

namespace {

constexpr int u = kPixelsPerMm;

QPen pen(const QColor& colour, int width = 1)
{
    QPen p(colour);
    p.setWidth(width);
    return p;
}

}  // namespace

void drawGrid(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int left = area.left();
    const int top = area.top();
    const int right = area.left() + area.width();
    const int bottom = area.top() + area.height();
    const int widthMm = static_cast<int>(area.width() * 0.25);
    const int heightMm = static_cast<int>(area.height() * 0.25);
    const QPen fine = pen(screen_colours::kFineGrid);
    const QPen coarse = pen(screen_colours::kCoarseGrid);
    const QPen every25 = pen(screen_colours::k25mmLine);
    for (int i = 1; i <= widthMm; ++i) {
        painter.setPen(i % 25 == 0 ? every25 : i % 5 == 0 ? coarse : fine);
        painter.drawLine(left + i * u, top, left + i * u, bottom);
    }
    for (int i = 1; i <= heightMm; ++i) {
        painter.setPen(i % 5 == 0 ? coarse : fine);
        painter.drawLine(left, top + i * u, right, top + i * u);
    }

    // The pulse is 10 mm high whatever the gain: it shows what 1 mV looks like at 10 mm/mV.
    painter.setPen(pen(Qt::black));
    const int d = right - 20 * u - 40;
    const int b = top + 15 * u;
    const QPoint pulse[] = {{d, b}, {d + 10, b}, {d + 10, b - 40}, {d + 30, b - 40}, {d + 30, b}, {d + 40, b}};
    painter.drawPolyline(pulse, 6);

    QRect caption(QPoint(right - 15 * u - 15, top + 5 * u),
                  QPoint(right + 8 * static_cast<int>(gainCaption.size()) - 40, top + 10 * u + 20));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop, speedCaption);
    caption.translate(0, 20);
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop, gainCaption);
    painter.restore();
}

void drawTraceRows(QPainter& painter, const QRect& area, const DisplayModel& model)
{
    const std::span<const std::int32_t> raw = model.rawPage();
    const PageGeometry& g = model.geometry();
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
    const int unitsPerStep = std::max(g.speedDivisor / 2, 1);

    int baseline = 0;
    const auto valueY = [&](std::int64_t t) {
        const double scaled = scale * raw[static_cast<std::size_t>(t)];
        const int v = invert ? static_cast<int>(2.0 * mean - scaled) : static_cast<int>(scaled);
        return mean + baseline - 15 * u - v;
    };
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

    QPoint last;
    int xAccumulator = 0;
    const auto rowStart = [&](int r) {
        baseline = top + (r + 1) * rowHeight + traceOffset - areaHeight / 2;
        if (static_cast<std::size_t>(r) < labels.size()) {
            painter.setPen(tracePen);
            painter.drawText(QRect(QPoint(25 * u, baseline - 40 * u), QPoint(100 * u, baseline + 35 * u)),
                             Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(labels[static_cast<std::size_t>(r)]));
        }
        xAccumulator = 0;
        last = QPoint(0, valueY(std::int64_t{r} * g.samplesPerRow));
    };
    const auto step = [&](const TraceStep& s) {
        const int y = clampY(valueY(s.t));
        if (s.i % unitsPerStep == 0)
            xAccumulator += 200;
        const int x = xAccumulator / g.sampleRate;
        if (s.abnormal) {
            painter.setPen(boldPen);
            if (last.x() >= areaWidth - 15 * u) {
                painter.drawLine(x, y - 10, x, y - 30);
                const QPoint head[] = {{x - 2 * u, y - 25}, {x, y - 30}, {x + 2 * u, y - 25}};
                painter.drawPolyline(head, 3);
                painter.drawText(QRect(QPoint(x - 10 * u, y - 50), QPoint(x + 5 * u, y)), Qt::AlignCenter, abnormalText);
            } else {
                painter.drawLine(x, y - 10, x + 5 * u, y - 30);
                const QPoint head[] = {{x + 3 * u, y - 30}, {x + 5 * u, y - 30}, {x + 5 * u, y - 22}};
                painter.drawPolyline(head, 3);
                painter.drawText(QRect(QPoint(x + 5 * u, y - 40), QPoint(x + 20 * u, y)), Qt::AlignCenter, abnormalText);
            }
        }
        for (std::size_t k = s.markBegin; k < s.markEnd; ++k) {
            painter.setPen(markPen);
            const QPoint flag[] = {{x, y - 35}, {x + 15, y - 20}, {x, y - 20}};
            painter.setBrush(static_cast<int>(k) == currentMark - 1 ? QBrush(QColor(0, 0, 255)) : QBrush(Qt::NoBrush));
            painter.drawPolygon(flag, 3);
            painter.setBrush(Qt::NoBrush);
            painter.drawLine(x, y - 35, x, y);
            painter.setPen(QColor(0, 0, 255));
            if (k < clocks.size())
                painter.drawText(QRect(QPoint(x, y + 10), QPoint(x + 25 * u, y + 25 * u)), Qt::AlignLeft | Qt::AlignTop,
                                 QString::fromStdString(markClockText(clocks[k])));
        }
        switch (s.pen) {
        case SegmentPen::Skip:
            return;  // the next segment starts from the last point drawn
        case SegmentPen::Highlight:
            painter.setPen(singleBeat ? highlightPen : markPen);
            break;
        case SegmentPen::Trace:
            painter.setPen(tracePen);
            break;
        }
        const QPoint to(x, y);
        painter.drawLine(last, to);
        last = to;
    };
    walkTrace(model.tracePlan(), rowStart, step);
    painter.restore();
}

}  // namespace mirvale
