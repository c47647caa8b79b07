/*
 * Reads the start of the record once, when constructed, decodes it to samples, and keeps them with
 * the sample rate; paintEvent then draws chart paper and up to four rows of trace from that stored
 * copy, never touching the record again. Each row shows its own stretch of samples drawn around
 * that stretch's mean, so a steady offset in the signal does not push the trace off its row.
 */
#include "app/preview_window.h"

#include "display/page_geometry.h"
#include "record/ecg_record.h"
#include "record/record_file.h"

#include <QPainter>
#include <QPainterPath>

namespace mirvale {

namespace {
constexpr int kRows = 4;
constexpr int kRowHeightPx = 40 * kPixelsPerMm;  // 40 mm of paper per row
constexpr double kGainMmPerMv = 10.0;
// At 10 mm per mV, one mV is 10000 units of 0.1 uV, so one unit is 0.001 mm of paper, scaled here
// to pixels.
constexpr double kPixelsPerUnit = kGainMmPerMv * 0.0001 * kPixelsPerMm;  // a sample unit is 0.1 uV
}  // namespace

PreviewWindow::PreviewWindow(const EcgRecord& record, const QString& versionText)
{
    setWindowTitle(QStringLiteral("Mirvale,%1- %2").arg(versionText, QString::fromStdString(record.path.string())));
    // The 20-pixel margin on each side matches the paper rectangle that paintEvent draws at (20,
    // 20).
    setFixedSize(kRowWidthPx + 2 * 20, kRows * kRowHeightPx + 2 * 20);
    // A record that is not open leaves samples_ empty and sampleRate_ at 0, so only the grid is
    // painted.
    if (!record.isOpen)
        return;
    sampleRate_ = record.sampleRate;
    const PageGeometry geometry = pageGeometry(kRows, 4, record.sampleRate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(geometry.pageBytes));
    const auto got = record.readSamples(record.dataStart, geometry.pageBytes, bytes);
    // Only the bytes actually read are decoded, so a record shorter than a page gives fewer
    // samples and fewer rows.
    samples_ = decodeSamples(std::span(bytes).first(static_cast<std::size_t>(got)));
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect paper(20, 20, kRowWidthPx, kRows * kRowHeightPx);
    for (int mm = 0; mm <= paper.width() / kPixelsPerMm; ++mm) {
        // Every fifth millimetre line is darker, marking the 5 mm boxes.
        painter.setPen(mm % 5 ? QColor(255, 215, 215) : QColor(240, 150, 150));
        painter.drawLine(paper.left() + mm * kPixelsPerMm, paper.top(), paper.left() + mm * kPixelsPerMm, paper.bottom());
    }
    for (int mm = 0; mm <= paper.height() / kPixelsPerMm; ++mm) {
        painter.setPen(mm % 5 ? QColor(255, 215, 215) : QColor(240, 150, 150));
        painter.drawLine(paper.left(), paper.top() + mm * kPixelsPerMm, paper.right(), paper.top() + mm * kPixelsPerMm);
    }
    // The rate check also keeps the division by sampleRate_ below from dividing by zero.
    if (samples_.empty() || sampleRate_ <= 0)
        return;

    // 25 mm/s: one second is 100 pixels; each row shows 8 seconds around its own baseline.
    const std::size_t perRow = static_cast<std::size_t>(sampleRate_) * 8;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.2));
    for (int row = 0; row < kRows; ++row) {
        const std::size_t first = perRow * static_cast<std::size_t>(row);
        if (first >= samples_.size())
            break;
        const std::size_t last = std::min(samples_.size(), first + perRow);
        std::int64_t sum = 0;
        for (std::size_t i = first; i < last; ++i)
            sum += samples_[i];
        const double mean = static_cast<double>(sum) / static_cast<double>(last - first);
        const double baseline = paper.top() + (row + 0.5) * kRowHeightPx;
        QPainterPath trace;
        for (std::size_t i = first; i < last; ++i) {
            // At 500 samples per second a row holds 4000 samples, and the sample 500 places after
            // the row's first lands 100 pixels to its right.
            const QPointF point(paper.left() + static_cast<double>(i - first) * 100.0 / sampleRate_,
                                baseline - (samples_[i] - mean) * kPixelsPerUnit);
            i == first ? trace.moveTo(point) : trace.lineTo(point);
        }
        painter.drawPath(trace);
    }
}

}  // namespace mirvale
