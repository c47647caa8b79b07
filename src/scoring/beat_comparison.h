#pragma once
// The beat-by-beat comparison of detected beats with reference beats, as the field measures a
// beat detector: a reference beat and a detected beat within 150 ms of each other are one true
// positive; a reference beat left alone is a false negative, a detected beat left alone a false
// positive. Counted once over everything and once without the beats near a page edge, which
// the page analysis cannot see by design.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirvale {

constexpr double kMatchWindowSeconds = 0.150;
constexpr double kEdgeMarginSeconds = 0.5;

// The samples [first, first + count) of the recording that one page shows.
struct PageSpan {
    std::int64_t first = 0;
    std::int64_t count = 0;
};

struct BeatScore {
    std::int64_t truePositives = 0;
    std::int64_t falseNegatives = 0;
    std::int64_t falsePositives = 0;
    // Se = TP / (TP + FN) and +P = TP / (TP + FP); nothing when the denominator is 0.
    std::optional<double> sensitivity() const;
    std::optional<double> positivePredictivity() const;
};

struct BeatComparison {
    BeatScore all;
    BeatScore edgeFree;   // beats within kEdgeMarginSeconds of a page's start or end left out
    std::int64_t referenceOutside = 0;   // reference beats outside the pages, left out of both
};

// Reference positions (in samples at `referenceRate`) converted by time to samples at `rate`.
std::vector<double> atRate(std::span<const std::int64_t> reference, double referenceRate, double rate);

// Pairs reference and detected beats (both ascending, in samples) that lie within `window`
// samples of each other, each beat in at most one pair. Of all pairings it takes one with the
// most pairs, and of those the one whose pairs lie nearest in total; on a tie the earlier beat
// pairs. Per reference beat, the index of its detected beat.
std::vector<std::optional<std::size_t>> matchBeats(std::span<const double> reference,
                                                   std::span<const std::int64_t> detected, double window);

// Reference and detected beats in samples at `rate` (both ascending); `pages` in order. Reference
// beats before the first page or after the last (a reference of a longer record) are not counted.
BeatComparison compareBeats(std::span<const double> reference, std::span<const std::int64_t> detected, double rate,
                            std::span<const PageSpan> pages);

// The comparison for a reader: a table, then one line for programs,
//   score tp=N fn=N fp=N se=X ppv=X edge_tp=N edge_fn=N edge_fp=N edge_se=X edge_ppv=X outside=N
// with Se and +P as fractions to 4 decimals ("-" when not defined). Every line starts with
// "# ", so that the lines can follow a CSV whose readers skip comments.
std::string comparisonReport(const BeatComparison& comparison, const std::string& referenceName,
                             double referenceRate, double rate);

// The comparison of the whole recording's edge-free beat list (page edges mean nothing to it, so
// all beats count): one line for a reader, then
//   record-score tp=N fn=N fp=N se=X ppv=X outside=N
// both starting with "# ".
std::string recordBeatsReport(const BeatComparison& comparison, const std::string& referenceName);

}  // namespace mirvale
