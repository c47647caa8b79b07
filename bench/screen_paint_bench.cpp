// A full screen paint pass of the largest page: 400 sps at 12.5 mm/s on four rows (64 s, 25600
// samples), busy with premature beats and marks. The analysing steps of the pass, then the
// trace area and the zoom panel painted into images of the areas' size. "newPage" re-arms the
// page analysis first, as after paging; "repaint" is a pass over a page already analysed.
// "pageTurn" is Page Down or Page Up to a finished paint, with the pages on either side computed
// ahead as the window's worker does while a page is shown (outside the timing; built against
// code without that, it turns as that code does); "pageAhead" is the worker's part for one page.

#include "display/screen_painter.h"
#include "synthetic_model.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <vector>

namespace {

using namespace mirvale;
namespace fs = std::filesystem;

SynthOptions largestPage()
{
    SynthOptions o;
    o.sampleRate = 400;
    o.seconds = 300;
    o.heartRate = 110;
    o.ventricularEvery = 3;
    o.noiseUv = 10;
    o.marks = {{1000, {}}, {9000, {}}};
    return o;
}

struct Setup : SyntheticModel {
    QImage trace;
    QImage panel;
    GridPaper tracePaper;  // the widgets' chart paper, drawn on the first pass and copied after
    GridPaper panelPaper;

    Setup() : SyntheticModel(largestPage(), "screen_paint_bench")
    {
        model->applySpeed(0);  // 12.5 mm/s: the most samples on a page
        model->paintPass();
        const DisplayLayout& l = model->layout();
        trace = QImage(l.traceWidth, l.traceHeight, QImage::Format_RGB32);
        panel = QImage(l.panelWidth, l.panelHeight, QImage::Format_RGB32);
    }

    // What the two widgets' paint events do.
    void paint()
    {
        const DisplaySettings& s = model->settings();
        {
            QPainter p(&trace);
            tracePaper.draw(p, trace.rect(), screen_colours::kDialogFace);
            drawGridCaptions(p, trace.rect(), QString::fromStdString(s.gainCaption),
                             QString::fromStdString(s.speedCaption));
            drawTraceRows(p, trace.rect(), *model);
        }
        {
            QPainter p(&panel);
            p.setClipRect(panel.rect());
            panelPaper.draw(p, panel.rect(), screen_colours::kDialogFace);
            drawGridCaptions(p, panel.rect(), QString::fromStdString(s.gainCaption4x),
                             QString::fromStdString(s.panelSpeedCaption));
            drawZoomPanel(p, panel.rect(), *model);
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void newPage(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        s.model->readPage(0);  // the same page read again: its analysis runs anew
        s.model->paintPass();
        s.paint();
    }
    state.counters["samples"] = static_cast<double>(s.model->rawPage().size());
    state.counters["beats"] = static_cast<double>(s.model->beats().size());
}
BENCHMARK(newPage)->Unit(benchmark::kMillisecond);

void repaint(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        s.model->paintPass();
        s.paint();
    }
}
BENCHMARK(repaint)->Unit(benchmark::kMillisecond);

// What the window gives its worker after a pass, where the model computes pages ahead (on the
// UI thread: timed with the turn), and the worker's part (not timed: it runs beside the window).
template <class Model>
auto pageAheadJobs(Model& model)
{
    if constexpr (requires { model.pageAheadJobs(); })
        return model.pageAheadJobs();
    else
        return std::vector<int>{};
}

template <class Model, class Jobs>
void computePagesAhead(Model& model, Jobs& jobs)
{
    if constexpr (requires { model.pageAheadJobs(); }) {
        for (auto& job : jobs)
            model.takePageAhead(computePageAhead(std::move(job)));
    }
}

template <class Model>
bool turnedAhead(const Model& model)
{
    if constexpr (requires { model.pageAnalysedAhead(); })
        return model.pageReadAhead() && model.pageAnalysedAhead();
    else
        return false;
}

void pageTurn(benchmark::State& state)
{
    Setup& s = setup();
    s.model->sliderMoved(1);  // the second page: one on either side
    s.model->paintPass();
    auto jobs = pageAheadJobs(*s.model);
    std::int64_t step = 1;
    double turns = 0;
    double ahead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        computePagesAhead(*s.model, jobs);
        state.ResumeTiming();
        s.model->readPage(step);
        s.model->paintPass();
        jobs = pageAheadJobs(*s.model);
        s.paint();
        step = -step;
        turns += 1;
        ahead += turnedAhead(*s.model) ? 1 : 0;
    }
    computePagesAhead(*s.model, jobs);  // as the worker would: the next run starts with them
    state.counters["computedAhead"] = turns > 0 ? ahead / turns : 0.0;
}
BENCHMARK(pageTurn)->Unit(benchmark::kMillisecond);

// Registered only where the model computes pages ahead.
template <class Model>
bool registerPageAhead()
{
    if constexpr (requires(Model& model) { model.pageAheadJobs(); }) {
        benchmark::RegisterBenchmark("pageAhead", [](benchmark::State& state) {
            Model& model = *setup().model;
            for (auto _ : state) {
                state.PauseTiming();
                model.readPage(0);  // the page read again: its jobs are given out again
                model.paintPass();
                auto jobs = model.pageAheadJobs();
                state.ResumeTiming();
                benchmark::DoNotOptimize(computePageAhead(std::move(jobs.front())));
            }
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}
const bool pageAheadRegistered = registerPageAhead<DisplayModel>();

void paintOnly(benchmark::State& state)
{
    Setup& s = setup();
    s.model->paintPass();
    for (auto _ : state)
        s.paint();
}
BENCHMARK(paintOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);  // the font database for the texts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
