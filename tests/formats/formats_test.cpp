// Opening EDF+, BDF+ and WFDB recordings: the ECG channel, units, resampling, start time, and a
// clear message for every kind of bad input.

#include "formats/formats_fixture.h"

#include "common/test_support.h"
#include "formats/ecg_leads.h"
#include "formats/imported_recording.h"
#include "record/record_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::EdfSignal;
using test::WfdbSignal;

// A physical range equal to the default digital range makes one digital step exactly one unit.
// Digital 11 in uV therefore reads back as 110 tenths.
EdfSignal edfSignal(const std::string& label, std::vector<int> digital, int rate = 200, const std::string& unit = "uV")
{
    EdfSignal s;
    s.label = label;
    s.unit = unit;
    s.rate = rate;
    s.physicalMin = -32768;  // one step per unit
    s.physicalMax = 32767;
    s.digital = std::move(digital);
    return s;
}

// The defaults are format 212 with a gain of 200 per mV and a baseline of 1024.
WfdbSignal wfdbSignal(const std::string& description, std::vector<int> digital, int format = 212,
                      const std::string& gain = "200(1024)/mV")
{
    WfdbSignal s;
    s.description = description;
    s.format = format;
    s.gain = gain;
    s.digital = std::move(digital);
    return s;
}

// Unwraps importRecording. A failed import throws with the outcome's message, so a test that
// expects success stops with the file's own message.
ImportedRecording imported(const fs::path& file, std::optional<int> channel = std::nullopt)
{
    FormatOutcome outcome = importRecording(file, channel);
    if (!outcome.recording)
        throw std::runtime_error(outcome.message);
    return std::move(*outcome.recording);
}

TEST(FormatsLeads, LabelsThatNameAnEcgLead)
{
    // Accepted labels include lowercase, blanks around the name, a prefix such as "Lead " or
    // "EKG-", and a trailing hyphen.
    for (const char* label : {"ECG", "EKG", "ECG II", "ecg1", "EKG-V5", "MLII", "MLIII", "II", "I", "III", "aVR",
                              "AVF", "V1", "V6", "MV1", "CM5", "CC5", "ML5", "Lead II", " V2 ", "II-"})
        EXPECT_TRUE(isEcgLeadLabel(label)) << label;
    // Rejected labels include the empty label, the non-ECG signals, and lead-like names outside
    // the accepted set: V7, IV, MLIV and CM7.
    for (const char* label : {"", "EEG Fp1", "Resp", "SpO2", "Pleth", "ABP", "EMG", "V7", "V", "IV", "MLIV", "Event",
                              "EDF Annotations", "CM7"})
        EXPECT_FALSE(isEcgLeadLabel(label)) << label;
}

TEST(FormatsRates, AnalysisRateKeepsWhatTheAnalysisTakesAndNeverLosesBandwidthBelow200Hz)
{
    // As the table shows, rates of 100, 200 and 400 stay as they are. Other rates up to 200 go up
    // to 200 (50, 128, 199.5). Rates above 200 go to 400, which includes bringing 500 and 1000
    // down to 400.
    const std::pair<double, int> cases[] = {{100, 100}, {200, 200}, {400, 400}, {128, 200}, {250, 400},
                                            {360, 400}, {500, 400}, {1000, 400}, {50, 200}, {199.5, 200}};
    for (const auto& [file, analysed] : cases)
        EXPECT_EQ(analysisSampleRate(file), analysed) << file;
}

// The ECG channel: the first that names a lead, the others reported as candidates, or the one
// asked for, in both families.
TEST(FormatsChannels, FirstEcgLeadOrTheOneAskedFor)
{
    test::TempDir dir;
    // Each channel holds a different constant, so the value read back shows which channel was
    // taken.
    const std::vector<int> resp(400, 5), eeg(400, 7), lead2(400, 11), v5(400, 13);
    const fs::path edf = dir / "four.edf";
    // Channels are 0-based here: Resp is 0, EEG Fp1 is 1, ECG II is 2 and V5 is 3. ECG II and V5
    // are the two lead labels.
    test::writeEdf(edf, false,
                   {edfSignal("Resp", resp), edfSignal("EEG Fp1", eeg), edfSignal("ECG II", lead2), edfSignal("V5", v5)});
    // A gain of "1/uV" gives the WFDB record the same one-step-per-uV scale as edfSignal, so both
    // files must yield the same samples.
    const fs::path hea = test::writeWfdb(
        dir.path(), "four", 200,
        {wfdbSignal("Resp", resp, 16, "1/uV"), wfdbSignal("EEG", eeg, 16, "1/uV"), wfdbSignal("II", lead2, 16, "1/uV"),
         wfdbSignal("V5", v5, 16, "1/uV")});
    for (const fs::path& file : {edf, hea}) {
        SCOPED_TRACE(file.filename().string());
        const LayoutOutcome layout = readRecordingLayout(file);
        ASSERT_EQ(layout.status, FormatStatus::Ok) << layout.message;
        EXPECT_EQ(layout.layout.ecgChannels(), (std::vector<int>{2, 3}));

        const ImportedRecording automatic = imported(file);
        EXPECT_EQ(automatic.channel, 2);
        // 11 uV is stored as 110 tenths.
        EXPECT_EQ(automatic.samples, std::vector<std::int32_t>(400, 110));  // 11 uV
        EXPECT_EQ(imported(file, 3).samples, std::vector<std::int32_t>(400, 130));
        // A channel that names no lead is still taken when asked for.
        EXPECT_EQ(imported(file, 0).samples, std::vector<std::int32_t>(400, 50));

        // Index 4 is past the last channel. Messages number channels from 1, so index 4 is
        // reported as "no channel 5" and V5 is listed as "4 'V5'".
        const FormatOutcome missing = importRecording(file, 4);
        EXPECT_EQ(missing.status, FormatStatus::NoChannel);
        EXPECT_NE(missing.message.find("no channel 5"), std::string::npos) << missing.message;
        EXPECT_NE(missing.message.find("4 'V5'"), std::string::npos) << missing.message;
    }
}

// Every signal of a record read back exactly from both storage formats, three to a file so that
// format 212's three-byte pairs straddle the frames.
TEST(FormatsWfdb, InterleavedSignalsReadBackInBothFormats)
{
    test::TempDir dir;
    for (const int format : {16, 212}) {
        std::vector<WfdbSignal> signals;
        for (int channel = 0; channel < 3; ++channel) {
            // 401 frames of three signals make 1203 samples, an odd count, so format 212 ends with
            // its two-byte tail. The values (i·37 + channel·1000) mod 4096 − 2048 lie in
            // −2048..2047, the full 12-bit range; i = 0 on channel 1 gives −1048.
            std::vector<int> values(401);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<int>((i * 37 + std::size_t(channel) * 1000) % 4096) - 2048;
            // "10000/mV" makes one ADC step 0.1 uV, so the samples must equal the ADC values
            // exactly.
            signals.push_back(wfdbSignal(channel == 1 ? "V2" : "II", values, format, "10000/mV"));
        }
        const fs::path hea = test::writeWfdb(dir.path(), "three" + std::to_string(format), 200, signals);
        for (int channel = 0; channel < 3; ++channel) {
            const auto& digital = signals[std::size_t(channel)].digital;
            EXPECT_EQ(imported(hea, channel).samples, std::vector<std::int32_t>(digital.begin(), digital.end()))
                << "format " << format << " channel " << channel;
        }
    }
}

TEST(FormatsChannels, NoEcgChannelNamesTheChannelsThereAre)
{
    test::TempDir dir;
    const fs::path edf = dir / "eeg.edf";
    // "ECG" in a unit that is no voltage is a heart-rate trace, not a lead.
    test::writeEdf(edf, false, {edfSignal("EEG Fp1", std::vector<int>(200, 1)), edfSignal("ECG HR", std::vector<int>(200, 60), 200, "bpm")});
    const FormatOutcome outcome = importRecording(edf);
    EXPECT_EQ(outcome.status, FormatStatus::NoChannel);
    // The message lists every channel, numbered from 1 with its label, after the quoted path.
    EXPECT_EQ(outcome.message, "'" + edf.string() + "': no channel names an ECG lead; the channels are 1 'EEG Fp1', 2 'ECG HR'");
    const FormatOutcome heartRate = importRecording(edf, 1);
    EXPECT_EQ(heartRate.status, FormatStatus::BadFile);
    EXPECT_NE(heartRate.message.find("in 'bpm', not a voltage"), std::string::npos) << heartRate.message;
}

// Every unit and scale lands on 0.1 uV: EDF's physical range over its digital range, WFDB's
// gain and baseline.
TEST(FormatsUnits, SamplesInTenthsOfAMicrovolt)
{
    test::TempDir dir;
    struct EdfCase {
        const char* unit;
        double physicalMin, physicalMax;
        int digital;
        std::int32_t expected;
        int digitalMin = -32768, digitalMax = 32767;
    };
    // Physical = pmin + (d − dmin)·(pmax − pmin)/(dmax − dmin), converted to tenths of a uV. For
    // the "V" case, 5 steps of 0.0001 V give 500 uV, which is 5000 tenths. For the reversed range,
    // 3276.7 − (100 + 32768)·0.1 gives −10.1 uV, which is −101 tenths.
    const EdfCase edfCases[] = {
        {"uV", -3276.8, 3276.7, 1234, 1234},            // 0.1 uV per step
        {"uV", -32768, 32767, 1234, 12340},             // 1 uV per step
        {"mV", -1, 1, -1000, -1000, -10000, 10000},     // 0.1 uV per step in mV
        {"V", -1, 1, 5, 5000, -10000, 10000},           // 100 uV per step
        {"mV", 0, 6.5535, 0, 32768},                    // an offset: digital -32768 is 0 mV
        {"uV", 3276.7, -3276.8, 100, -101},             // a reversed range inverts the signal
    };
    for (const EdfCase& c : edfCases) {
        EdfSignal s = edfSignal("ECG", std::vector<int>(200, c.digital), 200, c.unit);
        s.physicalMin = c.physicalMin;
        s.physicalMax = c.physicalMax;
        s.digitalMin = c.digitalMin;
        s.digitalMax = c.digitalMax;
        // Each case overwrites the same file before it is read.
        const fs::path file = dir / "unit.edf";
        test::writeEdf(file, false, {s});
        EXPECT_EQ(imported(file).samples.front(), c.expected) << c.unit << " " << c.physicalMin << ".." << c.physicalMax;
    }
    struct WfdbCase {
        const char* gain;
        int format, adc;
        std::int32_t expected;
    };
    // Value = (adc − baseline)/gain in the gain's unit. (1224 − 1024)/200 gives 1 mV, which is
    // 10000 tenths. 2047/2 per uV gives 1023.5 uV, which is 10235 tenths. Without "(baseline)" the
    // writer's ADC zero of 0 is used.
    const WfdbCase wfdbCases[] = {
        {"200(1024)/mV", 212, 1224, 10000},    // 1 mV above the baseline
        {"200(1024)/mV", 212, -2048, -153600}, // the lowest 12-bit value
        {"200/mV", 16, -200, -10000},          // no baseline: the ADC zero (0)
        {"0/mV", 16, 400, 20000},              // gain 0 stands for 200
        {"1000", 16, 1000, 10000},             // mV when no unit is given
        {"2/uV", 16, 2047, 10235},
        {"10000/mV", 16, -32768, -32768},      // one step per 0.1 uV
    };
    for (const WfdbCase& c : wfdbCases) {
        // 720 samples at 360 per second are two seconds. At 400 per second that is about 800
        // samples, so index 400 lies mid-way, away from both ends.
        const fs::path hea = test::writeWfdb(dir.path(), "unit", 360, {wfdbSignal("MLII", std::vector<int>(720, c.adc), c.format, c.gain)});
        const ImportedRecording r = imported(hea);
        ASSERT_EQ(r.sampleRate, 400);
        // Constant input stays constant through the resampling, away from its two ends.
        EXPECT_EQ(r.samples[400], c.expected) << c.gain << " " << c.adc;
    }
}

// A 10 Hz sine at 360, 250 and 128 per second comes out at 400 or 200 as the same sine, and the
// rates the analysis takes are left alone.
TEST(FormatsResampling, SineKeepsItsShapeAtTheAnalysisRate)
{
    test::TempDir dir;
    struct Case {
        int fileRate, analysed;
        bool wfdb;
    };
    for (const Case c : {Case{360, 400, true}, Case{250, 400, false}, Case{128, 200, false}, Case{400, 400, false},
                         Case{100, 100, true}}) {
        SCOPED_TRACE(c.fileRate);
        // Four seconds of each rate, so the resampled length can be checked against a known ratio.
        const std::size_t count = std::size_t(c.fileRate) * 4;
        // The amplitude of 1000 is stored in whole uV through edfSignal or a "1/uV" gain, so the
        // read-back is ten times larger, in tenths.
        const std::vector<int> adc = test::sine(c.fileRate, count, 1000.0);
        const fs::path file = c.wfdb ? test::writeWfdb(dir.path(), "sine", c.fileRate, {wfdbSignal("V1", adc, 16, "1/uV")})
                                     : dir / "sine.edf";
        if (!c.wfdb)
            test::writeEdf(file, false, {edfSignal("ECG", adc, c.fileRate, "uV")});
        const ImportedRecording r = imported(file);
        EXPECT_EQ(r.sampleRate, c.analysed);
        EXPECT_EQ(r.resampled(), c.fileRate != c.analysed);
        // The length scales by analysed/fileRate, allowing one sample either way; 1440 samples at
        // 360 per second become about 1600 at 400.
        EXPECT_NEAR(double(r.samples.size()), double(count) * c.analysed / c.fileRate, 1.0);
        std::vector<int> expected = test::sine(c.analysed, r.samples.size(), 1000.0);
        for (int& v : expected)
            v *= 10;  // whole microvolts in the file
        // Rates the analysis takes unchanged must come back sample for sample.
        if (!r.resampled()) {
            EXPECT_EQ(r.samples, std::vector<std::int32_t>(expected.begin(), expected.end()));
            continue;
        }
        // Away from the ends, within 0.1 % of the amplitude.
        for (std::size_t i = r.samples.size() / 8; i < r.samples.size() * 7 / 8; ++i)
            ASSERT_NEAR(r.samples[i], expected[i], 10.0) << "sample " << i;
    }
}

// EDF and BDF without the "+" (the reserved field blank) read as their "+" forms do.
TEST(FormatsEdf, AllFourFamilyMembers)
{
    test::TempDir dir;
    for (const bool bdf : {false, true})
        for (const bool plus : {false, true}) {
            const fs::path file = dir / (bdf ? "f.bdf" : "f.edf");
            test::writeEdf(file, bdf, {edfSignal("ECG", test::sine(200, 400, 1000))});
            if (!plus) {
                auto bytes = test::readFileBytes(file);
                // Bytes 192 to 235 are the 44-byte reserved field of the EDF header. Blanking it
                // removes the EDF+/BDF+ marker, leaving a plain EDF or BDF file with the same
                // samples.
                std::fill(bytes.begin() + 192, bytes.begin() + 236, ' ');
                test::writeFileBytes(file, bytes);
            }
            const std::string expected = std::string(bdf ? "BDF" : "EDF") + (plus ? "+" : "");
            const ImportedRecording r = imported(file);
            EXPECT_EQ(r.layout.formatName, expected);
            // With one step per uV, each expected sample is the digital value times ten.
            std::vector<int> tenths = test::sine(200, 400, 1000);
            for (int& v : tenths)
                v *= 10;
            EXPECT_EQ(r.samples, std::vector<std::int32_t>(tenths.begin(), tenths.end())) << expected;
        }
}

TEST(FormatsStart, StartFromTheHeader)
{
    test::TempDir dir;
    const fs::path edf = dir / "start.bdf";
    // A start two seconds before midnight, read back from a BDF+ header.
    test::writeEdf(edf, true, {edfSignal("ECG", std::vector<int>(200, 0))}, {2023, 11, 2, 23, 59, 58});
    const ImportedRecording e = imported(edf);
    ASSERT_TRUE(e.layout.start);
    EXPECT_EQ(*e.layout.start, makeLocalDateTime(2023, 11, 2, 23, 59, 58));
    EXPECT_EQ(e.layout.formatName, "BDF+");

    const std::vector<int> flat(400, 0);
    const auto wfdbStart = [&](const std::string& tail) {
        // Each call rewrites start.hea and start.dat with a different record-line tail and returns
        // the start parsed from it.
        return imported(test::writeWfdb(dir.path(), "start", 200, {wfdbSignal("II", flat)}, tail)).layout.start;
    };
    EXPECT_EQ(wfdbStart(" 13:05:09 24/12/2019"), makeLocalDateTime(2019, 12, 24, 13, 5, 9));
    // The time of day alone: no date, and the clock runs on from it.
    for (const auto& [tail, hhmmss] : {std::pair<std::string, int>{" 8:07:06.500", 80706}, {" 59:30", 5930}, {"", 0}}) {
        const auto start = wfdbStart(tail);
        ASSERT_TRUE(start) << tail;
        EXPECT_EQ(start->year * 10000 + start->month * 100 + start->day, 0) << tail;
        EXPECT_EQ(start->hour * 10000 + start->minute * 100 + start->second, hhmmss) << tail;
        // Adding 3600 seconds must advance the hour by exactly one: 08:07:06 becomes 09:07:06,
        // which is 80706 + 10000.
        const LocalDateTime later = addSeconds(*start, 3600);
        EXPECT_EQ(later.hour * 10000 + later.minute * 100 + later.second, hhmmss + 10000) << tail;
    }
}

// The memory reader hands out 32-bit little-endian samples as a .ECG file's data, and nothing
// outside them.
TEST(FormatsMemory, ReadSamplesAsRecordData)
{
    ImportedRecording r;
    // Three samples fill 12 bytes starting at kDataStart.
    r.samples = {1, -2, 0x01020304};
    std::vector<std::uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(r.readSamples(kDataStart, 100, buffer), 12);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 12),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
    // From offset 8 only the third sample remains, so 4 bytes are returned.
    EXPECT_EQ(r.readSamples(kDataStart + 8, 100, buffer), 4);
    // A 5-byte buffer holds only one whole sample.
    EXPECT_EQ(r.readSamples(kDataStart + 4, 100, std::span(buffer).first(5)), 4);  // the buffer bounds it
    // Reads at the end of the data, before kDataStart, or off a 4-byte boundary (+2) all return 0.
    EXPECT_EQ(r.readSamples(kDataStart + 12, 4, buffer), 0);
    EXPECT_EQ(r.readSamples(kDataStart - 4, 4, buffer), 0);
    EXPECT_EQ(r.readSamples(kDataStart + 2, 4, buffer), 0);
}

// ---- bad input ---------------------------------------------------------------------------

struct BadCase {
    std::string name;
    std::function<fs::path(const test::TempDir&)> make;
    FormatStatus status;
    // A fragment the message must contain; the whole message is not compared.
    std::string says;  // part of the message
};

// Each case builds its file in its own TempDir. The message must begin with the quoted path
// followed by ": ".
void expectClearError(const BadCase& c)
{
    test::TempDir dir;
    const fs::path file = c.make(dir);
    const FormatOutcome outcome = importRecording(file);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.message;
    EXPECT_FALSE(outcome.recording) << c.name;
    EXPECT_EQ(outcome.message.rfind("'" + file.string() + "': ", 0), 0u) << c.name << ": " << outcome.message;
    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << c.name << ": " << outcome.message;
}

fs::path validEdf(const test::TempDir& dir, const std::string& name = "bad.edf")
{
    // 600 samples at 200 per second make three one-second data records.
    test::writeEdf(dir / name, false, {edfSignal("ECG", std::vector<int>(600, 3))});
    return dir / name;
}

fs::path validWfdb(const test::TempDir& dir, const std::string& tail = "")
{
    // Two format-212 signals of 720 samples at 360 per second. Each value is 1024, which equals
    // the baseline, so both read as 0 mV.
    return test::writeWfdb(dir.path(), "bad", 360, {wfdbSignal("MLII", std::vector<int>(720, 1024)), wfdbSignal("V1", std::vector<int>(720, 1024))}, tail);
}

// Replaces the first `from` in a file's text.
fs::path edited(const fs::path& file, const std::string& from, const std::string& to)
{
    std::string text = test::readTextFile(file);
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("no '" + from + "' in " + file.string());
    text.replace(at, from.size(), to);
    // The whole edited text replaces the file, and trunc drops the old contents.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

fs::path truncated(const fs::path& file, std::uintmax_t cut)
{
    // Removes `cut` bytes from the end of the file. `cut` must not exceed the file's size.
    fs::resize_file(file, fs::file_size(file) - cut);
    return file;
}

TEST(FormatsBadInput, EdfFamily)
{
    const std::vector<BadCase> cases = {
        {"missing", [](const test::TempDir& d) { return d / "none.edf"; }, FormatStatus::CannotOpen, "no such file"},
        {"folder", [](const test::TempDir& d) { fs::create_directory(d / "dir.edf"); return d / "dir.edf"; },
         FormatStatus::CannotOpen, "not a regular file"},
        {"empty", [](const test::TempDir& d) { test::writeFileBytes(d / "e.edf", {}); return d / "e.edf"; },
         FormatStatus::BadFile, "shorter than the 256 bytes"},
        {"text", [](const test::TempDir& d) { std::ofstream(d / "t.edf") << std::string(600, 'x'); return d / "t.edf"; },
         FormatStatus::BadFile, "not an EDF or BDF file"},
        {"truncated", [](const test::TempDir& d) { return truncated(validEdf(d), 7); }, FormatStatus::BadFile,
         "the header gives 3 data records of "},
        {"cut in its header", [](const test::TempDir& d) {
             const fs::path file = validEdf(d);
             // Keeps 300 bytes: past the 256-byte fixed header, but short of the 512 bytes that a
             // header with one signal needs.
             return truncated(file, fs::file_size(file) - 300);
         },
         FormatStatus::BadFile, "shorter than its header"},
        {"lies about its records", [](const test::TempDir& d) { return edited(validEdf(d), "3       1       ", "9       1       "); },
         FormatStatus::BadFile, "the header gives 9 data records"},
        {"no ECG channel", [](const test::TempDir& d) {
             test::writeEdf(d / "r.edf", false, {edfSignal("Resp", std::vector<int>(200, 0))});
             return d / "r.edf";
         }, FormatStatus::NoChannel, "no channel names an ECG lead"},
        {"rate too low", [](const test::TempDir& d) {
             // Twenty samples at 20 per second make one data record, but a rate of 20 is refused.
             test::writeEdf(d / "slow.edf", false, {edfSignal("ECG", std::vector<int>(20, 0), 20)});
             return d / "slow.edf";
         }, FormatStatus::BadFile, "a sample rate of 20 per second"},
        {"absurd gain", [](const test::TempDir& d) {
             EdfSignal s = edfSignal("ECG", std::vector<int>(200, 0), 200, "V");
             // ±9999999 V over 65535 steps is about 305 V per step.
             s.physicalMin = -9999999;
             s.physicalMax = 9999999;
             test::writeEdf(d / "gain.edf", false, {s});
             return d / "gain.edf";
         }, FormatStatus::BadFile, "absurd gain"},
        {"tiny gain", [](const test::TempDir& d) {
             EdfSignal s = edfSignal("ECG", std::vector<int>(200, 0), 200, "uV");
             // ±0.00001 uV over 65535 steps is about 3·10⁻¹⁰ uV per step, also refused as absurd.
             s.physicalMin = -0.00001;
             s.physicalMax = 0.00001;
             test::writeEdf(d / "tiny.edf", false, {s});
             return d / "tiny.edf";
         }, FormatStatus::BadFile, "absurd gain"},
        {"unknown unit", [](const test::TempDir& d) {
             // "degC" is no voltage, so the only channel does not count as a lead and the status
             // is NoChannel.
             test::writeEdf(d / "u.edf", false, {edfSignal("ECG", std::vector<int>(200, 0), 200, "degC")});
             return d / "u.edf";
         }, FormatStatus::NoChannel, "no channel names an ECG lead"},
    };
    for (const BadCase& c : cases)
        expectClearError(c);
}

TEST(FormatsBadInput, WfdbRecords)
{
    // validWfdb's .dat holds 1440 samples in 2160 bytes. Cutting 10 bytes leaves 2150 bytes: 1433
    // whole 12-bit samples, which is 716 whole frames of two.
    const std::vector<BadCase> cases = {
        {"missing header", [](const test::TempDir& d) { return d / "none.hea"; }, FormatStatus::CannotOpen, "no such file"},
        {"missing signal file", [](const test::TempDir& d) { const auto h = validWfdb(d); fs::remove(d / "bad.dat"); return h; },
         FormatStatus::CannotOpen, "signal file 'bad.dat' is missing"},
        {"empty header", [](const test::TempDir& d) { std::ofstream(d / "e.hea") << "# nothing\n"; return d / "e.hea"; },
         FormatStatus::BadFile, "no record line"},
        {"signal file cut short", [](const test::TempDir& d) { const auto h = validWfdb(d); truncated(d / "bad.dat", 10); return h; },
         FormatStatus::BadFile, "the header gives 720 samples per signal, but 'bad.dat' holds only 716"},
        {"header lies about the samples", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360 720", "bad 2 360 721"); },
         FormatStatus::BadFile, "the header gives 721 samples per signal, but 'bad.dat' holds only 720"},
        {"header gives an absurd length", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360 720", "bad 2 360 99999999999"); },
         FormatStatus::BadFile, "is too long: more than 536870879 samples at 400 per second"},
        {"fewer signal lines", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360", "bad 3 360"); },
         FormatStatus::BadFile, "gives 3 signals, but only 2 signal lines follow"},
        {"no signal count", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360", "bad two 360"); },
         FormatStatus::BadFile, "no valid number of signals"},
        {"unknown format", [](const test::TempDir& d) { return edited(validWfdb(d), "bad.dat 212", "bad.dat 80"); },
         FormatStatus::BadFile, "storage format 80 is not supported (16 and 212 are)"},
        {"format word", [](const test::TempDir& d) { return edited(validWfdb(d), "bad.dat 212", "bad.dat abc"); },
         FormatStatus::BadFile, "'abc' is no storage format"},
        {"two samples a frame", [](const test::TempDir& d) { return edited(validWfdb(d), "bad.dat 212", "bad.dat 212x2"); },
         FormatStatus::BadFile, "several samples per frame"},
        {"multi-segment", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360", "bad/3 2 360"); },
         FormatStatus::BadFile, "multi-segment"},
        {"signal file elsewhere", [](const test::TempDir& d) { return edited(validWfdb(d), "bad.dat 212", "../bad.dat 212"); },
         FormatStatus::BadFile, "not a file beside the header"},
        {"absurd rate", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360", "bad 2 1e9"); },
         FormatStatus::BadFile, "a sample rate of 1e+09 per second"},
        {"no rate", [](const test::TempDir& d) { return edited(validWfdb(d), "bad 2 360", "bad 2 -5"); },
         FormatStatus::BadFile, "sampling frequency '-5' is not a positive number"},
        {"negative gain", [](const test::TempDir& d) { return edited(validWfdb(d), "212 200(1024)/mV", "212 -200(1024)/mV"); },
         FormatStatus::BadFile, "is not a positive number"},
        {"absurd gain", [](const test::TempDir& d) { return edited(validWfdb(d), "212 200(1024)/mV", "212 0.00001(1024)/mV"); },
         FormatStatus::BadFile, "absurd gain"},
        {"no ECG lead", [](const test::TempDir& d) {
             // The record holds a single Resp channel at 250 per second, and the message lists it,
             // numbered from 1.
             return test::writeWfdb(d.path(), "resp", 250, {wfdbSignal("Resp", std::vector<int>(500, 0))});
         }, FormatStatus::NoChannel, "the channels are 1 'Resp'"},
        // Three gigabytes of a sparse signal file: refused from its length, never allocated.
        {"too long for memory", [](const test::TempDir& d) {
             // The edit removes the sample count, so the length must come from the .dat file's
             // size instead.
             const auto h = edited(validWfdb(d), "bad 2 360 720", "bad 2 360");
             // At three bytes per pair, 3 000 000 000 bytes over two signals is 1 000 000 000
             // frames.
             fs::resize_file(d / "bad.dat", 3'000'000'000);
             return h;
         }, FormatStatus::BadFile, "is too long: more than 536870879 samples at 400 per second"},
    };
    for (const BadCase& c : cases)
        expectClearError(c);
}

TEST(FormatsBadInput, OtherFilesAreNoneOfTheseFormats)
{
    // The extension decides the family, regardless of case: .edf and .bdf both map to Edf, while
    // .dat and .ECG map to EcgFile.
    EXPECT_EQ(recordingFormatOf("a/B.EDF"), RecordingFormat::Edf);
    EXPECT_EQ(recordingFormatOf("x.Bdf"), RecordingFormat::Edf);
    EXPECT_EQ(recordingFormatOf("100.hea"), RecordingFormat::Wfdb);
    EXPECT_EQ(recordingFormatOf("100.dat"), RecordingFormat::EcgFile);
    EXPECT_EQ(recordingFormatOf("x.ECG"), RecordingFormat::EcgFile);
    // x.ECG does not exist, yet the status is BadFile and not CannotOpen: importRecording refuses
    // it by its extension.
    const FormatOutcome outcome = importRecording("x.ECG");
    EXPECT_EQ(outcome.status, FormatStatus::BadFile);
    EXPECT_EQ(outcome.message, "'x.ECG': not an EDF, BDF or WFDB file (.edf, .bdf or .hea)");
}

}  // namespace
}  // namespace mirvale
