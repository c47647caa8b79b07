/*
 * Shows one review's trend on the screen and turns the wheel, zoom calls, hover and clicks into
 * span changes, tooltips and page choices. Every change of the shown stretch goes through
 * showSpan. showSpan clamps the stretch and emits spanChanged only when it really moves; setReview
 * emits it on every call. geometry() is recomputed from the current widget size and font each time
 * it is needed. Painting, hover texts and clicks therefore all use the same mapping between x and
 * samples.
 */
#include "review/ui/trend_view.h"

#include "display/record_texts.h"
#include "review/review_texts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace mirvale {

TrendView::TrendView(TextLookup text, std::function<QColor(int level)> levelColour, QWidget* parent)
    : QWidget(parent), text_(std::move(text))
{
    style_.levelColour = std::move(levelColour);
    style_.font = font();
    style_.lineWidth = 1.5;
    setMouseTracking(true);
    setMinimumHeight(160);
    setObjectName(QStringLiteral("overviewTrend"));
}

std::int64_t TrendView::total() const
{
    // The total is at least 1, also without a review, so spans and clamps never get a zero length.
    return review_ ? std::max<std::int64_t>(review_->recording.samples, 1) : 1;
}

void TrendView::setReview(std::shared_ptr<const RecordReview> review)
{
    review_ = std::move(review);
    span_ = {0, total()};
    emit spanChanged();
    update();
}

void TrendView::setCurrentSpan(std::int64_t first, std::int64_t count)
{
    currentFirst_ = first;
    currentCount_ = count;
    update();
}

void TrendView::showSpan(std::int64_t first, std::int64_t length)
{
    const std::int64_t page = review_ ? std::max<std::int64_t>(review_->recording.pageSamples, 1) : 1;
    // The lower bound is a page, or the whole recording if that is shorter; this keeps the clamp's
    // low bound no higher than its high bound. Example: total 10000 and pages of 2500:
    // showSpan(9000, 1000) widens to 2500 and moves first back to 7500, giving [7500, 10000).
    length = std::clamp(length, std::min(page, total()), total());
    first = std::clamp<std::int64_t>(first, 0, total() - length);
    if (span_.first == first && span_.end == first + length)
        return;
    span_ = {first, first + length};
    emit spanChanged();
    update();
}

void TrendView::zoom(double factor, double aroundX)
{
    const TrendGeometry g = geometry();
    const std::int64_t at = g.sampleAt(aroundX);
    const double length = static_cast<double>(span_.end - span_.first);
    // The sample under aroundX keeps its share of the width. Example: span [0, 8000), at = 2000,
    // factor 0.5: newLength is 4000 and share is 0.25, so the new span is [1000, 5000), with 2000
    // still a quarter of the way in.
    const auto newLength = static_cast<std::int64_t>(std::llround(length * factor));
    const double share = length > 0 ? static_cast<double>(at - span_.first) / length : 0.5;
    showSpan(at - static_cast<std::int64_t>(std::llround(share * static_cast<double>(newLength))), newLength);
}

void TrendView::showAll()
{
    showSpan(0, total());
}

TrendGeometry TrendView::geometry() const
{
    // Without a review an empty one lets the same layout code run. The const_cast is needed
    // because trendGeometry takes a non-const paint device to measure the font.
    static const RecordReview empty;
    return trendGeometry(QRectF(rect()).adjusted(4, 2, -4, -2), review_ ? *review_ : empty, span_, style_.font,
                         const_cast<TrendView*>(this));
}

QString TrendView::hoverText(double x) const
{
    if (!review_)
        return {};
    const TrendGeometry g = geometry();
    if (x < g.plot.left() || x > g.plot.right())
        return {};
    const std::int64_t sample = g.sampleAt(x);
    const std::int64_t seconds = sample / std::max(review_->recording.sampleRate, 1);
    QString line = QString::fromStdString(clockText(addSeconds(review_->recording.start, seconds)));
    // The heart rate is added only where the trend point has intervals; in gaps the tooltip shows
    // just the time and the verdict.
    if (const TrendPoint* point = trendPointAt(*review_, sample); point && point->intervals > 0)
        line += QStringLiteral("  %1 %2").arg(std::lround(point->heartRate)).arg(QString::fromStdString(text_("ovBpm")));
    const std::int64_t page = pageOfSample(*review_, sample);
    // Pages are counted from 1, so the report sits at index page − 1. A page without a rhythm key
    // adds no verdict.
    if (page >= 1 && page <= static_cast<std::int64_t>(review_->pages.size())) {
        const PageReport& report = review_->pages[static_cast<std::size_t>(page - 1)];
        if (!report.rhythmKey.empty())
            line += QStringLiteral("  ") + QString::fromStdString(text_(report.rhythmKey));
    }
    return line;
}

std::int64_t TrendView::pageAt(double x) const
{
    return review_ ? pageOfSample(*review_, geometry().sampleAt(x)) : 0;
}

void TrendView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!review_)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const TrendGeometry g = geometry();
    drawHeartRateTrend(painter, g, *review_, style_);
    if (currentCount_ > 0 && currentFirst_ + currentCount_ > span_.first && currentFirst_ < span_.end) {
        // Where the main window is: at least a few pixels wide, however far out the zoom.
        const double x0 = g.xOf(static_cast<double>(currentFirst_));
        // The shade is at least 3 px wide. It is cut to the plot's width and spans both the plot
        // and the band below it.
        const double x1 = std::max(g.xOf(static_cast<double>(currentFirst_ + currentCount_)), x0 + 3);
        const QRectF shade(std::max(x0, g.plot.left()), g.plot.top(), std::min(x1, g.plot.right()) - std::max(x0, g.plot.left()),
                           g.band.bottom() - g.plot.top());
        painter.fillRect(shade, QColor(255, 140, 0, 70));
        painter.setPen(QPen(QColor(255, 120, 0), 1.5));
        painter.drawRect(shade);
    }
}

void TrendView::wheelEvent(QWheelEvent* event)
{
    // One wheel notch is 120. Smaller deltas, as from touchpads, are dropped by the integer
    // division and not added up. Turning forward zooms in by 0.8 per notch, so two notches show
    // 0.64 of the span.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        zoom(std::pow(0.8, steps), event->position().x());
    // The event is accepted even when it does not zoom, so the wheel does not scroll a parent.
    event->accept();
}

void TrendView::mouseMoveEvent(QMouseEvent* event)
{
    const QString text = hoverText(event->position().x());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

void TrendView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !review_)
        return;
    const TrendGeometry g = geometry();
    const double x = event->position().x();
    // Clicks in the margins outside the plot choose no page.
    if (x >= g.plot.left() && x <= g.plot.right())
        emit pageClicked(pageAt(x));
}

}  // namespace mirvale
