#include "analysis/classification.h"
#include "analysis/clustering.h"

#include <algorithm>
#include <cmath>

namespace mirvale {

namespace {

// The value a signed 32-bit register holds after an operation whose exact result is v.
std::int32_t wrap32(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Squares in 32-bit arithmetic, wrapping as the registers would.
std::int32_t square32(std::int32_t v)
{
    return wrap32(static_cast<std::int64_t>(v) * v);
}

void updateGrade(AnalysisResult& state)
{
    const double v = state.varRR;
    if (v > 0.4)
        state.variabilityGrade = 3;
    else if (v > 0.15)
        state.variabilityGrade = state.clusters.size() <= 3 ? 1 : 2;
    else if (v > 0.0)
        state.variabilityGrade = 1;
    // A variability of exactly 0 leaves the grade as it was.
}

float clusteringThreshold(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    if (state.beatCount < 5 || state.medianRR <= 0)
        return 0.8f;
    measureQrsAmplitude(state, samples);
    const float amplitude = state.qrsAmplitude;
    // Smaller complexes are noisier in shape, so they are grouped more loosely.
    if (amplitude > 6000.0f && amplitude < 10000.0f)
        return 0.75f;
    if (amplitude > 0.0f && amplitude <= 6000.0f)
        return 0.65f;
    return 0.8f;
}

// A premature beat comes more than 20 % early and is followed by a pause more than 20 % long.
bool isPremature(std::int32_t d1, std::int32_t d2, std::int32_t d3)
{
    return d2 < 0.8 * d1 && d3 > 1.2 * d1;
}

// Looks at every run of four consecutive beats of the page that all lie in cluster 0.
void scanPremature(AnalysisResult& state, bool updateClass)
{
    if (state.clusters.empty() || state.clusters[0].size() <= 3)
        return;
    const std::vector<std::int32_t>& c = state.clusters[0];
    const std::span<const std::int32_t> beats = beatList(state);
    for (std::size_t j = 1; j + 2 < c.size(); ++j) {
        const int i = nearestBeat(state, c[j - 1]);
        if (i < 0 || static_cast<std::size_t>(i) + 3 >= beats.size())
            continue;
        const auto k = static_cast<std::size_t>(i);
        if (c[j] != beats[k + 1] || c[j + 1] != beats[k + 2] || c[j + 2] != beats[k + 3])
            continue;
        const std::int32_t d1 = wrap32(static_cast<std::int64_t>(c[j]) - c[j - 1]);
        const std::int32_t d2 = wrap32(static_cast<std::int64_t>(c[j + 1]) - c[j]);
        const std::int32_t d3 = wrap32(static_cast<std::int64_t>(c[j + 2]) - c[j + 1]);
        if (isPremature(d1, d2, d3)) {
            state.prematureFound = true;
            state.abnormalBeats.push_back(c[j + 1]);
            if (updateClass)
                state.rhythmClass = 3;
        } else if (updateClass && state.rhythmClass != 3) {
            state.rhythmClass = 2;
        }
    }
}

void classifySingleCluster(AnalysisResult& state)
{
    state.ratio = 1.0f;
    const double v = state.varRR;
    if (v <= 0.1) {
        scanPremature(state, true);
    } else if (state.longPause && v <= 2.0) {
        state.rhythmClass = 8;
    } else if (v <= 0.5) {
        state.rhythmClass = 3;
        scanPremature(state, false);
    } else {
        state.rhythmClass = 6;
    }
}

// Every beat outside cluster 0, ascending.
void listSecondaryBeats(AnalysisResult& state)
{
    for (std::size_t c = 1; c < state.clusters.size(); ++c)
        state.abnormalBeats.insert(state.abnormalBeats.end(), state.clusters[c].begin(), state.clusters[c].end());
    std::sort(state.abnormalBeats.begin(), state.abnormalBeats.end());
}

void classifySeveralClusters(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    recomputeRatio(state, samples);
    const std::size_t k = state.clusters.size();
    const double v = state.varRR;
    const double ratio = state.ratio;
    if (k >= 4) {
        state.rhythmClass = v <= 0.4 ? 5 : 6;
        return;
    }
    if (v <= 0.4) {
        if (ratio <= 0.2 || ratio >= 5.0) {
            state.rhythmClass = 5;
        } else {
            std::size_t secondary = 0;
            for (std::size_t c = 1; c < k; ++c)
                secondary += state.clusters[c].size();
            state.rhythmClass = secondary > 1 ? 4 : 7;
        }
        listSecondaryBeats(state);
        return;
    }
    if (state.longPause && ratio > 0.2 && ratio < 5.0 && v <= 2.0)
        state.rhythmClass = 8;
    else
        state.rhythmClass = v <= 1.0 ? 5 : 6;
}

}  // namespace

void computeVariability(AnalysisResult& state)
{
    const std::span<const std::int32_t> beats = beatList(state);
    if (beats.size() < 2 || state.medianRR <= 0) {
        state.varRR = 0.0;
        return;
    }
    // The last interval is left out of the sum but counted in the divisor.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i + 2 < beats.size(); ++i) {
        const std::int32_t rr = wrap32(static_cast<std::int64_t>(beats[i + 1]) - beats[i]);
        sum += square32(wrap32(static_cast<std::int64_t>(rr) - state.medianRR));
    }
    const auto intervals = static_cast<double>(beats.size() - 1);
    state.varRR = std::sqrt(static_cast<double>(sum) / intervals) / state.medianRR;
    updateGrade(state);
}

void classifyRhythm(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes)
{
    state.clusters.clear();
    const float threshold = clusteringThreshold(state, samples);
    if (state.medianRR > 0)
        reclusterBeats(state, samples, threshold, pageBytes, qrsWindowLength(state.sampleRate));
    if (state.beatCount < 5 || state.medianRR < 1 || state.heartRate == 0) {
        // Too little to judge; the abnormal count of the last judgement stays.
        state.varRR = 0.0;
        state.rhythmClass = 6;
        state.ratio = 0.0f;
        return;
    }
    computeVariability(state);
    if (state.clusters.size() == 1)
        classifySingleCluster(state);
    else if (state.clusters.size() > 1)
        classifySeveralClusters(state, samples);
    state.abnormalCount = static_cast<std::int32_t>(state.abnormalBeats.size());
}

}  // namespace mirvale
