// The page analysis of the largest page the viewer shows: 400 sps at 12.5 mm/s with 4 rows,
// 25 600 samples. The first paint runs all three entry points; a repaint runs the last two.

#include "analysis/analysis_result.h"
#include "analysis/clustering.h"
#include "analysis/page_analysis.h"
#include "display/page_geometry.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace mirvale;

// A regular page, and a busy one: 110 bpm, irregular, with frequent ventricular beats, so that
// the beat list is long and the clusters many.
std::vector<std::int32_t> largestPage(bool busy)
{
    const PageGeometry geometry = pageGeometry(4, speedDivisorForRow(0).value(), 400);
    SynthOptions o;
    o.sampleRate = 400;
    o.seconds = static_cast<double>(geometry.pageSeconds());
    o.heartRate = busy ? 110 : 72;
    o.noiseUv = 10;
    o.wanderUv = 50;
    if (busy) {
        o.ventricularEvery = 3;
        o.irregularity = 0.3;
    }
    std::vector<std::int32_t> samples = synthesise(o).samples;
    samples.resize(static_cast<std::size_t>(geometry.pageSamples()));
    return samples;
}

void firstPaint(benchmark::State& state)
{
    const auto page = largestPage(state.range(0) != 0);
    const auto bytes = static_cast<std::int32_t>(page.size() * 4);
    AnalysisResult result;
    RrList rr{};
    for (auto _ : state) {
        result.sampleRate = 400.0f;
        result.analysisPending = true;
        runFirstPaintAnalysis(result, page, rr);
        runPaintAnalysis(result, page, bytes);
        benchmark::DoNotOptimize(runBeatWork(result, page, bytes));
    }
    state.counters["beats"] = result.beatCount;
    state.counters["clusters"] = static_cast<double>(result.clusters.size());
}
BENCHMARK(firstPaint)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMillisecond);

// The same with the clustering's narrower kernels, as on processors without AVX-512 or AVX2.
void firstPaintWithKernel(benchmark::State& state)
{
    const auto unit = static_cast<VectorUnit>(state.range(1));
    if (unit > availableVectorUnit()) {
        state.SkipWithError("this processor lacks the kernel's instructions");
        return;
    }
    const VectorUnit inUse = vectorUnitInUse();
    useVectorUnit(unit);
    firstPaint(state);
    useVectorUnit(inUse);
}
BENCHMARK(firstPaintWithKernel)
    ->ArgsProduct({{0, 1}, {static_cast<int>(VectorUnit::Portable), static_cast<int>(VectorUnit::Avx2)}})
    ->ArgNames({"busy", "kernel"})
    ->Unit(benchmark::kMillisecond);

void repaint(benchmark::State& state)
{
    const auto page = largestPage(state.range(0) != 0);
    const auto bytes = static_cast<std::int32_t>(page.size() * 4);
    AnalysisResult result;
    RrList rr{};
    result.sampleRate = 400.0f;
    runFirstPaintAnalysis(result, page, rr);
    for (auto _ : state) {
        runPaintAnalysis(result, page, bytes);
        benchmark::DoNotOptimize(runBeatWork(result, page, bytes));
    }
}
BENCHMARK(repaint)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
