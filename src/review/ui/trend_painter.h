#pragma once
// The heart-rate trend of a reviewed recording, drawn with a QPainter: the heart rate against
// clock time, the band below it coloured by each page's rhythm level, and the marks as ticks.
// The overview window draws it on the screen and the summary report on paper, the same way.

#include "review/record_review.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>

#include <cstdint>
#include <functional>

namespace mirvale {

// The stretch of the recording shown, in samples: [first, end).
struct TrendSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};

struct TrendStyle {
    std::function<QColor(int level)> levelColour;  // the band's colour of a rhythm level
    QFont font;
    double lineWidth = 1.0;                         // of the trend line, in device units
    QColor lineColour = QColor(0, 0, 160);
    QColor gridColour = QColor(200, 200, 200);
    QColor textColour = Qt::black;
};

// Where everything goes inside the area given: the plot, the band below it and the axes' texts.
struct TrendGeometry {
    QRectF plot;
    QRectF band;
    TrendSpan span;
    double rateLow = 30.0;
    double rateHigh = 150.0;

    double xOf(double sample) const;
    std::int64_t sampleAt(double x) const;
    double yOf(double heartRate) const;
};

// `device`: what the trend is drawn on, whose resolution the font's size is measured at.
TrendGeometry trendGeometry(const QRectF& area, const RecordReview& review, TrendSpan span, const QFont& font,
                            QPaintDevice* device);

// The trend point whose stretch holds `sample`; null outside the trend.
const TrendPoint* trendPointAt(const RecordReview& review, std::int64_t sample);

void drawHeartRateTrend(QPainter& painter, const TrendGeometry& geometry, const RecordReview& review,
                        const TrendStyle& style);

}  // namespace mirvale
