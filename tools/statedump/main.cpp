// mirvale-statedump: writes the whole analysis state of every page of a set of recordings, as the
// viewer pages them under every page layout and power-line setting, one text block per paint
// pass. Two builds that analyse alike write identical dumps, so comparing the dumps of a change
// against those of the code before it shows whether any result moved.
//
// With --ahead the pages on either side are computed ahead after every pass, as the window does
// on its worker, and each page turn takes them when they answer: the dump must not change.
//
// Every recording is copied into a temporary folder first: opening a record may normalise its
// header and closing it stores the worst rhythm level, and neither may touch the inputs.

#include "display/display_model.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace mirvale;

// FNV-1a over the bytes of a sequence of 32-bit samples.
std::uint64_t hashSamples(std::span<const std::int32_t> samples)
{
    // Starts at the 64-bit FNV offset basis. Each sample adds its four bytes lowest first, taken
    // by shifting rather than by reading memory, so the hash is the same on machines of either
    // byte order.
    std::uint64_t h = 1469598103934665603ull;
    for (const std::int32_t s : samples) {
        // The cast to unsigned makes the shifts well defined for negative samples; -1 adds four
        // bytes of 0xff.
        const auto u = static_cast<std::uint32_t>(s);
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (u >> shift) & 0xffu;
            // Unsigned multiplication by the FNV prime wraps modulo 2^64, so the result is fully
            // determined by the bytes.
            h *= 1099511628211ull;
        }
    }
    // An empty span returns the offset basis unchanged, which is why dumpPass prints the sample
    // count beside each hash.
    return h;
}

// Formats dump lines onto a stream it borrows and never closes; each call writes exactly one line
// ending in a newline.
class Dump {
public:
    explicit Dump(std::FILE* out) : out_(out) {}

    // Argument 1 is the implicit this, so the format is argument 2 and the variadic values start
    // at 3; this lets the compiler check every format string passed to line() against its
    // arguments.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        std::vfprintf(out_, format, args);
        va_end(args);
        // The newline is added here, so callers' format strings carry none.
        std::fputc('\n', out_);
    }
    // Writes the name, the element count in brackets, then every value widened to int64, so one
    // format serves ints, sizes and sample indices alike; {10, 250} under "beats" gives "beats[2]
    // 10 250" and an empty range gives "beats[0]".
    template <typename Range>
    void list(const char* name, const Range& values)
    {
        std::fprintf(out_, "%s[%zu]", name, static_cast<std::size_t>(std::size(values)));
        for (const auto v : values)
            std::fprintf(out_, " %" PRId64, static_cast<std::int64_t>(v));
        std::fputc('\n', out_);
    }
    // The value is written between double quotes exactly as it is, with no escaping.
    void text(const char* name, const std::string& value) { std::fprintf(out_, "%s=\"%s\"\n", name, value.c_str()); }

private:
    std::FILE* out_;
};

// Dumps every field of the analysis result, including the band-pass filter's delay history and the
// detector's running state, so a change in internal memory shows even when the beat list stays the
// same.
void dumpAnalysis(Dump& d, const AnalysisResult& a)
{
    // Floating values in hexadecimal: every bit shows.
    d.line("sampleRate=%a", static_cast<double>(a.sampleRate));
    const QrsBandPass& b = a.bandPass;
    // The a1-a4 coefficients, the x1-x4 input history and the y1-y4 output history of the filter,
    // followed by its last input and output.
    d.line("bandPass rate=%a scale=%" PRId64 " b0=%" PRId64 " a=%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
           " x=%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 " y=%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
           " in=%d out=%d",
           static_cast<double>(b.sampleRate), b.scale, b.b0, b.a1, b.a2, b.a3, b.a4, b.x1, b.x2, b.x3, b.x4, b.y1,
           b.y2, b.y3, b.y4, b.input, b.output);
    d.list("energyWindow", a.energyWindow);
    d.line("L=%d K=%d energy=%d envelope=%d rateInt=%d decay=%d R=%d peak=%d state=%d", a.windowLength, a.energyLag,
           a.energy, a.envelope, a.rateInt, a.decayFactor, a.refractory, a.peak, a.state);
    d.list("beats", a.beats);
    d.line("beatCount=%d medianRR=%d heartRate=%d longPause=%d", a.beatCount, a.medianRR, a.heartRate, a.longPause);
    d.line("clusters=%zu", a.clusters.size());
    // One line per cluster, indented by a leading space in its name, after a line giving how many
    // clusters there are.
    for (const auto& cluster : a.clusters)
        d.list(" cluster", cluster);
    d.list("clusteredBeats", a.clusteredBeats);
    d.list("dominantTemplate", a.dominantTemplate);
    d.line("qrsAmplitude=%a ratio=%a bestShift=%d pending=%d", static_cast<double>(a.qrsAmplitude),
           static_cast<double>(a.ratio), a.bestShift, a.analysisPending);
    d.line("class=%d varRR=%a grade=%d abnormalCount=%d premature=%d", a.rhythmClass, a.varRR, a.variabilityGrade,
           a.abnormalCount, a.prematureFound);
    d.list("abnormalBeats", a.abnormalBeats);
}

// Writes one block for one paint pass: cursor and buttons, hashed page samples, the full analysis,
// the paint state, the beat selection and every text the window would show. The pass argument
// labels the block as "first" or "repaint".
void dumpPass(Dump& d, const DisplayModel& m, const char* pass)
{
    const PageCursor& c = m.cursor();
    d.line("-- %s page offset=%" PRId64 " end=%" PRId64 " bytes=%" PRId64 " units=%" PRId64 " start=%" PRId64
           " prev=%d next=%d slider=%" PRId64,
           pass, c.pageOffset, c.pageEndOffset, c.pageSampleBytes, c.pageUnits, c.pageStartSeconds,
           m.previousEnabled(), m.nextEnabled(), m.sliderPosition());
    // Raw and pixel pages appear only as hashes to keep the block short. n is printed beside them
    // so two pages of different lengths stay apart even if their hashes matched.
    d.line("raw=%016" PRIx64 " n=%zu pixels=%016" PRIx64 " mean=%d meanRaw=%" PRId64, hashSamples(m.rawPage()),
           m.rawPage().size(), hashSamples(m.pixelPage()), m.pageMean(), m.pageMeanRaw());
    dumpAnalysis(d, m.analysis());
    d.list("rrList", m.rrList());

    const PaintState& p = m.paint();
    // The verdict keys are string_views, which need not end in a NUL, so they are printed with
    // %.*s and an explicit length. A missing cluster threshold prints as -1.
    d.line("paint ran=%d hrClass=%s verdict=%.*s/%.*s/%d beatWork=%d threshold=%a shown=%zu many=%d marks=%zu/%zu"
           " corTmpl=%a overlay=%d worst=%d",
           p.ran, p.heartRateClass.c_str(), static_cast<int>(p.verdict.rhythmKey.size()), p.verdict.rhythmKey.data(),
           static_cast<int>(p.verdict.adviceKey.size()), p.verdict.adviceKey.data(), p.verdict.level, p.beatWorkRan,
           p.clustering.clusterThreshold ? static_cast<double>(*p.clustering.clusterThreshold) : -1.0,
           p.clustering.shownClusters, p.clustering.manyClusters, p.markCursor, p.markCursorAtPageStart, p.corTmpl,
           p.overlayPresent, m.worstRhythmLevel());
    d.list("highlight", p.highlightList);
    const BeatSelection& s = m.selection();
    d.line("selection single=%d all=%d view=%d box=%d cluster=%d beat=%d reset=%d", s.singleBeatMode, s.allSelected,
           s.selectorPage, s.selectorBox, s.selectedCluster, s.selectedBeat, s.selectionReset);
    d.text("hrText", p.heartRateText);
    d.text("varRrText", p.varRrText);
    d.text("ratioText", p.ratioText);
    d.text("corTmplText", p.corTmplText);
    const ResultTexts r = m.resultTexts();
    d.text("heartRate", r.heartRate);
    d.text("band", r.band);
    d.text("rhythm", r.rhythm);
    d.text("advice", r.advice);
    d.text("result", r.result);
    d.text("corTmpl", r.corTmpl);
    d.text("display", m.currentDisplayText());
    d.text("marks", m.markText());
    // One "row" line per row label, in the order the model returns them.
    for (const std::string& label : m.rowLabels())
        d.text("row", label);
}

// One page layout, paper speed and power-line combination a recording is dumped under.
struct Setting {
    int rows;
    int speedRow;
    int mainsHz;  // 0: filter off
};

// Totals summed over every recording and setting of the run, printed to standard error at the end
// when on is set.
struct AheadCount {
    bool on = false;
    std::int64_t turns = 0;
    std::int64_t read = 0;      // pages taken from a read ahead
    std::int64_t analysed = 0;  // ... whose first pass took the analysis computed ahead
};

// After the model's own pass, when ahead is on, each job for a neighbouring page is computed
// immediately on this thread and handed back. The next page turn can then take the result.
void paintPass(DisplayModel& model, AheadCount& ahead)
{
    model.paintPass();
    if (!ahead.on)
        return;
    for (PageAheadJob& job : model.pageAheadJobs())
        model.takePageAhead(computePageAhead(std::move(job)));
}

// One recording under one setting: every page, a first paint and a repaint each.
void dumpRecording(Dump& d, const fs::path& file, const Setting& setting, const std::string& workFolder,
                   AheadCount& ahead)
{
    // A file that does not open prints "not a record" in place of its pages, and the run goes on
    // with the next setting.
    EcgRecord record;
    if (!record.openRecord(file)) {
        d.line("not a record");
        return;
    }
    DisplayLayout layout = unattendedLayout();
    layout.rowsPerPage = setting.rows;
    // The text lookup returns each key unchanged, so the dump holds dictionary keys and does not
    // depend on any language file.
    DisplayModel model(layout, [](std::string_view key) { return std::string(key); });
    model.openRecord(record);
    model.applySpeed(setting.speedRow);
    // With mainsHz 0 the filter is left as the record opened. Otherwise the frequency is toggled
    // only when it differs from the wanted one, because toggling flips it: wanting 60 while
    // mains50Hz is true toggles once.
    if (setting.mainsHz != 0) {
        if (model.settings().mains50Hz != (setting.mainsHz == 50))
            model.toggleMainsFrequency();
        model.setPowerLineFilter(true);
    }
    const RecordTexts& t = model.recordTexts();
    // The title names the copy, whose folder differs from run to run.
    std::string title = t.windowTitle;
    // Only the first occurrence of the work folder is replaced.
    if (const auto at = title.find(workFolder); at != std::string::npos)
        title.replace(at, workFolder.size(), "WORK");
    d.text("title", title);
    d.line("record %s|%s|%s|%s|%s|%s|%s|%s|%s", t.recordDateTimeText.c_str(), t.totalText.c_str(),
           t.rateName.c_str(), t.sampleRateText.c_str(), t.leadName.c_str(), t.electrodeLetter.c_str(),
           t.leadText.c_str(), t.userName.c_str(), t.remark.c_str());
    // Every page gets a first pass and a repaint, each dumped. The read-ahead counters look only
    // at the first pass, the one a page turn reaches.
    for (;;) {
        paintPass(model, ahead);
        dumpPass(d, model, "first");
        if (model.pageReadAhead())
            ++ahead.read;
        if (model.pageAnalysedAhead())
            ++ahead.analysed;
        paintPass(model, ahead);
        dumpPass(d, model, "repaint");
        // Stops after the last page, so turns grows by one less than the number of pages for each
        // recording and setting.
        if (!model.nextEnabled())
            break;
        model.nextPage();
        ++ahead.turns;
    }
    // The model is closed before the record. Closing the record can store the worst rhythm level,
    // but only into the copy.
    model.closeRecord();
    record.closeRecord();
}

// A named set of synthesis options; the name heads the recording's dump blocks.
struct Synthetic {
    std::string name;
    SynthOptions options;
};

// Rhythms, rates and disturbances the analysis meets: every combination of three rates with a
// dozen rhythms, some with hum, noise or baseline wander.
std::vector<Synthetic> syntheticSet()
{
    // A rhythm is a name plus a function that changes the default options; regular72 changes
    // nothing.
    struct Rhythm {
        const char* name;
        void (*apply)(SynthOptions&);
    };
    const Rhythm rhythms[] = {
        {"regular72", [](SynthOptions&) {}},
        {"brady42", [](SynthOptions& o) { o.heartRate = 42; }},
        {"tachy150", [](SynthOptions& o) { o.heartRate = 150; }},
        {"pvc", [](SynthOptions& o) { o.ventricularEvery = 7; o.noiseUv = 10; }},
        {"bigeminy", [](SynthOptions& o) { o.ventricularEvery = 2; o.heartRate = 80; }},
        {"apc", [](SynthOptions& o) { o.atrialEvery = 5; o.wanderUv = 80; }},
        {"afib", [](SynthOptions& o) { o.irregularity = 0.4; o.heartRate = 95; o.noiseUv = 15; }},
        {"pauses", [](SynthOptions& o) { o.pauses = {{20, 2.5}, {90, 3.5}, {200, 0}}; o.heartRate = 60; }},
        {"hum50", [](SynthOptions& o) { o.humHz = 50; o.humUv = 150; o.ventricularEvery = 11; }},
        {"hum60", [](SynthOptions& o) { o.humHz = 60; o.humUv = 200; o.atrialEvery = 9; }},
        {"noisy", [](SynthOptions& o) { o.noiseUv = 120; o.wanderUv = 200; }},
        {"busy", [](SynthOptions& o) { o.heartRate = 110; o.ventricularEvery = 3; o.irregularity = 0.3; o.noiseUv = 10; o.wanderUv = 50; }},
        {"lowvolt", [](SynthOptions& o) { o.amplitudeUv = 300; o.noiseUv = 20; o.marks = {{5000, std::nullopt}, {30000, std::nullopt}}; }},
    };
    // Thirteen rhythms at three rates give 39 recordings, each 420 seconds long.
    std::vector<Synthetic> set;
    // Seeds run from 11 upward in a fixed order (regular72_100 gets 11, brady42_100 gets 12,
    // lowvolt_400 gets 49), so every run synthesises identical bytes.
    std::uint32_t seed = 11;
    for (const int rate : {100, 200, 400}) {
        for (const Rhythm& rhythm : rhythms) {
            Synthetic s;
            s.name = std::string(rhythm.name) + "_" + std::to_string(rate);
            s.options.sampleRate = rate;
            s.options.seconds = 420;
            s.options.seed = seed++;
            rhythm.apply(s.options);
            set.push_back(std::move(s));
        }
    }
    return set;
}

// The twelve settings: 4 and 3 rows at speed rows 0, 1 and 2 with the filter off, then the same
// six with the filter on, alternating 50 and 60 Hz.
const Setting kSettings[] = {
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0},
    {4, 0, 50}, {4, 1, 60}, {4, 2, 50}, {3, 0, 60}, {3, 1, 50}, {3, 2, 60},
};

// Truncates any previous copy and reports the stream's state after the write.
bool writeFile(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    // Help is recognised only as the first argument.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("Usage: mirvale-statedump [--ahead] [RECORDING...]\n"
                  "Writes the analysis state of every page of the given recordings and of a built-in set of\n"
                  "synthetic ones, under every page layout and power-line setting, to standard output.\n"
                  "The recordings are copied to a temporary folder first and never changed.\n"
                  "--ahead  computes the neighbouring pages ahead, as the window does, and says on\n"
                  "         standard error how many page turns took them.");
        return 0;
    }
    // The process id in the folder name keeps simultaneous runs from sharing a folder.
    const fs::path work = fs::temp_directory_path() / ("mirvale-statedump." + std::to_string(::getpid()));
    std::error_code error;
    fs::create_directories(work, error);
    if (error) {
        std::fprintf(stderr, "mirvale-statedump: cannot create %s: %s\n", work.c_str(), error.message().c_str());
        return 1;
    }

    struct Input {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Input> inputs;
    AheadCount ahead;
    int first = 1;
    // --ahead counts only as the first argument; anywhere else it would be opened as a recording.
    if (argc >= 2 && std::strcmp(argv[1], "--ahead") == 0) {
        ahead.on = true;
        first = 2;
    }
    // Each recording is read whole into memory. One that cannot be read ends the run with status
    // 1, after the work folder is removed.
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mirvale-statedump: cannot read %s\n", argv[i]);
            fs::remove_all(work, error);
            return 1;
        }
        inputs.push_back({fs::path(argv[i]).filename().string(),
                          std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    // The synthetic set always follows the given recordings, so the dump's tail is the same from
    // run to run.
    for (const Synthetic& s : syntheticSet())
        inputs.push_back({s.name, synthesise(s.options).fileBytes});

    Dump dump(stdout);
    int status = 0;
    // Every setting rewrites the copy from the original bytes, so a header normalised or a worst
    // level stored by one setting cannot reach the next.
    for (const Input& input : inputs) {
        for (const Setting& setting : kSettings) {
            const fs::path copy = work / "rec.ECG";
            // A copy that cannot be written skips that input's remaining settings and sets status
            // 1, but the other inputs are still dumped.
            if (!writeFile(copy, input.bytes)) {
                std::fprintf(stderr, "mirvale-statedump: cannot write %s\n", copy.c_str());
                status = 1;
                break;
            }
            dump.line("=== %s rows=%d speedRow=%d mains=%d", input.name.c_str(), setting.rows, setting.speedRow,
                      setting.mainsHz);
            dumpRecording(dump, copy, setting, work.string(), ahead);
        }
    }
    fs::remove_all(work, error);
    if (ahead.on)
        std::fprintf(stderr, "mirvale-statedump: %" PRId64 " page turns, %" PRId64 " read ahead, %" PRId64 " analysed ahead\n",
                     ahead.turns, ahead.read, ahead.analysed);
    // Flushing and checking the error flag catches output that failed, for example on a full disk,
    // so a truncated dump does not end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mirvale-statedump: cannot write the output\n");
        return 1;
    }
    return status;
}
