// The record overview and the summary report of a 24-hour recording at 400 sps (34.56 million
// samples), paged at 25 mm/s with 4 rows.
//
// overviewDay: from the start of the review until the overview window shows it, the worker
// handing progress and the result across as in the window. With paging:0 the UI thread only
// waits for it, as after a recording is opened; with paging:1 it keeps paging the main window's
// display meanwhile (a new page analysed and its trace area painted), and the longest of those
// paints is reported as paint_ms_max.
// pageAndPaintAlone: that paging without a review beside it.
// summaryPdfDay: the summary report with its 20 event strips written to a PDF file.

#include "display/screen_painter.h"
#include "report/summary_report.h"
#include "review/record_review.h"
#include "review/ui/overview_window.h"
#include "synthetic_model.h"
#include "ui_thread/ui_thread.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using namespace mirvale;

SynthOptions day()
{
    SynthOptions o;
    o.sampleRate = 400;
    o.seconds = 24 * 3600;
    o.heartRate = 72;
    o.noiseUv = 10;
    o.wanderUv = 50;
    o.ventricularEvery = 50;
    o.atrialEvery = 37;
    o.pauses = {{5000, 3.0}, {60'000, 2.5}, {90'000, 3.0}};
    o.marks = {{400 * 3600, {}}, {400 * 7200, {}}};
    return o;
}

QColor levelColour(int level)
{
    static const QColor colours[] = {Qt::white, Qt::black, Qt::green, Qt::yellow, Qt::red};
    return colours[std::clamp(level, 0, 4)];
}

struct Setup : SyntheticModel {
    QImage trace;
    GridPaper paper;
    std::filesystem::path file() const { return dir / "rec.ECG"; }

    Setup() : SyntheticModel(day(), "overview_bench")
    {
        const DisplayLayout& l = model->layout();
        trace = QImage(l.traceWidth, l.traceHeight, QImage::Format_RGB32);
    }
    // What paging the main window does: the next page read, analysed and its trace painted.
    void pageAndPaint()
    {
        model->nextPage();
        if (!model->nextEnabled())
            model->sliderMoved(0);
        model->paintPass();
        QPainter p(&trace);
        paper.draw(p, trace.rect(), screen_colours::kDialogFace);
        drawTraceRows(p, trace.rect(), *model);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void overviewDay(benchmark::State& state)
{
    Setup& s = setup();
    const bool paging = state.range(0) != 0;
    OverviewWindow window([](std::string_view key) { return std::string(key); }, levelColour);
    window.resize(1280, 720);
    window.show();
    double longestPaint = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        bool shown = false;
        window.started();
        ReviewJob job(
            s.file(), {},
            [&window, percent = std::int64_t{-1}](std::int64_t done, std::int64_t total) mutable {
                if (done * 100 / total == percent)
                    return;
                percent = done * 100 / total;
                runOnUiThread(&window, [&window, done, total] { window.showProgress(done, total); });
            },
            [&](ReviewOutcome outcome) {
                auto review = std::make_shared<const RecordReview>(std::move(outcome.review));
                runOnUiThread(&window, [&, review] {
                    window.showReview(review);
                    shown = true;
                });
            });
        while (!shown) {
            if (!paging) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QElapsedTimer paint;
            paint.start();
            s.pageAndPaint();
            longestPaint = std::max(longestPaint, static_cast<double>(paint.nsecsElapsed()) / 1e6);
        }
        events = window.review()->events.size();
    }
    if (paging)
        state.counters["paint_ms_max"] = longestPaint;
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(overviewDay)->Arg(0)->Arg(1)->ArgName("paging")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ReportAggregatesOnly(true);

// The same paging with no review running: what the paints above are measured against.
void pageAndPaintAlone(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state)
        s.pageAndPaint();
}
BENCHMARK(pageAndPaintAlone)->Unit(benchmark::kMillisecond);

void summaryPdfDay(benchmark::State& state)
{
    Setup& s = setup();
    static const ReviewOutcome reviewed = reviewRecord(s.file(), {});
    if (reviewed.status != ScanStatus::Ok) {
        state.SkipWithError(reviewed.message.c_str());
        return;
    }
    const std::filesystem::path out = s.dir / "summary.pdf";
    const SummaryReportStyle style{[](std::string_view key) { return std::string(key); }, levelColour};
    for (auto _ : state) {
        std::string error;
        if (!writeSummaryPdf(reviewed.review, s.file(), out, style, &error))
            state.SkipWithError(error.c_str());
    }
    state.counters["strips"] =
        static_cast<double>(std::min<std::size_t>(reviewed.review.events.size(), kMostEventStrips));
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}
BENCHMARK(summaryPdfDay)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // the overview's widgets and the fonts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
