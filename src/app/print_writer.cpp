/*
 * Picks the PDF writer when a path is given, otherwise the default printer.
 */
#include "app/print_writer.h"

#include "report/print_report.h"

namespace mirvale {

bool printReport(DisplayModel& model, const std::string& pdfPath, std::string* error)
{
    if (!pdfPath.empty())
        return PrintReportToPdf(model, pdfPath, {}, error);
    return PrintReportOnDefaultPrinter(model, error);
}

}  // namespace mirvale
