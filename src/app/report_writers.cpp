#include "app/report_writers.h"

#include "report/png_report.h"
#include "report/print_report.h"

namespace mirvale {

BatchWriters drawingReportWriters(const ProgramHome& home, const std::string& printPdfPath)
{
    const std::optional<std::filesystem::path> fontDir = home.resourceDirFor("MSYH.TTF");
    const QString fontFile = fontDir ? QString::fromStdString((*fontDir / "MSYH.TTF").string()) : QString();
    BatchWriters writers;
    writers.writePng = [fontFile](DisplayModel& model, const std::string& path, int scale, std::string* error) {
        PngReportOptions options;
        options.scale = scale;
        options.fontFile = fontFile;
        return RenderPngReport(model, path, options, error);
    };
    writers.print = [printPdfPath](DisplayModel& model, std::string* error) {
        if (!printPdfPath.empty())
            return PrintReportToPdf(model, printPdfPath, {}, error);
        return PrintReportOnDefaultPrinter(model, error);
    };
    return writers;
}

}  // namespace mirvale
