// A recording opened from BDF+ or WFDB analyses page for page exactly as the .ECG of the same
// samples; mirvale-scan takes these files and a channel on its command line.

#include "formats/formats_fixture.h"

#include "common/test_support.h"
#include "formats/imported_recording.h"
#include "review/page_scan.h"
#include "synth.h"

#include <gtest/gtest.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// The scan runs with a callback that turns each page report into its CSV line, so two recordings
// can be compared as line lists. A status other than Ok fails the test, but the lines gathered so
// far are still returned.
std::vector<std::string> scanLines(const fs::path& file, const ScanOptions& options = {})
{
    std::vector<std::string> lines;
    const ScanOutcome outcome = scanRecord(file, options, [&](const PageReport& page) { lines.push_back(csvLine(page)); });
    EXPECT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
    return lines;
}

// A 70-second synthetic recording with 5 uV noise and ventricular and atrial premature beats, at
// the rate asked for. Both tests in this file use it.
SynthRecording premature(int rate)
{
    SynthOptions o;
    o.sampleRate = rate;
    o.seconds = 70;
    o.noiseUv = 5;
    o.ventricularBeats = {10, 40};
    o.atrialBeats = {25};
    return synthesise(o);
}

TEST(FormatsScan, SameSamplesSameAnalysisOnEveryPage)
{
    for (const int rate : {200, 400}) {
        SCOPED_TRACE(rate);
        const SynthRecording recording = premature(rate);
        test::TempDir dir;

        // Whole seconds for the EDF data records.
        std::vector<std::int32_t> samples = recording.samples;
        // Integer division drops the trailing part-second; for example, 14 123 samples at 200 per
        // second become 14 000. The EDF writer needs whole data records, and the .ECG and WFDB
        // files get the same cut so all three hold identical samples.
        samples.resize(samples.size() / std::size_t(rate) * std::size_t(rate));
        const fs::path ecgCut = dir / "cut.ECG";
        // The first 128 bytes of the synthesised file are kept, and the cut samples are appended
        // after them.
        std::vector<std::uint8_t> bytes(recording.fileBytes.begin(), recording.fileBytes.begin() + 128);
        for (const std::int32_t v : samples)
            for (int b = 0; b < 4; ++b)
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
        test::writeFileBytes(ecgCut, bytes);

        const fs::path bdf = dir / "rec.bdf";
        test::EdfSignal signal = test::bdfExactSignal(samples);
        signal.rate = rate;
        test::writeEdf(bdf, true, {signal});
        test::WfdbSignal wfdb;
        wfdb.format = 16;
        wfdb.gain = "10000/mV";  // one step per 0.1 uV
        wfdb.description = "MLII";
        wfdb.digital.assign(samples.begin(), samples.end());
        // The integer rate goes into the header as "200" or "400", both of which the analysis
        // takes unchanged, so no resampling separates the WFDB scan from the .ECG scan.
        const fs::path hea = test::writeWfdb(dir.path(), "rec", rate, {wfdb});

        const auto expected = scanLines(ecgCut);
        // At least two pages, so the comparison covers more than the first page.
        ASSERT_GE(expected.size(), 2u);
        EXPECT_EQ(scanLines(bdf), expected);
        EXPECT_EQ(scanLines(hea), expected);
        // Both scans get the same options, so only the file the samples come from differs.
        const ScanOptions threeRowsFilter{0, 3, 50};
        EXPECT_EQ(scanLines(bdf, threeRowsFilter), scanLines(ecgCut, threeRowsFilter));
    }
}

TEST(FormatsScan, CommandLine)
{
    test::TempDir dir;
    const SynthRecording recording = premature(200);
    // The first 10 800 samples (30 s × 360) of the 200-per-second recording, declared as 360 per
    // second. The program must then resample them to 400.
    std::vector<int> lead(recording.samples.begin(), recording.samples.begin() + 360 * 30);  // taken as 360 per second
    test::WfdbSignal resp;
    resp.description = "Resp";
    resp.format = 16;
    resp.gain = "10000/mV";
    // Resp is all zeros and comes first, so the automatic choice must skip it and take channel 2.
    resp.digital = std::vector<int>(lead.size(), 0);
    test::WfdbSignal ecg = resp;
    ecg.description = "MLII";
    ecg.digital = lead;
    const fs::path hea = test::writeWfdb(dir.path(), "two", 360, {resp, ecg});

    const test::CommandResult automatic = test::runBuiltProgram(dir, "mirvale-scan", {hea.string()});
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_EQ(automatic.out.rfind("page,start,hr,", 0), 0u);
    // The program reports on stderr the chosen channel, numbered from 1, its label, the file rate
    // and the analysis rate.
    EXPECT_NE(automatic.err.find("channel 2 'MLII' at 360 samples per second, analysed at 400"), std::string::npos)
        << automatic.err;
    // Asking for channel 2 explicitly must give output identical to the automatic choice.
    const test::CommandResult second = test::runBuiltProgram(dir, "mirvale-scan", {hea.string(), "--channel", "2"});
    EXPECT_EQ(second.out, automatic.out);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // The exit statuses these cases require are 0 for success, 2 for a bad --channel value, 3 for
    // a file that cannot be opened, 4 for a file that is no recording and 7 for a missing channel.
    const Case cases[] = {
        {{hea.string(), "--channel=1"}, 0, "channel 1 'Resp'"},
        {{hea.string(), "--channel", "3"}, 7, "there is no channel 3; the channels are 1 'Resp', 2 'MLII'"},
        {{hea.string(), "--channel", "0"}, 2, "invalid --channel '0': expected a channel number from 1"},
        {{hea.string(), "--channel", "x"}, 2, "expected a channel number from 1"},
        {{(dir / "none.edf").string()}, 3, "no such file"},
        {{(dir / "two.dat").string()}, 4, "is not a recording"},
    };
    for (const Case& c : cases) {
        const test::CommandResult run = test::runBuiltProgram(dir, "mirvale-scan", c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Two seconds of zeros in a single EEG channel, brace-initialised in EdfSignal's member order.
    // No label names an ECG lead, so the program gives status 7.
    test::writeEdf(dir / "eeg.edf", false, {test::EdfSignal{"EEG", "uV", 200, -3276.8, 3276.7, -32768, 32767, std::vector<int>(400, 0)}});
    const test::CommandResult noEcg = test::runBuiltProgram(dir, "mirvale-scan", {(dir / "eeg.edf").string()});
    EXPECT_EQ(noEcg.status, 7);
    EXPECT_NE(noEcg.err.find("no channel names an ECG lead"), std::string::npos) << noEcg.err;

    const test::CommandResult help = test::runBuiltProgram(dir, "mirvale-scan", {"--help"});
    EXPECT_NE(help.out.find("--channel N"), std::string::npos);
    // The help text must list status 7 along with the --channel option.
    EXPECT_NE(help.out.find("7 the EDF or WFDB file has no ECG channel or no channel N"), std::string::npos);
}

}  // namespace
}  // namespace mirvale
