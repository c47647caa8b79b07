/*
 * Tests the beat detector and its helpers on synthetic QRS pages built by the test helpers. Each
 * run goes through a small wrapper that fills the RR list with a sentinel before calling
 * detectBeats. The tests then check beat positions, RR intervals, median RR, heart rate and the
 * long-pause flag. The energy-step cases replay a seven-sample window and compare the detector's
 * energy and decaying envelope with values recomputed here in 64-bit arithmetic and wrapped to 32
 * bits. Other cases cover flat, short, reused and random pages, unusable rates, the hundred-beat
 * cap, dropped edge beats and the heart-rate word.
 */
#include "analysis/detection.h"

#include "qrs_train.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mirvale {
namespace {

using test::BeatShape;
using test::qrsTrain;
using test::regularBeats;

// Sentinel written into every RR slot before a run. An entry that still holds it afterwards was
// never written, which is how the tests see that no RR list was produced.
constexpr std::int32_t kUntouched = -12345;

// Pairs a detector state with the RR list that one detectBeats call writes into, so a test can
// inspect both or run detection again on the same pair.
struct Detection {
    AnalysisResult state;
    RrList rr;
};

// Starts from a default AnalysisResult with only sampleRate set, and from an RR list holding
// kUntouched in every slot.
Detection detect(float sampleRate, const std::vector<std::int32_t>& page)
{
    Detection run;
    run.rr.fill(kUntouched);
    run.state.sampleRate = sampleRate;
    detectBeats(run.state, page, run.rr);
    return run;
}

std::vector<std::int32_t> beatList(const AnalysisResult& s)
{
    // Copies only the first beatCount entries. The slot at beatCount can still hold a detection
    // that was dropped, as the regular-rhythm test reads back.
    return {s.beats.begin(), s.beats.begin() + s.beatCount};
}

std::vector<std::int32_t> rrEntries(const Detection& run)
{
    // One RR entry per kept beat. The last entry is the interval to the beat just past beatCount,
    // as the edge-drop test checks.
    return {run.rr.begin(), run.rr.begin() + run.state.beatCount};
}

// ---- energy step -------------------------------------------------------------------------

std::int32_t wrap32(std::int64_t v)
{
    // Keeps the low 32 bits and reads them as signed, like a wrapping 32-bit multiply. For example
    // 50,000 squared is 2,500,000,000, which becomes 2,500,000,000 - 4,294,967,296 =
    // -1,794,967,296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Hand-built state for energyStep: a seven-sample window, a lag of four, a starting envelope of
// 20,000, and a decay that scales the envelope by 197/200 with integer division.
AnalysisResult detectorAt200Sps()
{
    AnalysisResult s;
    s.windowLength = 7;
    s.energyLag = 4;
    s.rateInt = 200;
    s.decayFactor = 197;
    s.envelope = 20'000;
    return s;
}

TEST(EnergyStep, ProductsWrapLike32BitWordsAndTheEnvelopeDecays)
{
    struct Case {
        std::int32_t oldest, lagged, newest;  // w[0], w[K] and y after seven steps
        std::int32_t envelopeBefore;
    };
    // Each case puts its values at window positions 0, 4 and 6 with zeros between them, so the
    // expected energy is lagged squared minus oldest times newest. {70,000, 0, 70,000} gives
    // -4,900,000,000, which wraps to -605,032,704 and so leaves the envelope at 20,000.
    const Case cases[] = {
        {0, 0, 0, 20'000},
        {0, 40'000, 0, 20'000},          // a new maximum: 1.6e9
        {0, 50'000, 0, 20'000},          // 2.5e9 wraps negative
        {70'000, 0, 70'000, 20'000},     // -4.9e9 wraps
        {-3, 1000, 5, 2'000'000'000},
        {123, -77, -456, 199},           // an envelope below the rate decays to 0
    };
    for (const Case& c : cases) {
        AnalysisResult s = detectorAt200Sps();
        const std::int32_t inputs[7] = {c.oldest, 0, 0, 0, c.lagged, 0, c.newest};
        for (int i = 0; i < 6; ++i)
            energyStep(s, inputs[i]);
        // The envelope is overwritten only after six steps, so the checks measure just the seventh
        // step's raise and decay.
        s.envelope = c.envelopeBefore;
        energyStep(s, inputs[6]);

        // The energy is recomputed in 64 bits and then wrapped, so a case passes only if the
        // detector's products overflow the way 32-bit words do.
        const std::int32_t energy = wrap32(std::int64_t{c.lagged} * c.lagged - std::int64_t{c.oldest} * c.newest);
        const std::int32_t raised = std::max(c.envelopeBefore, energy);
        EXPECT_EQ(s.energy, energy) << c.lagged;
        // The larger of the old envelope and the energy is divided by the rate before it is
        // multiplied by the decay. For the 1.6e9 case that is 1,600,000,000 / 200 * 197 =
        // 1,576,000,000. Dividing first keeps the 2,000,000,000 case inside 32 bits: 10,000,000 *
        // 197.
        EXPECT_EQ(s.envelope, raised / 200 * 197) << c.lagged;
        // After seven steps the first input sits at index 0 and the newest at index 6.
        EXPECT_EQ(s.energyWindow[6], c.newest);
        EXPECT_EQ(s.energyWindow[0], c.oldest);
    }
}

TEST(EnergyStep, DoesNothingBeforeADetectionRunHasSetTheWindowUp)
{
    // A default state has no window set up, so one step must leave both energy and envelope at
    // zero.
    AnalysisResult s;
    energyStep(s, 1000);
    EXPECT_EQ(s.energy, 0);
    EXPECT_EQ(s.envelope, 0);
}

// ---- detection ---------------------------------------------------------------------------

TEST(DetectBeats, RegularRhythmAtEveryRate)
{
    struct Case {
        int rate, rr, pageSamples, expectedRate;
    };
    // Beats start half a second in, every rr samples. The expected rate is 60 * rate / rr, for
    // example 60 * 400 / 160 = 150. Every page is 32 seconds long except the 64-second one at 400
    // sps.
    for (const Case c : {Case{100, 75, 3200, 80}, Case{200, 150, 6400, 80}, Case{400, 300, 12'800, 80},
                         Case{200, 200, 6400, 60}, Case{400, 160, 25'600, 150}}) {
        const auto truth = regularBeats(c.rate / 2, c.rr, c.pageSamples);
        const Detection run = detect(static_cast<float>(c.rate), qrsTrain(c.rate, c.pageSamples, truth));
        const AnalysisResult& s = run.state;
        SCOPED_TRACE(std::to_string(c.rate) + " sps, RR " + std::to_string(c.rr));
        EXPECT_EQ(s.medianRR, c.rr);
        EXPECT_EQ(s.heartRate, c.expectedRate);
        EXPECT_FALSE(s.longPause);
        // Every beat lands on its R peak; the last one, past the first quarter, is dropped.
        ASSERT_GE(s.beatCount, 4);
        for (std::int32_t j = 0; j < s.beatCount; ++j)
            EXPECT_EQ(s.beats[j], truth[static_cast<std::size_t>(j)]) << j;
        // The dropped last detection is still stored in the slot at beatCount and must match its
        // true position.
        EXPECT_EQ(s.beats[s.beatCount], truth[static_cast<std::size_t>(s.beatCount)]);
        for (std::int32_t rr : rrEntries(run))
            EXPECT_EQ(rr, c.rr);
    }
}

TEST(DetectBeats, FindsNothingOnAFlatPage)
{
    // Both an all-zero page and a constant offset must give no beats. rr[0] still holding the
    // sentinel shows the RR list was never written.
    for (std::int32_t level : {0, 50'000}) {
        const Detection run = detect(200.0f, std::vector<std::int32_t>(6400, level));
        EXPECT_EQ(run.state.beatCount, 0);
        EXPECT_EQ(run.state.heartRate, 0);
        EXPECT_EQ(run.state.medianRR, 0);
        EXPECT_EQ(run.rr[0], kUntouched);
    }
}

TEST(DetectBeats, FewerThanFourBeatsLeaveNoRateAndNoRrList)
{
    // Three beats are found, which is not enough for a median, a rate or an RR list.
    const Detection run = detect(200.0f, qrsTrain(200, 6400, {500, 650, 800}));
    EXPECT_EQ(run.state.beatCount, 3);
    EXPECT_EQ(run.state.heartRate, 0);
    EXPECT_EQ(run.state.medianRR, 0);
    EXPECT_EQ(run.rr[0], kUntouched);
}

TEST(DetectBeats, ACrossingWithin30SamplesOfTheLastBeatReplacesIt)
{
    // At 100 sps the refractory time is 12 samples, so a complex 20 samples after a beat is
    // seen as a new crossing, and being closer than 30 samples it takes that beat's place.
    const BeatShape narrow{10'000, 10, false};
    // Dropping 290 leaves the intervals 80, 80, 100, 80, 80, 80, whose median is 80.
    const Detection run = detect(100.0f, qrsTrain(100, 3200, {50, 130, 210, 290, 310, 390, 470, 550}, narrow));
    const std::vector<std::int32_t> expected = {50, 130, 210, 310, 390, 470, 550};
    // The first seven slots are read directly rather than up to beatCount.
    std::vector<std::int32_t> found(run.state.beats.begin(), run.state.beats.begin() + 7);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(run.state.medianRR, 80);
}

TEST(DetectBeats, OnlyRatesFrom30To250AreReported)
{
    // At 200 sps the rate is 12000 / median RR, truncated. 251 cannot come out of a whole RR
    // (RR 47 gives 255), so 255 is the first rate above the limit.
    struct Case {
        std::int32_t rr;
        std::int32_t reported;  // the rate, or 0 when out of range
    };
    // Worked rates: 12000 / 413 = 29 and 12000 / 47 = 255 are both reported as 0, while 12000 /
    // 400 = 30 and 12000 / 48 = 250 sit exactly on the limits.
    for (const Case c : {Case{413, 0 /* 29 */}, Case{400, 30}, Case{48, 250}, Case{47, 0 /* 255 */}}) {
        // Intervals under 100 samples switch from the default shape to a smaller explicit
        // BeatShape.
        const BeatShape shape = c.rr < 100 ? BeatShape{10'000, 8, false} : BeatShape{};
        const Detection run = detect(200.0f, qrsTrain(200, 12'800, regularBeats(100, c.rr, 12'800), shape));
        EXPECT_EQ(run.state.medianRR, c.rr) << c.rr;
        EXPECT_EQ(run.state.heartRate, c.reported) << c.rr;
        EXPECT_GE(run.state.beatCount, 4) << c.rr;
    }
}

TEST(DetectBeats, AnIntervalOverThreeMediansIsALongPause)
{
    struct Case {
        int pause;
        bool longPause;
    };
    for (const Case c : {Case{525, true}, Case{435, false}}) {
        // Beats every 150 samples up to sample 1000, then one gap, then every 150 samples again. A
        // gap of 525 is 3.5 medians and 435 is 2.9, one on each side of the three-median limit.
        std::vector<int> truth = regularBeats(100, 150, 1000);
        for (int p = truth.back() + c.pause; p < 6400; p += 150)
            truth.push_back(p);
        const Detection run = detect(200.0f, qrsTrain(200, 6400, truth));
        EXPECT_EQ(run.state.medianRR, 150) << c.pause;
        EXPECT_EQ(run.state.heartRate, 80) << c.pause;
        EXPECT_EQ(run.state.longPause, c.longPause) << c.pause;
        // The gap itself must be one of the recorded intervals, whichever way the flag goes.
        EXPECT_NE(std::find(run.rr.begin(), run.rr.begin() + run.state.beatCount, c.pause),
                  run.rr.begin() + run.state.beatCount);
    }
}

TEST(DetectBeats, StopsScanningAtTheHundredthBeat)
{
    // 64 s at 120 bpm holds 128 beats; only the first 100 are ever recorded.
    const auto truth = regularBeats(100, 200, 25'600);
    // At 400 sps an RR of 200 samples is 120 bpm. beats[99] holds the hundredth detection, and
    // beats[100] staying 0 shows that scanning stopped there.
    const Detection run = detect(400.0f, qrsTrain(400, 25'600, truth));
    const AnalysisResult& s = run.state;
    EXPECT_EQ(s.beatCount, 99);  // the 100th is past the first quarter and dropped
    EXPECT_EQ(s.beats[99], truth[99]);
    EXPECT_EQ(s.beats[100], 0);
    EXPECT_EQ(run.rr[98], 200);
    EXPECT_EQ(s.heartRate, 120);
}

TEST(DetectBeats, DropsEdgeBeatsWhoseWindowsDoNotFit)
{
    // Beats so close to both ends of the page that their windows reach past it.
    std::vector<int> truth = regularBeats(10, 150, 6400);
    // A beat at 10 and one at 6395 both lie within window reach of a page end.
    truth.push_back(6395);
    const Detection run = detect(200.0f, qrsTrain(200, 6400, truth));
    const AnalysisResult& s = run.state;
    ASSERT_GE(s.beatCount, 4);
    // First beat (10 - 52 <= 0) dropped, the list moved down by one.
    EXPECT_EQ(s.beats[0], 160);
    for (std::int32_t j = 0; j < s.beatCount; ++j) {
        EXPECT_GE(s.beats[j], 0);
        EXPECT_LT(s.beats[j], 6400);
    }
    // The final RR list ends with the interval to the dropped last beat.
    EXPECT_EQ(run.rr[static_cast<std::size_t>(s.beatCount - 1)], s.beats[s.beatCount] - s.beats[s.beatCount - 1]);
}

TEST(DetectBeats, KeepsTheLastBeatOnlyWithinTheFirstQuarterOfThePage)
{
    // q = 6400 / 4 - 1 = 1599: a train that ends at 1400 (1400 + 97 <= 1599) keeps its last beat.
    const Detection early = detect(200.0f, qrsTrain(200, 6400, regularBeats(200, 150, 1401)));
    EXPECT_EQ(beatList(early.state), (std::vector<std::int32_t>{200, 350, 500, 650, 800, 950, 1100, 1250, 1400}));
    // Moved on by 150 samples the last beat lies past the bound and goes.
    const Detection later = detect(200.0f, qrsTrain(200, 6400, regularBeats(350, 150, 1551)));
    EXPECT_EQ(beatList(later.state), (std::vector<std::int32_t>{350, 500, 650, 800, 950, 1100, 1250, 1400}));
}

TEST(DetectBeats, StartsEveryRunAfresh)
{
    const auto busy = qrsTrain(200, 6400, regularBeats(100, 120, 6400));
    const auto sparse = qrsTrain(200, 6400, {300, 460, 620, 780, 940});
    const Detection alone = detect(200.0f, sparse);

    // Runs the busy page first so that the state and RR list hold its results. Detection on the
    // sparse page must then match a fresh run.
    Detection reused = detect(200.0f, busy);
    detectBeats(reused.state, sparse, reused.rr);
    EXPECT_EQ(beatList(reused.state), beatList(alone.state));
    // Comparing the whole beats array, not just beatCount entries, shows that no slot from the
    // busier run survives.
    EXPECT_EQ(reused.state.beats, alone.state.beats);
    EXPECT_EQ(rrEntries(reused), rrEntries(alone));
    EXPECT_EQ(reused.state.heartRate, alone.state.heartRate);
    EXPECT_EQ(reused.state.longPause, alone.state.longPause);
}

TEST(DetectBeats, StaysInsideThePageOnAnyInput)
{
    // A fixed seed makes the random pages the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<std::vector<std::int32_t>> pages;
    // Lengths run from an empty page through pages shorter than any window up to a full 6400
    // samples, filled with any 32-bit value.
    for (std::size_t n : {0u, 1u, 2u, 3u, 9u, 60u, 401u, 6400u}) {
        std::vector<std::int32_t> page(n);
        for (auto& x : page)
            x = any(random);
        pages.push_back(page);
    }
    std::vector<std::int32_t> square(6400);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 37) % 2 ? INT32_MAX : INT32_MIN;
    pages.push_back(square);
    // A 120-sample page with very large complexes placed at both ends, one of them on its last
    // sample.
    pages.push_back(qrsTrain(200, 120, {0, 40, 80, 119}, {2e8, 5, false}));

    for (float rate : {100.0f, 200.0f, 400.0f}) {
        for (const auto& page : pages) {
            const Detection run = detect(rate, page);
            const AnalysisResult& s = run.state;
            // Only bounds are checked here: the count lies within 0..kMaxBeats, every beat lies
            // inside the page, and the rate is 0 or between 30 and 250.
            ASSERT_GE(s.beatCount, 0);
            ASSERT_LE(s.beatCount, kMaxBeats);
            for (std::int32_t j = 0; j < s.beatCount; ++j) {
                EXPECT_GE(s.beats[j], 0);
                EXPECT_LT(s.beats[j], static_cast<std::int32_t>(page.size()));
            }
            EXPECT_TRUE(s.heartRate == 0 || (s.heartRate >= 30 && s.heartRate <= 250));
        }
    }
}

TEST(DetectBeats, IgnoresARateTheRecorderCannotHave)
{
    for (float rate : {0.0f, -200.0f, 50.0f, 1000.0f}) {
        Detection run = detect(200.0f, qrsTrain(200, 6400, regularBeats(100, 150, 6400)));
        // The first run fills the state. The rerun with an unusable rate must clear beats, rate
        // and median rather than keep the first run's values.
        run.state.sampleRate = rate;
        detectBeats(run.state, qrsTrain(200, 6400, regularBeats(100, 150, 6400)), run.rr);
        EXPECT_EQ(run.state.beatCount, 0) << rate;
        EXPECT_EQ(run.state.heartRate, 0) << rate;
        EXPECT_EQ(run.state.medianRR, 0) << rate;
    }
}

// ---- heart-rate word ---------------------------------------------------------------------

TEST(HeartRateWord, BradyBelow60TechyAbove100)
{
    // The pairs 59/60 and 100/101 fix which side of each limit is inclusive, and a rate of 0
    // counts as brady.
    const std::pair<std::int32_t, std::string> cases[] = {
        {0, "brady"}, {59, "brady"}, {60, "normal"}, {100, "normal"}, {101, "techy"}, {250, "techy"}};
    for (const auto& [rate, word] : cases)
        EXPECT_EQ(heartRateKey(rate), word) << rate;
}

}  // namespace
}  // namespace mirvale
