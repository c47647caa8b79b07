// The whole-record scan: paging as the viewer pages, the rhythm classes of synthetic rhythms,
// the command line, and a real recording when the shared recordings are present.

#include "review/page_scan.h"
#include "synth.h"
#include "display/display_page.h"
#include "display/page_geometry.h"
#include "display/paint_analysis.h"
#include "record/record_file.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Writes the synthesised bytes under the given name. Reusing a name, as the class-table loop does
// with "rhythm.ECG", overwrites the previous case's file.
fs::path writeRecording(const test::TempDir& dir, const std::string& name, const SynthRecording& recording)
{
    const fs::path file = dir / name;
    test::writeFileBytes(file, recording.fileBytes);
    return file;
}

// Gathers the pages in the order the callback receives them. It also checks that the page count in
// the outcome equals the number of callbacks, so no page is reported without being counted.
std::vector<PageReport> scan(const fs::path& file, const ScanOptions& options = {})
{
    std::vector<PageReport> pages;
    const ScanOutcome outcome = scanRecord(file, options, [&](const PageReport& page) { pages.push_back(page); });
    EXPECT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
    EXPECT_EQ(outcome.pages, static_cast<std::int64_t>(pages.size()));
    return pages;
}

// A steady 72 bpm with little noise. With the default scan options, the 64 s default gives exactly
// two pages, so each case in the class table below lists two expected values.
SynthOptions rhythm(double seconds = 64)
{
    SynthOptions o;
    o.seconds = seconds;
    o.heartRate = 72;
    o.noiseUv = 5;
    return o;
}

// ---- rhythm classes of synthetic recordings ----------------------------------------------

TEST(ScanRhythms, ClassesFollowTheClassTable)
{
    // The classes and levels are listed page by page. In each single-event case the first page
    // carries the event and the second page stays regular (class 2, level 2).
    struct Case {
        const char* name;
        SynthOptions options;
        std::vector<int> classes;  // per page
        std::vector<int> levels;
    };
    std::vector<Case> cases;
    cases.push_back({"regular", rhythm(), {2, 2}, {2, 2}});
    {
        SynthOptions o = rhythm();
        o.ventricularBeats = {10};
        cases.push_back({"one ventricular premature beat", o, {7, 2}, {3, 2}});
    }
    {
        SynthOptions o = rhythm();
        o.atrialBeats = {10};
        cases.push_back({"one atrial premature beat", o, {3, 2}, {3, 2}});
    }
    {
        SynthOptions o = rhythm();
        o.ventricularEvery = 4;
        // Premature beats throughout the recording move both pages to class 4, level 4, not just
        // one page.
        cases.push_back({"frequent premature beats", o, {4, 4}, {4, 4}});
    }
    {
        SynthOptions o = rhythm();
        o.pauses = {{10, 3.0}};
        // A 3 s pause gives class 8 at level 4 on its page, while the page after it goes back to
        // class 2.
        cases.push_back({"pause of 3 s", o, {8, 2}, {4, 2}});
    }
    test::TempDir dir;
    // Each case writes the same file name, so every scan reads only that case's recording.
    for (const Case& c : cases) {
        const auto pages = scan(writeRecording(dir, "rhythm.ECG", synthesise(c.options)));
        std::vector<int> classes, levels;
        for (const PageReport& p : pages) {
            classes.push_back(p.rhythmClass);
            levels.push_back(p.rhythmLevel);
        }
        EXPECT_EQ(classes, c.classes) << c.name;
        EXPECT_EQ(levels, c.levels) << c.name;
    }
}

TEST(ScanRhythms, IrregularRhythmIsNeverCalledRegular)
{
    // Even mild irregularity (0.3) must push every page's varRR above 0.1 and its class into 3, 5
    // or 6, never the regular class 2.
    for (double irregularity : {0.3, 0.9}) {
        SynthOptions o = rhythm(128);
        o.irregularity = irregularity;
        test::TempDir dir;
        for (const PageReport& p : scan(writeRecording(dir, "irregular.ECG", synthesise(o)))) {
            EXPECT_GT(p.varRR, 0.1) << irregularity << " page " << p.page;
            EXPECT_TRUE(p.rhythmClass == 3 || p.rhythmClass == 5 || p.rhythmClass == 6)
                << irregularity << " page " << p.page << " class " << p.rhythmClass;
        }
    }
}

// ---- paging ------------------------------------------------------------------------------

// Every reported beat of a page with a dominant template (5 beats or more) lies within
// `tolerance` samples of a true beat. With fewer beats there is no template to align the beats
// to, and the alignment moves each of them by its full reach.
void expectTrueBeats(const std::vector<PageReport>& pages, const SynthRecording& truth, int tolerance)
{
    // The true beats are kept sorted. lower_bound(beat - tolerance) finds the first true beat at
    // or after the window's start, and the check is that it lies no later than beat + tolerance.
    // Example: tolerance 10, beat 1005, true beats {990, 1200}: lower_bound(995) is 1200, which is
    // past 1015, so the check fails.
    std::set<std::int64_t> peaks;
    for (const SynthBeat& b : truth.beats)
        peaks.insert(b.sample);
    for (const PageReport& p : pages) {
        if (p.beats.size() < 5)
            continue;
        for (std::int64_t beat : p.beats) {
            const auto next = peaks.lower_bound(beat - tolerance);
            EXPECT_TRUE(next != peaks.end() && *next <= beat + tolerance) << "page " << p.page << " beat " << beat;
        }
    }
}

TEST(ScanPaging, PagesAsTheViewerDoesAndReportsRecordPositions)
{
    // pageSamples is rate × pageSeconds, and pages is the record length divided by pageSeconds,
    // rounded up. The page length grows with rows and shrinks with speed: 4 rows at 12.5 mm/s give
    // 64 s (25 600 samples at 400 sps), 3 rows give 48 s, and 4 rows at 50 mm/s give 16 s.
    struct Case {
        int rate;
        ScanOptions options;
        double seconds;
        std::int64_t pageSamples, pageSeconds, pages;
    };
    const Case cases[] = {
        {200, {}, 70, 6400, 32, 3},                     // a partial last page of 6 s
        {200, {}, 64, 6400, 32, 2},                     // ends exactly at a page boundary
        {400, {0, 4, 0}, 130, 25'600, 64, 3},           // 12.5 mm/s: the largest page
        {400, {0, 3, 0}, 100, 19'200, 48, 3},
        {100, {2, 4, 0}, 40, 1600, 16, 3},              // 50 mm/s
        {100, {1, 3, 0}, 30, 2400, 24, 2},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SynthOptions o = rhythm(c.seconds);
        o.sampleRate = c.rate;
        // Two marks without a value make the file carry a marks trailer. The page count must still
        // come from the samples alone, for example 70 s at 32 s a page gives 3 pages.
        o.marks = {{c.rate * 5, std::nullopt}, {c.rate * 20, std::nullopt}};  // a trailer after the samples
        const SynthRecording recording = synthesise(o);
        const auto pages = scan(writeRecording(dir, "paging.ECG", recording), c.options);
        SCOPED_TRACE(std::to_string(c.rate) + " sps, " + std::to_string(c.seconds) + " s");
        ASSERT_EQ(static_cast<std::int64_t>(pages.size()), c.pages);
        for (const PageReport& p : pages) {
            // Page numbers start at 1, so page 1 starts at 0 s and page 3 at 2 × pageSeconds.
            EXPECT_EQ(p.startSeconds, (p.page - 1) * c.pageSeconds);
            const std::int64_t first = (p.page - 1) * c.pageSamples;
            EXPECT_TRUE(std::is_sorted(p.beats.begin(), p.beats.end()));
            for (std::int64_t beat : p.beats) {
                EXPECT_GE(beat, first);
                // A beat must lie before the end of its page, or before the end of the recording
                // on the partial last page.
                EXPECT_LT(beat, std::min<std::int64_t>(first + c.pageSamples, std::ssize(recording.samples)));
            }
        }
        // The tolerance is rate / 20, which is 50 ms: 10 samples at 200 sps and 20 at 400.
        expectTrueBeats(pages, recording, c.rate / 20);
    }
}

TEST(ScanPaging, TheMarksTrailerIsNeverReadAsSamples)
{
    // The same samples with and without a trailer give the same pages.
    SynthOptions o = rhythm(70);
    const SynthRecording plain = synthesise(o);
    o.marks = {{1000, 101010}, {9000, std::nullopt}, {13'000, std::nullopt}};
    const SynthRecording marked = synthesise(o);
    // The trailer must actually add bytes; otherwise identical pages would prove nothing.
    ASSERT_NE(plain.fileBytes.size(), marked.fileBytes.size());

    test::TempDir dir;
    const auto a = scan(writeRecording(dir, "plain.ECG", plain));
    const auto b = scan(writeRecording(dir, "marked.ECG", marked));
    ASSERT_EQ(a.size(), b.size());
    // csvLine joins every reported field, so one comparison covers rate, class, level, measures
    // and beats.
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(csvLine(a[i]), csvLine(b[i]));
}

TEST(ScanPaging, PowerLineFilterAtTheRightMainsFrequencyRestoresTheBeats)
{
    SynthOptions o = rhythm(64);
    o.sampleRate = 400;
    o.humHz = 50;
    o.humUv = 1000;
    const SynthRecording recording = synthesise(o);
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "hum.ECG", recording);

    // The third option is the mains frequency of the filter. Here it matches the 50 Hz hum, so
    // each page must read 72 bpm and class 2.
    const auto filtered = scan(file, {1, 4, 50});
    for (const PageReport& p : filtered) {
        EXPECT_EQ(p.heartRate, 72) << p.page;
        EXPECT_EQ(p.rhythmClass, 2) << p.page;
    }
    // The tolerance is 20 samples, which is 50 ms at 400 sps.
    expectTrueBeats(filtered, recording, 20);
    // The hum itself is taken for beats without the filter, or with the wrong mains frequency.
    for (int mains : {0, 60}) {
        // 0 leaves the filter off and 60 filters the wrong frequency. Either way the 1000 µV hum
        // corrupts the rate on every page.
        for (const PageReport& p : scan(file, {1, 4, mains}))
            EXPECT_NE(p.heartRate, 72) << mains << " Hz, page " << p.page;
    }
}

// The scan reads, filters and detects a page on one thread and analyses it further on another;
// what it reports must be what the viewer's single pass over the same pages gives.
TEST(ScanPaging, ReportsWhatTheViewersSinglePassGivesPageForPage)
{
    // 600 s at 400 sps with 3-row, 12.5 mm/s pages of 48 s gives 13 pages, the last one partial.
    // This is enough to pass the more-than-10 check below.
    SynthOptions o = rhythm(600);
    o.sampleRate = 400;
    o.humHz = 50;
    o.humUv = 300;
    o.ventricularEvery = 6;
    o.irregularity = 0.2;
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "busy.ECG", synthesise(o));
    const ScanOptions options{0, 3, 50};

    // The whole file is read into memory so the display page reads exactly the bytes the scan
    // reads.
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Only the bytes after the header count as sample data.
    const auto dataBytes = static_cast<std::int64_t>(bytes.size()) - kDataStart;
    // The reader copies as many bytes as are asked for, are left after the offset, and fit the
    // buffer, whichever is fewest. It returns how many it copied.
    const SampleReader reader = [&](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) {
        const std::int64_t n = std::min({count, static_cast<std::int64_t>(bytes.size()) - offset,
                                         static_cast<std::int64_t>(buffer.size())});
        std::copy_n(bytes.begin() + offset, n, buffer.begin());
        return n;
    };
    // The rows (3) and the 50 Hz filter are set to match the scan's options, so both passes page
    // and filter the record alike.
    DisplayPage page(reader, kDataStart, dataBytes, pageGeometry(3, 8, 400), {true, 50});
    // The analysis state and the RR list persist from page to page, as they do in the viewer.
    // Recreating them inside the loop would lose what earlier pages carried over.
    AnalysisResult state;
    RrList rrList{};
    PaintAnalysis paint;
    page.openRecord();

    const auto scanned = scan(file, options);
    ASSERT_GT(scanned.size(), 10u);
    for (const PageReport& report : scanned) {
        SCOPED_TRACE(report.page);
        // This flag is raised before each call so that analysePaintPass analyses the page now
        // shown.
        state.analysisPending = true;
        analysePaintPass(state, rrList, page.samples(), 400, paint);
        EXPECT_EQ(report.startSeconds, page.cursor().pageStartSeconds);
        EXPECT_EQ(report.heartRate, state.heartRate);
        EXPECT_EQ(report.rhythmClass, state.rhythmClass);
        EXPECT_EQ(report.rhythmLevel, paintVerdict(state, paint).level);
        EXPECT_EQ(report.varRR, state.varRR);
        EXPECT_EQ(report.ratio, state.ratio);
        EXPECT_EQ(report.clusters, paint.shownClusters);
        std::vector<std::int64_t> beats;
        // The state holds beats relative to the page. Adding the page's first sample turns them
        // into the record positions the scan reports.
        for (std::int32_t j = 0; j < state.beatCount; ++j)
            beats.push_back(page.cursor().firstSample() + state.beats[static_cast<std::size_t>(j)]);
        EXPECT_EQ(report.beats, beats);
        // The page advances only after the comparison. After the last page nextEnabled turns
        // false, which the final check relies on.
        if (page.cursor().nextEnabled)
            page.readPage(1);
    }
    EXPECT_FALSE(page.cursor().nextEnabled);
}

// A caller that gives up half-way (its output failed) ends the scan; the reading thread stops.
TEST(ScanPaging, AnErrorOfTheCallerEndsTheScan)
{
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "long.ECG", synthesise(rhythm(1200)));
    int calls = 0;
    // The callback's exception must propagate out of scanRecord. calls stays at 2, so no further
    // page was reported after the throw.
    EXPECT_THROW(scanRecord(file, {}, [&](const PageReport&) {
                     if (++calls == 2)
                         throw std::runtime_error("output closed");
                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST(ScanPaging, NeverWritesToTheFile)
{
    SynthOptions o = rhythm(40);
    o.header = SynthHeader::RawTimesOutOfRange;  // the viewer would repair this header on opening
    o.ventricularBeats = {5};
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "raw.ECG", synthesise(o));
    // Both the bytes and the modification time are kept, so a write that restores the same bytes
    // is still caught.
    const auto before = test::readFileBytes(file);
    const auto modified = fs::last_write_time(file);
    scan(file);
    EXPECT_EQ(test::readFileBytes(file), before);
    EXPECT_EQ(fs::last_write_time(file), modified);

    // With the file read-only the scan must still succeed: 40 s gives a 32 s page and an 8 s page.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(scan(file).size(), 2u);
}

TEST(ScanPaging, RefusesWhatIsNotARecording)
{
    test::TempDir dir;
    std::vector<std::uint8_t> bytes = synthesise(rhythm(2)).fileBytes;
    const fs::path header = dir / "header.ECG";
    // The header-only file is cut from the bytes before the rate is changed, so it keeps a valid
    // rate and fails only by its length.
    test::writeFileBytes(header, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 128));
    const fs::path badRate = dir / "rate.ECG";
    bytes[0] = 150;  // 150 sps
    test::writeFileBytes(badRate, bytes);
    const fs::path tiny = dir / "tiny.ECG";
    test::writeFileBytes(tiny, {1, 2, 3});

    struct Case {
        fs::path file;
        ScanStatus status;
        std::string inMessage;
    };
    // A directory cannot be opened as a recording either.
    const Case cases[] = {
        {dir / "missing.ECG", ScanStatus::CannotOpen, "No such file"},
        {dir.path(), ScanStatus::CannotOpen, "cannot open"},
        {badRate, ScanStatus::NotARecord, "sample rate 150"},
        {header, ScanStatus::NotARecord, "128"},
        {tiny, ScanStatus::NotARecord, "header"},
    };
    for (const Case& c : cases) {
        int calls = 0;
        const ScanOutcome outcome = scanRecord(c.file, {}, [&](const PageReport&) { ++calls; });
        EXPECT_EQ(outcome.status, c.status) << c.file;
        EXPECT_NE(outcome.message.find(c.inMessage), std::string::npos) << outcome.message;
        // A refused file must not report any page.
        EXPECT_EQ(calls, 0);
    }
}

TEST(ScanCsv, OneLinePerPageWithTwoDecimalMeasurements)
{
    PageReport r;
    r.page = 3;
    // 3725 s is 1 h, 2 min and 5 s, which the CSV shows as "01:02:05".
    r.startSeconds = 3725;
    r.heartRate = 80;
    r.rhythmClass = 7;
    r.rhythmLevel = 3;
    r.varRR = 0.125;
    r.ratio = 2.834f;
    r.clusters = 2;
    r.beats = {12'900, 13'050, 130'000};
    EXPECT_EQ(csvHeader(), "page,start,hr,class,level,var_rr,ratio,clusters,beats");
    // The measurements are printed with two decimals (0.125 as "0.12", 2.834 as "2.83"), and the
    // beats are separated by spaces within one field.
    EXPECT_EQ(csvLine(r), "3,01:02:05,80,7,3,0.12,2.83,2,12900 13050 130000");
    r.beats.clear();
    // With no beats the last field is empty, but its comma stays, so every line has the same
    // number of fields.
    EXPECT_EQ(csvLine(r), "3,01:02:05,80,7,3,0.12,2.83,2,");
}

// ---- the command -------------------------------------------------------------------------

using test::CommandResult;

CommandResult runScan(const test::TempDir& dir, const std::vector<std::string>& args)
{
    return test::runBuiltProgram(dir, "mirvale-scan", args);
}

TEST(ScanCommand, PrintsTheCsvOfEveryPage)
{
    test::TempDir dir;
    SynthOptions o = rhythm(70);
    o.sampleRate = 400;
    o.ventricularBeats = {12};
    const fs::path file = writeRecording(dir, "rec.ECG", synthesise(o));

    // The expected output is the library's own scan with {0, 3, 60}, the options both argument
    // lists below spell as --speed 12.5 --rows 3 --pli 60.
    std::string expected = csvHeader() + "\n";
    for (const PageReport& p : scan(file, {0, 3, 60}))
        expected += csvLine(p) + "\n";
    // The options are given both as separate values and in "=" form, and both before and after the
    // file, to show that neither the form nor the order matters.
    for (const auto& args : {std::vector<std::string>{file.string(), "--speed", "12.5", "--rows", "3", "--pli", "60"},
                             std::vector<std::string>{"--pli=60", "--rows=3", "--speed=12.5", file.string()}}) {
        const CommandResult run = runScan(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ScanCommand, BadCommandLinesAndFilesHaveTheirOwnExitStatus)
{
    test::TempDir dir;
    const fs::path good = writeRecording(dir, "good.ECG", synthesise(rhythm(5)));
    test::writeFileBytes(dir / "text.ECG", {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inError;
    };
    // Command-line errors exit with 2, a file that cannot be opened with 3 and a file that is not
    // a recording with 4. The help exits with 0.
    const Case cases[] = {
        {{}, 2, "no recording given"},
        {{good.string(), "--speed", "30"}, 2, "invalid --speed '30': expected 12.5, 25 or 50"},
        {{good.string(), "--rows", "5"}, 2, "expected 3 or 4"},
        {{good.string(), "--pli", "55"}, 2, "expected 50 or 60"},
        {{good.string(), "--rows"}, 2, "option '--rows' needs a value"},
        {{good.string(), "--fast"}, 2, "unknown option '--fast'"},
        {{good.string(), good.string()}, 2, "one recording at a time"},
        {{(dir / "absent.ECG").string()}, 3, "cannot open"},
        {{(dir / "text.ECG").string()}, 4, "is not a recording"},
    };
    for (const Case& c : cases) {
        const CommandResult run = runScan(dir, c.args);
        EXPECT_EQ(run.status, c.status) << c.inError;
        EXPECT_EQ(run.out, "") << c.inError;
        // rfind from position 0 returns 0 only when the error text begins with the program's
        // prefix.
        EXPECT_EQ(run.err.rfind("mirvale-scan: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
    }
    const CommandResult help = runScan(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: mirvale-scan FILE"), std::string::npos);
}

// ---- a real recording --------------------------------------------------------------------

std::vector<std::int64_t> referenceBeats(const fs::path& csv)
{
    // The first comma-separated field of each line after the header is a beat's sample number.
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    std::vector<std::int64_t> beats;
    while (std::getline(in, line))
        beats.push_back(std::stoll(line.substr(0, line.find(','))));
    return beats;
}

TEST(ScanRealRecording, FindsTheReferenceBeatsAndTheirRate)
{
    const test::TempDir work;
    // An empty path means the shared recordings are absent, and then the test is skipped.
    const fs::path recording = test::copySharedRecording(work, "mitdb100_200.ECG");
    const fs::path beats = test::copySharedRecording(work, "mitdb100_200.beats.csv");
    if (recording.empty() || beats.empty())
        MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS();
    const auto reference = referenceBeats(beats);
    const auto pages = scan(recording);
    ASSERT_EQ(pages.size(), 57u);

    std::vector<std::int64_t> found;
    for (const PageReport& p : pages) {
        found.insert(found.end(), p.beats.begin(), p.beats.end());
        // The page's rate against the median reference RR of the page.
        std::vector<std::int64_t> rr;
        // At this recording's 200 sps a default page is 6400 samples, 32 s.
        const std::int64_t first = (p.page - 1) * 6400;
        for (std::size_t i = 1; i < reference.size(); ++i) {
            // Only RR pairs that lie wholly inside the page count, so beats on a page edge do not
            // enter it.
            if (reference[i - 1] >= first && reference[i] < first + 6400)
                rr.push_back(reference[i] - reference[i - 1]);
        }
        std::nth_element(rr.begin(), rr.begin() + std::ssize(rr) / 2, rr.end());
        // 12 000 is 60 s × 200 sps. A median RR of 160 samples gives 75 bpm.
        const double referenceRate = 12'000.0 / static_cast<double>(rr[rr.size() / 2]);
        EXPECT_NEAR(p.heartRate, referenceRate, 2.0) << "page " << p.page;
        EXPECT_NE(p.rhythmClass, 6) << "page " << p.page;
    }
    std::sort(found.begin(), found.end());
    // The tolerance is ±30 samples, 150 ms at 200 sps. Because the vector is sorted, lower_bound
    // finds the nearest candidate at or after x − 30.
    const auto within = [](const std::vector<std::int64_t>& sorted, std::int64_t x) {
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), x - 30);  // 150 ms
        return it != sorted.end() && *it <= x + 30;
    };
    // matched counts reference beats that have a found beat nearby, and unmatched counts found
    // beats that have no reference beat nearby. With 2000 reference beats, at least 1900 must be
    // matched.
    const auto matched = std::count_if(reference.begin(), reference.end(), [&](std::int64_t r) { return within(found, r); });
    const auto unmatched = std::count_if(found.begin(), found.end(), [&](std::int64_t b) { return !within(reference, b); });
    // Each page drops its last beat and leaves an unconfirmed one at its end: about 95 %.
    EXPECT_GE(matched * 100, std::ssize(reference) * 95);
    // At most five found beats may have no reference beat near them.
    EXPECT_LE(unmatched, 5);
}

}  // namespace
}  // namespace mirvale
