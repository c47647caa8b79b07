/*
 * Tests the beat-clustering stage on synthetic pages: window correlation, shifted correlation,
 * nearest-beat lookup, the first clustering with its dominant template, QRS amplitude, noise
 * pruning with Ratio, and re-clustering with alignment. Pages are drawn from shaped beats by the
 * shape_fixture helpers, and makeState builds the AnalysisResult that each function under test
 * reads and updates. Several tests chain the calls in the order clusterBeats, pruneNoiseClusters,
 * reclusterBeats, recomputeRatio, and analysisPending decides whether reclusterBeats aligns marks
 * to the dominant template. Seeded mixed pages check that every selectable vector unit decides
 * exactly as the pairwise definitions, with the unit in use restored afterwards.
 */
#include "analysis/clustering.h"
#include "shape_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace mirvale {
namespace {

using test::Beat;
using test::BeatShape;
using test::kDoublet;
using test::kInverted;
using test::kLate;
using test::kNormal;
using test::kTwin;

// Spacing of every synthetic beat; makeState receives it as the median RR, so dominantTemplate is
// kRR samples long, and several window widths below are given in multiples of it.
constexpr std::int32_t kRR = 160;  // 75 per minute at 200 sps

// Beats of the given shapes, one every kRR samples from sample 100, on a page with room after the last.
struct ShapedPage {
    // Where each complex is drawn; a test that moves a position afterwards must rebuild samples,
    // while state keeps the old marks.
    std::vector<Beat> beats;
    std::vector<std::int32_t> samples;
    // Built from the same positions as the drawn complexes, so every mark starts exactly on its
    // complex.
    AnalysisResult state;
};

// amplitudes needs an entry per shape. For three beats the page is 100 + 480 + 100 = 680 samples,
// with beats at 100, 260 and 420, leaving 260 samples after the last.
ShapedPage shapedPage(const std::vector<const BeatShape*>& shapes, const std::vector<std::int32_t>& amplitudes)
{
    ShapedPage page;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        page.beats.push_back(Beat{100 + kRR * static_cast<std::int32_t>(i), shapes[i], amplitudes[i]});
    page.samples = test::makePage(100 + kRR * shapes.size() + 100, page.beats);
    const std::vector<std::int32_t> positions = test::positionsOf(page.beats);
    page.state = test::makeState(positions, kRR);
    return page;
}

// Gives every beat the same amplitude.
ShapedPage shapedPage(const std::vector<const BeatShape*>& shapes, std::int32_t amplitude = 10000)
{
    return shapedPage(shapes, std::vector<std::int32_t>(shapes.size(), amplitude));
}

// ---------------------------------------------------------------------------------------------
// Correlation

TEST(Correlation, FollowsTheSimilarityRules)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> a;
        std::vector<std::int32_t> b;
        float expected;
    };
    // The last four cases show the clamping rule: any negative correlation reads as 0, and a
    // window with no variance (all samples equal) also gives 0 instead of a division by zero.
    const Case cases[] = {
        {"identical", {1, 5, 2, 8}, {1, 5, 2, 8}, 1.0f},
        {"scaled and offset", {1, 5, 2, 8}, {10, 22, 13, 31}, 1.0f},  // b = 3a + 7
        {"partly similar", {1, 2, 3, 4}, {1, 3, 2, 4}, 0.8f},         // Sab 4, Saa = Sbb = 5
        {"inverted", {1, 5, 2, 8}, {-1, -5, -2, -8}, 0.0f},
        {"negatively correlated", {1, 2, 3, 4}, {4, 3, 1, 2}, 0.0f},
        {"flat first window", {7, 7, 7, 7}, {1, 5, 2, 8}, 0.0f},
        {"flat second window", {1, 5, 2, 8}, {-3, -3, -3, -3}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A float tolerance of a few ulps, since 0.8 comes out of a float division and need not be
        // the nearest float to 0.8.
        EXPECT_FLOAT_EQ(correlation(c.a.data(), c.b.data(), static_cast<int>(c.a.size())), c.expected);
    }
}

// -1 marks a missing window and stays apart from 0, which means dissimilar or nothing to compare;
// length zero is not treated as missing.
TEST(Correlation, AbsentWindowGivesMinusOneAndEmptyWindowNothing)
{
    const std::vector<std::int32_t> w{1, 5, 2, 8};
    EXPECT_EQ(correlation(nullptr, w.data(), 4), -1.0f);
    EXPECT_EQ(correlation(w.data(), nullptr, 4), -1.0f);
    EXPECT_EQ(correlation(SampleWindow{{}, 0}, SampleWindow{w, 0}, 4), -1.0f);
    EXPECT_EQ(correlation(SampleWindow{w, 0}, SampleWindow{{}, 0}, 4), -1.0f);
    EXPECT_EQ(correlation(w.data(), w.data(), 0), 0.0f);
}

TEST(Correlation, WindowsPastTheEndsReadTheNearestEndSample)
{
    const std::vector<std::int32_t> page{5, 9, 4, 6, 1};
    const std::vector<std::int32_t> reference{6, 5, 4, 9, 5, 6, 2, 1, 0};
    // The 9-sample window from -2 reads 5 5 [5 9 4 6 1] 1 1.
    const std::vector<std::int32_t> extended{5, 5, 5, 9, 4, 6, 1, 1, 1};
    // Start -2 puts the window two samples before the page start, and it runs two samples past the
    // page end (9 samples over a 5-sample page).
    const float r = correlation(SampleWindow{page, -2}, SampleWindow{reference, 0}, 9);
    EXPECT_GT(r, 0.5f);
    // Exact equality: the clamped read must give the same bits as correlating an explicitly padded
    // copy.
    EXPECT_EQ(r, correlation(extended.data(), reference.data(), 9));
}

TEST(ShiftedCorrelation, FindsTheShiftThatMatchesTheReference)
{
    struct Case {
        const char* name;
        // A positive offset puts the complex later than the window expects, so the best shift
        // equals the offset when it is within reach.
        int offset;  // where the candidate's complex lies relative to its window's beat
        // Number of shifts tried, centred on zero: width 7 covers -3..3 and width 9 covers -4..4,
        // which is why offset 4 needs width 9 and width 1 tries shift 0 only.
        int width;
        int expectedShift;
        bool perfect;
    };
    const Case cases[] = {
        {"in place", 0, 7, 0, true},
        {"two samples late", 2, 7, 2, true},
        {"three samples early", -3, 7, -3, true},
        {"beyond reach takes the nearest shift", 4, 7, 3, false},
        {"a wider search reaches it", 4, 9, 4, true},
        {"width 1 does not shift", 2, 1, 0, false},
    };
    const Beat referenceBeat[] = {{100, &kNormal, 10000}};
    const std::vector<std::int32_t> reference = test::makePage(200, referenceBeat);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Beat candidateBeat[] = {{100 + c.offset, &kNormal, 10000}};
        const std::vector<std::int32_t> candidate = test::makePage(200, candidateBeat);
        AnalysisResult state;
        // Both windows start at the same place around sample 100, so shift 0 compares them in
        // place; the chosen shift is written to state.bestShift.
        const float r = shiftedCorrelation(state, SampleWindow{candidate, beatWindowStart(100, 24)},
                                           SampleWindow{reference, beatWindowStart(100, 24)}, 24, c.width);
        EXPECT_EQ(state.bestShift, c.expectedShift);
        if (c.perfect)
            EXPECT_FLOAT_EQ(r, 1.0f);
        else
            EXPECT_LT(r, 0.9f);
    }
}

TEST(ShiftedCorrelation, TiesGoToTheLaterShift)
{
    const Beat referenceBeat[] = {{100, &kNormal, 10000}};
    const std::vector<std::int32_t> reference = test::makePage(200, referenceBeat);
    const std::vector<std::int32_t> flat(200, 42);
    AnalysisResult state;
    // A flat candidate has no variance, so all 7 shifts tie at 0 and the latest shift, +3, wins.
    EXPECT_EQ(shiftedCorrelation(state, SampleWindow{flat, 88}, SampleWindow{reference, 88}, 24, 7), 0.0f);
    EXPECT_EQ(state.bestShift, 3);
    // An empty reference window gives -1 as in plain correlation; bestShift is not checked in that
    // case.
    EXPECT_EQ(shiftedCorrelation(state, SampleWindow{flat, 88}, SampleWindow{{}, 0}, 24, 7), -1.0f);
}

// ---------------------------------------------------------------------------------------------
// Nearest beat

TEST(NearestBeat, PicksTheClosestBeatAndTheLaterOfTwoEqualOnes)
{
    struct Case {
        std::vector<std::int32_t> beats;
        std::int32_t position;
        int expected;
    };
    // 150 lies midway between 100 and 200 and goes to index 1, the later beat; positions before
    // the first or after the last beat take the nearest end; an empty beat list gives -1.
    const Case cases[] = {
        {{100, 200, 300}, 100, 0},  {{100, 200, 300}, 149, 0}, {{100, 200, 300}, 150, 1},
        {{100, 200, 300}, 201, 1},  {{100, 200, 300}, 250, 2}, {{100, 200, 300}, -50, 0},
        {{100, 200, 300}, 1000, 2}, {{100}, 0, 0},             {{100}, 500, 0},
        {{}, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.beats.size() << " beats, position " << c.position);
        // Only the beat list matters here; kRR fills the median RR.
        const AnalysisResult state = test::makeState(c.beats, kRR);
        EXPECT_EQ(nearestBeat(state, c.position), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// First clustering and the dominant template

TEST(ClusterBeats, GroupsBeatsByShape)
{
    struct Case {
        const char* name;
        std::vector<const BeatShape*> shapes;
        std::vector<std::vector<int>> expected;  // beat indices per cluster, largest cluster first
    };
    // In the first equal-size case kLate opens cluster 0 at beat 0, kNormal opens one at beat 1
    // and kTwin one at beat 2; sorting by size puts the two pairs first and keeps their creation
    // order, and the second case shows the order follows creation, not shape.
    const Case cases[] = {
        {"identical beats", {&kNormal, &kNormal, &kNormal, &kNormal, &kNormal, &kNormal}, {{0, 1, 2, 3, 4, 5}}},
        {"inverted beat", {&kNormal, &kNormal, &kNormal, &kInverted, &kNormal, &kNormal}, {{0, 1, 2, 4, 5}, {3}}},
        {"equal sizes keep their order of creation", {&kLate, &kNormal, &kTwin, &kNormal, &kTwin},
         {{1, 3}, {2, 4}, {0}}},
        {"the same the other way round", {&kLate, &kTwin, &kNormal, &kTwin, &kNormal}, {{1, 3}, {2, 4}, {0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapedPage page = shapedPage(c.shapes);
        // 0.8 is the similarity threshold; the width is the first clustering's window length.
        clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);

        std::vector<std::vector<std::int32_t>> expected;
        for (const auto& indices : c.expected) {
            expected.emplace_back();
            // Clusters hold sample positions, not indices, so the expected indices are turned into
            // positions.
            for (int i : indices)
                expected.back().push_back(page.beats[static_cast<std::size_t>(i)].position);
        }
        EXPECT_EQ(page.state.clusters, expected);
        // clusteredBeats lists every beat in page order, singleton clusters included.
        EXPECT_EQ(page.state.clusteredBeats, test::positionsOf(page.beats));
    }
}

TEST(ClusterBeats, DominantTemplateAveragesClusterZero)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> amplitudes;
        std::int32_t heartRate;
        std::int32_t atBeat;  // template value at the beat and the one after it (the pulse is +a, -a)
        std::int32_t afterBeat;
    };
    // 7·4 + 8 = 36 and 36/5 = 7.2 gives 7, while -7.2 gives -7 and not -8, so the division
    // truncates toward zero. Five times 2e9 is 1e10, past the 32-bit range, so the sum needs a
    // wider type. The last two cases leave the template all zero: four beats are too few, and so
    // is a heart rate of 0.
    const Case cases[] = {
        {"truncated toward zero", {7, 7, 7, 7, 8}, 75, 7, -7},  // 36/5 and -36/5
        {"sums wider than 32 bits", {2'000'000'000, 2'000'000'000, 2'000'000'000, 2'000'000'000, 2'000'000'000}, 75,
         2'000'000'000, -2'000'000'000},
        {"four beats leave it unfilled", {7, 7, 7, 7}, 75, 0, 0},
        {"no heart rate leaves it unfilled", {7, 7, 7, 7, 7}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapedPage page = shapedPage(std::vector<const BeatShape*>(c.amplitudes.size(), &kDoublet), c.amplitudes);
        // Overrides the heart rate from makeState, to reach the no-heart-rate case.
        page.state.heartRate = c.heartRate;
        clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);

        const std::vector<std::int32_t>& t = page.state.dominantTemplate;
        // The template keeps the median RR length even when it stays unfilled.
        ASSERT_EQ(t.size(), static_cast<std::size_t>(kRR));
        // The beat sits at 35 % of the RR inside the template: 160·35/100 = 56, so the template
        // starts 56 samples before the beat.
        const std::size_t beat = kRR * 35 / 100;
        EXPECT_EQ(t[beat], c.atBeat);
        EXPECT_EQ(t[beat + 1], c.afterBeat);
        EXPECT_EQ(t[0], 0);
    }
}

TEST(ClusterTemplate, WindowsPastThePageEdgesRepeatTheEdgeSample)
{
    const std::vector<std::int32_t> page{10, 20, 30, 40, 50, 60};
    struct Case {
        const char* name;
        std::vector<std::int32_t> cluster;
        std::vector<std::int32_t> expected;
    };
    // In "both" each output sample is the mean of the two windows: (10 + 30)/2 = 20 and (10 +
    // 40)/2 = 25. An empty cluster gives ten zeros and no division by zero.
    const Case cases[] = {
        // Length 10 starts 3 samples before each beat.
        {"beat on the first sample", {0}, {10, 10, 10, 10, 20, 30, 40, 50, 60, 60}},
        {"beat on the last sample", {5}, {30, 40, 50, 60, 60, 60, 60, 60, 60, 60}},
        {"both", {0, 5}, {20, 25, 30, 35, 40, 45, 50, 55, 60, 60}},
        {"empty cluster", {}, std::vector<std::int32_t>(10, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, to show the output is replaced and resized to the length, not
        // appended to.
        std::vector<std::int32_t> out{1, 2, 3};
        clusterTemplate(page, c.cluster, 10, out);
        EXPECT_EQ(out, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// QRS amplitude, noise pruning and Ratio

TEST(MeasureQrsAmplitude, AveragesTheInnerBeats)
{
    ShapedPage page = shapedPage({&kNormal, &kNormal, &kNormal, &kNormal, &kNormal}, {1000, 2000, 3000, 4000, 5000});
    measureQrsAmplitude(page.state, page.samples);
    // Inner beats are 2000, 3000 and 4000; their mean is 3000, and for kNormal the measured
    // amplitude equals the drawn one.
    EXPECT_FLOAT_EQ(page.state.qrsAmplitude, 3000.0f);  // the first and the last beat do not count
}

TEST(PruneNoiseClusters, IdenticalBeatsLeaveRatioAsItWas)
{
    ShapedPage page = shapedPage(std::vector<const BeatShape*>(8, &kNormal));
    page.state.ratio = 0.37f;
    clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);
    pruneNoiseClusters(page.state, page.samples);
    // With a single cluster there is no secondary energy, so neither call overwrites the 0.37 set
    // above.
    recomputeRatio(page.state, page.samples);
    EXPECT_EQ(page.state.clusters.size(), 1u);
    EXPECT_EQ(page.state.beatCount, 8);
    EXPECT_EQ(page.state.ratio, 0.37f);
}

TEST(PruneNoiseClusters, RemovesBeatsOfWeakClustersAndSetsRatio)
{
    struct Group {
        const BeatShape* shape;
        std::int32_t amplitude;
        int count;
        bool removed;
    };
    struct Case {
        const char* name;
        std::vector<Group> groups;  // the first is the dominant one
        float ratio;
    };
    // For kNormal and kInverted the expected Ratio is the squared amplitude ratio: (6325/20000)² ≈
    // 0.1 and (16000/20000)² = 0.64. Ratio is set even where the secondary's beats are removed,
    // and in the last case it comes from the larger of the two secondaries.
    const Case cases[] = {
        {"secondary at 10 % energy", {{&kNormal, 20000, 10, false}, {&kInverted, 6325, 2, true}}, 0.1f},
        {"strong secondary stays", {{&kNormal, 20000, 10, false}, {&kInverted, 16000, 2, false}}, 0.64f},
        {"secondary under half the amplitude", {{&kNormal, 20000, 10, false}, {&kInverted, 11000, 2, true}}, 0.3025f},
        {"small complexes lower the amplitude limit to 0.2",
         {{&kNormal, 5000, 10, false}, {&kInverted, 2750, 2, false}}, 0.3025f},
        {"small complexes, secondary still too flat", {{&kNormal, 5000, 10, false}, {&kInverted, 1581, 2, true}},
         0.1f},
        // A doublet has little energy for its amplitude: e = 0.112, a = 0.64.
        {"energy under 0.15", {{&kLate, 20000, 10, false}, {&kDoublet, 8000, 2, true}}, 0.112f},
        {"small complexes lower the energy limit to 0.075", {{&kLate, 5000, 10, false}, {&kDoublet, 2000, 2, false}},
         0.112f},
        {"ratio is the largest secondary energy",
         {{&kNormal, 20000, 10, false}, {&kInverted, 16000, 2, false}, {&kLate, 4472, 1, true}}, 0.64f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const BeatShape*> shapes;
        std::vector<std::int32_t> amplitudes;
        std::vector<std::int32_t> kept;
        for (const Group& g : c.groups) {
            for (int i = 0; i < g.count; ++i) {
                // The same position formula shapedPage uses, counted over all beats drawn so far.
                if (!g.removed)
                    kept.push_back(100 + kRR * static_cast<std::int32_t>(shapes.size()));
                shapes.push_back(g.shape);
                amplitudes.push_back(g.amplitude);
            }
        }
        ShapedPage page = shapedPage(shapes, amplitudes);
        clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);
        // Each group must form its own cluster, or the kept and removed lists below would not
        // match the clusters.
        ASSERT_EQ(page.state.clusters.size(), c.groups.size());

        // Copied before pruning, so recomputeRatio is checked on the unpruned clusters.
        AnalysisResult recomputed = page.state;
        pruneNoiseClusters(page.state, page.samples);
        EXPECT_EQ(test::beatsOf(page.state), kept);
        EXPECT_EQ(page.state.clusters.size(), c.groups.size());  // a noise cluster itself stays
        // A tolerance, since the amplitudes are whole numbers: 6325² / 20000² is 0.10001, not 0.1.
        EXPECT_NEAR(page.state.ratio, c.ratio, 0.005);

        // Recomputing Ratio gives the same value and removes nothing.
        recomputeRatio(recomputed, page.samples);
        EXPECT_EQ(recomputed.ratio, page.state.ratio);
        // recomputeRatio sets Ratio only; every beat stays.
        EXPECT_EQ(test::beatsOf(recomputed), test::positionsOf(page.beats));
    }
}

// ---------------------------------------------------------------------------------------------
// Re-clustering

TEST(ReclusterBeats, ShiftedComparisonToleratesMarksAFewSamplesOff)
{
    ShapedPage page = shapedPage(std::vector<const BeatShape*>(6, &kNormal));
    // The complex of beat 3 lies two samples after its mark.
    page.beats[3].position += 2;
    // Redraws the page with beat 3's complex two samples later, while state keeps the old mark.
    page.samples = test::makePage(page.samples.size(), page.beats);

    AnalysisResult plain = page.state;
    clusterBeats(plain, page.samples, 0.8f, test::kQrsWidth);
    // The in-place comparison with QRS windows rejects the moved beat, which ends up alone in a
    // second cluster.
    EXPECT_EQ(plain.clusters.size(), 2u);

    // Clearing the flag skips alignment, so only the shifted comparison can bring beat 3 back into
    // the main cluster.
    page.state.analysisPending = false;
    reclusterBeats(page.state, page.samples, 0.8f, test::pageBytes(page.samples), test::kQrsWidth);
    EXPECT_EQ(page.state.clusters.size(), 1u);
    EXPECT_EQ(page.state.clusteredBeats.size(), 6u);
}

TEST(ReclusterBeats, AlignsBeatsToTheDominantTemplateOncePerPage)
{
    ShapedPage page = shapedPage(std::vector<const BeatShape*>(8, &kNormal));
    const std::vector<std::int32_t> complexes = test::positionsOf(page.beats);
    // Marks 5 samples early and 4 samples late; the alignment reach at 200 sps is 12.
    page.state.beats[2] -= 5;
    page.state.beats[5] += 4;
    // With eight beats and a heart rate the first clustering fills the template and leaves the
    // page marked for alignment.
    clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);
    ASSERT_TRUE(page.state.analysisPending);

    reclusterBeats(page.state, page.samples, 0.8f, test::pageBytes(page.samples), test::kQrsWidth);
    EXPECT_EQ(test::beatsOf(page.state), complexes);
    // Alignment clears the flag, which the next call relies on.
    EXPECT_FALSE(page.state.analysisPending);
    EXPECT_EQ(page.state.clusters.size(), 1u);

    // Later paints of the same page leave the beats where they are.
    page.state.beats[4] += 5;
    reclusterBeats(page.state, page.samples, 0.8f, test::pageBytes(page.samples), test::kQrsWidth);
    // The flag is clear now, so the beat moved by 5 is not aligned again.
    EXPECT_EQ(page.state.beats[4], complexes[4] + 5);
}

TEST(ReclusterBeats, WithoutATemplateTheAlignmentLeavesTheBeatsInPlace)
{
    struct Case {
        const char* name;
        int beatCount;
        std::int32_t heartRate;
        std::int32_t medianRR;
    };
    const Case cases[] = {
        // Too few beats or no heart rate: the first clustering leaves the template unfilled.
        {"four beats", 4, 75, kRR},
        {"two beats", 2, 75, kRR},
        {"no heart rate", 6, 0, kRR},
        // No median RR: no room for a template at all.
        {"no median RR", 6, 75, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A full page of normal beats, so only the missing template can explain unmoved marks.
        ShapedPage page = shapedPage(std::vector<const BeatShape*>(static_cast<std::size_t>(c.beatCount), &kNormal));
        // Marks a few samples off their complexes, which an alignment to a template would correct.
        page.state.beats[0] -= 5;
        page.state.beats[1] += 4;
        page.state.heartRate = c.heartRate;
        page.state.medianRR = c.medianRR;
        const std::vector<std::int32_t> marks = test::beatsOf(page.state);
        clusterBeats(page.state, page.samples, 0.8f, test::kFirstClusteringWidth);
        ASSERT_TRUE(page.state.analysisPending);

        reclusterBeats(page.state, page.samples, 0.8f, test::pageBytes(page.samples), test::kQrsWidth);
        // Marks stay where they were, yet the flag is cleared all the same.
        EXPECT_EQ(test::beatsOf(page.state), marks);
        EXPECT_FALSE(page.state.analysisPending);
        EXPECT_EQ(page.state.clusteredBeats, marks);
    }
}

TEST(ReclusterBeats, AlignmentKeepsABeatNearThePageStartInPlace)
{
    // The first complex starts on sample 1, so the alignment search around it is cut by the page start.
    std::vector<Beat> beats{{4, &kNormal, 10000}};
    for (int i = 1; i < 7; ++i)
        beats.push_back(Beat{4 + kRR * i, &kNormal, 10000});
    // The page is 4 + 1120 = 1124 samples, and the last beat at 964 has room after it.
    const std::vector<std::int32_t> samples = test::makePage(4 + kRR * 7, beats);
    const std::vector<std::int32_t> positions = test::positionsOf(beats);
    AnalysisResult state = test::makeState(positions, kRR);
    clusterBeats(state, samples, 0.8f, test::kFirstClusteringWidth);

    reclusterBeats(state, samples, 0.8f, test::pageBytes(samples), test::kQrsWidth);
    // The search near sample 4 is cut off by the page start, and the first beat keeps its mark.
    EXPECT_EQ(test::beatsOf(state), positions);
}

// ---------------------------------------------------------------------------------------------
// Clustering decisions against the pairwise comparisons
//
// The clusterings measure every window once and compare many pairs of beats. Whatever they do
// inside, the clusters must be exactly those that the greedy rule gives with correlation() and
// shiftedCorrelation() as the comparison, also where windows reach past the page ends.

// Beats of mixed shapes and sizes on a noisy baseline, with marks up to 4 samples off their
// complexes. The first and the last beat sit so close to the page ends that their windows reach
// past them. Fixed seed per page.
struct MixedPage {
    std::vector<std::int32_t> samples;
    std::vector<std::int32_t> marks;
};

// Beat i lies at 6 + kRR·i and the page ends 6 samples after the last beat, so with 14 beats the
// page has 2092 samples. kNormal is listed three times, so it is drawn three times as often as
// each other shape. Each beat draws its shape, amplitude and jitter in that order, and the noise
// draws come after all beats, so a seed fixes the whole page.
MixedPage mixedPage(unsigned seed, int beatCount)
{
    static const BeatShape* const shapes[] = {&kNormal, &kNormal, &kNormal, &kInverted, &kLate, &kTwin, &kDoublet};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> shape(0, static_cast<int>(std::size(shapes)) - 1);
    std::uniform_int_distribution<std::int32_t> amplitude(3000, 20000);
    std::uniform_int_distribution<std::int32_t> jitter(-4, 4);
    std::uniform_int_distribution<std::int32_t> noise(-300, 300);

    std::vector<Beat> beats;
    MixedPage page;
    for (int i = 0; i < beatCount; ++i) {
        const std::int32_t position = 6 + kRR * i;
        beats.push_back(Beat{position, shapes[shape(random)], amplitude(random)});
        // Marks are jittered by up to 4 samples either way; the complexes are drawn at the
        // unjittered positions.
        page.marks.push_back(position + jitter(random));
    }
    page.samples = test::makePage(static_cast<std::size_t>(kRR * (beatCount - 1) + 12), beats);
    for (std::int32_t& v : page.samples)
        v += noise(random);
    return page;
}

// Checks clusters against the greedy rule: a beat joins the earliest cluster whose reference (its
// first beat) comes before it in the beat list and is similar to it; a beat similar to none of
// those references opens a cluster itself.
template <class Similar>
void expectGreedyClusters(const AnalysisResult& state, Similar&& similar)
{
    // Beats are checked in page order.
    const std::vector<std::int32_t> beats = test::beatsOf(state);
    std::vector<std::int32_t> references;
    for (const std::vector<std::int32_t>& cluster : state.clusters) {
        ASSERT_FALSE(cluster.empty());
        references.push_back(cluster.front());
    }
    // Sorted by position, so "earliest" means the reference first on the page and not the first
    // cluster in the size-ordered list.
    std::sort(references.begin(), references.end());
    for (const std::int32_t beat : beats) {
        std::int32_t expected = beat;
        for (const std::int32_t reference : references) {
            // Only references before the beat count, so a beat never matches itself or a later
            // cluster.
            if (reference < beat && similar(beat, reference)) {
                expected = reference;
                break;
            }
        }
        const auto cluster = std::find_if(state.clusters.begin(), state.clusters.end(), [&](const auto& c) {
            return std::find(c.begin(), c.end(), beat) != c.end();
        });
        ASSERT_NE(cluster, state.clusters.end()) << "beat " << beat << " is in no cluster";
        // The front of each cluster is its reference.
        EXPECT_EQ(cluster->front(), expected) << "beat " << beat;
    }
}

void expectBlockDecisionsToMatchThePairwiseComparisons()
{
    struct Case {
        const char* name;
        unsigned seed;
        int width;
    };
    // 37 leaves a partial block; 3·kRR = 480 makes windows of neighbouring beats overlap and reach
    // past both page ends.
    const Case cases[] = {
        {"QRS windows", 1, test::kQrsWidth},
        {"first-clustering windows", 2, test::kFirstClusteringWidth},
        {"a width that fills no whole block", 3, 37},
        {"whole-RR windows", 4, kRR},
        {"windows longer than the beat spacing", 5, 3 * kRR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MixedPage page = mixedPage(c.seed, 14);
        const auto window = [&](std::int32_t beat) {
            return SampleWindow{page.samples, beatWindowStart(beat, c.width)};
        };
        const auto plain = [&](std::int32_t candidate, std::int32_t reference) {
            return correlation(window(candidate), window(reference), c.width);
        };
        const auto shifted = [&](std::int32_t candidate, std::int32_t reference) {
            AnalysisResult scratch;
            // A fresh state per call, since shiftedCorrelation writes bestShift; 7 shifts cover
            // -3..3.
            return shiftedCorrelation(scratch, window(candidate), window(reference), c.width, 7);
        };
        // Every beat is compared with the first one. Taking the threshold from one of those comparisons
        // makes the decision at the threshold an exact one: a value a float step lower changes it.
        const auto medianWithFirst = [&](auto compare) {
            std::vector<float> values;
            for (std::size_t i = 1; i < page.marks.size(); ++i)
                if (const float r = compare(page.marks[i], page.marks[0]); r > 0.0f)
                    values.push_back(r);
            std::sort(values.begin(), values.end());
            // Takes the upper median of the positive values, or 1.0 if there are none: with 8
            // positive values this is the fifth smallest.
            return values.empty() ? 1.0f : values[values.size() / 2];
        };
        const float plainThreshold = medianWithFirst(plain);
        const float shiftedThreshold = medianWithFirst(shifted);

        AnalysisResult first = test::makeState(page.marks, kRR);
        clusterBeats(first, page.samples, plainThreshold, c.width);
        // More than one cluster is required, or the greedy check would be trivial.
        ASSERT_GT(first.clusters.size(), 1u);
        expectGreedyClusters(first, [&](std::int32_t b, std::int32_t r) { return plain(b, r) >= plainThreshold; });

        AnalysisResult again = test::makeState(page.marks, kRR);
        // Clearing the flag skips alignment, so the marks stay equal to page.marks, which the
        // shifted check reads.
        again.analysisPending = false;
        reclusterBeats(again, page.samples, shiftedThreshold, test::pageBytes(page.samples), c.width);
        ASSERT_GT(again.clusters.size(), 1u);
        expectGreedyClusters(again, [&](std::int32_t b, std::int32_t r) { return shifted(b, r) >= shiftedThreshold; });
    }
}

// The block kernels decide exactly as the pairwise correlation does, each kernel this processor
// can run: thresholds taken from pairwise values leave no room for a sum that differs in its
// last bit.
TEST(ClusteringDecisions, MatchThePairwiseComparisonsWithEveryKernel)
{
    // Saved, so later tests run on the unit that was selected before.
    const VectorUnit inUse = vectorUnitInUse();
    for (const VectorUnit unit : {VectorUnit::Portable, VectorUnit::Avx2, VectorUnit::Avx512}) {
        // Relies on the enum order Portable < Avx2 < Avx512; a unit this processor lacks is
        // skipped.
        if (unit > availableVectorUnit())
            continue;
        SCOPED_TRACE("vector unit " + std::to_string(static_cast<int>(unit)));
        useVectorUnit(unit);
        expectBlockDecisionsToMatchThePairwiseComparisons();
    }
    useVectorUnit(inUse);
}

// The template's sums and the QRS extremes run on the vector unit; every kernel gives what the
// plain definitions give, for lengths that fill whole vectors, leave a rest or fill none.
TEST(WholeNumberPasses, TemplateAndQrsAmplitudeAgreeWithEveryKernel)
{
    const MixedPage page = mixedPage(9, 12);
    // Leaves out the first and last beats, so the direct indexing in expectedTemplate stays inside
    // the page for every length tried.
    const std::vector<std::int32_t> cluster(page.marks.begin() + 1, page.marks.end() - 1);
    const auto expectedTemplate = [&](std::int32_t length) {
        std::vector<std::int32_t> out(static_cast<std::size_t>(length));
        for (std::int32_t u = 0; u < length; ++u) {
            std::int64_t sum = 0;
            for (const std::int32_t beat : cluster)
                sum += page.samples[static_cast<std::size_t>(beatWindowStart(beat, length) + u)];
            // A 64-bit sum and a division that truncates toward zero, the same rules as the
            // template cases above.
            out[static_cast<std::size_t>(u)] = static_cast<std::int32_t>(sum / static_cast<std::int64_t>(cluster.size()));
        }
        return out;
    };
    const auto expectedAmplitude = [&](int width) {
        std::int64_t total = 0;
        // The first and last beats are left out, as in MeasureQrsAmplitude above.
        for (std::size_t i = 1; i + 1 < page.marks.size(); ++i) {
            const auto first = page.samples.begin() + beatWindowStart(page.marks[i], width);
            const auto [low, high] = std::minmax_element(first, first + width);
            total += static_cast<std::int64_t>(*high) - *low;
        }
        return static_cast<float>(total) / static_cast<float>(page.marks.size() - 2);
    };

    const VectorUnit inUse = vectorUnitInUse();
    for (const VectorUnit unit : {VectorUnit::Portable, VectorUnit::Avx2, VectorUnit::Avx512}) {
        if (unit > availableVectorUnit())
            continue;
        SCOPED_TRACE("vector unit " + std::to_string(static_cast<int>(unit)));
        useVectorUnit(unit);
        // 1, 7, 8, 9, 37, 64 and kRR fill whole vectors, leave a remainder or fill none.
        for (const std::int32_t length : {1, 7, 8, 9, 37, 64, kRR}) {
            std::vector<std::int32_t> out;
            clusterTemplate(page.samples, cluster, length, out);
            EXPECT_EQ(out, expectedTemplate(length)) << "length " << length;
        }
        // QRS widths of trunc(0.12 fs): 6, 9, 24 and 48 samples.
        for (const float rate : {50.0f, 75.0f, 200.0f, 400.0f}) {
            AnalysisResult state = test::makeState(page.marks, kRR);
            state.sampleRate = rate;
            measureQrsAmplitude(state, page.samples);
            // Exact float equality: the kernels must give the same total and the same division.
            EXPECT_EQ(state.qrsAmplitude, expectedAmplitude(qrsWindowLength(rate))) << rate << " sps";
        }
    }
    useVectorUnit(inUse);
}

TEST(ReclusterBeats, BestShiftIsThatOfTheLastComparison)
{
    struct Case {
        const char* name;
        int offset;  // where the last beat's complex lies relative to its mark
        std::int32_t amplitude;
        std::int32_t expectedShift;
    };
    const Case cases[] = {
        {"in place", 0, 10000, 0},
        {"two samples late", 2, 10000, 2},
        {"three samples early", -3, 10000, -3},
        // A flat window correlates 0 at every shift: the tie goes to the latest shift.
        {"flat", 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first beat is the first reference, so the last comparison is the last beat with the first.
        ShapedPage page = shapedPage(std::vector<const BeatShape*>(6, &kNormal));
        // Only the last beat's complex moves; its mark stays at the original position.
        page.beats.back().position += c.offset;
        page.beats.back().amplitude = c.amplitude;
        page.samples = test::makePage(page.samples.size(), page.beats);
        // Without alignment the last mark is not moved onto its complex, so the offset shows up in
        // bestShift.
        page.state.analysisPending = false;
        // A value no shift can take, to prove the call overwrites it.
        page.state.bestShift = 99;
        reclusterBeats(page.state, page.samples, 0.9f, test::pageBytes(page.samples), test::kQrsWidth);
        EXPECT_EQ(page.state.bestShift, c.expectedShift);
    }
}

TEST(ReclusterBeats, AlignmentTakesTheFirstBestMatchWithinReach)
{
    // The alignment reach at 200 sps is 12 samples.
    constexpr int reach = 12;
    struct Case {
        const char* name;
        unsigned seed;
        int width;
    };
    const Case cases[] = {
        {"QRS windows", 11, test::kQrsWidth},
        {"a width that fills no whole block", 12, 37},
        {"windows wider than the template", 13, kRR + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MixedPage page = mixedPage(c.seed, 12);
        AnalysisResult state = test::makeState(page.marks, kRR);
        clusterBeats(state, page.samples, 0.8f, test::kFirstClusteringWidth);
        ASSERT_FALSE(state.dominantTemplate.empty());
        // The template window starts where a page window would, around the template's beat at 56
        // samples.
        const SampleWindow dominant{state.dominantTemplate, beatWindowStart(kRR * 35 / 100, c.width)};
        // Measures how well the template matches a window at a given position, to check the choice
        // reclusterBeats made.
        const auto match = [&](std::int64_t position) {
            return correlation(dominant, SampleWindow{page.samples, beatWindowStart(position, c.width)}, c.width);
        };

        reclusterBeats(state, page.samples, 0.8f, test::pageBytes(page.samples), c.width);
        const std::vector<std::int32_t> aligned = test::beatsOf(state);
        ASSERT_EQ(aligned.size(), page.marks.size());
        // Candidate positions are clipped to the page.
        const auto last = static_cast<std::int64_t>(page.samples.size()) - 1;
        for (std::size_t i = 0; i < aligned.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "beat " << i);
            // An aligned beat never moves more than the reach from its mark.
            ASSERT_LE(std::abs(aligned[i] - page.marks[i]), reach);
            const float chosen = match(aligned[i]);
            for (std::int64_t p = std::max<std::int64_t>(page.marks[i] - reach, 0);
                 p <= std::min<std::int64_t>(page.marks[i] + reach, last); ++p) {
                // Positions before the chosen one must match strictly worse and later ones no
                // better, so ties go to the earliest position.
                if (p < aligned[i])
                    EXPECT_LT(match(p), chosen) << "position " << p;
                else
                    EXPECT_LE(match(p), chosen) << "position " << p;
            }
        }
    }
}

// Beats on and past the page edges, windows and templates longer than the page: nothing may be
// read outside the page (the suite also runs under AddressSanitizer).
TEST(ClusteringEdges, WindowsNeverLeaveThePage)
{
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::int32_t> positions;
        std::int32_t medianRR;
        int width;
    };
    // Each case puts marks on, near or past an edge, or has a template or window longer than the
    // page; the one-sample page has five marks on the same sample.
    const Case cases[] = {
        {"beats on the first and last samples", 1000, {0, 1, 300, 600, 998, 999}, kRR, 40},
        {"median RR longer than the page", 300, {0, 60, 120, 180, 240, 299}, 1000, 40},
        {"window longer than the page and the template", 50, {0, 10, 20, 30, 40, 49}, 8, 120},
        {"one-sample page", 1, {0, 0, 0, 0, 0}, kRR, 24},
        {"beat marks outside the page", 100, {-500, -1, 50, 100, 10000}, kRR, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Beat> beats;
        for (std::int32_t p : c.positions)
            beats.push_back(Beat{p, &kNormal, 10000});
        const std::vector<std::int32_t> samples = test::makePage(c.length, beats);
        AnalysisResult state = test::makeState(c.positions, c.medianRR);

        clusterBeats(state, samples, 0.8f, c.width);
        // The template keeps the median RR length even when that is longer than the page.
        EXPECT_EQ(state.dominantTemplate.size(), static_cast<std::size_t>(c.medianRR));
        EXPECT_EQ(state.clusteredBeats.size(), c.positions.size());
        pruneNoiseClusters(state, samples);
        reclusterBeats(state, samples, 0.8f, test::pageBytes(samples), c.width);
        // A second pass with whole-RR windows and a stricter threshold reads windows as long as
        // the template.
        reclusterBeats(state, samples, 0.95f, test::pageBytes(samples), c.medianRR);
        recomputeRatio(state, samples);
        // After all passes clusteredBeats still holds one entry per counted beat.
        EXPECT_EQ(state.clusteredBeats.size(), static_cast<std::size_t>(state.beatCount));
        for (std::int32_t p : c.positions)
            EXPECT_GE(nearestBeat(state, p), 0);
    }
}

}  // namespace
}  // namespace mirvale
