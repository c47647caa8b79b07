#pragma once
// The overview's heart-rate trend on the screen: the whole recording at first, zoomed with the
// wheel or the buttons down to a single page and scrolled; hovering tells the time, the heart
// rate and the verdict there, a click chooses the page. The page the main window shows is
// shaded.

#include "display/text_lookup.h"
#include "review/ui/trend_painter.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace mirvale {

class TrendView : public QWidget {
    Q_OBJECT
public:
    TrendView(TextLookup text, std::function<QColor(int level)> levelColour, QWidget* parent = nullptr);

    // A new review (or none); the whole recording is shown.
    void setReview(std::shared_ptr<const RecordReview> review);
    // The samples the main window shows; nothing shaded when `count` is 0.
    void setCurrentSpan(std::int64_t first, std::int64_t count);

    TrendSpan span() const { return span_; }
    // The samples shaded as the main window's.
    TrendSpan currentSpan() const { return {currentFirst_, currentFirst_ + currentCount_}; }
    // Shows [first, first + length), kept within the recording and at least a page long.
    void showSpan(std::int64_t first, std::int64_t length);
    void zoom(double factor, double aroundX);
    void zoomIn() { zoom(0.5, width() / 2.0); }
    void zoomOut() { zoom(2.0, width() / 2.0); }
    void showAll();

    // What hovering at x says: clock time, heart rate and verdict; empty outside the trend.
    QString hoverText(double x) const;
    // The page a click at x chooses (from 1); 0 without a review.
    std::int64_t pageAt(double x) const;
    TrendGeometry geometry() const;

signals:
    void pageClicked(qint64 page);
    void spanChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::int64_t total() const;

    TextLookup text_;
    TrendStyle style_;
    std::shared_ptr<const RecordReview> review_;
    TrendSpan span_;
    std::int64_t currentFirst_ = 0;
    std::int64_t currentCount_ = 0;
};

}  // namespace mirvale
