#pragma once
// The printed report: the page that is on screen, with its analysis, as one landscape sheet.
// It holds what the PNG report holds (chart paper with the trace rows, the enlarged beats with
// the cluster statistics and the RR chart, the record and result texts, a title, the file name
// and the time of printing), laid out in proportion to the printer's page.
//
// The drawing is a function over a QPainter and the page's size and resolution, so it can be
// drawn on a printer, a PDF file or an image alike. CReport runs the print job of the Print
// button: the print dialog, then one page on the printer chosen there.
//
// Texts need a QGuiApplication; the print dialog needs a QApplication.

#include "record/local_date_time.h"

#include <QPainter>
#include <QPrinter>
#include <QRect>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace mirvale {

class DisplayModel;

// The printable area of a sheet in device pixels (y downwards) and the device's resolution.
struct PrintPage {
    int width = 0;   // device pixels across the printable area
    int height = 0;  // device pixels down the printable area
    int dpi = 0;     // device pixels per inch across
};

// Device pixels per layout millimetre: trunc(dpi / 25.4 × 1.02). The layout is drawn 2 % larger
// than true millimetres; 24 at 600 dpi.
int printScale(int dpi);

// The areas of the sheet, in device pixels. Right and bottom edges are those of the lines
// drawn there (x = left + width).
struct PrintLayout {
    int d = 0;          // print scale
    QRect frame;        // 0.95 W by 0.85 H, its corner at (0.025 W, 0.1 H)
    QRect trace;        // the frame without its right quarter
    QRect zoom;         // right of the trace area, down to 6/16 of the frame's height above its bottom
    QRect textBlock;    // below the zoom area
};
PrintLayout printLayout(const PrintPage& page);

// Chart paper inside `area` less 20 device pixels at `d` device pixels per millimetre: a dot at
// every millimetre, dotted red lines every 5 mm and, when asked, dashed lines every 25 mm.
// `penUnit` is the pen width of the thinnest line (dpi div 600).
void drawChartPaper(QPainter& painter, const QRect& area, int d, int penUnit, bool every25mm);
// The 1 mV calibration pulse, 10 mm high and 10 mm wide from `start` (its left end on the zero
// line), with the speed and gain captions right of its top.
void drawCalibrationPulse(QPainter& painter, QPoint start, int d, int penUnit, const std::string& speedCaption,
                          const std::string& gainCaption);
// The pen of a trace: five thinnest lines wide.
QPen printTracePen(int penUnit, const QColor& colour = Qt::black);
// The font of the sheet's texts.
QFont printTextFont();

struct PrintReportOptions {
    std::optional<LocalDateTime> printTime;  // the time printed on the sheet; now when empty
};

// Draws the report for the model's current page. The model's beat view is re-run first (as on
// a repaint). False, with `error` set, when no record is open or the page is too small to hold
// the layout; nothing is drawn then.
bool DrawPrintReport(QPainter& painter, const PrintPage& page, DisplayModel& model,
                     const PrintReportOptions& options = {}, std::string* error = nullptr);

// The sheet written as a one-page PDF file: A4 landscape without margins at `dpi`. False with
// `error` naming the file when it could not be written.
bool PrintReportToPdf(DisplayModel& model, const std::filesystem::path& path, const PrintReportOptions& options = {},
                      std::string* error = nullptr, int dpi = 600);

// The sheet on the system's default printer, without a dialog (the unattended run). False with
// `error` when there is no default printer or the job fails.
bool PrintReportOnDefaultPrinter(DisplayModel& model, std::string* error = nullptr);

// One print job of the Print button: the dialog, the printer set up for a landscape sheet
// named "ECG Report", and the painter that draws on it.
class CReport {
public:
    // Shows the print dialog for `printer`; true when the user chose to print. The default is
    // the platform's print dialog without a selection range; besides the printers it offers
    // printing into a PDF file.
    using AskUser = std::function<bool(QPrinter& printer, QWidget* parent)>;

    enum class Start { Printing, Cancelled, Failed };

    // `suggestedPdf`: the file the dialog proposes for printing into a PDF file; where the
    // system has no printer, that is what the dialog starts with.
    explicit CReport(QWidget* parent = nullptr, AskUser askUser = {}, std::filesystem::path suggestedPdf = {});
    ~CReport();  // ends a job that is still open
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Asks the user; on OK sets the printer to landscape, sets the page rectangle, starts the
    // document "ECG Report" and its page. Cancelled prints nothing; Failed sets `error`.
    Start PrintJob(std::string* error = nullptr);

    QPainter& painter() { return painter_; }
    PrintPage page() const;
    // The printable area less 100 device pixels on every side.
    const QRect& pageRect() const { return pageRect_; }
    QPrinter& printer() { return printer_; }

    // Ends the page and the document. False with `error` when the printer did not take the job.
    bool EndJob(std::string* error = nullptr);

private:
    QWidget* parent_;
    AskUser askUser_;
    std::filesystem::path suggestedPdf_;
    QPrinter printer_;
    QPainter painter_;
    QRect pageRect_;
};

enum class PrintResult { Printed, Cancelled, NoRecord, Failed };

// The Print button. NoRecord: the caller shows the dictionary text of "openWave". Failed: the
// job could not be started or completed, `error` says why; the program goes on.
// `suggestedPdf` as for CReport.
PrintResult PrintReport(QWidget* parent, DisplayModel& model, const CReport::AskUser& askUser = {},
                        std::string* error = nullptr, const std::filesystem::path& suggestedPdf = {});

}  // namespace mirvale
