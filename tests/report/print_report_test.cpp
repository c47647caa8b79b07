/*
 * Checks the printed ECG report by printing it into PDF files and reading them back with the
 * pdftoppm, pdftotext and pdfinfo tools, then checking the sheet's text, its 100 dpi image and the
 * print job's results. Each test opens a recording in a DisplayModel through open or openSynth,
 * prints it with PrintReportToPdf or PrintReport, and measures the image with the colour tests and
 * the Areas proportions. Output files go into the opened recording's dir. The job tests stand in
 * for the print dialog with callbacks or a timer. The batch test runs the built program with no
 * display and no print server.
 */
#include "report/print_report.h"

#include "app/configuration.h"
#include "app/multi_language_support.h"
#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "report_fixture.h"
#include "display/display_model.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using Opened = test::OpenedRecording;

std::shared_ptr<CMultiLanguageSupport> dictionary(int language)
{
    // Runs before the dictionary is fetched, so it is in place whenever a test asks for texts.
    test::testApplication();
    return test::reportDictionary(language);
}

// ---- Fixtures ----------------------------------------------------------------------------------

std::unique_ptr<Opened> open(const fs::path& file, int language, bool invert = false)
{
    // A failed open is recorded as a test failure but does not stop the fixture, so the test that
    // uses it still runs on.
    auto o = std::make_unique<Opened>();
    EXPECT_TRUE(o->record.openRecord(file)) << file;
    auto d = dictionary(language);
    o->model = std::make_unique<DisplayModel>(unattendedLayout(),
                                              [d](std::string_view key) { return d->GetTextUtf8(key); });
    o->model->openRecord(o->record);
    o->model->setInvert(invert);
    // Runs the first paint pass so the page is analysed before anything is printed.
    o->model->paintPass();
    return o;
}

std::unique_ptr<Opened> openSynth(SynthOptions options, int language = kLanguageEnglish, bool invert = false)
{
    // The recording's folder lives only for this call; callers write their outputs into the
    // returned o->dir instead.
    const test::TempDir files;
    const fs::path file = files / "rec.ECG";
    test::writeFileBytes(file, synthesise(options).fileBytes);
    auto o = open(file, language, invert);
    return o;
}

SynthOptions regular()
{
    SynthOptions o;
    o.heartRate = 75;
    o.seconds = 40;
    // Every sixth beat is ventricular, giving the page a second cluster of beats.
    o.ventricularEvery = 6;
    return o;
}

std::string run(const std::string& command)
{
    // A non-zero exit status records a failure but the test carries on, so the later checks show
    // what went wrong. The result is always an empty string.
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return {};
}

// The PDF as an image at 100 dpi, the way a reader shows it.
QImage rasterise(const fs::path& pdf)
{
    // With -singlefile pdftoppm writes exactly prefix + ".png", which is the name read back below.
    // A4 landscape at 100 dpi comes to about 1169 × 827 pixels.
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-page");
    run("pdftoppm -r 100 -png -singlefile " + test::shellQuoted(pdf.string()) + " " + test::shellQuoted(prefix.string()));
    QImage image(QString::fromStdString(prefix.string() + ".png"));
    EXPECT_FALSE(image.isNull());
    return image.convertToFormat(QImage::Format_RGB32);
}

std::string pdfText(const fs::path& pdf, const char* tool = "pdftotext")
{
    const fs::path out = pdf.parent_path() / (pdf.stem().string() + "-" + tool + ".txt");
    // pdftotext takes its output file as a second argument, while pdfinfo prints to standard
    // output, so its output is redirected into the same "<stem>-<tool>.txt" file.
    const std::string arguments = std::string(tool) == "pdftotext" ? " " + test::shellQuoted(out.string()) : " > " + test::shellQuoted(out.string());
    run(std::string(tool) + " " + test::shellQuoted(pdf.string()) + arguments);
    return test::readTextFile(out);
}

bool isInk(QRgb c)
{
    // Anything noticeably off white: one channel under 200 is enough, so the pale red paper counts
    // as ink.
    return qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200;
}
bool isDark(QRgb c)
{
    // Only near-black passes, with every channel under 110: text and trace, not the paper or the
    // grey beats.
    return qRed(c) < 110 && qGreen(c) < 110 && qBlue(c) < 110;
}
// Black or blue: the trace and its highlight, not the red paper.
bool isTrace(QRgb c)
{
    // The red paper has a high red channel and fails; black and blue have low red and green and
    // pass.
    return qRed(c) < 180 && qGreen(c) < 180;
}
bool isReddish(QRgb c)
{
    // Strong red with red at least 60 above green, so grey or pink antialiasing does not count as
    // frame.
    return qRed(c) > 150 && qGreen(c) < 170 && qBlue(c) < 170 && qRed(c) - qGreen(c) > 60;
}

// Share of the pixels along a line (a column when `vertical`) within ±1 pixel that pass `test`.
template <typename Test>
double lineShare(const QImage& image, bool vertical, double at, double from, double to, Test test)
{
    // For each position along the line, a hit in any of the three pixels across it counts once.
    // This tolerates a line that rasterises one pixel off. An empty range (to < from) gives 0
    // rather than dividing by zero.
    int hits = 0, total = 0;
    const int c = static_cast<int>(at);
    for (int i = static_cast<int>(from); i <= static_cast<int>(to); ++i) {
        bool hit = false;
        for (int k = c - 1; k <= c + 1; ++k)
            hit = hit || test(vertical ? image.pixel(k, i) : image.pixel(i, k));
        hits += hit;
        ++total;
    }
    return total ? double(hits) / total : 0;
}

int countIn(const QImage& image, int left, int top, int right, int bottom, bool (*test)(QRgb))
{
    // The rectangle is inclusive and clamped to the image, so callers may pass edges beyond the
    // page.
    int n = 0;
    for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, image.width() - 1); ++x)
            n += test(image.pixel(x, y));
    return n;
}

// The y of each trace row's flat stretch: lines where the trace runs along much of the trace
// area. Only runs of 4 pixels or more count, so the paper's millimetre dots do not.
std::vector<int> rowBaselines(const QImage& image, int left, int top, int right, int bottom)
{
    std::vector<int> rows;
    // Starts far enough back that the first qualifying line always begins a new row.
    int lastY = -100;
    for (int y = top; y <= bottom; ++y) {
        int covered = 0, run = 0;
        for (int x = left; x <= right; ++x) {
            const bool ink = isTrace(image.pixel(x, y - 1)) || isTrace(image.pixel(x, y)) || isTrace(image.pixel(x, y + 1));
            run = ink ? run + 1 : 0;
            // A run adds nothing until it reaches 4 pixels, then adds those 4 at once and 1 per
            // further pixel. Runs of 3, 4 and 6 add 0, 4 and 6.
            covered += run == 4 ? 4 : run > 4 ? 1 : 0;
        }
        // A line counts if more than a third of the width is covered. lastY moves with every
        // counting line, so a thick band of consecutive lines is reported once, at its top; a new
        // row needs a gap of more than 10 lines.
        if (covered > (right - left) / 3) {
            if (y - lastY > 10)
                rows.push_back(y);
            lastY = y;
        }
    }
    return rows;
}

PrintReportOptions fixedTime()
{
    PrintReportOptions options;
    // A fixed time, so the printed time line can be searched for as "2024-06-01 12:00:00".
    options.printTime = makeLocalDateTime(2024, 6, 1, 12, 0, 0);
    return options;
}

// The page's areas in the 100 dpi image of an A4 landscape sheet.
struct Areas {
    double w, h;
    double frameLeft, frameTop, frameRight, frameBottom, traceRight, zoomBottom;
    explicit Areas(const QImage& image) : w(image.width()), h(image.height())
    {
        // The frame starts at 2.5 % of the width and 10 % of the height and spans 95 % × 85 %. The
        // trace area ends a quarter of the frame's width before its right edge, and the
        // enlarged-beat area ends 6/16 of the frame's height above its bottom. At 1169 × 827 these
        // are frameLeft ≈ 29, traceRight ≈ 862, frameTop ≈ 83, zoomBottom ≈ 522 and frameBottom ≈
        // 786.
        frameLeft = 0.025 * w;
        frameTop = 0.1 * h;
        frameRight = frameLeft + 0.95 * w;
        frameBottom = frameTop + 0.85 * h;
        traceRight = frameRight - 0.95 * w / 4;
        zoomBottom = frameBottom - 0.85 * h * 6 / 16;
    }
};

// ---- The sheet ---------------------------------------------------------------------------------

TEST(PrintReportScale, TwoPercentAboveTheDevicesMillimetre)
{
    // At 600 dpi a millimetre is about 23.6 dots, and 2 % more is about 24.1, giving 24. At 72 dpi
    // it is about 2.89, which is expected as 2, so the fraction is dropped. At 24 dpi the scale
    // falls to 0.
    for (const auto& [dpi, d] : {std::pair{600, 24}, {300, 12}, {1200, 48}, {72, 2}, {24, 0}})
        EXPECT_EQ(printScale(dpi), d) << dpi;
}

TEST(PrintReportSheet, LayoutHoldsOnThePdfPage)
{
    struct Case {
        const char* name;
        int language;
        fs::path recording;  // empty: the synthetic one
    };
    // The recorded case is added only when the shared recording can be copied; otherwise only the
    // synthetic sheets are checked.
    std::vector<Case> cases{{"English", kLanguageEnglish, {}}, {"Chinese", kLanguageChinese, {}}};
    const test::TempDir work;
    if (const fs::path copy = test::copySharedRecording(work, "mitdb100_200.ECG"); !copy.empty())
        cases.push_back({"recorded", kLanguageEnglish, copy});

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto o = k.recording.empty() ? openSynth(regular(), k.language) : open(k.recording, k.language);
        DisplayModel& m = *o->model;
        const fs::path pdf = o->dir / "sheet.pdf";
        std::string error;
        ASSERT_TRUE(PrintReportToPdf(m, pdf, fixedTime(), &error)) << error;

        const std::string info = pdfText(pdf, "pdfinfo");
        // pdfinfo pads its field names; the newline after "1" keeps a count such as 10 from
        // matching.
        EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
        EXPECT_NE(info.find("ECG Report"), std::string::npos) << info;
        // Blanks are left out: the text extraction spaces the words as it sees fit.
        const auto solid = [](std::string s) {
            // Drops UTF-8 no-break spaces (bytes C2 A0) and every byte up to the space character.
            // Bytes of multi-byte characters are above 0x7F and stay, so Chinese texts still
            // compare.
            for (std::size_t at; (at = s.find("\xC2\xA0")) != std::string::npos;)
                s.erase(at, 2);
            std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
            return s;
        };
        const std::string text = solid(pdfText(pdf));
        for (const std::string& expected : {m.text("printTitle"), m.record()->path.filename().string(),
                                            m.text("printTime") + "2024-06-01 12:00:00", m.text("mremark"),
                                            m.text("resultWarnning")})
            EXPECT_NE(text.find(solid(expected)), std::string::npos) << expected << " in\n" << text;

        const QImage image = rasterise(pdf);
        const Areas a(image);
        // 297/210 ≈ 1.414; a portrait page would give about 0.707.
        EXPECT_NEAR(a.w / a.h, 297.0 / 210.0, 0.01) << "landscape A4";
        // The frame at 2.5 % and 10 % of the page, the dividers at the trace area's right edge and
        // at the enlarged-beat area's bottom.
        EXPECT_GT(lineShare(image, true, a.frameLeft, a.frameTop, a.frameBottom, isReddish), 0.95);
        EXPECT_GT(lineShare(image, true, a.frameRight, a.frameTop, a.frameBottom, isReddish), 0.95);
        EXPECT_GT(lineShare(image, false, a.frameTop, a.frameLeft, a.frameRight, isReddish), 0.95);
        EXPECT_GT(lineShare(image, false, a.frameBottom, a.frameLeft, a.frameRight, isReddish), 0.95);
        // The dividers are checked 3 pixels in from the frame, so the frame lines' own ink does
        // not count.
        EXPECT_GT(lineShare(image, true, a.traceRight, a.frameTop + 3, a.frameBottom - 3, isInk), 0.98);
        EXPECT_GT(lineShare(image, false, a.zoomBottom, a.traceRight + 3, a.frameRight - 3, isInk), 0.98);
        // Six pixels right of the divider less than half the column is dark, so the divider is a
        // thin line, not a filled band.
        EXPECT_LT(lineShare(image, true, a.traceRight + 6, a.frameTop + 3, a.frameBottom - 3, isDark), 0.5);

        // Nothing outside the frame but the texts above it: the title ends 10 mm above the
        // frame, the file line starts 5 mm above it.
        const int frameTop = static_cast<int>(a.frameTop);
        // These three bands lie 3 pixels beyond the frame on each side, so nothing is drawn below,
        // left or right of the frame, whatever the amplitude.
        EXPECT_EQ(countIn(image, 0, static_cast<int>(a.frameBottom) + 3, image.width() - 1, image.height() - 1, isInk), 0);
        EXPECT_EQ(countIn(image, 0, 0, static_cast<int>(a.frameLeft) - 3, image.height() - 1, isInk), 0);
        EXPECT_EQ(countIn(image, static_cast<int>(a.frameRight) + 3, 0, image.width() - 1, image.height() - 1, isInk), 0);
        // At 100 dpi a millimetre is about 3.9 pixels: 10 mm is about 39 and 5 mm about 20, so
        // 22–38 pixels above the frame lies between the title and the file line.
        EXPECT_EQ(countIn(image, 0, frameTop - 38, image.width() - 1, frameTop - 22, isInk), 0) << "between title and file line";
        EXPECT_GT(countIn(image, 0, frameTop - 80, image.width() - 1, frameTop - 42, isDark), 50) << "title";
        EXPECT_GT(countIn(image, 0, frameTop - 19, image.width() - 1, frameTop - 2, isDark), 50) << "file line";

        // Every row of the page lies in the trace area, clear of its bottom.
        const std::vector<int> rows = rowBaselines(image, static_cast<int>(a.frameLeft) + 5, frameTop + 5,
                                                   static_cast<int>(a.traceRight) - 5, static_cast<int>(a.frameBottom) - 5);
        // One flat line per row: a row missing or drawn twice changes the count.
        EXPECT_EQ(static_cast<int>(rows.size()), m.geometry().rowsPerPage) << ::testing::PrintToString(rows);
        // The enlarged beats and the RR chart's points in their area, the texts below it.
        const int zoomLeft = static_cast<int>(a.traceRight) + 3;
        EXPECT_GT(countIn(image, zoomLeft, frameTop + 3, static_cast<int>(a.frameRight) - 3,
                          static_cast<int>(a.zoomBottom) - 3, isDark), 300);
        EXPECT_GT(countIn(image, zoomLeft, static_cast<int>(a.zoomBottom) + 3, static_cast<int>(a.frameRight) - 3,
                          static_cast<int>(a.frameBottom) - 3, isDark), 1000);
    }
}

TEST(PrintReportTrace, StaysInTheTraceAreaAndInvertFlipsRowsInPlace)
{
    // At a normal gain such complexes would reach far past the frame, so any ink above or below it
    // shows missing clamping.
    SynthOptions huge = regular();
    huge.amplitudeUv = 50000;  // 50 mV reach far beyond their rows
    struct Sheet {
        QImage image;
        std::vector<int> rows;
    };
    const auto print = [](const SynthOptions& synth, bool invert) {
        auto o = openSynth(synth, kLanguageEnglish, invert);
        const fs::path pdf = o->dir / "sheet.pdf";
        std::string error;
        EXPECT_TRUE(PrintReportToPdf(*o->model, pdf, fixedTime(), &error)) << error;
        Sheet s;
        s.image = rasterise(pdf);
        const Areas a(s.image);
        s.rows = rowBaselines(s.image, static_cast<int>(a.frameLeft) + 5, static_cast<int>(a.frameTop) + 5,
                              static_cast<int>(a.traceRight) - 5, static_cast<int>(a.frameBottom) - 5);
        return s;
    };

    const Sheet big = print(huge, false);
    const Areas a(big.image);
    const int top = static_cast<int>(a.frameTop);
    EXPECT_EQ(countIn(big.image, 0, top - 38, big.image.width() - 1, top - 22, isInk), 0) << "above the frame";
    EXPECT_EQ(countIn(big.image, 0, static_cast<int>(a.frameBottom) + 3, big.image.width() - 1,
                      big.image.height() - 1, isInk), 0) << "below the frame";
    // R waves stand above each row's flat line, or hang below it when inverted; the row stays
    // where it was (its flat line moves only by twice its small distance from the page mean).
    SynthOptions sinus = regular();
    sinus.ventricularEvery = 0;
    const Sheet upright = print(sinus, false);
    const Sheet inverted = print(sinus, true);
    // The 40 s synthetic recording fills four rows on the first page.
    ASSERT_EQ(upright.rows.size(), 4u);
    ASSERT_EQ(inverted.rows.size(), upright.rows.size());
    // The stretch checked ends 70 pixels before the trace area's right edge.
    const int left = static_cast<int>(a.frameLeft) + 5, right = static_cast<int>(a.traceRight) - 70;
    for (std::size_t r = 0; r < upright.rows.size(); ++r) {
        SCOPED_TRACE(r);
        // Within 8 pixels, about 2 mm: inverting mirrors a row about its own baseline and does not
        // move it to another place.
        EXPECT_NEAR(inverted.rows[r], upright.rows[r], 8);
        const int y = upright.rows[r];
        // 12 to 35 pixels is roughly 3 to 9 mm from the flat line, where the R waves are and the
        // baseline's own ink is not.
        const auto above = [&](const Sheet& s) { return countIn(s.image, left, y - 35, right, y - 12, isTrace); };
        const auto below = [&](const Sheet& s) { return countIn(s.image, left, y + 12, right, y + 35, isTrace); };
        // The paper's dots are the same on both sheets; the difference is the waves.
        EXPECT_GT(above(upright), above(inverted) + 200);
        EXPECT_GT(below(inverted), below(upright) + 200);
    }
}

// ---- The print job -----------------------------------------------------------------------------

TEST(PrintReportJob, DialogChoicesAndFailures)
{
    auto o = openSynth(regular());
    DisplayModel empty(unattendedLayout(), [](std::string_view) { return std::string(); });
    const fs::path pdf = o->dir / "job.pdf";
    // The callback configures the printer to write a PDF file; returning false acts as the user
    // cancelling.
    const auto toFile = [](fs::path file, bool ok) {
        return [file, ok](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(file.string()));
            return ok;
        };
    };
    // PDF output with no file name, so the job has nowhere to go and must fail with the
    // "noPrinter" message.
    const auto noPrinter = [](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString());
        return true;
    };
    const fs::path unwritable = o->dir / "no" / "such" / "job.pdf";
    const auto english = dictionary(kLanguageEnglish);
    struct Case {
        const char* name;
        DisplayModel* model;
        CReport::AskUser ask;
        PrintResult result;
        bool written;
        std::string message;  // in the user's language, naming the printer
    } const cases[] = {
        {"no record", &empty, toFile(pdf, true), PrintResult::NoRecord, false, ""},
        {"cancel", o->model.get(), toFile(pdf, false), PrintResult::Cancelled, false, ""},
        {"job cannot start", o->model.get(), toFile(unwritable, true), PrintResult::Failed, false,
         english->GetTextUtf8("printNoStart") + unwritable.string()},
        {"no printer", o->model.get(), noPrinter, PrintResult::Failed, false,
         english->GetTextUtf8("printNoStart") + english->GetTextUtf8("noPrinter")},
        {"printed", o->model.get(), toFile(pdf, true), PrintResult::Printed, true, ""},
    };
    // The order matters: the PDF must not exist until the last case prints it, so every earlier
    // case also checks that nothing was written.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string error;
        EXPECT_EQ(PrintReport(nullptr, *k.model, k.ask, &error), k.result);
        EXPECT_EQ(fs::exists(pdf), k.written);
        EXPECT_EQ(error, k.message);
    }
    const std::string info = pdfText(pdf, "pdfinfo");
    EXPECT_NE(info.find("Title:           ECG Report"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    const QImage image = rasterise(pdf);
    EXPECT_GT(image.width(), image.height()) << "landscape";
}

// The print dialog of a computer without a printer still prints: into a PDF file, whose name it
// proposes and the user may change.
TEST(PrintReportJob, WithoutAPrinterTheDialogPrintsIntoAPdfFile)
{
    // No print server: the host's printers must not take part.
    const test::TempDir spool;
    // Pointing the print client at a socket that does not exist makes it see no printers at all,
    // which the next assertion checks.
    qputenv("CUPS_SERVER", QByteArray::fromStdString((spool / "no-print-server").string()));
    auto o = openSynth(regular());
    ASSERT_TRUE(QPrinterInfo::availablePrinterNames().isEmpty());
    const fs::path proposed = o->dir / "rec.pdf";
    const fs::path chosen = o->dir / "chosen.pdf";
    struct Case {
        const char* name;
        fs::path typed;  // empty: the proposed name is kept
        fs::path written;
    };
    for (const Case& c : {Case{"the proposed name", {}, proposed}, Case{"a name typed", chosen, chosen}}) {
        SCOPED_TRACE(c.name);
        QStringList offered;
        QString shownName;
        QTimer answer;
        answer.setInterval(20);
        // PrintReport opens the dialog modally and blocks in its own event loop. This timer fires
        // inside that loop every 20 ms until the dialog is the active modal widget, then stops and
        // answers it once.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
            auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (!printers || !file || !buttons) {
                ADD_FAILURE() << "not the print dialog this test knows";
                dialog->reject();
                return;
            }
            for (int i = 0; i < printers->count(); ++i)
                offered << printers->itemText(i);
            // A disabled file field means the dialog offers no file name, and the proposed-name
            // check below then fails.
            shownName = file->isEnabled() ? file->text() : QString();
            if (!c.typed.empty())
                file->setText(QString::fromStdString(c.typed.string()));
            buttons->button(QDialogButtonBox::Ok)->click();
        });
        answer.start();
        std::string error;
        // An empty AskUser leaves the real print dialog to ask, with proposed as the file name it
        // shows.
        EXPECT_EQ(PrintReport(nullptr, *o->model, {}, &error, proposed), PrintResult::Printed) << error;
        EXPECT_EQ(offered.size(), 1) << offered.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(!offered.isEmpty() && offered[0].contains(QStringLiteral("PDF")))
            << offered.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(shownName.toStdString(), proposed.string());
        ASSERT_TRUE(fs::exists(c.written));
        const std::string info = pdfText(c.written, "pdfinfo");
        EXPECT_NE(info.find("Title:           ECG Report"), std::string::npos) << info;
        EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
        const QImage image = rasterise(c.written);
        EXPECT_GT(image.width(), image.height()) << "landscape";
        fs::remove(c.written);
    }
    // Restored so later tests see the host's usual printing setup.
    qunsetenv("CUPS_SERVER");
}

TEST(PrintReportFailure, NoRecordOrUnwritableFileIsReported)
{
    auto o = openSynth(regular());
    DisplayModel empty(unattendedLayout(), [](std::string_view) { return std::string(); });
    struct Case {
        const char* name;
        DisplayModel* model;
        fs::path file;
        const char* says;
    } const cases[] = {
        {"no record", &empty, o->dir / "a.pdf", "no recording is open"},
        {"no such folder", o->model.get(), o->dir / "missing" / "a.pdf", "missing/a.pdf"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string error;
        EXPECT_FALSE(PrintReportToPdf(*k.model, k.file, {}, &error));
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(k.file));
    }
    QImage image(100, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    std::string error;
    // DrawPrintReport must refuse an empty model as well, before anything is painted.
    EXPECT_FALSE(DrawPrintReport(painter, PrintPage{100, 100, 600}, empty, {}, &error));
    EXPECT_NE(error.find("no recording is open"), std::string::npos);
}

// ---- The unattended run ------------------------------------------------------------------------

test::CommandResult runProgram(const test::TempDir& home, const std::vector<std::string>& arguments)
{
    // No display, and no print server: the host's printers must not take part.
    return test::runBuiltProgram(home, "mirvale", arguments,
                                 {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "PRINTER",
                                  "-u", "LPDEST", "CUPS_SERVER=" + (home / "no-print-server").string(),
                                  "MIRVALE_HOME=" + home.path().string()});
}

TEST(PrintReportBatch, PrintsIntoAPdfFileOrFailsWithoutAPrinter)
{
    test::TempDir dir;
    SynthOptions synth = regular();
    synth.seconds = 20;
    test::writeFileBytes(dir / "rec.ECG", synthesise(synth).fileBytes);
    const std::string record = (dir / "rec.ECG").string();

    // With a PDF file given, the run must succeed silently, writing nothing to standard error.
    const test::CommandResult pdf = runProgram(dir, {"-f", record, "-p", "--print-pdf", (dir / "out.pdf").string(), "-h"});
    EXPECT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_EQ(pdf.err, "");
    ASSERT_TRUE(fs::exists(dir / "out.pdf"));
    EXPECT_NE(pdfText(dir / "out.pdf", "pdfinfo").find("Pages:           1\n"), std::string::npos);

    const test::CommandResult noPrinter = runProgram(dir, {"-f", record, "-p", "-h"});
    // Without a printer or a PDF file the run exits with status 1, and the message points the user
    // at --print-pdf.
    EXPECT_EQ(noPrinter.status, 1);
    EXPECT_NE(noPrinter.err.find("no default printer"), std::string::npos) << noPrinter.err;
    EXPECT_NE(noPrinter.err.find("--print-pdf"), std::string::npos) << noPrinter.err;

    const test::CommandResult badPdf =
        runProgram(dir, {"-f", record, "-p", "--print-pdf", (dir / "none" / "out.pdf").string(), "-h"});
    // A PDF file in a folder that does not exist also fails with status 1, and the message names
    // the path.
    EXPECT_EQ(badPdf.status, 1);
    EXPECT_NE(badPdf.err.find("none/out.pdf"), std::string::npos) << badPdf.err;
}

}  // namespace
}  // namespace mirvale
