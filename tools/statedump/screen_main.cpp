// mirvale-screendump: paints every page of a few synthetic recordings as the main window's trace
// area and zoom panel do, under every paper speed, plain and inverted, and prints a hash of the
// pixels of each. Two builds that paint alike print the same lines. With --ahead the pages on
// either side are computed ahead after every pass, as the window does on its worker, and the
// page turns take them: the lines must not change.

#include "display/display_model.h"
#include "display/screen_painter.h"
#include "display/screen_widgets.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace mirvale;

std::uint64_t hashImage(const QImage& image)
{
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width() * 4; ++x) {
            h ^= line[x];
            h *= 1099511628211ull;
        }
    }
    return h;
}

std::vector<SynthOptions> recordings()
{
    std::vector<SynthOptions> set;
    SynthOptions busy;
    busy.sampleRate = 400;
    busy.seconds = 200;
    busy.heartRate = 110;
    busy.ventricularEvery = 3;
    busy.noiseUv = 10;
    busy.marks = {{1000, {}}, {9000, {}}, {40000, {}}};
    set.push_back(busy);
    SynthOptions regular;
    regular.sampleRate = 200;
    regular.seconds = 150;
    regular.atrialEvery = 6;
    regular.humUv = 100;
    regular.wanderUv = 80;
    set.push_back(regular);
    SynthOptions slow;
    slow.sampleRate = 100;
    slow.seconds = 150;
    slow.heartRate = 45;
    slow.irregularity = 0.3;
    slow.amplitudeUv = 2500;  // beyond the row: the trace is clamped
    set.push_back(slow);
    return set;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);  // the font database for the texts
    const bool ahead = argc >= 2 && std::strcmp(argv[1], "--ahead") == 0;
    std::int64_t turns = 0;
    std::int64_t turnsAhead = 0;
    const fs::path work = fs::temp_directory_path() / ("mirvale-screendump." + std::to_string(::getpid()));
    fs::create_directories(work);
    int number = 0;
    for (const SynthOptions& options : recordings()) {
        const auto bytes = synthesise(options).fileBytes;
        for (int speedRow = 0; speedRow < 3; ++speedRow) {
            for (const bool invert : {false, true}) {
                std::ofstream(work / "rec.ECG", std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                EcgRecord record;
                record.openRecord(work / "rec.ECG");
                DisplayModel model(unattendedLayout(), [](std::string_view key) { return std::string(key); });
                model.openRecord(record);
                model.applySpeed(speedRow);
                model.setInvert(invert);
                const DisplayLayout& l = model.layout();
                QImage trace(l.traceWidth, l.traceHeight, QImage::Format_RGB32);
                QImage panel(l.panelWidth, l.panelHeight, QImage::Format_RGB32);
                GridPaper tracePaper;  // as the widgets keep theirs: drawn once, copied for every page
                GridPaper panelPaper;
                for (int page = 1;; ++page) {
                    model.paintPass();
                    if (page > 1) {
                        ++turns;
                        turnsAhead += model.pageReadAhead() && model.pageAnalysedAhead() ? 1 : 0;
                    }
                    if (ahead) {
                        for (PageAheadJob& job : model.pageAheadJobs())
                            model.takePageAhead(computePageAhead(std::move(job)));
                    }
                    const DisplaySettings& s = model.settings();
                    {
                        QPainter p(&trace);
                        tracePaper.draw(p, trace.rect(), screen_colours::kDialogFace);
                        drawGridCaptions(p, trace.rect(), QString::fromStdString(s.gainCaption),
                                         QString::fromStdString(s.speedCaption));
                        drawTraceRows(p, trace.rect(), model);
                    }
                    {
                        QPainter p(&panel);
                        p.setClipRect(panel.rect());
                        panelPaper.draw(p, panel.rect(), screen_colours::kDialogFace);
                        drawGridCaptions(p, panel.rect(), QString::fromStdString(s.gainCaption4x),
                                         QString::fromStdString(s.panelSpeedCaption));
                        drawZoomPanel(p, panel.rect(), model);
                    }
                    std::printf("recording %d speed %d invert %d page %d: trace %016" PRIx64 " panel %016" PRIx64 "\n",
                                number, speedRow, invert, page, hashImage(trace), hashImage(panel));
                    if (!model.nextEnabled())
                        break;
                    model.nextPage();
                }
                model.closeRecord();
                record.closeRecord();
            }
        }
        ++number;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (ahead)
        std::fprintf(stderr, "mirvale-screendump: %" PRId64 " page turns, %" PRId64 " computed ahead\n", turns, turnsAhead);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
