// mirvale-scan's work over a 24-hour recording at 400 sps (34.56 million samples), paged at the
// default 25 mm/s with 4 rows: the pages alone, and the whole review (pages, the edge-free beat
// list, summary and events) that the overview shows. The recording is synthesised into the
// temporary folder first and removed at the end.

#include "review/page_scan.h"
#include "review/record_review.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path writeDayRecording()
{
    mirvale::SynthOptions o;
    o.sampleRate = 400;
    o.seconds = 24 * 3600;
    o.heartRate = 72;
    o.noiseUv = 10;
    o.wanderUv = 50;
    o.ventricularEvery = 50;
    o.atrialEvery = 37;
    o.pauses = {{5000, 3.0}, {60'000, 2.5}};
    const fs::path file = fs::temp_directory_path() / ("mirvale-bench-day-" + std::to_string(::getpid()) + ".ECG");
    const auto bytes = mirvale::synthesise(o).fileBytes;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? file : fs::path();
}

fs::path dayRecording;

void scanDay(benchmark::State& state)
{
    mirvale::ScanOptions options;
    options.mainsHz = static_cast<int>(state.range(0));
    std::int64_t pages = 0;
    std::size_t lineBytes = 0;
    for (auto _ : state) {
        const auto outcome = mirvale::scanRecord(dayRecording, options, [&](const mirvale::PageReport& page) {
            lineBytes += mirvale::csvLine(page).size();  // the command formats every line too
        });
        if (outcome.status != mirvale::ScanStatus::Ok)
            state.SkipWithError(outcome.message.c_str());
        pages = outcome.pages;
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(fs::file_size(dayRecording) / 4),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    benchmark::DoNotOptimize(lineBytes);
}
// Two threads work on the scan: the CPU time counts both, and the time shown is the wall time.
BENCHMARK(scanDay)->Arg(0)->Arg(50)->ArgName("pli")->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()
    ->ReportAggregatesOnly(true);

void reviewDay(benchmark::State& state)
{
    mirvale::ScanOptions options;
    options.mainsHz = static_cast<int>(state.range(0));
    std::size_t pages = 0, beats = 0, events = 0;
    for (auto _ : state) {
        const auto outcome = mirvale::reviewRecord(dayRecording, options);
        if (outcome.status != mirvale::ScanStatus::Ok)
            state.SkipWithError(outcome.message.c_str());
        pages = outcome.review.pages.size();
        beats = outcome.review.beats.size();
        events = outcome.review.events.size();
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["beats"] = static_cast<double>(beats);
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(reviewDay)->Arg(0)->Arg(50)->ArgName("pli")->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    dayRecording = writeDayRecording();
    if (dayRecording.empty()) {
        std::fprintf(stderr, "scan_bench: cannot write the 24-hour recording to %s\n",
                     fs::temp_directory_path().c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove(dayRecording);
    return 0;
}
