#pragma once
// The PNG report: the page that is on screen, with its analysis, as one image. A framed sheet
// of chart paper 292 by 203 mm holds the trace rows, the enlarged beats with the cluster
// statistics and the RR chart, and a block of record and result texts.
//
// The report reads the display model as the last paint pass left it; the caller runs the pass
// first. Drawing the enlarged beats re-runs the beat view's clustering through the model, and
// the report stores its filter status line back into the model.
//
// Texts need a QGuiApplication (the font database); without one the drawing is still written.

#include "record/local_date_time.h"
#include "report/png_canvas.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace mirvale {

class DisplayModel;

// The largest scale whose image fits in 512 MiB (about 13700 by 9500 pixels at 47).
inline constexpr int kMaxPngReportScale = 47;

struct PngReportOptions {
    int scale = 8;                           // pixels per millimetre
    QString fontFile;                        // TrueType file; empty: the installed CJK font
    std::optional<LocalDateTime> printTime;  // the time printed on the sheet; now when empty
};

// Draws the report on a canvas. On failure (no record, a scale outside 1..kMaxPngReportScale,
// an image that cannot be allocated) returns nothing and sets `error` to a sentence.
std::optional<PngCanvas> DrawPngReport(DisplayModel& model, const PngReportOptions& options,
                                       std::string* error = nullptr);

// Draws the report and saves it as `path`. A failed save leaves an earlier file at `path` as it
// was. False with `error` set when nothing was written.
bool RenderPngReport(DisplayModel& model, const std::filesystem::path& path, const PngReportOptions& options,
                     std::string* error = nullptr);

}  // namespace mirvale
