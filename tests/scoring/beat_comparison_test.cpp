// The beat-by-beat comparison on small hand-made cases whose pairs are known.

#include "scoring/beat_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvale {
namespace {

constexpr double kRate = 200.0;   // the window is 30 samples, the edge margin 100

std::vector<double> positions(const std::vector<std::int64_t>& samples)
{
    return atRate(samples, kRate, kRate);
}

// The detected beat of each reference beat, -1 for none.
std::vector<long> pairing(const std::vector<double>& reference, const std::vector<std::int64_t>& detected,
                          double window = 30.0)
{
    std::vector<long> found;
    for (const auto& match : matchBeats(reference, detected, window))
        found.push_back(match ? static_cast<long>(*match) : -1);
    return found;
}

TEST(BeatMatching, PairsWithinTheWindowNearestFirst)
{
    const struct Case {
        const char* name;
        std::vector<std::int64_t> reference;
        std::vector<std::int64_t> detected;
        std::vector<long> pairs;   // per reference beat, its detected beat or -1
    } cases[] = {
        {"same place", {1000}, {1000}, {0}},
        {"exactly 150 ms late", {1000}, {1030}, {0}},
        {"exactly 150 ms early", {1000}, {970}, {0}},
        {"one sample beyond late", {1000}, {1031}, {-1}},
        {"one sample beyond early", {1000}, {969}, {-1}},
        {"two detections, the nearer pairs", {1000}, {990, 1005}, {1}},
        {"two detections equally near: the earlier", {1000}, {990, 1010}, {0}},
        {"two references equally near: the earlier", {990, 1010}, {1000}, {0, -1}},
        {"a detection between two: the nearer reference", {1000, 1040}, {1025}, {-1, 0}},
        // The nearest pairing of 1000 (with 1015) would leave 1040 alone; both pair instead.
        {"most pairs before nearest", {1000, 1040}, {975, 1015}, {0, 1}},
        {"a missed and an extra beat", {1000, 2000, 3000}, {1002, 2500, 3001}, {0, -1, 2}},
        {"nothing detected", {1000, 2000}, {}, {-1, -1}},
        {"no reference", {}, {1000}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairing(positions(c.reference), c.detected), c.pairs) << c.name;
}

TEST(BeatMatching, ALongStretchOfCloseBeatsPairsEveryOne)
{
    // Every beat within the window of the next: one stretch too large to pair in one piece.
    std::vector<std::int64_t> reference;
    std::vector<std::int64_t> detected;
    for (std::int64_t k = 0; k < 5000; ++k) {
        reference.push_back(20 * k);
        detected.push_back(20 * k + 5);
    }
    const auto pairs = pairing(positions(reference), detected);
    for (std::size_t k = 0; k < pairs.size(); ++k)
        ASSERT_EQ(pairs[k], static_cast<long>(k)) << "reference beat " << k;
}

TEST(BeatMatching, ReferencePositionsAreConvertedByTime)
{
    // 360 Hz to 200 Hz: 1.5 s is sample 540 there and 300 here.
    const auto converted = atRate(std::vector<std::int64_t>{0, 540, 361}, 360.0, 200.0);
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_DOUBLE_EQ(converted[0], 0.0);
    EXPECT_DOUBLE_EQ(converted[1], 300.0);
    EXPECT_DOUBLE_EQ(converted[2], 361.0 / 1.8);
    const std::vector<PageSpan> page{{0, 6400}};
    const struct Case {
        const char* name;
        double referenceRate;
        std::vector<std::int64_t> reference;
        std::vector<std::int64_t> detected;
        std::int64_t truePositives;
    } cases[] = {
        {"360 Hz, exactly 150 ms apart", 360.0, {540, 1080}, {330, 570}, 2},
        {"360 Hz, just beyond 150 ms", 360.0, {540}, {331}, 0},
        {"100 Hz, 150 ms is 15 of its samples", 100.0, {1000, 2000}, {2030, 4031}, 1},
        {"taken at our rate, only one of the same beats pairs", 200.0, {540, 1080}, {330, 570}, 1},
    };
    for (const Case& c : cases) {
        const auto reference = atRate(c.reference, c.referenceRate, kRate);
        const BeatComparison result = compareBeats(reference, c.detected, kRate, page);
        EXPECT_EQ(result.all.truePositives, c.truePositives) << c.name;
        EXPECT_EQ(result.all.falseNegatives, std::ssize(c.reference) - c.truePositives) << c.name;
        EXPECT_EQ(result.all.falsePositives, std::ssize(c.detected) - c.truePositives) << c.name;
    }
}

TEST(BeatComparisonScore, CountsAndRatiosWithAndWithoutThePageEdges)
{
    // Two pages of 32 s at 200 Hz: edges at 0, 6400 and 12800; 0.5 s is 100 samples.
    const std::vector<PageSpan> pages{{0, 6400}, {6400, 6400}};
    const std::vector<std::int64_t> reference{
        50,     // missed, near the start
        100,    // missed, exactly 0.5 s from the start: near
        101,    // missed, just beyond: counts
        3000,   // found
        6290,   // found by 6310: the detection is near the edge, so the pair is left out
        6350,   // found by 6380, both near the edge
        6600,   // missed
        9000,   // found
        12800,  // beyond the end: not counted
        20000,
    };
    // 12700, extra, lies exactly 0.5 s before the end.
    const std::vector<std::int64_t> detected{3010, 6310, 6380, 8000, 8995, 12700};
    const BeatComparison result = compareBeats(positions(reference), detected, kRate, pages);

    EXPECT_EQ(result.all.truePositives, 4);
    EXPECT_EQ(result.all.falseNegatives, 4);
    EXPECT_EQ(result.all.falsePositives, 2);   // 8000 and 12700
    EXPECT_DOUBLE_EQ(*result.all.sensitivity(), 0.5);
    EXPECT_DOUBLE_EQ(*result.all.positivePredictivity(), 4.0 / 6.0);

    EXPECT_EQ(result.edgeFree.truePositives, 2);   // 3000 and 9000
    EXPECT_EQ(result.edgeFree.falseNegatives, 2);  // 101 and 6600
    EXPECT_EQ(result.edgeFree.falsePositives, 1);  // 8000
    EXPECT_DOUBLE_EQ(*result.edgeFree.sensitivity(), 0.5);
    EXPECT_DOUBLE_EQ(*result.edgeFree.positivePredictivity(), 2.0 / 3.0);
    EXPECT_EQ(result.referenceOutside, 2);

    const BeatComparison nothing = compareBeats({}, {}, kRate, pages);
    EXPECT_FALSE(nothing.all.sensitivity());
    EXPECT_FALSE(nothing.all.positivePredictivity());
}

TEST(BeatComparisonScore, ReportHasATableAndOneLineForPrograms)
{
    BeatComparison comparison;
    comparison.all = {2270, 3, 1};
    comparison.edgeFree = {0, 0, 0};
    comparison.referenceOutside = 7;
    const std::string report = comparisonReport(comparison, "'100.atr'", 360.0, 200.0);

    std::vector<std::string> lines;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the report ends with a line end";
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
    EXPECT_NE(lines.front().find("'100.atr' (reference at 360 Hz, analysis at 200 Hz"), std::string::npos);
    EXPECT_NE(report.find("sensitivity (Se)              99.87 %            -"), std::string::npos) << report;
    EXPECT_EQ(lines.back(), "# score tp=2270 fn=3 fp=1 se=0.9987 ppv=0.9996 edge_tp=0 edge_fn=0 edge_fp=0 "
                            "edge_se=- edge_ppv=- outside=7");
    EXPECT_NE(report.find("# 7 reference beats outside the recording left out\n"), std::string::npos);
}

}  // namespace
}  // namespace mirvale
