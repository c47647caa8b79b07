// The PNG report at scale 8 of a busy page (110 bpm with frequent ventricular beats, so many
// beats are highlighted and marked): the drawing alone, and the drawing with the save.

#include "report/png_report.h"
#include "synthetic_model.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <filesystem>

namespace {

using namespace mirvale;
namespace fs = std::filesystem;

SynthOptions busyPage()
{
    SynthOptions o;
    o.seconds = 60;
    o.heartRate = 110;
    o.ventricularEvery = 3;
    o.noiseUv = 10;
    o.marks = {{1000, {}}, {3000, {}}};
    return o;
}

struct Setup : SyntheticModel {
    Setup() : SyntheticModel(busyPage(), "png_report_bench") { model->paintPass(); }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void draw(benchmark::State& state)
{
    PngReportOptions options;
    options.scale = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawPngReport(*setup().model, options));
}
BENCHMARK(draw)->Arg(8)->Arg(4)->ArgName("scale")->Unit(benchmark::kMillisecond);

void drawAndSave(benchmark::State& state)
{
    PngReportOptions options;
    options.scale = static_cast<int>(state.range(0));
    const fs::path out = setup().dir / "report.png";
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderPngReport(*setup().model, out, options));
    state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(drawAndSave)->Arg(8)->ArgName("scale")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);  // the font database for the texts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
