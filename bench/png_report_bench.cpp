// The PNG report at scale 8 of a busy page (110 bpm with frequent ventricular beats, so many
// beats are highlighted and marked): the drawing alone, and the drawing with the save.

#include "display/display_model.h"
#include "record/ecg_record.h"
#include "report/png_report.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

using namespace mirvale;
namespace fs = std::filesystem;

struct Setup {
    fs::path dir;
    EcgRecord record;
    std::unique_ptr<DisplayModel> model;

    Setup()
    {
        dir = fs::temp_directory_path() / ("png_report_bench." + std::to_string(::getpid()));
        fs::create_directories(dir);
        SynthOptions o;
        o.seconds = 60;
        o.heartRate = 110;
        o.ventricularEvery = 3;
        o.noiseUv = 10;
        o.marks = {{1000, {}}, {3000, {}}};
        const auto bytes = synthesise(o).fileBytes;
        std::ofstream(dir / "rec.ECG", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        record.openRecord(dir / "rec.ECG");
        model = std::make_unique<DisplayModel>(unattendedLayout(), [](std::string_view key) { return std::string(key); });
        model->openRecord(record);
        model->paintPass();
    }
    ~Setup()
    {
        record.closeRecord();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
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
