/*
 * Scores detected beat positions against reference beats, both ascending. atRate brings the
 * reference to the analysis rate. matchBeats cuts both lists into stretches separated by more than
 * the match window and pairs each stretch by dynamic programming in matchStretch: first the most
 * pairs, then the smallest summed distance. compareBeats drops reference beats outside the pages,
 * then counts true positives, false negatives and false positives twice: once for all beats, and
 * once leaving out beats within the edge margin of any page start or end. comparisonReport and
 * recordBeatsReport turn those counts into text. Each ends with a "# score" or "# record-score"
 * line of key=value pairs.
 */
#include "beat_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mirvale {

namespace {

// Positions converted between rates are not exact: a beat this close to the window's end counts
// as on it.
constexpr double kTolerance = 1e-6;

// Beyond this many cells the pairing of one stretch is split at a reference beat (only a long
// stretch of beats all closer than the window to their neighbours comes near it).
constexpr std::size_t kMaxCells = std::size_t{1} << 24;

struct Value {
    std::int64_t pairs = 0;
    double distance = 0.0;   // sum over the pairs
};

bool better(const Value& a, const Value& b)
{
    // Pairs come first; the distance decides only when the counts are equal, and then only by more
    // than the tolerance. So two nearly equal pairings count as a tie.
    return a.pairs > b.pairs || (a.pairs == b.pairs && a.distance < b.distance - kTolerance);
}

enum Step : std::uint8_t { kDetectedAlone, kReferenceAlone, kPair };

// The best pairing of reference[r0, r1) with detected[d0, d1). Pairs never cross (crossing pairs
// can be uncrossed without getting farther), so it is an alignment of the two sequences.
void matchStretch(std::span<const double> reference, std::span<const std::int64_t> detected, double window,
                  std::size_t r0, std::size_t r1, std::size_t d0, std::size_t d1,
                  std::vector<std::optional<std::size_t>>& match)
{
    const std::size_t rows = r1 - r0;
    const std::size_t columns = d1 - d0;
    if (rows == 0 || columns == 0)
        return;
    // The cut lies halfway between two neighbouring reference beats. Detected beats before it go
    // to the first half, the rest to the second. Each half is then paired on its own, recursively,
    // until its table fits.
    if ((rows + 1) * (columns + 1) > kMaxCells && rows > 1) {
        const std::size_t middle = r0 + rows / 2;
        const double cut = (reference[middle - 1] + reference[middle]) / 2.0;
        std::size_t dCut = d0;
        while (dCut < d1 && static_cast<double>(detected[dCut]) < cut)
            ++dCut;
        matchStretch(reference, detected, window, r0, middle, d0, dCut, match);
        matchStretch(reference, detected, window, middle, r1, dCut, d1, match);
        return;
    }
    // best[i][j]: the pairing of the first i reference and first j detected beats of the stretch.
    std::vector<Value> previous(columns + 1), current(columns + 1);
    // Values need only the previous and current rows, but the steps keep the whole table for the
    // trace back. That is one byte per cell, at most kMaxCells.
    std::vector<Step> steps((rows + 1) * (columns + 1), kDetectedAlone);
    const auto step = [&](std::size_t i, std::size_t j) -> Step& { return steps[i * (columns + 1) + j]; };
    for (std::size_t i = 1; i <= rows; ++i) {
        current[0] = {};
        // Column 0 means no detected beats, so the only way back from it is leaving reference
        // beats alone.
        step(i, 0) = kReferenceAlone;
        for (std::size_t j = 1; j <= columns; ++j) {
            // Ties go to leaving the later detected beat alone, then the later reference beat, so
            // that the earlier of two equally near beats pairs.
            Value best = current[j - 1];
            Step chosen = kDetectedAlone;
            if (better(previous[j], best)) {
                best = previous[j];
                chosen = kReferenceAlone;
            }
            // Example: reference 100 and detected 120 with a window of 30: the distance 20 is
            // inside, so pairing them is weighed against leaving either alone.
            const double distance = std::abs(reference[r0 + i - 1] - static_cast<double>(detected[d0 + j - 1]));
            if (distance <= window + kTolerance) {
                const Value paired{previous[j - 1].pairs + 1, previous[j - 1].distance + distance};
                if (better(paired, best)) {
                    best = paired;
                    chosen = kPair;
                }
            }
            current[j] = best;
            step(i, j) = chosen;
        }
        // After the swap `previous` holds row i, ready for row i + 1.
        std::swap(previous, current);
    }
    // The trace back starts from the full stretch and follows the chosen steps. Once either
    // sequence is used up, the beats left over stay unpaired.
    for (std::size_t i = rows, j = columns; i > 0 && j > 0;) {
        switch (step(i, j)) {
        case kDetectedAlone:
            --j;
            break;
        case kReferenceAlone:
            --i;
            break;
        case kPair:
            match[r0 + i - 1] = d0 + j - 1;
            --i;
            --j;
            break;
        }
    }
}

// Within `margin` samples of a page's start or end (`edges` ascending).
bool nearEdge(double position, std::span<const double> edges, double margin)
{
    // lower_bound finds the first edge at or after the position, so only it and the edge before it
    // can be near. Example: edges 0 and 1000 with margin 50: position 980 is 20 before 1000 and
    // counts as near.
    const auto after = std::lower_bound(edges.begin(), edges.end(), position);
    if (after != edges.end() && *after - position <= margin + kTolerance)
        return true;
    return after != edges.begin() && position - *(after - 1) <= margin + kTolerance;
}

std::string fraction(std::optional<double> value)
{
    // A missing value, a ratio with no beats to count, is shown as "-".
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", *value);
    return text;
}

std::string percent(std::optional<double> value)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", *value * 100.0);
    return text;
}

std::string rateText(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

std::optional<double> BeatScore::sensitivity() const
{
    // This is TP / (TP + FN). Example: 95 paired and 5 missed reference beats give 0.95. With no
    // reference beats at all there is no value.
    const std::int64_t all = truePositives + falseNegatives;
    if (all == 0)
        return std::nullopt;
    return static_cast<double>(truePositives) / static_cast<double>(all);
}

std::optional<double> BeatScore::positivePredictivity() const
{
    const std::int64_t all = truePositives + falsePositives;
    if (all == 0)
        return std::nullopt;
    return static_cast<double>(truePositives) / static_cast<double>(all);
}

std::vector<double> atRate(std::span<const std::int64_t> reference, double referenceRate, double rate)
{
    std::vector<double> converted;
    converted.reserve(reference.size());
    for (const std::int64_t sample : reference)
        converted.push_back(referenceRate == rate ? static_cast<double>(sample)
                                                  : static_cast<double>(sample) * rate / referenceRate);
    return converted;
}

std::vector<std::optional<std::size_t>> matchBeats(std::span<const double> reference,
                                                   std::span<const std::int64_t> detected, double window)
{
    std::vector<std::optional<std::size_t>> match(reference.size());
    // Stretches apart by more than the window cannot share a pair: each is paired on its own.
    std::size_t r = 0;
    std::size_t d = 0;
    while (r < reference.size() || d < detected.size()) {
        const std::size_t r0 = r;
        const std::size_t d0 = d;
        double last = 0.0;
        // This walks both lists merged in time, taking the reference beat on ties. The first beat
        // is always taken, so every outer pass advances. Example: window 30 with reference 100,
        // detected 110 and reference 200: the 90 gap after 110 starts a new stretch, and the
        // stretch {200} has no detected beat, so matchStretch pairs nothing.
        for (bool first = true; r < reference.size() || d < detected.size(); first = false) {
            const bool takeReference =
                d >= detected.size() || (r < reference.size() && reference[r] <= static_cast<double>(detected[d]));
            const double position = takeReference ? reference[r] : static_cast<double>(detected[d]);
            if (!first && position - last > window + kTolerance)
                break;
            last = position;
            ++(takeReference ? r : d);
        }
        matchStretch(reference, detected, window, r0, r, d0, d, match);
    }
    return match;
}

BeatComparison compareBeats(std::span<const double> reference, std::span<const std::int64_t> detected, double rate,
                            std::span<const PageSpan> pages)
{
    BeatComparison result;
    if (!pages.empty()) {
        // The recording here runs from the first page's start to the last page's end. The
        // reference must be ascending for the beats inside to be one run between find_if and
        // find_if_not. The detected beats are not trimmed.
        const auto inside = [&](double position) {
            return position >= static_cast<double>(pages.front().first) &&
                   position < static_cast<double>(pages.back().first + pages.back().count);
        };
        const auto begin = std::find_if(reference.begin(), reference.end(), inside);
        const auto end = std::find_if_not(begin, reference.end(), inside);
        result.referenceOutside = std::ssize(reference) - (end - begin);
        reference = reference.subspan(static_cast<std::size_t>(begin - reference.begin()),
                                      static_cast<std::size_t>(end - begin));
    }
    // `match` is indexed by the trimmed reference, so `reference` must not be used untrimmed below
    // this point.
    const auto match = matchBeats(reference, detected, kMatchWindowSeconds * rate);

    std::vector<double> edges;
    for (const PageSpan& page : pages) {
        edges.push_back(static_cast<double>(page.first));
        edges.push_back(static_cast<double>(page.first + page.count));
    }
    // The edges are sorted for nearEdge's binary search, whatever order the pages come in.
    std::sort(edges.begin(), edges.end());
    const double margin = kEdgeMarginSeconds * rate;
    const auto near = [&](double position) { return nearEdge(position, edges, margin); };

    std::vector<bool> detectedPaired(detected.size(), false);
    std::vector<bool> detectedLeftOut(detected.size(), false);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const bool referenceNear = near(reference[i]);
        if (!match[i]) {
            ++result.all.falseNegatives;
            // A missed reference beat near an edge is dropped from the edge-free count.
            if (!referenceNear)
                ++result.edgeFree.falseNegatives;
            continue;
        }
        const std::size_t j = *match[i];
        detectedPaired[j] = true;
        ++result.all.truePositives;
        // A pair with either beat near an edge is left out whole, so that no half of it is
        // counted as missed or extra.
        if (!referenceNear && !near(static_cast<double>(detected[j])))
            ++result.edgeFree.truePositives;
    }
    for (std::size_t j = 0; j < detected.size(); ++j) {
        if (detectedPaired[j])
            continue;
        ++result.all.falsePositives;
        // An unpaired detected beat near an edge is not counted as extra in the edge-free score.
        if (!near(static_cast<double>(detected[j])))
            ++result.edgeFree.falsePositives;
    }
    return result;
}

std::string comparisonReport(const BeatComparison& c, const std::string& referenceName, double referenceRate,
                             double rate)
{
    std::string text = "# Beats against " + referenceName + " (reference at " + rateText(referenceRate) +
                       " Hz, analysis at " + rateText(rate) + " Hz, 150 ms window)\n";
    char line[160];
    const auto row = [&](const char* name, const std::string& all, const std::string& edgeFree) {
        std::snprintf(line, sizeof line, "# %-24s %12s %12s\n", name, all.c_str(), edgeFree.c_str());
        text += line;
    };
    row("", "all beats", "edges out");
    row("true positives (TP)", std::to_string(c.all.truePositives), std::to_string(c.edgeFree.truePositives));
    row("false negatives (FN)", std::to_string(c.all.falseNegatives), std::to_string(c.edgeFree.falseNegatives));
    row("false positives (FP)", std::to_string(c.all.falsePositives), std::to_string(c.edgeFree.falsePositives));
    row("sensitivity (Se)", percent(c.all.sensitivity()), percent(c.edgeFree.sensitivity()));
    row("pos. predictivity (+P)", percent(c.all.positivePredictivity()), percent(c.edgeFree.positivePredictivity()));
    // The line about left-out reference beats appears only when some were left out; the score line
    // always carries `outside`.
    if (c.referenceOutside > 0)
        text += "# " + std::to_string(c.referenceOutside) + " reference beats outside the recording left out\n";
    text += "# score tp=" + std::to_string(c.all.truePositives) + " fn=" + std::to_string(c.all.falseNegatives) +
            " fp=" + std::to_string(c.all.falsePositives) + " se=" + fraction(c.all.sensitivity()) +
            " ppv=" + fraction(c.all.positivePredictivity()) + " edge_tp=" + std::to_string(c.edgeFree.truePositives) +
            " edge_fn=" + std::to_string(c.edgeFree.falseNegatives) +
            " edge_fp=" + std::to_string(c.edgeFree.falsePositives) + " edge_se=" + fraction(c.edgeFree.sensitivity()) +
            " edge_ppv=" + fraction(c.edgeFree.positivePredictivity()) +
            " outside=" + std::to_string(c.referenceOutside) + "\n";
    return text;
}

std::string recordBeatsReport(const BeatComparison& c, const std::string& referenceName)
{
    const BeatScore& s = c.all;
    // Only the all-beats score is reported here; the edge-free counts are not used.
    return "# Beat list of the whole recording (page edges included) against " + referenceName + ": TP " +
           std::to_string(s.truePositives) + ", FN " + std::to_string(s.falseNegatives) + ", FP " +
           std::to_string(s.falsePositives) + ", Se " + percent(s.sensitivity()) + ", +P " +
           percent(s.positivePredictivity()) + "\n# record-score tp=" + std::to_string(s.truePositives) +
           " fn=" + std::to_string(s.falseNegatives) + " fp=" + std::to_string(s.falsePositives) +
           " se=" + fraction(s.sensitivity()) + " ppv=" + fraction(s.positivePredictivity()) +
           " outside=" + std::to_string(c.referenceOutside) + "\n";
}

}  // namespace mirvale
