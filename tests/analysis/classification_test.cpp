/*
 * Tests RR variability and rhythm classification on synthetic pages. rhythmPage lays out normal
 * beats at given intervals and replaces chosen beats with other shapes and amplitudes from the
 * shape fixture. It then renders the samples and prepares an AnalysisResult, and classify clears
 * the abnormal list and runs classifyRhythm. The tables check computeVariability's varRR and
 * grade, and classifyRhythm's class, abnormal beat positions and reported measurements. Further
 * tests cover a repeated classification and pages whose beats sit on the edges.
 */
#include "analysis/classification.h"
#include "analysis/clustering.h"
#include "shape_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mirvale {
namespace {

using test::Beat;
using test::BeatShape;
using test::kInverted;
using test::kInvertedLate;
using test::kLate;
using test::kNormal;
using test::kTwin;

constexpr std::int32_t kAmplitude = 20000;  // 2 mV: the classification groups with threshold 0.8
// 20000 / sqrt(2) is about 14142, and energy goes with the square of the amplitude.
constexpr std::int32_t kHalfEnergy = 14142;  // amplitude of a beat with half the energy

struct OddBeat {
    int index;
    const BeatShape* shape;
    std::int32_t amplitude;
};

struct RhythmPage {
    std::vector<Beat> beats;
    std::vector<std::int32_t> samples;
    AnalysisResult state;
};

// Normal beats from sample 100 on with the given RR intervals, some replaced by odd beats.
RhythmPage rhythmPage(const std::vector<std::int32_t>& rr, std::int32_t medianRR, const std::vector<OddBeat>& odd = {})
{
    RhythmPage page;
    std::int32_t position = 100;
    page.beats.push_back(Beat{position, &kNormal, kAmplitude});
    for (std::int32_t interval : rr) {
        position += interval;
        page.beats.push_back(Beat{position, &kNormal, kAmplitude});
    }
    for (const OddBeat& o : odd) {
        // Indices count beats from the first one at sample 100, so beat i comes after i intervals;
        // an index may be at most rr.size().
        page.beats[static_cast<std::size_t>(o.index)].shape = o.shape;
        page.beats[static_cast<std::size_t>(o.index)].amplitude = o.amplitude;
    }
    // The page runs 200 samples past the last beat.
    page.samples = test::makePage(static_cast<std::size_t>(position) + 200, page.beats);
    const std::vector<std::int32_t> positions = test::positionsOf(page.beats);
    page.state = test::makeState(positions, medianRR);
    // The template alignment of the first paint is covered by the clustering tests.
    page.state.analysisPending = false;
    return page;
}

// `count` intervals alternating median + swing and median - swing.
std::vector<std::int32_t> alternating(int count, std::int32_t median, std::int32_t swing)
{
    std::vector<std::int32_t> rr;
    for (int i = 0; i < count; ++i)
        rr.push_back(i % 2 == 0 ? median + swing : median - swing);
    return rr;
}

// Overwrites rr[at], rr[at + 1] and so on with `changed`. With rr[0] lying between beats 0 and 1,
// withIntervals(regular, 14, {120, 208}) sets the intervals just before and just after beat 15.
std::vector<std::int32_t> withIntervals(std::vector<std::int32_t> rr, std::size_t at, std::vector<std::int32_t> changed)
{
    for (std::size_t i = 0; i < changed.size(); ++i)
        rr[at + i] = changed[i];
    return rr;
}

void classify(RhythmPage& page)
{
    // The list is cleared first so that a repeated classify starts from nothing.
    page.state.abnormalBeats.clear();
    classifyRhythm(page.state, page.samples, test::pageBytes(page.samples));
}

// ---------------------------------------------------------------------------------------------
// RR variability

TEST(ComputeVariability, MeasuresRrSpreadAgainstTheMedian)
{
    // Each case has a median RR of 100. The expected varRR is sqrt(S / n) / 100, where n counts
    // every interval and S sums the squared deviations of all but the last. For "slightly
    // irregular" that is 5 intervals and S = 4 × 100. When varRR is 0, the grade set before stays
    // 9.
    struct Case {
        const char* name;
        std::vector<std::int32_t> beats;
        std::size_t clusters;
        double varRR;
        std::int32_t grade;  // the grade before is 9
    };
    const Case cases[] = {
        {"regular", {0, 100, 200, 300, 400}, 1, 0.0, 9},
        // rr 110 90 110 90 (100 left out): S = 400, sqrt(400 / 5) / 100
        {"slightly irregular", {0, 110, 200, 310, 400, 500}, 1, std::sqrt(80.0) / 100, 1},
        {"the last interval is left out", {0, 100, 200, 300, 400, 1000}, 1, 0.0, 9},
        // rr 130 70 130 70: S = 3600, sqrt(720) / 100 = 0.268
        {"moderate with three clusters", {0, 130, 200, 330, 400, 500}, 3, std::sqrt(720.0) / 100, 1},
        {"moderate with four clusters", {0, 130, 200, 330, 400, 500}, 4, std::sqrt(720.0) / 100, 2},
        // rr 160 40 160 40: S = 14400, sqrt(2880) / 100 = 0.537
        {"high", {0, 160, 200, 360, 400, 500}, 1, std::sqrt(2880.0) / 100, 3},
        // 70000 squared is 605032704 in 32-bit arithmetic
        {"squares wrap at 32 bits", {0, 70100, 70200, 70300}, 1, std::sqrt(605032704.0 / 3) / 100, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisResult state = test::makeState(c.beats, 100);
        // Each cluster is {0}; the cases vary only how many there are.
        state.clusters.assign(c.clusters, {0});
        state.variabilityGrade = 9;
        computeVariability(state);
        EXPECT_DOUBLE_EQ(state.varRR, c.varRR);
        EXPECT_EQ(state.variabilityGrade, c.grade);
    }
}

// ---------------------------------------------------------------------------------------------
// Rhythm classes

TEST(ClassifyRhythm, TooLittleToJudgeGivesClass6)
{
    struct Case {
        const char* name;
        int intervals;
        std::int32_t medianRR;
        std::int32_t heartRate;
    };
    // Four beats, a zero heart rate or a zero median RR each give class 6. varRR and ratio are set
    // non-zero beforehand so that their reset to 0 shows.
    const Case cases[] = {
        {"four beats", 3, 160, 75},
        {"no heart rate", 9, 160, 0},
        {"no median RR", 9, 0, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RhythmPage page = rhythmPage(std::vector<std::int32_t>(static_cast<std::size_t>(c.intervals), 160), c.medianRR);
        page.state.heartRate = c.heartRate;
        page.state.varRR = 0.7;
        page.state.ratio = 0.5f;
        classify(page);
        EXPECT_EQ(page.state.rhythmClass, 6);
        EXPECT_EQ(page.state.varRR, 0.0);
        EXPECT_EQ(page.state.ratio, 0.0f);
    }
}

TEST(ClassifyRhythm, ClassFromClustersVariabilityAndPrematureBeats)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> rr;
        std::int32_t medianRR;
        std::vector<OddBeat> odd;
        bool longPause;
        std::int32_t rhythmClass;
        std::vector<int> abnormal;  // beat indices, ascending
    };
    const std::vector<std::int32_t> regular = alternating(29, 160, 8);  // varRR 0.05
    const std::vector<std::int32_t> moderate = alternating(11, 160, 49);  // varRR 0.3
    const std::vector<std::int32_t> mild = alternating(11, 160, 32);  // varRR 0.2
    const std::vector<std::int32_t> pause{160, 700, 160, 160, 160};  // varRR 1.5
    const std::vector<std::int32_t> longerPause{160, 1100, 160, 160, 160};  // varRR 2.6
    const std::vector<OddBeat> oneInverted{{5, &kInverted, kHalfEnergy}};
    // The beat after a shortened interval is the one listed as abnormal. With median 160, an
    // interval of 120 is 25 % early and is flagged; with median 150 the same 120 is 20 % early and
    // is not. Odd beats at half energy or less appear in the abnormal list, and the case with
    // twelve odd beats lists none.
    const Case cases[] = {
        {"regular single cluster", regular, 160, {}, false, 2, {}},
        {"one beat 25 % early then a 30 % longer interval", withIntervals(regular, 14, {120, 208}), 160, {}, false, 3,
         {15}},
        {"d1 150, d2 120 is not premature", withIntervals(std::vector<std::int32_t>(29, 150), 14, {120, 200}), 150,
         {}, false, 2, {}},
        {"moderate variability", moderate, 160, {}, false, 3, {}},
        {"moderate variability, the scan still lists a premature beat",
         withIntervals(std::vector<std::int32_t>(11, 160), 4, {100, 300}), 160, {}, false, 3, {5}},
        {"long pause", pause, 160, {}, true, 8, {}},
        {"long pause with variability above 2", longerPause, 160, {}, true, 6, {}},
        {"high variability without a long pause", pause, 160, {}, false, 6, {}},
        {"two clusters, one odd beat", mild, 160, oneInverted, false, 7, {5}},
        {"two clusters, three odd beats",
         mild,
         160,
         {{3, &kInverted, kHalfEnergy}, {8, &kInverted, kHalfEnergy}, {5, &kTwin, kAmplitude}},
         false,
         4,
         {3, 5, 8}},
        {"two clusters with a weak secondary", mild, 160, {{5, &kInverted, 6000}}, false, 5, {5}},
        {"two clusters and a long pause", pause, 160, {{4, &kInverted, kHalfEnergy}}, true, 8, {}},
        {"two clusters and high variability", pause, 160, {{4, &kInverted, kHalfEnergy}}, false, 6, {}},
        {"five clusters",
         alternating(14, 160, 49),
         160,
         {{1, &kInverted, kAmplitude},
          {2, &kLate, kAmplitude},
          {3, &kInvertedLate, kAmplitude},
          {4, &kTwin, kAmplitude},
          {6, &kInverted, kAmplitude},
          {7, &kLate, kAmplitude},
          {8, &kInvertedLate, kAmplitude},
          {9, &kTwin, kAmplitude},
          {11, &kInverted, kAmplitude},
          {12, &kLate, kAmplitude},
          {13, &kInvertedLate, kAmplitude},
          {14, &kTwin, kAmplitude}},
         false,
         5,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RhythmPage page = rhythmPage(c.rr, c.medianRR, c.odd);
        // longPause comes from the case, not from the intervals. The same `pause` intervals give
        // class 8 with it and class 6 without it, and longerPause gives 6 even with it.
        page.state.longPause = c.longPause;
        classify(page);

        EXPECT_EQ(page.state.rhythmClass, c.rhythmClass);
        std::vector<std::int32_t> abnormal;
        for (int i : c.abnormal)
            abnormal.push_back(page.beats[static_cast<std::size_t>(i)].position);
        // abnormalBeats holds sample positions, so the expected beat indices are mapped through
        // the page's beats above.
        EXPECT_EQ(page.state.abnormalBeats, abnormal);
        EXPECT_EQ(page.state.abnormalCount, static_cast<std::int32_t>(abnormal.size()));
    }
}

TEST(ClassifyRhythm, ReportsTheMeasurementsOfTheClassification)
{
    RhythmPage single = rhythmPage(alternating(11, 160, 49), 160);
    // ratio is set to 0.3 beforehand to show that classify rewrites it; with one cluster it
    // becomes 1.
    single.state.ratio = 0.3f;
    classify(single);
    EXPECT_EQ(single.state.clusters.size(), 1u);
    EXPECT_EQ(single.state.ratio, 1.0f);
    EXPECT_NEAR(single.state.varRR, 0.3, 0.01);

    RhythmPage premature = rhythmPage(withIntervals(alternating(29, 160, 8), 14, {120, 208}), 160);
    classify(premature);
    EXPECT_TRUE(premature.state.prematureFound);
    EXPECT_LE(premature.state.varRR, 0.1);

    // A single inverted half-energy beat among twelve is expected to form a second cluster with a
    // ratio near 0.5, and not to be taken for premature.
    RhythmPage two = rhythmPage(alternating(11, 160, 32), 160, {{5, &kInverted, kHalfEnergy}});
    classify(two);
    EXPECT_EQ(two.state.clusters.size(), 2u);
    EXPECT_NEAR(two.state.ratio, 0.5, 0.01);
    EXPECT_NEAR(two.state.varRR, 0.2, 0.01);
    EXPECT_FALSE(two.state.prematureFound);
}

// The first paint aligns and classifies; a repaint of the same page must not change the verdict.
TEST(ClassifyRhythm, RepaintingGivesTheSameResult)
{
    RhythmPage page = rhythmPage(withIntervals(alternating(29, 160, 8), 14, {120, 208}), 160,
                                 {{20, &kInverted, kHalfEnergy}});
    // With analysisPending set, the first classify does the first-paint work and must clear the
    // flag. rhythmClass is reset to 0 so the class comes from this classify alone.
    page.state.analysisPending = true;
    clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);
    pruneNoiseClusters(page.state, page.samples);
    page.state.rhythmClass = 0;
    classify(page);
    EXPECT_FALSE(page.state.analysisPending);
    const AnalysisResult first = page.state;

    // The second classify runs with the flag already cleared and must reproduce every field
    // compared below.
    classify(page);
    EXPECT_EQ(page.state.rhythmClass, first.rhythmClass);
    EXPECT_EQ(page.state.abnormalBeats, first.abnormalBeats);
    EXPECT_EQ(page.state.varRR, first.varRR);
    EXPECT_EQ(page.state.ratio, first.ratio);
    EXPECT_EQ(page.state.clusters, first.clusters);
}

// Beats on the page edges and pages shorter than one window classify without reading outside the page.
TEST(ClassifyRhythm, BeatsOnThePageEdges)
{
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::int32_t> positions;
        std::int32_t medianRR;
    };
    // "one-sample page" puts all six beats on sample 0. Each case checks only that the class falls
    // in 2 to 8 and that every abnormal position lies inside the page.
    const Case cases[] = {
        {"first and last sample", 1000, {0, 200, 400, 600, 800, 999}, 200},
        {"page shorter than the median RR", 60, {0, 12, 24, 36, 48, 59}, 500},
        {"one-sample page", 1, {0, 0, 0, 0, 0, 0}, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Beat> beats;
        for (std::int32_t p : c.positions)
            beats.push_back(Beat{p, &kNormal, kAmplitude});
        RhythmPage page;
        page.samples = test::makePage(c.length, beats);
        page.state = test::makeState(c.positions, c.medianRR);
        clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);
        pruneNoiseClusters(page.state, page.samples);
        classify(page);
        EXPECT_GE(page.state.rhythmClass, 2);
        EXPECT_LE(page.state.rhythmClass, 8);
        for (std::int32_t b : page.state.abnormalBeats) {
            EXPECT_GE(b, 0);
            EXPECT_LT(b, static_cast<std::int32_t>(c.length));
        }
    }
}

}  // namespace
}  // namespace mirvale
