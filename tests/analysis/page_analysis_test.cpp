/*
 * Tests the paint-time analysis sequence on 32-second pages of synthetic beats at 200 sps.
 * Paint::pass acts out one paint: it sets the rate, runs the first-paint analysis only while
 * analysisPending is set, then runs the paint analysis and the beat work every time, keeping the
 * threshold the beat work returns. The cases check which steps take effect for three, four and
 * many beats, how the threshold follows QRS amplitude, that repainting leaves every result
 * unchanged, and that pruning noise beats does not rewrite the detector's RR list.
 */
#include "analysis/page_analysis.h"

#include "qrs_train.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace mirvale {
namespace {

using test::addBeat;
using test::BeatShape;
using test::qrsTrain;
using test::regularBeats;

constexpr int kRate = 200;
constexpr int kPage = 6400;  // 25 mm/s, 4 rows

// State and RR list live across passes, so a second pass sees the pending flag and results the
// first pass left behind.
struct Paint {
    AnalysisResult state;
    RrList rr{};
    std::optional<float> beatWorkThreshold;

    // One paint pass over the page: the first-paint analysis only while the page is pending.
    void pass(const std::vector<std::int32_t>& page)
    {
        state.sampleRate = kRate;
        // The byte count passed on is four bytes per 32-bit sample, so 6400 samples give 25,600.
        const auto bytes = static_cast<std::int32_t>(page.size() * 4);
        if (state.analysisPending)
            runFirstPaintAnalysis(state, page, rr);
        runPaintAnalysis(state, page, bytes);
        // An empty optional means the beat work produced no threshold.
        beatWorkThreshold = runBeatWork(state, page, bytes);
    }
};

std::vector<std::int32_t> beatList(const AnalysisResult& s)
{
    return {s.beats.begin(), s.beats.begin() + s.beatCount};
}

// Regular beats with a wider, inverted and early complex in place of two of them.
std::vector<std::int32_t> pageWithWideBeats()
{
    // Beats every 150 samples from 100. The 9th and 21st are removed and each is replaced by a
    // wider, inverted complex 40 samples earlier.
    std::vector<int> narrow = regularBeats(100, 150, kPage);
    const std::vector<int> wide = {narrow[8] - 40, narrow[20] - 40};
    std::erase(narrow, narrow[8]);
    // The first erase shifted the old 21st beat down to index 19.
    std::erase(narrow, narrow[19]);
    auto page = qrsTrain(kRate, kPage, narrow);
    for (int p : wide)
        addBeat(page, kRate, p, {-12'000, 20, true});
    return page;
}

TEST(PageAnalysis, FewerThanFourBeatsGiveClassSixAndNoBeatWork)
{
    Paint paint;
    // Three beats give no rate, rhythm class 6, no beat work and no clusters.
    paint.pass(qrsTrain(kRate, kPage, {500, 650, 800}));
    EXPECT_EQ(paint.state.heartRate, 0);
    EXPECT_EQ(paint.state.rhythmClass, 6);
    EXPECT_FALSE(paint.beatWorkThreshold);
    EXPECT_TRUE(paint.state.clusters.empty());
}

TEST(PageAnalysis, FourBeatsAreClassifiedButGetNoBeatWork)
{
    // Five beats are found; the last lies past the first quarter and is dropped.
    Paint paint;
    // The beat at 2000 is past 6400 / 4 - 1 = 1599, which leaves four beats: enough for a rate,
    // but still class 6 with varRR and ratio at zero and no beat work.
    paint.pass(qrsTrain(kRate, kPage, {300, 450, 600, 750, 2000}));
    ASSERT_EQ(paint.state.beatCount, 4);
    EXPECT_GT(paint.state.heartRate, 0);
    EXPECT_EQ(paint.state.rhythmClass, 6);
    EXPECT_EQ(paint.state.varRR, 0.0);
    EXPECT_EQ(paint.state.ratio, 0.0f);
    EXPECT_FALSE(paint.beatWorkThreshold);
}

TEST(PageAnalysis, RegularPageRunsEveryStepAndClearsThePendingFlag)
{
    Paint paint;
    // A regular 150-sample rhythm gives 80 bpm, class 2, one cluster and no abnormal beats, and
    // the first pass clears the pending flag.
    paint.pass(qrsTrain(kRate, kPage, regularBeats(100, 150, kPage)));
    EXPECT_FALSE(paint.state.analysisPending);
    EXPECT_EQ(paint.state.heartRate, 80);
    EXPECT_EQ(paint.state.rhythmClass, 2);
    ASSERT_TRUE(paint.beatWorkThreshold);
    EXPECT_EQ(paint.state.clusters.size(), 1u);
    EXPECT_EQ(paint.state.abnormalCount, 0);
}

TEST(PageAnalysis, BeatWorkThresholdFollowsTheQrsAmplitude)
{
    struct Case {
        double amplitude;  // R wave in 0.1 uV
        float threshold;
    };
    for (const Case c : {Case{20'000, 0.95f}, Case{6'000, 0.8f}, Case{3'000, 0.7f}}) {
        Paint paint;
        paint.pass(qrsTrain(kRate, kPage, regularBeats(100, 150, kPage), {c.amplitude, 10, true}));
        ASSERT_TRUE(paint.beatWorkThreshold) << c.amplitude;
        // The measured qrsAmplitude is printed on failure so it can be compared with the case's
        // amplitude.
        EXPECT_EQ(*paint.beatWorkThreshold, c.threshold) << c.amplitude << " measured " << paint.state.qrsAmplitude;
    }
}

TEST(PageAnalysis, RepaintingLeavesTheResultsUnchanged)
{
    const auto page = pageWithWideBeats();
    Paint paint;
    paint.pass(page);
    // Copies the first pass's results. Later passes find analysisPending cleared, so only the
    // paint analysis and beat work run again.
    const AnalysisResult first = paint.state;
    // The two wide complexes form a second cluster, count as two abnormal beats and give class 4.
    ASSERT_EQ(first.clusters.size(), 2u);
    ASSERT_EQ(first.rhythmClass, 4);
    ASSERT_EQ(first.abnormalCount, 2);

    for (int repaint = 0; repaint < 2; ++repaint) {
        paint.pass(page);
        const AnalysisResult& again = paint.state;
        EXPECT_EQ(again.rhythmClass, first.rhythmClass);
        EXPECT_EQ(again.varRR, first.varRR);
        EXPECT_EQ(again.ratio, first.ratio);
        EXPECT_EQ(again.variabilityGrade, first.variabilityGrade);
        EXPECT_EQ(again.abnormalBeats, first.abnormalBeats);
        EXPECT_EQ(again.abnormalCount, first.abnormalCount);
        EXPECT_EQ(again.clusters, first.clusters);
        EXPECT_EQ(beatList(again), beatList(first));
        EXPECT_EQ(again.heartRate, first.heartRate);
    }
}

TEST(PageAnalysis, PrunedBeatsLeaveTheDetectorsRrListAlone)
{
    // Small inverted complexes between the beats are detected, then removed as noise.
    const std::vector<int> upright = regularBeats(100, 300, kPage);
    auto page = qrsTrain(kRate, kPage, upright);
    for (int p : upright)
        addBeat(page, kRate, p + 150, {-4'000, 10, false});

    Paint paint;
    paint.pass(page);
    const AnalysisResult& s = paint.state;
    // The median comes from detection, before the small complexes were pruned.
    EXPECT_EQ(s.medianRR, 150);
    for (std::int32_t j = 0; j < s.beatCount; ++j)
        EXPECT_EQ((s.beats[j] - 100) % 300, 0) << "beat " << s.beats[j] << " should have been pruned";
    EXPECT_GE(s.beatCount, 15);
    // The RR list still holds the intervals detection measured between all beats.
    EXPECT_EQ(paint.rr[0], 150);
    EXPECT_EQ(paint.rr[10], 150);
    // The classification measures the shortened list: RR 300 against the median of 150.
    EXPECT_GT(s.varRR, 0.9);
}

}  // namespace
}  // namespace mirvale
