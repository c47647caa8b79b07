/*
 * Builds the batch run's drawing writers: a PNG writer that renders through RenderPngReport, and
 * the print writer passed in. The font path is resolved once here and captured by value, so every
 * PNG write reuses it.
 */
#include "app/report_writers.h"

#include "report/png_report.h"

#include <utility>

namespace mirvale {

BatchWriters drawingReportWriters(const ProgramHome& home,
                                  std::function<bool(DisplayModel& model, std::string* error)> print)
{
    const std::optional<std::filesystem::path> fontDir = home.resourceDirFor("MSYH.TTF");
    // Without the resource, fontFile stays empty in every PNG's options.
    const QString fontFile = fontDir ? QString::fromStdString((*fontDir / "MSYH.TTF").string()) : QString();
    BatchWriters writers;
    // The scale comes with each call, so one writer serves any scale.
    writers.writePng = [fontFile](DisplayModel& model, const std::string& path, int scale, std::string* error) {
        PngReportOptions options;
        options.scale = scale;
        options.fontFile = fontFile;
        return RenderPngReport(model, path, options, error);
    };
    writers.print = std::move(print);
    return writers;
}

}  // namespace mirvale
