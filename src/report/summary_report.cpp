/*
 * Writes a record review as a PDF: a first sheet with the record details, summary rows, a
 * rhythm-class table and the heart-rate trend, then ECG strips of the worst events, three to a
 * sheet. The strip samples for every event are read in one pass before any drawing. The pages are
 * painted into a memory buffer at 20 device pixels per millimetre, reusing the chart paper and
 * calibration pulse of the printed report. The bytes reach `out` through a PendingFile only once
 * the PDF has been completed.
 */
#include "report/summary_report.h"

#include "record/record_file.h"
#include "record/replace_file.h"
#include "report/print_report.h"
#include "review/review_texts.h"
#include "review/ui/trend_painter.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace mirvale {

namespace {

// 20 device pixels to the millimetre: the paper's millimetres are true ones.
constexpr int kDpi = 508;
constexpr int kD = 20;
// Width of the thinnest line: 1 device pixel, which is 0.05 mm.
constexpr int kPenUnit = 1;
// Strips sit 66 mm apart, at 10, 76 and 142 mm from the top of each sheet.
constexpr int kStripsPerSheet = 3;
// At kD this is 200 device pixels per mV. One sample unit (1/10000 mV) is therefore 0.02 pixels.
constexpr double kStripGain = 10.0;      // mm/mV
constexpr double kStripSpeed = 25.0;     // mm/s
constexpr double kUnitsPerMv = 10000.0;  // sample units in one millivolt

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// Truncates toward zero, so mm(4.6) = 92 pixels.
int mm(double v)
{
    return static_cast<int>(v * kD);
}

QFont font(double points, bool bold = false)
{
    // The style hint lets the font fall back to the platform's sans-serif face when no family
    // named "Sans" exists.
    QFont f(QStringLiteral("Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Returns false so that callers can `return fail(...)` in one statement. `error` is optional.
bool fail(std::string* error, const std::filesystem::path& out, const std::string& why)
{
    if (error)
        *error = "cannot write '" + out.string() + "': " + why;
    return false;
}

std::string pagingText(const ScanOptions& o, const TextLookup& text)
{
    // speedRow is clamped, so a value below 0 shows 12.5mm/s and one above 2 shows 50mm/s. A
    // mainsHz of 0 prints the PLI label with "disable" instead of a frequency.
    static constexpr const char* speeds[] = {"12.5mm/s", "25mm/s", "50mm/s"};
    std::string line = speeds[std::clamp(o.speedRow, 0, 2)];
    line += ", " + std::to_string(o.rowsPerPage) + " " + text("ovRows") + ", ";
    line += o.mainsHz ? text("PLI") + " " + std::to_string(o.mainsHz) + "Hz" : text("PLI") + ": " + text("disable");
    return line;
}

// Label and value lines, the value at `valueX`; a value too long for its column goes on over
// the lines below it.
int drawRows(QPainter& p, int x, int valueX, int y, const std::vector<SummaryRow>& rows)
{
    // One text line is 92 pixels. The value column is 90 mm wide.
    const int line = mm(4.6);
    const int valueWidth = mm(90);
    for (const SummaryRow& row : rows) {
        const QString value = qs(row.value);
        const int height =
            std::max(line, p.fontMetrics().boundingRect(QRect(0, 0, valueWidth, line * 4), Qt::TextWordWrap, value).height());
        // Rounds the wrapped height up to whole lines. A 150-pixel value takes 2 lines (184
        // pixels), and the row advances by that much. The label only gets the first line.
        const int lines = (height + line - 1) / line;
        p.drawText(QRect(x, y, valueX - x, line), Qt::AlignLeft | Qt::AlignVCenter, qs(row.label));
        p.drawText(QRect(valueX, y, valueWidth, line * lines), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, value);
        y += line * lines;
    }
    // Returns the y below the last row, so the caller can place what follows.
    return y;
}

void drawFirstSheet(QPainter& p, const RecordReview& review, const std::filesystem::path& recordFile,
                    const SummaryReportStyle& style)
{
    const TextLookup& text = style.text;
    p.setPen(Qt::black);
    p.setFont(font(14, true));
    p.drawText(QRect(mm(12), mm(8), mm(273), mm(8)), Qt::AlignLeft | Qt::AlignVCenter,
               qs(text("ovReportTitle") + "  " + recordFile.filename().string()));

    std::vector<SummaryRow> record;
    // When the header cannot be read, the user name is left empty and the patient-id and remark
    // rows are dropped.
    const auto header = readHeader(recordFile);
    record.push_back({text("userName"), header ? userNameText(*header) : std::string()});
    if (header && hasPatientId(*header))
        record.push_back({text("ovPatientId"), patientIdText(*header)});
    if (header && !remarkText(*header).empty())
        record.push_back({text("mremark"), remarkText(*header)});
    record.push_back({text("recordDateTime"), dateTimeText(review.recording.start)});
    record.push_back({text("sampleRate"), std::to_string(review.recording.sampleRate) + "sps"});
    record.push_back({text("ovPaging"), pagingText(review.options, text)});
    p.setFont(font(9));
    // The summary heading goes 1 mm below the record rows, and its rows start 6 mm under the
    // heading.
    int y = drawRows(p, mm(12), mm(52), mm(20), record);
    p.setFont(font(10, true));
    p.drawText(QRect(mm(12), y + mm(1), mm(130), mm(6)), Qt::AlignLeft | Qt::AlignVCenter, qs(text("ovSummary")));
    p.setFont(font(9));
    drawRows(p, mm(12), mm(52), y + mm(7), summaryRows(review, text));

    // The rhythm classes, coloured by level as in the band.
    const int tableX = mm(150);
    // Five x edges bound four columns. The last edge is only the right end of the "first" column.
    const int columns[] = {tableX, tableX + mm(62), tableX + mm(78), tableX + mm(98), tableX + mm(136)};
    p.setFont(font(10, true));
    p.drawText(QRect(tableX, mm(20), mm(130), mm(6)), Qt::AlignLeft | Qt::AlignVCenter, qs(text("ovClasses")));
    p.setFont(font(8, true));
    const int line = mm(4.6);
    y = mm(27);
    const std::string headings[] = {text("ovColVerdict"), text("ovColPages"), text("ovColDuration"), text("ovColFirst")};
    for (int c = 0; c < 4; ++c)
        p.drawText(QRect(columns[c], y, columns[c + 1] - columns[c] - mm(1), line), Qt::AlignLeft | Qt::AlignVCenter,
                   qs(headings[c]));
    y += line;
    p.setFont(font(8));
    for (const ClassRow& row : classRows(review, text)) {
        // The level swatch sits 3 mm left of the table and is drawn only when a colour function is
        // given.
        if (style.levelColour)
            p.fillRect(QRect(columns[0] - mm(3), y + mm(1), mm(2), line - mm(2)), style.levelColour(row.level));
        const std::string cells[] = {row.name, row.pages, row.duration, row.first};
        for (int c = 0; c < 4; ++c)
            p.drawText(QRect(columns[c], y, columns[c + 1] - columns[c] - mm(1), line),
                       Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(qs(cells[c]), Qt::ElideRight,
                                                                                   columns[c + 1] - columns[c] - mm(1)));
        y += line;
        // A row is drawn only while its top is at or above 110 mm. The last one therefore ends by
        // 114.6 mm, clear of the trend heading at 118 mm, and any further class rows are left off
        // the sheet.
        if (y > mm(110))
            break;
    }

    p.setFont(font(10, true));
    p.drawText(QRect(mm(12), mm(118), mm(200), mm(6)), Qt::AlignLeft | Qt::AlignVCenter, qs(text("ovTrend")));
    TrendStyle trend;
    trend.levelColour = style.levelColour;
    trend.font = font(8);
    trend.lineWidth = mm(0.3);
    // The trend spans the whole recording, in a 273 × 76 mm box that ends 201 mm down the 210 mm
    // sheet.
    const TrendGeometry geometry = trendGeometry(QRectF(mm(12), mm(125), mm(273), mm(76)), review,
                                                 {0, review.recording.samples}, trend.font, p.device());
    drawHeartRateTrend(p, geometry, review, trend);
}

// `windowFirst`: the sample at the strip's left edge; `firstSample` that of samples[0], later
// when the recording starts after the left edge.
void drawStrip(QPainter& p, int top, int number, const ReviewEvent& event, std::span<const std::int32_t> samples,
               std::int64_t windowFirst, std::int64_t firstSample, int sampleRate, const TextLookup& text)
{
    p.setPen(Qt::black);
    p.setFont(font(9, true));
    std::string caption = "#" + std::to_string(number) + "  " + dateTimeText(event.start) + "   " +
                          eventVerdictText(event, text);
    const std::string rates = eventHeartRateText(event);
    // "-" replaces the heart rate when the event has none.
    caption += "   " + text("ovColHr") + ": " + (rates.empty() ? "-" : rates + " " + text("ovBpm"));
    if (event.kind == EventKind::Rhythm)
        caption += "   " + text("ovColDuration") + ": " + durationText(event.durationSeconds);
    p.drawText(QRect(mm(12), top, mm(273), mm(6)), Qt::AlignLeft | Qt::AlignVCenter, qs(caption));

    // drawChartPaper draws 20 pixels (1 mm) inside its area, hence the +40. The grid is 262 × 50
    // mm, and the 20-pixel offsets below refer to that grid.
    const QRect paper(mm(12), top + mm(6), mm(12 + 250) + 40, mm(50) + 40);
    drawChartPaper(p, paper, kD, kPenUnit, false);
    // The zero line lies mid-grid, so the trace has ±25 mm, or ±2.5 mV at 10 mm/mV.
    const int zero = paper.top() + 20 + mm(25);
    const int traceLeft = paper.left() + 20 + mm(12);
    // Starting 5 mm below the zero line, the 10 mm pulse is centred on the trace's baseline. It
    // fits in the 12 mm left before the trace.
    drawCalibrationPulse(p, QPoint(paper.left() + 20 + mm(1), zero + mm(5)), kD, kPenUnit, "", "");

    // The event's start: a tick above and below the trace at the strip's centre.
    const double perSample = kStripSpeed / sampleRate;  // mm
    // The position comes from the sample offset of the event within the window. The tick marks the
    // event's start even when the trace itself begins later.
    const double startX = traceLeft + (static_cast<double>(event.firstSample - windowFirst) * perSample) * kD;
    p.setPen(printTracePen(kPenUnit, QColor(0, 0, 200)));
    p.drawLine(QPointF(startX, paper.top() + 20), QPointF(startX, paper.top() + 20 + mm(3)));
    p.drawLine(QPointF(startX, paper.bottom() - 20 - mm(3)), QPointF(startX, paper.bottom() - 20));

    // With no samples the caption, grid, pulse and tick are still drawn.
    if (samples.empty())
        return;
    // Removing the strip's mean puts its baseline on the zero line.
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    QPolygonF trace;
    trace.reserve(static_cast<qsizetype>(samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Offsetting by firstSample − windowFirst shifts a trace whose recording starts after the
        // window's left edge to the right, so time stays true to the grid.
        const double x = traceLeft + (static_cast<double>(firstSample - windowFirst + static_cast<std::int64_t>(i)) * perSample) * kD;
        // A sample 10000 units above the mean (1 mV) lands 10 mm, or 200 pixels, above the zero
        // line.
        const double y = zero - (samples[i] - mean) / kUnitsPerMv * kStripGain * kD;
        trace << QPointF(x, y);
    }
    // The clip keeps large excursions inside the grid, off the caption and the neighbouring
    // strips. save/restore removes the clip afterwards.
    p.save();
    p.setClipRect(paper.adjusted(20, 20, -20, -20));
    p.setPen(printTracePen(kPenUnit));
    p.drawPolyline(trace);
    p.restore();
}

}  // namespace

std::vector<std::string> summaryReportKeys()
{
    std::vector<std::string> keys = reviewTextKeys();
    for (const char* key : {"ovReportTitle", "userName", "ovPatientId", "mremark", "recordDateTime", "sampleRate", "ovPaging",
                            "ovSummary", "ovClasses", "ovColVerdict", "ovColPages", "ovColDuration", "ovColFirst",
                            "ovTrend", "ovColHr", "ovRows", "PLI", "disable"})
        keys.emplace_back(key);
    return keys;
}

bool writeSummaryPdf(const RecordReview& review, const std::filesystem::path& recordFile,
                     const std::filesystem::path& out, const SummaryReportStyle& style, std::string* error)
{
    // The floor of 1 keeps the divisions in drawStrip and the window lengths from using a rate of
    // 0.
    const int rate = std::max(review.recording.sampleRate, 1);
    const std::vector<const ReviewEvent*> events = eventsWorstFirst(review.events, kMostEventStrips);
    std::vector<SampleWindow> windows;
    for (const ReviewEvent* e : events)
        windows.push_back({e->firstSample - std::int64_t{rate} * kStripSeconds / 2, std::int64_t{rate} * kStripSeconds});
    const WindowSamples strips = readFilteredWindows(recordFile, review.options, windows);
    // A failed read writes nothing.
    if (strips.status != ScanStatus::Ok)
        return fail(error, out, strips.message);

    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kDpi);
        writer.setTitle(qs(style.text("ovReportTitle")));
        writer.setCreator(QStringLiteral("Mirvale"));
        // A4 landscape without margins at 508 dpi is 5940 × 4200 pixels, that is 297 × 210 mm at
        // 20 pixels each.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer))
            return fail(error, out, "the PDF could not be started");
        drawFirstSheet(painter, review, recordFile, style);
        for (std::size_t i = 0; i < events.size(); ++i) {
            // A new page before strips 0, 3, 6 and so on keeps the first sheet for the summary
            // alone.
            if (i % kStripsPerSheet == 0)
                writer.newPage();
            const int top = mm(10) + static_cast<int>(i % kStripsPerSheet) * mm(66);
            // The window's start: the event's start less 5 s, as far as the recording goes.
            const std::int64_t windowFirst = events[i]->firstSample - std::int64_t{rate} * kStripSeconds / 2;
            drawStrip(painter, top, static_cast<int>(i) + 1, *events[i], strips.samples[i], windowFirst, strips.first[i],
                      rate, style.text);
        }
        if (!painter.end())
            return fail(error, out, "the PDF could not be completed");
    }
    PendingFile file(out);
    if (!file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) || !file.commit())
        return fail(error, out, file.error() ? std::strerror(file.error()) : "it cannot be written");
    return true;
}

}  // namespace mirvale
