// An exported recording opened again: BDF+ analyses page for page exactly as the .ECG itself,
// and EDF+ brings every sample back within half a step of its 16-bit scaling.

#include "export/record_export.h"
#include "formats/imported_recording.h"
#include "review/page_scan.h"

#include "common/test_support.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

struct Scan {
    std::vector<std::string> lines;
    ScannedRecording recording;
};

Scan scan(const fs::path& file, const ScanOptions& options)
{
    Scan result;
    const ScanOutcome outcome =
        scanRecord(file, options, [&](const PageReport& page) { result.lines.push_back(csvLine(page)); });
    EXPECT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
    result.recording = outcome.recording;
    return result;
}

SynthRecording recordingAt(int rate, double seconds, double wanderUv)
{
    SynthOptions o;
    o.sampleRate = rate;
    o.seconds = seconds;
    o.noiseUv = 5;
    o.wanderUv = wanderUv;
    o.ventricularBeats = {10, 40};
    o.atrialBeats = {25};
    o.marks = {{rate * 12, std::nullopt}, {rate * 50, std::nullopt}};
    return synthesise(o);
}

TEST(ExportRoundTrip, BdfAnalysesOnEveryPageExactlyAsTheRecordingItself)
{
    // Whole seconds and half seconds (data records of half a second), at both analysed rates.
    for (const auto& [rate, seconds] : {std::pair{200, 70.0}, std::pair{400, 70.5}}) {
        SCOPED_TRACE(rate);
        test::TempDir dir;
        const fs::path ecg = dir / "rec.ECG";
        test::writeFileBytes(ecg, recordingAt(rate, seconds, 0).fileBytes);
        const fs::path bdf = dir / "rec.bdf";
        const ExportOutcome exported = exportRecord(ecg, bdf, {});
        ASSERT_EQ(exported.status, ExportStatus::Ok) << exported.message;
        ASSERT_EQ(exported.paddingSamples, 0);

        for (const ScanOptions& paging : {ScanOptions{}, ScanOptions{0, 3, 50}, ScanOptions{2, 4, 60}}) {
            const Scan original = scan(ecg, paging);
            const Scan reopened = scan(bdf, paging);
            ASSERT_GE(original.lines.size(), 2u);
            EXPECT_EQ(reopened.lines, original.lines);
            EXPECT_EQ(reopened.recording.samples, original.recording.samples);
            EXPECT_EQ(reopened.recording.start, original.recording.start);
        }
    }
}

TEST(ExportRoundTrip, EdfBringsEverySampleBackWithinItsScaling)
{
    // A wide baseline wander takes the recording's range beyond 16 bits of 0.1 uV: scaled.
    for (const double wanderUv : {0.0, 4000.0}) {
        SCOPED_TRACE(wanderUv);
        test::TempDir dir;
        const SynthRecording recording = recordingAt(200, 60, wanderUv);
        const fs::path ecg = dir / "rec.ECG";
        test::writeFileBytes(ecg, recording.fileBytes);
        ExportOptions options;
        options.format = ExportFormat::Edf;
        const fs::path edf = dir / "rec.edf";
        const ExportOutcome exported = exportRecord(ecg, edf, options);
        ASSERT_EQ(exported.status, ExportStatus::Ok) << exported.message;
        EXPECT_EQ(exported.scaling.exact, wanderUv == 0.0);

        const FormatOutcome opened = importRecording(edf);
        ASSERT_TRUE(opened.recording) << opened.message;
        const std::vector<std::int32_t>& back = opened.recording->samples;
        ASSERT_EQ(back.size(), recording.samples.size());
        // Half a step, and the 0.1 uV the reader rounds to.
        const double tolerance = exported.scaling.stepUv() * 10 / 2 + 1;
        double worst = 0;
        for (std::size_t i = 0; i < back.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(back[i]) - recording.samples[i]));
        EXPECT_LE(worst, tolerance);
        if (exported.scaling.exact) {
            EXPECT_EQ(back, recording.samples);
        }
    }
}

}  // namespace
}  // namespace mirvale
