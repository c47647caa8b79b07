// The whole-record review: the beat list that misses nothing at page edges, the summary and its
// heart-rate variability, the events, and the review as a worker that reports and can be stopped.

#include "review/edge_beats.h"
#include "review/record_review.h"
#include "review/record_summary.h"
#include "synth.h"
#include "record/record_file.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Tests the whole-record review of ECG recordings, built from synthesised signals or from a shared
// annotated recording when one can be copied. Each test writes its recording into a temporary
// directory and reviews it, then compares what comes back with known truth. `matchBeats` counts
// how many true beats were found once, found twice, or not matched. The tests cover five things:
// the edge-free beat list against the per-page beat lists, its independence from how samples are
// chunked or threaded, the summary figures and heart-rate variability, event building from
// hand-made pages, and `ReviewJob`'s progress, cancel and error outcomes delivered through
// callbacks.
fs::path writeRecording(const test::TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const fs::path file = dir / name;
    test::writeFileBytes(file, bytes);
    return file;
}

// A status other than Ok only records a non-fatal failure with the message, and the review is
// still returned, so the calling test goes on checking whatever came back.
RecordReview review(const fs::path& file, const ScanOptions& options = {})
{
    ReviewOutcome outcome = reviewRecord(file, options);
    EXPECT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
    return std::move(outcome.review);
}

// Only rate, length, heart rate and noise are set, so every other synthesis option keeps its
// default; the defaults give 72 bpm at 200 samples per second.
SynthOptions steady(double seconds, double heartRate = 72, int rate = 200)
{
    SynthOptions o;
    o.sampleRate = rate;
    o.seconds = seconds;
    o.heartRate = heartRate;
    o.noiseUv = 8;
    return o;
}

// How many of `truth` have exactly one of `found` within `tolerance`, and how many of `found`
// match none of `truth`.
struct Match {
    std::int64_t matched = 0;
    // Truth beats with more than one found beat in their window; a truth beat with none counts in
    // neither `matched` nor `twice`.
    std::int64_t twice = 0;
    // Found beats lying within `tolerance` of no truth beat.
    std::int64_t extra = 0;
};

// Both lists must be sorted ascending for the binary searches, and the window is inclusive at both
// ends. For example, truth {100}, found {90, 112} and tolerance 15 give a range of two, so `twice`
// is 1 and `matched` is 0.
Match matchBeats(const std::vector<std::int64_t>& truth, const std::vector<std::int64_t>& found, std::int64_t tolerance)
{
    Match m;
    for (const std::int64_t t : truth) {
        const auto from = std::lower_bound(found.begin(), found.end(), t - tolerance);
        const auto to = std::upper_bound(found.begin(), found.end(), t + tolerance);
        m.matched += to - from == 1;
        m.twice += to - from > 1;
    }
    for (const std::int64_t f : found) {
        const auto near = std::lower_bound(truth.begin(), truth.end(), f - tolerance);
        // The first truth beat at or after f - tolerance is the only candidate that could fall
        // within the window. With f = 130, tolerance 15 and truth {100, 160}, that candidate is
        // 160, which exceeds 145, so f counts as extra.
        m.extra += near == truth.end() || *near > f + tolerance;
    }
    return m;
}

std::vector<std::int64_t> samplesOf(const std::vector<RecordBeat>& beats)
{
    std::vector<std::int64_t> samples;
    for (const RecordBeat& b : beats)
        samples.push_back(b.sample);
    return samples;
}

// ---- the beats across page edges -----------------------------------------------------------

TEST(EdgeFreeBeats, FindsTheBeatsThePagesMissAtTheirEdgesAndNoneTwice)
{
    // `paging` is handed unchanged to the review as its scan options, so each case pairs a
    // synthesis with a different way of scanning it.
    struct Case {
        const char* name;
        SynthOptions synth;
        ScanOptions paging;
    };
    std::vector<Case> cases;
    cases.push_back({"72 bpm, 25 mm/s", steady(320), {}});
    {
        SynthOptions o = steady(320, 80, 400);
        o.humHz = 50;
        o.humUv = 400;
        o.ventricularEvery = 9;
        cases.push_back({"premature beats and hum, filtered, 12.5 mm/s, 3 rows", o, {0, 3, 50}});
    }
    {
        SynthOptions o = steady(200, 55, 100);
        o.pauses = {{20, 3.5}, {70, 4.0}, {120, 0}};
        cases.push_back({"pauses, 50 mm/s", o, {2, 4, 0}});
    }
    // More than the page analysis's 100 beats on a page of 64 s.
    cases.push_back({"180 bpm, 12.5 mm/s", steady(256, 180), {0, 4, 0}});

    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SynthRecording recording = synthesise(c.synth);
        const RecordReview r = review(writeRecording(dir, "rec.ECG", recording.fileBytes), c.paging);
        // The recording's own first and last beat have no room around them.
        std::vector<std::int64_t> truth;
        const std::int64_t rate = c.synth.sampleRate;
        for (const SynthBeat& b : recording.beats) {
            // Truth keeps beats from one second in to three seconds before the end. For 320 s at
            // 200 sps (64000 samples) that is samples [200, 63400); found beats are cut to the
            // same window so none outside it count as extra.
            if (b.sample >= rate && b.sample < std::ssize(recording.samples) - 3 * rate)
                truth.push_back(b.sample);
        }
        std::vector<std::int64_t> found;
        for (const std::int64_t s : samplesOf(r.beats)) {
            if (s >= rate && s < std::ssize(recording.samples) - 3 * rate)
                found.push_back(s);
        }
        // Integer arithmetic keeps this at 150 ms for every case: 30 samples at 200 sps, 60 at 400
        // and 15 at 100.
        const std::int64_t tolerance = rate * 15 / 100;  // 150 ms
        const Match edgeFree = matchBeats(truth, found, tolerance);
        EXPECT_EQ(edgeFree.matched, std::ssize(truth));
        EXPECT_EQ(edgeFree.twice, 0);
        EXPECT_EQ(edgeFree.extra, 0);
        // `is_sorted` fails wherever the comparator holds for a later element against an earlier
        // one, so `<=` also rejects two beats on the same sample: the list must be strictly
        // increasing.
        EXPECT_TRUE(std::is_sorted(r.beats.begin(), r.beats.end(),
                                   [](const RecordBeat& a, const RecordBeat& b) { return a.sample <= b.sample; }));

        std::vector<std::int64_t> pageBeats;
        for (const PageReport& p : r.pages)
            pageBeats.insert(pageBeats.end(), p.beats.begin(), p.beats.end());
        const Match pages = matchBeats(truth, pageBeats, tolerance);
        // There are pages - 1 boundaries between pages, and each is expected to cost the per-page
        // lists at least one truth beat, showing that the edge-free list recovers beats they lose.
        EXPECT_GE(std::ssize(truth) - pages.matched, std::ssize(r.pages) - 1) << "the pages missed too few edge beats";
    }
}

TEST(EdgeFreeBeats, TheSameBeatsHoweverTheSamplesArrive)
{
    SynthOptions o = steady(120, 75);
    o.atrialEvery = 7;
    const SynthRecording recording = synthesise(o);
    const std::span<const std::int32_t> samples(recording.samples);
    // The same samples are fed in pieces of `piece` samples, the last one shorter. At 120 s and
    // 200 sps (24000 samples), pieces of 777 give 30 full pieces and a final one of 690.
    const auto beatsInPieces = [&](std::size_t piece, unsigned threads = 0) {
        EdgeFreeBeats beats(200, 3200, std::ssize(samples), threads);
        for (std::size_t at = 0; at < samples.size(); at += piece)
            beats.add(samples.subspan(at, std::min(piece, samples.size() - at)));
        // `finish` is called after the last `add` and before the beats are read.
        beats.finish();
        return beats.beats();
    };
    // One piece holding the whole recording is the reference that every other chunking must
    // reproduce exactly.
    const std::vector<std::int64_t> whole = beatsInPieces(samples.size());
    // 120 s at 75 bpm holds about 150 beats, so more than 140 leaves room only for the beats lost
    // at the recording's ends.
    EXPECT_GT(whole.size(), 140u);
    // The sizes range from a single sample and a length that divides nothing evenly to multiples
    // of the 3200 given to the constructor.
    for (const std::size_t piece : {1u, 777u, 3200u, 6400u, 25'600u})
        EXPECT_EQ(beatsInPieces(piece), whole) << piece;
    // The stretches detected on threads of their own, merged in order.
    for (const std::size_t piece : {777u, 6400u})
        EXPECT_EQ(beatsInPieces(piece, 2), whole) << piece << " on threads";
}

std::vector<std::int64_t> referenceBeats(const fs::path& csv)
{
    std::vector<std::int64_t> beats;
    std::istringstream in(test::readTextFile(csv));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line))
        beats.push_back(std::stoll(line.substr(0, line.find(','))));
    return beats;
}

TEST(EdgeFreeBeats, FindPracticallyEveryReferenceBeatOfARealRecording)
{
    const test::TempDir work;
    const fs::path recording = test::copySharedRecording(work, "mitdb100_200.ECG");
    const fs::path beats = test::copySharedRecording(work, "mitdb100_200.beats.csv");
    // An empty path means the shared recording could not be copied, and the test is skipped rather
    // than failed.
    if (recording.empty() || beats.empty())
        MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS();
    const RecordReview r = review(recording);
    // A beat within a second of either end of the recording has no room for the detector.
    std::vector<std::int64_t> reference = referenceBeats(beats);
    std::erase_if(reference, [&](std::int64_t b) { return b < 200 || b >= r.recording.samples - 200; });
    const Match edgeFree = matchBeats(reference, samplesOf(r.beats), 30);  // 150 ms
    std::vector<std::int64_t> pageBeats;
    for (const PageReport& p : r.pages)
        pageBeats.insert(pageBeats.end(), p.beats.begin(), p.beats.end());
    const Match pages = matchBeats(reference, pageBeats, 30);
    // The pages miss about 4 % at their edges, the edge-free list none.
    EXPECT_LE(std::ssize(reference) - pages.matched, std::ssize(reference) * 6 / 100);
    EXPECT_GE(std::ssize(reference) - pages.matched, std::ssize(reference) * 3 / 100);
    EXPECT_EQ(edgeFree.matched, std::ssize(reference));
    EXPECT_EQ(edgeFree.twice, 0);
    EXPECT_LE(edgeFree.extra, 2);
    // The summary's beat count is taken over the same edge-free list.
    EXPECT_EQ(r.summary.beats, std::ssize(r.beats));
}

// ---- the summary -------------------------------------------------------------------------------

// A recording of a regular part followed by an irregular one: two syntheses, one header.
std::vector<std::uint8_t> regularThenIrregular(double seconds)
{
    SynthOptions regular = steady(seconds, 70);
    SynthOptions irregular = steady(seconds, 70);
    irregular.irregularity = 0.6;
    irregular.seed = 5;
    // The first synthesis supplies the header and its own samples; the second contributes samples
    // only, appended after them.
    std::vector<std::uint8_t> bytes = synthesise(regular).fileBytes;
    for (const std::int32_t s : synthesise(irregular).samples) {
        // Each sample is written as four bytes, least significant first; the cast keeps the
        // two's-complement bits, so -1 becomes ff ff ff ff and 0x00012345 becomes 45 23 01 00.
        const auto u = static_cast<std::uint32_t>(s);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    return bytes;
}

std::map<int, std::int64_t> classPages(const RecordSummary& s)
{
    std::map<int, std::int64_t> pages;
    // If a class appeared twice, its later tally would overwrite the earlier one.
    for (const ClassTally& c : s.classes)
        pages[c.rhythmClass] = c.pages;
    return pages;
}

TEST(RecordSummary, SteadyRatesGiveTheirRateBeatsAndVariability)
{
    struct Case {
        double heartRate;
        double seconds;
        bool hrv;  // 5 minutes of normal intervals or more
    };
    // 640 s gives 20 pages of 32 s and 320 s gives 10, both holding five minutes of intervals; 256
    // s gives 8 pages and falls short of five minutes, so it has no variability figures.
    const Case cases[] = {{60, 640, true}, {110, 320, true}, {72, 256, false}};
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heartRate);
        const SynthRecording recording = synthesise(steady(c.seconds, c.heartRate));
        const RecordReview r = review(writeRecording(dir, "steady.ECG", recording.fileBytes));
        const RecordSummary& s = r.summary;
        EXPECT_DOUBLE_EQ(s.recordedSeconds, c.seconds);
        EXPECT_DOUBLE_EQ(s.analysableSeconds, c.seconds);
        EXPECT_EQ(s.pages, static_cast<std::int64_t>(c.seconds / 32));
        EXPECT_EQ(s.analysablePages, s.pages);
        EXPECT_NEAR(static_cast<double>(s.beats), static_cast<double>(recording.beats.size()), 2.0);
        ASSERT_TRUE(s.minHeartRate && s.maxHeartRate);
        EXPECT_NEAR(s.minHeartRate->heartRate, c.heartRate, 0.5);
        EXPECT_NEAR(s.meanHeartRate, c.heartRate, 0.3);
        EXPECT_NEAR(s.maxHeartRate->heartRate, c.heartRate, 0.5);
        // Every page of a steady rhythm is expected in class 2, and no other class should appear.
        EXPECT_EQ(classPages(s), (std::map<int, std::int64_t>{{2, s.pages}}));
        EXPECT_EQ(s.worstLevel, 2);
        EXPECT_EQ(s.abnormalBeats, 0);
        EXPECT_TRUE(r.events.empty());
        // With no abnormal beat, every pair of neighbouring beats forms a normal interval, so
        // there is one fewer interval than beats.
        EXPECT_EQ(s.normalIntervals, s.beats - 1);
        ASSERT_EQ(s.hrv.has_value(), c.hrv);
        if (c.hrv) {
            EXPECT_EQ(s.hrv->intervals, s.normalIntervals);
            // Mean NN in milliseconds is 60000 / rate: 1000 ms at 60 bpm and about 545.5 ms at 110
            // bpm.
            EXPECT_NEAR(s.hrv->meanNN, 60'000.0 / c.heartRate, 5.0);
            EXPECT_LT(s.hrv->sdnn, 5.0);
            EXPECT_LT(s.hrv->rmssd, 5.0);
            EXPECT_EQ(s.hrv->nn50, 0);
        }
    }
}

TEST(RecordSummary, PrematureBeatsAreCountedAndLeftOutOfTheVariability)
{
    SynthOptions o = steady(640, 70);
    // In the middle of pages 2, 9 and 16 and of page 5: the page analysis sees them.
    o.ventricularBeats = {57, 318, 580};
    o.atrialBeats = {169};
    test::TempDir dir;
    const RecordReview r = review(writeRecording(dir, "premature.ECG", synthesise(o).fileBytes));
    const RecordSummary& s = r.summary;
    EXPECT_EQ(s.abnormalBeats, 4);
    EXPECT_EQ(std::count_if(r.beats.begin(), r.beats.end(), [](const RecordBeat& b) { return b.abnormal; }), 4);
    // Each premature beat takes the two intervals it touches out.
    EXPECT_EQ(s.normalIntervals, s.beats - 1 - 2 * 4);
    ASSERT_TRUE(s.hrv);
    EXPECT_EQ(s.hrv->intervals, s.normalIntervals);
    EXPECT_LT(s.hrv->sdnn, 5.0);
    EXPECT_GE(s.worstLevel, 3);

    std::vector<std::int64_t> eventPages;
    for (const ReviewEvent& e : r.events) {
        EXPECT_EQ(e.kind, EventKind::Rhythm);
        EXPECT_GE(e.level, 3);
        eventPages.push_back(e.firstPage);
    }
    // One event on each page that holds a premature beat (beat n lies near (n - 1) x 60/70 s).
    const auto pageOf = [](int beat) { return static_cast<std::int64_t>((beat - 1) * 60.0 / 70.0 / 32.0) + 1; };
    // Events are expected in page order, so the atrial beat's page 5 comes second even though it
    // is listed apart from the ventricular beats.
    EXPECT_EQ(eventPages, (std::vector<std::int64_t>{pageOf(57), pageOf(169), pageOf(318), pageOf(580)}));
}

TEST(RecordSummary, APauseIsAnEventWithTheSlowestRate)
{
    SynthOptions o = steady(320, 75);
    o.pauses = {{170, 3.5}};
    test::TempDir dir;
    const RecordReview r = review(writeRecording(dir, "pause.ECG", synthesise(o).fileBytes));
    const RecordSummary& s = r.summary;
    ASSERT_EQ(r.events.size(), 1u);
    const ReviewEvent& pause = r.events[0];
    EXPECT_EQ(pause.rhythmClass, 8);
    EXPECT_EQ(pause.level, 4);
    EXPECT_EQ(pause.rhythmKey, "RhythmAnalysis12");
    EXPECT_EQ(pause.pageCount, 1);
    // Beat 170 lies at 169 x 0.8 s = 135.2 s, the next one 3.5 s later: page 5, its first 16 s.
    EXPECT_EQ(pause.firstPage, 5);
    // The event starts at its page's start, (5 - 1) x 32 = 128 s, not at the pause itself, and
    // lasts the whole 32-second page.
    EXPECT_EQ(pause.startSeconds, 128);
    EXPECT_DOUBLE_EQ(pause.durationSeconds, 32.0);
    ASSERT_TRUE(s.minHeartRate);
    // The slowest rate is placed at the pause page's first sample, 128 x 200 = 25600.
    EXPECT_EQ(s.minHeartRate->firstSample, 128 * 200);
    EXPECT_EQ(s.minHeartRate->clock, addSeconds(r.recording.start, 128));
    EXPECT_LT(s.minHeartRate->heartRate, 70.0);
    EXPECT_DOUBLE_EQ(pause.minHeartRate, s.minHeartRate->heartRate);
    EXPECT_NEAR(pause.maxHeartRate, 75.0, 0.5);
    EXPECT_NEAR(s.maxHeartRate->heartRate, 75.0, 0.5);
    // Ten pages in all: nine steady pages in class 2 and the pause page in class 8.
    EXPECT_EQ(classPages(s), (std::map<int, std::int64_t>{{2, 9}, {8, 1}}));
}

TEST(RecordSummary, AnIrregularStretchHasItsClassesFromItsStart)
{
    test::TempDir dir;
    // Each half lasts 320 s, giving 20 pages: pages 1 to 10 regular, and the irregular part
    // beginning at page 11 because 320 / 32 = 10.
    const RecordReview r = review(writeRecording(dir, "mixed.ECG", regularThenIrregular(320)));
    const RecordSummary& s = r.summary;
    EXPECT_EQ(s.pages, 20);
    for (const ClassTally& c : s.classes) {
        if (c.rhythmClass == 2) {
            EXPECT_EQ(c.firstPage, 1);
            EXPECT_EQ(c.first, r.recording.start);
        } else {
            EXPECT_GE(c.firstPage, 11) << c.rhythmClass;
            EXPECT_GE(c.first.time, r.recording.start.time + 320) << c.rhythmClass;
        }
    }
    ASSERT_NE(classPages(s)[2], 0);
    // Irregular pages may also be classed 2, so only a lower bound of the ten regular pages is
    // checked.
    EXPECT_GE(classPages(s)[2], 10);
    // Only the irregular half makes events, and the unanalysable pages of it leave the figures.
    for (const ReviewEvent& e : r.events) {
        EXPECT_GE(e.firstPage, 11);
        EXPECT_NE(e.rhythmClass, 2);
    }
    EXPECT_LE(s.analysableSeconds, s.recordedSeconds);
    // Analysable time is counted in whole pages of 32 s.
    EXPECT_EQ(s.analysableSeconds, 32.0 * static_cast<double>(s.analysablePages));
    ASSERT_TRUE(s.hrv);
    // The irregular half is expected to raise SDNN above 50 ms and pNN50 above 10 %.
    EXPECT_GT(s.hrv->sdnn, 50.0);
    EXPECT_GT(s.hrv->pnn50, 10.0);
}

TEST(RecordSummary, MarksKeepTheirTimesAndAreEventsOfTheirOwn)
{
    SynthOptions o = steady(200, 72);
    // Marks at samples 6000 (30 s) without a recorder clock and 30000 (150 s) with one.
    o.marks = {{200 * 30, std::nullopt}, {200 * 150, 101112}};
    test::TempDir dir;
    const RecordReview r = review(writeRecording(dir, "marks.ECG", synthesise(o).fileBytes));
    const auto& marks = r.summary.marks;
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].number, 1);
    EXPECT_EQ(marks[0].seconds, 30);
    EXPECT_EQ(marks[0].clock, addSeconds(r.recording.start, 30));
    EXPECT_EQ(marks[0].recorderClock, 93030);  // the synthesiser's start, 09:30:00, plus 30 s
    EXPECT_EQ(marks[1].seconds, 150);
    EXPECT_EQ(marks[1].recorderClock, 101112);
    ASSERT_EQ(r.events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.events[i].kind, EventKind::Mark);
        EXPECT_EQ(r.events[i].markNumber, static_cast<int>(i) + 1);
        EXPECT_EQ(r.events[i].startSeconds, marks[i].seconds);
        // A mark's page is its second divided by 32, plus one: 30 s gives page 1 and 150 s gives
        // page 5.
        EXPECT_EQ(r.events[i].firstPage, marks[i].seconds / 32 + 1);
    }
}

// ---- heart-rate variability by hand ------------------------------------------------------------

TEST(HeartRateVariability, NormalIntervalsLeaveOutAbnormalBeatsAndUnjudgedPages)
{
    // 200 sps, pages of 1000 samples; the second page could not be judged.
    std::vector<PageReport> pages(3);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i].page = static_cast<std::int64_t>(i) + 1;
        // Only the second page has level 1, which is what makes it unjudged here; the others have
        // level 2.
        pages[i].rhythmLevel = i == 1 ? 1 : 2;
    }
    const AnalysablePages analysable(pages, 1000);
    const std::vector<RecordBeat> beats = {
        {0, false},   {160, false},  {340, false}, {500, true}, {700, false},
        {880, false}, {1100, false}, {2100, false}, {2300, false}, {2500, false},
    };
    // At 200 sps one sample is 5 ms. The intervals 0-160 and 160-340 give 800 and 900 ms; the
    // abnormal beat at 500 drops both intervals it touches; 700-880 gives 900 ms; 880-1100 and
    // 1100-2100 touch the unjudged page (samples 1000 to 1999); 2100-2300 and 2300-2500 give 1000
    // ms each. Every dropped interval ends a run.
    const auto runs = normalIntervalRuns(beats, 200, analysable);
    EXPECT_EQ(runs, (std::vector<std::vector<double>>{{800, 900}, {900}, {1000, 1000}}));
}

TEST(HeartRateVariability, FiguresOfAHandComputedCase)
{
    // Mean 930; deviations -130 -80 -30 70 170: SDNN = sqrt(58000 / 4); adjacent differences
    // 50, 50 and 100: RMSSD = sqrt(15000 / 3), one of them over 50 ms in 5 intervals.
    const auto hrv = timeDomainHrv({{800, 850, 900}, {1000, 1100}});
    ASSERT_TRUE(hrv);
    EXPECT_EQ(hrv->intervals, 5);
    // Total time is the sum of the intervals: 4650 ms, or 4.65 s.
    EXPECT_DOUBLE_EQ(hrv->totalSeconds, 4.65);
    EXPECT_DOUBLE_EQ(hrv->meanNN, 930.0);
    // The squared deviations are divided by n - 1 = 4.
    EXPECT_DOUBLE_EQ(hrv->sdnn, std::sqrt(14500.0));
    // Successive differences are taken only within a run, so the 900 to 1000 step between the two
    // runs is not counted.
    EXPECT_DOUBLE_EQ(hrv->rmssd, std::sqrt(5000.0));
    EXPECT_EQ(hrv->nn50, 1);
    // pNN50 divides the count over 50 ms by the intervals, 1 of 5, not by the 3 differences.
    EXPECT_DOUBLE_EQ(hrv->pnn50, 20.0);

    EXPECT_FALSE(timeDomainHrv({}));
    // A single interval still yields figures, with both spreads at zero instead of a division by
    // zero.
    const auto one = timeDomainHrv({{1000}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->sdnn, 0.0);
    EXPECT_EQ(one->rmssd, 0.0);
}

// ---- events ------------------------------------------------------------------------------------

TEST(ReviewEvents, RunsOfPagesAboveNormalWithOneClass)
{
    struct P {
        int rhythmClass;
        int level;
        const char* key;
    };
    // 100 sps, pages of 1000 samples; the last page holds 500.
    const P shape[] = {
        {3, 3, "RhythmAnalysis3"}, {7, 3, "RhythmAnalysis7"}, {7, 3, "RhythmAnalysis7"}, {2, 2, "RhythmAnalysis2"},
        {4, 3, "RhythmAnalysis10"}, {4, 4, "RhythmAnalysis4"}, {4, 3, "RhythmAnalysis10"}, {6, 1, "RhythmAnalysis6"},
        {8, 4, "RhythmAnalysis12"}, {8, 4, "RhythmAnalysis13"},
    };
    // At 100 sps a page of 1000 samples lasts 10 s; 9500 samples leave the tenth page half full.
    ScannedRecording recording;
    recording.sampleRate = 100;
    recording.pageSamples = 1000;
    recording.unitSamples = 500;
    recording.samples = 9500;
    std::vector<PageReport> pages;
    for (const P& p : shape) {
        PageReport page;
        page.page = std::ssize(pages) + 1;
        page.firstSample = (page.page - 1) * 1000;
        page.startSeconds = page.firstSample / 100;
        page.sampleCount = page.page == std::ssize(shape) ? 500 : 1000;
        page.rhythmClass = p.rhythmClass;
        page.rhythmLevel = p.level;
        page.rhythmKey = p.key;
        pages.push_back(page);
    }
    // Trend points at every half page, rising by one beat per minute.
    std::vector<TrendPoint> trend;
    // The last field of each point rises by one for every 500 samples: 60 at sample 0, 61 at 500,
    // and so on up to 78 at 9000.
    for (std::int64_t first = 0; first < 9500; first += 500)
        trend.push_back({first, first / 1000 + 1, {}, 10, 10.0, 60.0 + static_cast<double>(first) / 500});
    // The marks are given out of page order, mark 2 at sample 0 after mark 1 at 2500, and are
    // expected to come out sorted by page.
    const std::vector<MarkTime> marks = {{1, 2500, 25, {}, 0}, {2, 0, 0, {}, 0}};

    struct Expected {
        EventKind kind;
        std::int64_t firstPage, pageCount;
        int rhythmClass, level;
        std::string_view key;
        double duration, minRate, maxRate;
    };
    // These cases exercise the grouping rules. Page 4 (level 2) and page 8 (level 1) make no
    // event. Page 1 and pages 2-3 have the same level but different classes, so they stay separate
    // events. Pages 5-7 merge, taking level 4 and the key of their level-4 page. Pages 9-10 take
    // the first page's key, and last 10 + 5 = 15 s. Rate ranges span the trend points inside each
    // run, for example samples 4000 to 6500 giving 68 to 73.
    const Expected expected[] = {
        {EventKind::Rhythm, 1, 1, 3, 3, "RhythmAnalysis3", 10.0, 60, 61},
        {EventKind::Mark, 1, 1, 0, 0, "", 0.0, 0, 0},
        {EventKind::Rhythm, 2, 2, 7, 3, "RhythmAnalysis7", 20.0, 62, 65},
        {EventKind::Mark, 3, 1, 0, 0, "", 0.0, 0, 0},
        {EventKind::Rhythm, 5, 3, 4, 4, "RhythmAnalysis4", 30.0, 68, 73},
        {EventKind::Rhythm, 9, 2, 8, 4, "RhythmAnalysis12", 15.0, 76, 78},
    };
    const auto events = findEvents(pages, trend, marks, recording);
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const ReviewEvent& e = events[i];
        const Expected& x = expected[i];
        EXPECT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.firstPage, x.firstPage);
        EXPECT_EQ(e.pageCount, x.pageCount);
        EXPECT_EQ(e.rhythmClass, x.rhythmClass);
        EXPECT_EQ(e.level, x.level);
        EXPECT_EQ(e.rhythmKey, x.key);
        EXPECT_DOUBLE_EQ(e.durationSeconds, x.duration);
        EXPECT_DOUBLE_EQ(e.minHeartRate, x.minRate);
        EXPECT_DOUBLE_EQ(e.maxHeartRate, x.maxRate);
        if (e.kind == EventKind::Rhythm) {
            // A rhythm event starts at its first page's first sample, and 10 s per page before it.
            EXPECT_EQ(e.firstSample, (x.firstPage - 1) * 1000);
            EXPECT_EQ(e.startSeconds, (x.firstPage - 1) * 10);
        }
    }
}

// ---- the review as a worker ----------------------------------------------------------------------

struct JobRun {
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    ReviewOutcome outcome;
};

// Runs a job to its end, cancelling it after `cancelAfter` pages (0: never); waits for its
// `done`, which comes once whatever happens.
JobRun runJob(const fs::path& file, std::int64_t cancelAfter = 0)
{
    JobRun run;
    std::promise<ReviewOutcome> finished;
    std::promise<ReviewJob*> started;
    // The worker's address is published only after construction, and the shared future lets the
    // progress callback wait for it. If a report reaches the cancel point first, `get` blocks
    // until `started` is set.
    std::shared_future<ReviewJob*> job = started.get_future().share();
    {
        ReviewJob worker(
            file, {},
            [&](std::int64_t done, std::int64_t total) {
                run.progress.emplace_back(done, total);
                // Progress counts begin at 1 in the tests below, so a `cancelAfter` of 0 never
                // matches.
                if (done == cancelAfter)
                    job.get()->cancel();
            },
            [&](ReviewOutcome outcome) { finished.set_value(std::move(outcome)); });
        started.set_value(&worker);
        // Waiting inside the block keeps the worker alive until its `done` has arrived; it is
        // destroyed only at the closing brace.
        run.outcome = finished.get_future().get();
    }
    return run;
}

TEST(ReviewJob, ReportsEveryPageAndHandsTheReviewOver)
{
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "hour.ECG", synthesise(steady(640)).fileBytes);
    const JobRun run = runJob(file);
    ASSERT_EQ(run.outcome.status, ScanStatus::Ok) << run.outcome.message;
    // 640 s gives 20 pages, each reported as (pages done, 20) in order.
    EXPECT_EQ(run.outcome.review.pages.size(), 20u);
    ASSERT_EQ(run.progress.size(), 20u);
    for (std::size_t i = 0; i < run.progress.size(); ++i)
        EXPECT_EQ(run.progress[i], (std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(i) + 1, 20)));
    // 640 s holds more than five minutes of normal intervals, so variability figures are expected.
    EXPECT_TRUE(run.outcome.review.summary.hrv);
}

TEST(ReviewJob, ACancelStopsItAtTheNextPage)
{
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "long.ECG", synthesise(steady(3200)).fileBytes);
    // 3200 s gives 100 pages; the cancel is requested from within the third report.
    const JobRun run = runJob(file, 3);
    EXPECT_EQ(run.outcome.status, ScanStatus::Cancelled);
    // Exactly three reports means no further page was reported after the cancel.
    EXPECT_EQ(run.progress.size(), 3u);
    EXPECT_EQ(run.progress.back().second, 100);
}

TEST(ReviewJob, AFileThatIsNoRecordingEndsWithItsMessage)
{
    test::TempDir dir;
    // Two bytes of text are expected to give NotARecord, and a path that was never written to give
    // CannotOpen.
    test::writeFileBytes(dir / "text.ECG", {'n', 'o'});
    for (const auto& [name, status] : {std::pair{"text.ECG", ScanStatus::NotARecord}, std::pair{"absent.ECG", ScanStatus::CannotOpen}}) {
        const JobRun run = runJob(dir / name);
        EXPECT_EQ(run.outcome.status, status) << name;
        EXPECT_NE(run.outcome.message.find(name), std::string::npos) << run.outcome.message;
        // A failed open reports no progress at all, only its `done` with a message naming the
        // file.
        EXPECT_TRUE(run.progress.empty());
    }
}

}  // namespace
}  // namespace mirvale
