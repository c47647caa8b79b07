// The export to EDF+ and BDF+: samples read back through EDFlib (exact in BDF+, within one
// scaling step in EDF+), the header's fields, the annotations, the refusals and failures that
// must leave nothing behind, and MNE's reader as an independent check.

#include "export/record_export.h"
#include "record/record_file.h"
#include "synth.h"
#include "common/test_support.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// One annotation as read back from a file. The defaulted == lets whole vectors be compared in
// EXPECT_EQ, and operator<< lets gtest print them when they differ.
struct EdfAnnotation {
    double onset = 0;     // seconds
    // readEdf maps any negative EDFlib duration to -1.
    double duration = -1; // seconds, -1 when none
    std::string text;
    bool operator==(const EdfAnnotation&) const = default;
};

// Used only by gtest to show annotations in failure messages.
std::ostream& operator<<(std::ostream& out, const EdfAnnotation& a)
{
    return out << "{" << a.onset << ", " << a.duration << ", \"" << a.text << "\"}";
}

// What EDFlib's reader finds in a file.
struct EdfContents {
    // Stays -1 when EDFlib cannot open the file.
    int filetype = -1;
    int signals = 0;
    std::string start;   // "YYYY-MM-DD hh:mm:ss"
    // Taken straight from the file's bytes 8 to 88, not from EDFlib, so underscores and question
    // marks appear exactly as written.
    std::string patientField;   // as the header holds it, trailing blanks cut
    std::string patientCode, patientName;
    std::string label, dimension, prefilter;
    double rate = 0;
    int digitalMin = 0, digitalMax = 0;
    double physicalMin = 0, physicalMax = 0;
    std::vector<int> digital;
    std::vector<double> physical;
    std::vector<EdfAnnotation> annotations;
};

// Cuts only trailing blanks. An all-blank text becomes empty, because find_last_not_of returns
// npos and npos + 1 wraps to 0.
std::string trimmed(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Reads the raw patient field first, then opens the file through EDFlib with every annotation. It
// copies the header of signal 0, reads all its samples as digital values and then as physical
// values, and finally converts each annotation's time from EDFlib units into seconds.
EdfContents readEdf(const fs::path& file)
{
    EdfContents c;
    const auto bytes = test::readFileBytes(file);
    // A file shorter than 88 bytes leaves patientField empty.
    if (bytes.size() >= 88)
        c.patientField = trimmed(std::string(bytes.begin() + 8, bytes.begin() + 88));
    edf_hdr_struct hdr{};
    // On failure EDFlib leaves its error code in hdr.filetype, which is why that field is printed
    // as the error.
    if (edfopen_file_readonly(file.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        ADD_FAILURE() << "EDFlib cannot read " << file << ": error " << hdr.filetype;
        return c;
    }
    c.filetype = hdr.filetype;
    c.signals = hdr.edfsignals;
    char start[32];
    std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d", hdr.startdate_year, hdr.startdate_month,
                  hdr.startdate_day, hdr.starttime_hour, hdr.starttime_minute, hdr.starttime_second);
    c.start = start;
    c.patientCode = hdr.patientcode;
    c.patientName = hdr.patient_name;
    const edf_param_struct& s = hdr.signalparam[0];
    c.label = trimmed(s.label);
    c.dimension = trimmed(s.physdimension);
    c.prefilter = trimmed(s.prefilter);
    // datarecord_duration counts units of 1/EDFLIB_TIME_DIMENSION seconds. For example, 254
    // samples in a 1.27 s record give 200 per second.
    c.rate = s.smp_in_datarecord * double(EDFLIB_TIME_DIMENSION) / double(hdr.datarecord_duration);
    c.digitalMin = s.dig_min;
    c.digitalMax = s.dig_max;
    c.physicalMin = s.phys_min;
    c.physicalMax = s.phys_max;
    c.digital.resize(static_cast<std::size_t>(s.smp_in_file));
    c.physical.resize(c.digital.size());
    EXPECT_EQ(edfread_digital_samples(hdr.handle, 0, static_cast<int>(c.digital.size()), c.digital.data()),
              static_cast<int>(c.digital.size()));
    // The digital read left the position at the end of the signal, so without rewinding the
    // physical read would return no samples.
    edfrewind(hdr.handle, 0);
    EXPECT_EQ(edfread_physical_samples(hdr.handle, 0, static_cast<int>(c.physical.size()), c.physical.data()),
              static_cast<int>(c.physical.size()));
    for (long long i = 0; i < hdr.annotations_in_file; ++i) {
        edf_annotation_struct a{};
        edf_get_annotation(hdr.handle, static_cast<int>(i), &a);
        // A negative duration_l means the annotation has no duration.
        c.annotations.push_back({a.onset / double(EDFLIB_TIME_DIMENSION),
                                 a.duration_l < 0 ? -1.0 : a.duration_l / double(EDFLIB_TIME_DIMENSION), a.annotation});
    }
    edfclose_file(hdr.handle);
    return c;
}

// Writes the synthesised bytes as dir/name. When made is given, it also copies the synthesised
// recording there, so the caller can compare samples.
fs::path writeRecording(const test::TempDir& dir, const std::string& name, const SynthOptions& options,
                        SynthRecording* made = nullptr)
{
    const SynthRecording recording = synthesise(options);
    test::writeFileBytes(dir / name, recording.fileBytes);
    if (made)
        *made = recording;
    return dir / name;
}

// A recording at 200 samples per second by default, with 5 uV of noise.
SynthOptions ecg(double seconds, int rate = 200)
{
    SynthOptions o;
    o.seconds = seconds;
    o.sampleRate = rate;
    o.noiseUv = 5;
    return o;
}

ExportOptions as(ExportFormat format)
{
    ExportOptions o;
    o.format = format;
    return o;
}

// Reports a failed export but still returns the outcome, so the calling test goes on checking.
ExportOutcome exported(const fs::path& recording, const fs::path& output, const ExportOptions& options)
{
    const ExportOutcome outcome = exportRecord(recording, output, options);
    EXPECT_EQ(outcome.status, ExportStatus::Ok) << outcome.message;
    return outcome;
}

// ---- samples -----------------------------------------------------------------------------

TEST(ExportSamples, BdfKeepsEverySampleExactly)
{
    struct Case {
        const char* name;
        SynthOptions options;
        int recordSamples;       // per data record
        std::int64_t padding;    // copies of the last sample at the end
    };
    SynthOptions wide = ecg(20, 400);
    wide.amplitudeUv = 30000;    // far beyond 16 bits of 0.1 uV
    wide.wanderUv = 20000;
    const Case cases[] = {
        {"whole seconds at 200/s", ecg(30), 200, 0},
        {"whole seconds at 100/s", ecg(30, 100), 100, 0},
        {"a wide range at 400/s", wide, 400, 0},
        // 12700 samples: records of 254 samples (1.27 s) divide it.
        {"a part second, records that divide it", ecg(63.5), 254, 0},
        // 12007 samples, a prime: the last one-second record is filled up.
        {"a prime number of samples", ecg(60.035), 200, 193},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        SynthRecording made;
        const fs::path recording = writeRecording(dir, "r.ECG", c.options, &made);
        const ExportOutcome outcome = exported(recording, dir / "r.bdf", as(ExportFormat::Bdf));
        EXPECT_TRUE(outcome.scaling.exact);
        EXPECT_EQ(outcome.recordSamples, c.recordSamples);
        EXPECT_EQ(outcome.paddingSamples, c.padding);

        const EdfContents file = readEdf(dir / "r.bdf");
        EXPECT_EQ(file.filetype, EDFLIB_FILETYPE_BDFPLUS);
        EXPECT_DOUBLE_EQ(file.rate, c.options.sampleRate);
        // The file holds the recording's samples plus any padding that fills up the last data
        // record.
        ASSERT_EQ(file.digital.size(), made.samples.size() + static_cast<std::size_t>(c.padding));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < made.samples.size(); ++i) {
            // Recording samples are tenths of a microvolt, and the file's physical values are
            // microvolts, so sample * 0.1 must match to within 1e-6.
            differing += file.digital[i] != made.samples[i];
            differing += std::abs(file.physical[i] - made.samples[i] * 0.1) > 1e-6;
        }
        EXPECT_EQ(differing, 0u);
        // The padding repeats the recording's last sample.
        for (std::size_t i = made.samples.size(); i < file.digital.size(); ++i)
            ASSERT_EQ(file.digital[i], made.samples.back());
        // The "Recording ends" annotation appears only when padding was added, and it sits at the
        // end of the real samples. For 12007 samples at 200 per second, 60 records hold 12000
        // samples, the last record holds 7 real ones plus 193 copies, and the annotation falls at
        // 60.035 s.
        const bool endMarked = !file.annotations.empty() && file.annotations.back().text == "Recording ends";
        EXPECT_EQ(endMarked, c.padding > 0);
        if (endMarked) {
            EXPECT_DOUBLE_EQ(file.annotations.back().onset, made.samples.size() / double(c.options.sampleRate));
        }
    }
}

// A narrow range is written at 0.1 uV per step. A wide one is scaled over the full 16 bits, with
// every sample still within half a step.
TEST(ExportSamples, EdfIsExactWithinSixteenBitsAndScalesBeyond)
{
    SynthOptions narrow = ecg(20);
    narrow.amplitudeUv = 1500;   // spread of a few thousand tenths of a microvolt
    SynthOptions wide = ecg(20);
    wide.amplitudeUv = 6000;
    wide.wanderUv = 4000;        // some 20 mV of spread: 200000 tenths
    for (const auto& [name, options, exact] :
         {std::tuple{"narrow", narrow, true}, std::tuple{"wide", wide, false}}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        SynthRecording made;
        const fs::path recording = writeRecording(dir, "r.ECG", options, &made);
        const ExportOutcome outcome = exported(recording, dir / "r.edf", as(ExportFormat::Edf));
        EXPECT_EQ(outcome.scaling.exact, exact);

        const EdfContents file = readEdf(dir / "r.edf");
        EXPECT_EQ(file.filetype, EDFLIB_FILETYPE_EDFPLUS);
        ASSERT_EQ(file.physical.size(), made.samples.size());
        // The physical range must cover the recording's smallest and largest samples.
        const auto [lo, hi] = std::minmax_element(made.samples.begin(), made.samples.end());
        EXPECT_LE(file.physicalMin, *lo * 0.1 + 1e-9);
        EXPECT_GE(file.physicalMax, *hi * 0.1 - 1e-9);
        // The step is the physical span divided by the digital span, which is 0.1 uV per step when
        // the export is exact.
        const double step = (file.physicalMax - file.physicalMin) / (file.digitalMax - file.digitalMin);
        EXPECT_NEAR(step, outcome.scaling.stepUv(), 1e-9);
        if (exact) {
            EXPECT_NEAR(step, 0.1, 1e-12);
        } else {
            // The whole 16 bits are used for the recording's range, no more.
            EXPECT_EQ(file.digitalMin, -32768);
            EXPECT_EQ(file.digitalMax, 32767);
            // The physical span may exceed the data's by less than 2 uV, so the scaling spends no
            // steps beyond the recording's range.
            EXPECT_LT(file.physicalMax - file.physicalMin, (*hi - *lo) * 0.1 + 2.0);
        }
        double worst = 0;
        for (std::size_t i = 0; i < made.samples.size(); ++i)
            worst = std::max(worst, std::abs(file.physical[i] - made.samples[i] * 0.1));
        // Rounding to the nearest step leaves at most half a step of error, plus a little for
        // floating point.
        EXPECT_LE(worst, step / 2 + 1e-6);
    }
}

// ---- header ------------------------------------------------------------------------------

TEST(ExportHeader, StartPatientLeadAndBandGoToTheirFields)
{
    // One header case: the recording's settings and the text each EDF+ field must hold.
    struct Case {
        const char* name;
        SynthOptions options;
        std::string start;          // empty: the start the viewer shows for the raw header
        std::string patientField, label, prefilter;
        bool nameReplaced;
    };
    SynthOptions plain = ecg(10);
    plain.start = {2023, 11, 2, 23, 59, 58};
    plain.patientId = "AB12345";
    plain.userName = "Li Wei";
    SynthOptions chinese = ecg(10);
    chinese.userName = "张三 Li";   // stored in the recording as GBK
    chinese.leadCode = 0x13;         // V1, electrode e
    chinese.lowCutoff = 67;
    chinese.highCutoff = 2500;
    SynthOptions raw = ecg(10);
    raw.header = SynthHeader::Raw;   // the recorder's header, repaired in memory only
    raw.start = {2024, 2, 29, 6, 5, 4};
    raw.lowCutoff = 0;
    raw.highCutoff = 15000;
    const Case cases[] = {
        {"ASCII name and an ID", plain, "2023-11-02 23:59:58", "AB12345 X X Li_Wei", "ECG II-t", "HP:0.05Hz LP:40Hz",
         false},
        {"GBK name, other lead and band", chinese, "2024-05-14 09:30:00", "X X X ??_Li", "ECG V1-e", "HP:0.67Hz LP:25Hz",
         true},
        {"raw header, no high-pass", raw, "", "X X X X", "ECG II-t", "LP:150Hz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path recording = writeRecording(dir, "r.ECG", c.options);
        // Compared after the export, so a header repaired in memory is proven never to be written
        // back to the recording.
        const auto before = test::readFileBytes(recording);
        const ExportOutcome outcome = exported(recording, dir / "r.bdf", as(ExportFormat::Bdf));
        EXPECT_EQ(outcome.userNameReplaced, c.nameReplaced);
        EXPECT_EQ(test::readFileBytes(recording), before) << "the recording was changed";

        const EdfContents file = readEdf(dir / "r.bdf");
        EXPECT_EQ(file.signals, 1);
        std::string start = c.start;
        // The raw-header case has no fixed start. It expects whatever start the repaired header
        // gives.
        if (start.empty()) {
            const LocalDateTime shown = recordStart(*repairedRecordHeader(recording));
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", shown.year, shown.month, shown.day,
                          shown.hour, shown.minute, shown.second);
            start = text;
        }
        EXPECT_EQ(file.start, start);
        EXPECT_EQ(file.patientField, c.patientField);
        EXPECT_EQ(file.label, c.label);
        EXPECT_EQ(file.prefilter, c.prefilter);
        EXPECT_EQ(file.dimension, "uV");
    }
}

TEST(ExportHeader, HeaderTextIsPrintableAscii)
{
    bool replaced = true;
    EXPECT_EQ(edfHeaderText("Ann Lee", &replaced), "Ann_Lee");
    EXPECT_FALSE(replaced);
    EXPECT_EQ(edfHeaderText("Zoë 王\t1", &replaced), "Zo?_??1");
    EXPECT_TRUE(replaced);
}

// ---- annotations -------------------------------------------------------------------------

TEST(ExportAnnotations, MarksAtTheirTimesAndVerdictsPerRun)
{
    // 64 seconds make two 32-second pages, each with its own verdict.
    SynthOptions options = ecg(64);
    options.heartRate = 72;
    options.ventricularBeats = {10};   // the first 32-second page is "occasional premature beat"
    // At 200 per second, the marks at samples 600 and 10150 fall at 3.0 s and 50.75 s.
    options.marks = {{600, {}}, {10150, 93512}};
    ExportOptions withVerdicts = as(ExportFormat::Edf);
    withVerdicts.annotateVerdicts = true;
    // EDFlib keeps 40 bytes of an annotation: longer texts are cut on a whole character (byte 40
    // falls inside the second Chinese one here).
    withVerdicts.verdictTexts = {{"RhythmAnalysis7", "Suspected occasional premature beat 偶发早搏"},
                                 {"RhythmAnalysis2", "Regular rhythm"}};
    struct Case {
        const char* name;
        SynthOptions recording;
        ExportOptions options;
        std::vector<EdfAnnotation> annotations;
        int verdicts;
    };
    SynthOptions regular = options;
    regular.ventricularBeats.clear();
    regular.marks.clear();
    // Marks keep their times without duration. Consecutive pages with the same verdict merge into
    // one annotation lasting the whole run, and a verdict key without a text is written as the key
    // itself.
    const Case cases[] = {
        {"marks only", options, as(ExportFormat::Edf),
         {{3.0, -1, "Mark 09:30:03"}, {50.75, -1, "Mark 09:35:12"}}, 0},
        {"marks and a change of verdict", options, withVerdicts,
         {{0.0, 32.0, "Suspected occasional premature beat 偶"},
          {3.0, -1, "Mark 09:30:03"},
          {32.0, 32.0, "Regular rhythm"},
          {50.75, -1, "Mark 09:35:12"}},
         2},
        {"pages with one verdict make one annotation", regular, withVerdicts,
         {{0.0, 64.0, "Regular rhythm"}}, 1},
        {"a text missing from the table is its key", regular, [&] { auto o = withVerdicts; o.verdictTexts.clear(); return o; }(),
         {{0.0, 64.0, "RhythmAnalysis2"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path recording = writeRecording(dir, "r.ECG", c.recording);
        const ExportOutcome outcome = exported(recording, dir / "r.edf", c.options);
        EXPECT_EQ(outcome.verdictAnnotations, c.verdicts);
        EXPECT_EQ(readEdf(dir / "r.edf").annotations, c.annotations);
    }
}

// More annotations than data records: they all fit, in more annotation signals.
TEST(ExportAnnotations, ManyMarksInAShortRecording)
{
    // Three seconds at 200 per second, with 16 marks 30 samples apart, so the i-th mark lies at i
    // * 0.15 s.
    test::TempDir dir;
    SynthOptions options = ecg(3);
    for (int i = 0; i < 16; ++i)
        options.marks.push_back({i * 30, {}});
    const fs::path recording = writeRecording(dir, "r.ECG", options);
    const ExportOutcome outcome = exported(recording, dir / "r.bdf", as(ExportFormat::Bdf));
    EXPECT_EQ(outcome.markAnnotations, 16);
    const EdfContents file = readEdf(dir / "r.bdf");
    ASSERT_EQ(file.annotations.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(file.annotations[static_cast<std::size_t>(i)].onset, i * 30 / 200.0);
}

// ---- refusals and failures ---------------------------------------------------------------

TEST(ExportFailures, RefusalsAndFailuresLeaveNothingBehind)
{
    // Each case makes an output path the export must refuse or fail on. The message must name the
    // output and the cause, and the folder and the recording must stay as they were.
    struct Case {
        const char* name;
        std::function<fs::path(const test::TempDir&, const fs::path& recording)> output;
        ExportStatus status;
        std::string inMessage;
    };
    const Case cases[] = {
        {"the recording itself", [](const test::TempDir&, const fs::path& r) { return r; }, ExportStatus::SameAsInput,
         "recording itself"},
        {"a link to the recording",
         [](const test::TempDir& d, const fs::path& r) {
             fs::create_symlink(r, d / "link.bdf");
             return d / "link.bdf";
         },
         ExportStatus::SameAsInput, "recording itself"},
        {"a second name of the recording",
         [](const test::TempDir& d, const fs::path& r) {
             // A hard link gives the same file a second name, so only comparing the files
             // themselves, not their paths, can catch it.
             fs::create_hard_link(r, d / "hard.bdf");
             return d / "hard.bdf";
         },
         ExportStatus::SameAsInput, "recording itself"},
        {"a folder", [](const test::TempDir& d, const fs::path&) { fs::create_directory(d / "f.bdf"); return d / "f.bdf"; },
         ExportStatus::CannotWrite, "folder"},
        {"a missing folder", [](const test::TempDir& d, const fs::path&) { return d / "none" / "r.bdf"; },
         ExportStatus::CannotWrite, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path recording = writeRecording(dir, "r.ECG", ecg(10));
        const fs::path output = c.output(dir, recording);
        // Taken after the case has made its link or folder, so only files left by the export
        // itself would show.
        const auto filesBefore = test::filesBelow(dir.path());
        const auto before = test::readFileBytes(recording);
        const ExportOutcome outcome = exportRecord(recording, output, as(ExportFormat::Bdf));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.message.find(c.inMessage), std::string::npos) << outcome.message;
        EXPECT_NE(outcome.message.find(output.string()), std::string::npos) << outcome.message;
        EXPECT_EQ(test::filesBelow(dir.path()), filesBefore);
        EXPECT_EQ(test::readFileBytes(recording), before);
    }
}

TEST(ExportFailures, BadRecordingsAreNamed)
{
    test::TempDir dir;
    // Sixty bytes, shorter than the 128-byte header.
    test::writeFileBytes(dir / "short.ECG", std::vector<std::uint8_t>(60, 1));
    SynthRecording bad = synthesise(ecg(2));
    // Changing byte 0 makes the header state a sample rate of 250, which is refused.
    bad.fileBytes[0] = 250;   // sample rate 250
    test::writeFileBytes(dir / "rate.ECG", bad.fileBytes);
    std::vector<std::uint8_t> empty = synthesise(ecg(1)).fileBytes;
    empty.resize(130);        // a header and two bytes: no whole sample
    test::writeFileBytes(dir / "empty.ECG", empty);
    const struct {
        const char* file;
        ExportStatus status;
        std::string inMessage;
    } cases[] = {
        {"missing.ECG", ExportStatus::CannotOpen, "No such file"},
        {"short.ECG", ExportStatus::NotARecord, "128-byte header"},
        {"rate.ECG", ExportStatus::NotARecord, "sample rate 250"},
        {"empty.ECG", ExportStatus::NotARecord, "no samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Asking for verdicts must not change how a bad recording is reported.
        for (const bool annotate : {false, true}) {
            ExportOptions options = as(ExportFormat::Edf);
            options.annotateVerdicts = annotate;
            const ExportOutcome outcome = exportRecord(dir / c.file, dir / "out.edf", options);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_NE(outcome.message.find(c.file), std::string::npos) << outcome.message;
            EXPECT_NE(outcome.message.find(c.inMessage), std::string::npos) << outcome.message;
            EXPECT_FALSE(fs::exists(dir / "out.edf"));
        }
    }
}

// Stopped at any point, the export leaves the folder as it was: an older output stays untouched.
TEST(ExportFailures, StoppingLeavesTheOldOutput)
{
    test::TempDir dir;
    const fs::path recording = writeRecording(dir, "r.ECG", ecg(120));
    test::writeFileBytes(dir / "r.bdf", {'o', 'l', 'd'});
    const auto filesBefore = test::filesBelow(dir.path());
    for (const bool annotate : {false, true}) {
        ExportOptions options = as(ExportFormat::Bdf);
        options.annotateVerdicts = annotate;
        std::vector<double> seen;
        // A complete run first records every progress report, so that stopping points can be
        // picked from the count of reports.
        ExportOutcome complete = exportRecord(recording, dir / "whole.bdf", options, [&](double done) {
            seen.push_back(done);
            return true;
        });
        ASSERT_EQ(complete.status, ExportStatus::Ok) << complete.message;
        fs::remove(dir / "whole.bdf");
        // There must be more than three reports, never going backwards, and the last must be
        // exactly 1.0.
        ASSERT_GT(seen.size(), 3u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 1.0);
        // Stopped early in the work, in its middle and at its last report before the end.
        for (const std::size_t at : {std::size_t{0}, seen.size() / 2, seen.size() - 2}) {
            SCOPED_TRACE(testing::Message() << "annotate " << annotate << ", stopped at report " << at);
            std::size_t calls = 0;
            const ExportOutcome outcome =
                exportRecord(recording, dir / "r.bdf", options, [&](double) { return calls++ < at; });
            EXPECT_EQ(outcome.status, ExportStatus::Cancelled);
            EXPECT_EQ(test::filesBelow(dir.path()), filesBefore);
            // The older r.bdf must keep its contents after a cancelled export.
            EXPECT_EQ(test::readTextFile(dir / "r.bdf"), "old");
        }
    }
}

// The extension is matched without regard to case and must end the name. A bare "edf" has no
// extension at all.
TEST(ExportFormats, ChosenByTheOutputsExtension)
{
    EXPECT_EQ(exportFormatFor("a/b.edf"), ExportFormat::Edf);
    EXPECT_EQ(exportFormatFor("B.EDF"), ExportFormat::Edf);
    EXPECT_EQ(exportFormatFor("c.Bdf"), ExportFormat::Bdf);
    EXPECT_EQ(exportFormatFor("c.bdf.txt"), std::nullopt);
    EXPECT_EQ(exportFormatFor("edf"), std::nullopt);
}

// ---- an independent reader ---------------------------------------------------------------

struct MneContents {
    double rate = 0;
    long samples = 0;
    std::string start;
    std::vector<std::string> channels;
    std::vector<EdfAnnotation> annotations;
    std::vector<double> microvolts;
};

// Runs the Python reader on the file with both output streams sent to a text file, then parses
// lines led by a keyword: rate, samples, start, channel, annotation (onset, duration, text) and
// uv, one per sample. Unknown keywords are skipped.
MneContents readWithMne(const test::TempDir& dir, const fs::path& file)
{
    const fs::path out = dir / "mne.txt";
    const std::string command = test::shellQuoted(MIRVALE_PYTHON3) + " " + test::shellQuoted(MIRVALE_READ_WITH_MNE) +
                                " " + test::shellQuoted(file.string()) + " >" + test::shellQuoted(out.string()) +
                                " 2>&1";
    const int status = std::system(command.c_str());
    const std::string text = test::readTextFile(out);
    fs::remove(out);
    // The captured output goes into the failure message, so a reader error shows why it happened.
    EXPECT_EQ(status, 0) << "MNE (python3-mne) could not read " << file << ":\n" << text;
    MneContents c;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "rate") {
            in >> c.rate;
        } else if (what == "samples") {
            in >> c.samples;
        } else if (what == "start") {
            // Reads the rest of the line, because the start holds a blank between date and time.
            std::getline(in >> std::ws, c.start);
        } else if (what == "channel") {
            std::getline(in >> std::ws, c.channels.emplace_back());
        } else if (what == "annotation") {
            EdfAnnotation a;
            in >> a.onset >> a.duration;
            std::getline(in >> std::ws, a.text);
            c.annotations.push_back(a);
        } else if (what == "uv") {
            in >> c.microvolts.emplace_back();
        }
    }
    return c;
}

TEST(ExportIndependentReader, MneReadsSamplesRateStartAndAnnotations)
{
    SynthOptions options = ecg(64, 400);
    options.start = {2022, 7, 1, 12, 0, 5};
    options.ventricularBeats = {10};
    options.marks = {{1000, {}}};
    SynthOptions wide = options;
    wide.amplitudeUv = 3000;
    wide.wanderUv = 2000;
    for (const auto& [name, recordingOptions, format] :
         {std::tuple{"BDF+", options, ExportFormat::Bdf}, std::tuple{"EDF+ scaled", wide, ExportFormat::Edf}}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        SynthRecording made;
        const fs::path recording = writeRecording(dir, "r.ECG", recordingOptions, &made);
        ExportOptions exportOptions = as(format);
        exportOptions.annotateVerdicts = true;
        // The wander of the wide one makes many beat shapes: the same verdict "with interference".
        exportOptions.verdictTexts = {{"RhythmAnalysis7", "Occasional premature beat"},
                                      {"RhythmAnalysis11", "Occasional premature beat"},
                                      {"RhythmAnalysis2", "Regular"}};
        const fs::path output = dir / (format == ExportFormat::Bdf ? "r.bdf" : "r.edf");
        const ExportOutcome outcome = exported(recording, output, exportOptions);

        const MneContents file = readWithMne(dir, output);
        EXPECT_EQ(file.rate, 400.0);
        EXPECT_EQ(file.samples, static_cast<long>(made.samples.size()));
        EXPECT_EQ(file.start, "2022-07-01 12:00:05");
        EXPECT_EQ(file.channels, std::vector<std::string>{"ECG II-t"});
        // MNE gives a mark a duration of 0, not -1. The mark at sample 1000 of 400 per second
        // falls at 2.5 s, and 12:00:05 plus 2.5 s shows as 12:00:07.
        const std::vector<EdfAnnotation> annotations = {{0.0, 32.0, "Occasional premature beat"},
                                                        {2.5, 0.0, "Mark 12:00:07"},
                                                        {32.0, 32.0, "Regular"}};
        EXPECT_EQ(file.annotations, annotations);
        ASSERT_EQ(file.microvolts.size(), made.samples.size());
        // BDF+ must match to within 1e-4, and scaled EDF+ to within half a step more.
        const double tolerance = outcome.scaling.exact ? 1e-4 : outcome.scaling.stepUv() / 2 + 1e-4;
        std::size_t outside = 0;
        for (std::size_t i = 0; i < made.samples.size(); ++i)
            outside += std::abs(file.microvolts[i] - made.samples[i] * 0.1) > tolerance;
        EXPECT_EQ(outside, 0u);
    }
}

}  // namespace
}  // namespace mirvale
