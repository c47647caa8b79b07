#include "analysis/clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirvale {

namespace {

// Template alignment may move a beat by trunc(fs / 200 * 12) samples: 6, 12, 24 at 100, 200, 400 sps.
int alignmentReach(float sampleRate)
{
    const double reach = static_cast<double>(sampleRate) / 200.0 * 12.0;
    return reach > 0.0 && reach < 1e6 ? static_cast<int>(reach) : 0;
}

std::int32_t sampleAt(std::span<const std::int32_t> source, std::int64_t i)
{
    if (source.empty())
        return 0;
    if (i < 0)
        return source.front();
    if (i >= static_cast<std::int64_t>(source.size()))
        return source.back();
    return source[static_cast<std::size_t>(i)];
}

// Pearson correlation with the house rules, over two sample accessors. Kept as one routine so
// that pointer windows and edge-clamped windows give bit-identical results.
template <class A, class B>
float correlate(A a, B b, int n)
{
    if (n <= 0)
        return 0.0f;
    double sumA = 0.0;
    double sumB = 0.0;
    for (int j = 0; j < n; ++j) {
        sumA += a(j);
        sumB += b(j);
    }
    const double meanA = sumA / n;
    const double meanB = sumB / n;
    double saa = 0.0;
    double sbb = 0.0;
    double sab = 0.0;
    for (int j = 0; j < n; ++j) {
        const double da = a(j) - meanA;
        const double db = b(j) - meanB;
        saa += da * da;
        sbb += db * db;
        sab += da * db;
    }
    if (saa == 0.0 || sbb == 0.0)
        return 0.0f;
    const float r = static_cast<float>(sab / (std::sqrt(saa) * std::sqrt(sbb)));
    // A negative correlation counts as no similarity at all.
    if (r > 1.0f || r < 0.0f)
        return 0.0f;
    return r;
}

bool inside(SampleWindow window, int n)
{
    return n > 0 && window.start >= 0 && window.start + n <= static_cast<std::int64_t>(window.source.size());
}

SampleWindow beatWindow(std::span<const std::int32_t> samples, std::int64_t beat, int width)
{
    return SampleWindow{samples, beatWindowStart(beat, width)};
}

// Greedy clustering shared by the first clustering and the re-clustering: the first pending beat
// opens a cluster, every other pending beat similar to it joins, the rest wait for the next pass.
template <class Similar>
void clusterGreedily(AnalysisResult& state, Similar&& similar)
{
    state.clusters.clear();
    state.clusteredBeats.clear();
    const std::span<const std::int32_t> beats = beatList(state);
    std::vector<std::int32_t> pending(beats.begin(), beats.end());
    std::vector<std::int32_t> rest;
    for (std::size_t passes = 0; !pending.empty() && passes < beats.size(); ++passes) {
        const std::int32_t reference = pending.front();
        std::vector<std::int32_t> cluster{reference};
        rest.clear();
        for (std::size_t i = 1; i < pending.size(); ++i) {
            if (similar(pending[i], reference))
                cluster.push_back(pending[i]);
            else
                rest.push_back(pending[i]);
        }
        state.clusteredBeats.insert(state.clusteredBeats.end(), cluster.begin(), cluster.end());
        state.clusters.push_back(std::move(cluster));
        pending.swap(rest);
    }
    // Stable, so clusters of equal size keep their order of creation.
    std::stable_sort(state.clusters.begin(), state.clusters.end(),
                     [](const auto& x, const auto& y) { return x.size() > y.size(); });
    std::sort(state.clusteredBeats.begin(), state.clusteredBeats.end());
}

// Value u of the average beat of `cluster` (template windows of `length` samples).
std::int32_t templateValue(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                           std::int32_t length, std::int64_t u)
{
    if (cluster.empty())
        return 0;
    std::int64_t sum = 0;
    for (const std::int32_t beat : cluster)
        sum += sampleAt(samples, beatWindowStart(beat, length) + u);
    return static_cast<std::int32_t>(sum / static_cast<std::int64_t>(cluster.size()));
}

void buildDominantTemplate(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    state.dominantTemplate.assign(static_cast<std::size_t>(std::max(state.medianRR, 0)), 0);
    const bool usable = state.beatCount > 4 && state.medianRR > 0 && state.heartRate != 0;
    if (!usable || state.clusters.empty())
        return;
    clusterTemplate(samples, state.clusters[0], state.medianRR, state.dominantTemplate);
}

// Peak-to-peak amplitude of a window of `width` samples.
std::int64_t peakToPeak(SampleWindow window, int width)
{
    if (width <= 0)
        return 0;
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    for (int j = 0; j < width; ++j) {
        const std::int32_t v = sampleAt(window.source, window.start + j);
        high = std::max(high, v);
        low = std::min(low, v);
    }
    return static_cast<std::int64_t>(high) - low;
}

// Peak-to-peak square and mean square of a cluster's template over its QRS sub-window.
struct ClusterShape {
    std::uint64_t peakSquare = 0;
    float meanSquare = 0.0f;
};

ClusterShape measureClusterShape(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                                 std::int32_t medianRR, int qrsWidth)
{
    if (qrsWidth <= 0 || medianRR <= 0)
        return {};
    const std::int64_t first = beatWindowStart(static_cast<std::int64_t>(medianRR) * 35 / 100, qrsWidth);
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    // Unsigned, so that absurd amplitudes wrap instead of overflowing.
    std::uint64_t sumSquares = 0;
    for (int j = 0; j < qrsWidth; ++j) {
        // Indices outside the template read its nearest end value, like any other window.
        const std::int64_t u = std::clamp<std::int64_t>(first + j, 0, medianRR - 1);
        const std::int32_t v = templateValue(samples, cluster, medianRR, u);
        high = std::max(high, v);
        low = std::min(low, v);
        sumSquares += static_cast<std::uint64_t>(static_cast<std::int64_t>(v) * v);
    }
    const auto range = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low);
    return ClusterShape{range * range, static_cast<float>(sumSquares / static_cast<std::uint64_t>(qrsWidth))};
}

// Compares every secondary cluster's template with the dominant one: updates ratio (largest
// energy ratio) and hands each cluster's energy and amplitude ratios to `onSecondary`.
template <class OnSecondary>
void compareClusterShapes(AnalysisResult& state, std::span<const std::int32_t> samples, OnSecondary&& onSecondary)
{
    if (state.clusters.empty() || state.medianRR <= 0)
        return;
    const int qrsWidth = qrsWindowLength(state.sampleRate);
    const ClusterShape dominant = measureClusterShape(samples, state.clusters[0], state.medianRR, qrsWidth);
    for (std::size_t c = 1; c < state.clusters.size(); ++c) {
        const ClusterShape shape = measureClusterShape(samples, state.clusters[c], state.medianRR, qrsWidth);
        const float energy = shape.meanSquare / dominant.meanSquare;
        const float amplitude = static_cast<float>(shape.peakSquare) / static_cast<float>(dominant.peakSquare);
        state.ratio = c == 1 ? energy : std::max(state.ratio, energy);
        onSecondary(c, energy, amplitude);
    }
}

void removeBeat(AnalysisResult& state, std::int32_t position)
{
    const int index = nearestBeat(state, position);
    if (index < 0)
        return;
    const auto count = static_cast<std::ptrdiff_t>(beatList(state).size());
    std::copy(state.beats.begin() + index + 1, state.beats.begin() + count, state.beats.begin() + index);
    state.beatCount = static_cast<std::int32_t>(count - 1);
}

// Moves every beat to the position within reach whose window best matches the dominant template.
void alignBeatsToTemplate(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes,
                          int W)
{
    const int reach = alignmentReach(state.sampleRate);
    const std::int64_t lastSample =
        std::min<std::int64_t>(pageBytes / 4, static_cast<std::int64_t>(samples.size())) - 1;
    const SampleWindow dominant{state.dominantTemplate,
                                beatWindowStart(static_cast<std::int64_t>(state.medianRR) * 35 / 100, W)};
    const std::size_t count = beatList(state).size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t beat = state.beats[i];
        std::int64_t bestPosition = -1;
        float best = 0.0f;
        for (int d = -reach; d <= reach; ++d) {
            const std::int64_t position = beat + d;
            if (position < 0 || position > lastSample)
                continue;
            const float r = correlation(dominant, beatWindow(samples, position, W), W);
            // The first of equal maxima wins.
            if (bestPosition < 0 || r > best) {
                best = r;
                bestPosition = position;
            }
        }
        if (bestPosition < 0)
            continue;
        const auto moved = static_cast<std::int32_t>(bestPosition);
        state.beats[static_cast<std::size_t>(nearestBeat(state, moved))] = moved;
    }
    state.analysisPending = false;
}

}  // namespace

std::int64_t beatWindowStart(std::int64_t beat, std::int64_t width)
{
    return beat - width * 35 / 100;
}

int qrsWindowLength(float sampleRate)
{
    const double width = static_cast<double>(sampleRate) * 0.12;
    return width > 0.0 && width < 1e6 ? static_cast<int>(width) : 0;
}

std::span<const std::int32_t> beatList(const AnalysisResult& state)
{
    const auto count = std::clamp<std::int64_t>(state.beatCount, 0, static_cast<std::int64_t>(state.beats.size()));
    return std::span<const std::int32_t>(state.beats.data(), static_cast<std::size_t>(count));
}

float correlation(const std::int32_t* a, const std::int32_t* b, int n)
{
    if (a == nullptr || b == nullptr)
        return -1.0f;
    return correlate([a](int j) { return a[j]; }, [b](int j) { return b[j]; }, n);
}

float correlation(SampleWindow a, SampleWindow b, int n)
{
    if (a.source.empty() || b.source.empty())
        return -1.0f;
    // Most windows lie inside their source; those need no clamping.
    if (inside(a, n) && inside(b, n))
        return correlation(a.source.data() + a.start, b.source.data() + b.start, n);
    return correlate([&a](int j) { return sampleAt(a.source, a.start + j); },
                     [&b](int j) { return sampleAt(b.source, b.start + j); }, n);
}

float shiftedCorrelation(AnalysisResult& state, SampleWindow candidate, SampleWindow reference, int n, int width)
{
    float best = correlation(candidate, reference, n);
    state.bestShift = 0;
    const int reach = (width - 1) / 2;
    for (int s = -reach; s <= reach; ++s) {
        const SampleWindow moved{candidate.source, candidate.start + s};
        const float r = correlation(moved, reference, n);
        if (r >= best) {
            best = r;
            state.bestShift = s;
        }
    }
    return best;
}

void clusterTemplate(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                     std::int32_t length, std::vector<std::int32_t>& out)
{
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    for (std::size_t u = 0; u < out.size(); ++u)
        out[u] = templateValue(samples, cluster, length, static_cast<std::int64_t>(u));
}

void clusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold, int W)
{
    clusterGreedily(state, [&](std::int32_t candidate, std::int32_t reference) {
        return correlation(beatWindow(samples, candidate, W), beatWindow(samples, reference, W), W) >= threshold;
    });
    buildDominantTemplate(state, samples);
}

void measureQrsAmplitude(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    const std::span<const std::int32_t> beats = beatList(state);
    // Without an inner beat there is nothing to measure.
    if (beats.size() < 3) {
        state.qrsAmplitude = 0.0f;
        return;
    }
    const int width = qrsWindowLength(state.sampleRate);
    std::int64_t total = 0;
    for (std::size_t i = 1; i + 1 < beats.size(); ++i)
        total += peakToPeak(beatWindow(samples, beats[i], width), width);
    state.qrsAmplitude = static_cast<float>(total) / static_cast<float>(beats.size() - 2);
}

void pruneNoiseClusters(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    if (state.beatCount < 5 || state.medianRR <= 0)
        return;
    measureQrsAmplitude(state, samples);
    // Below 0.75 mV the dominant beats are small themselves, so weaker clusters may still be beats.
    const bool smallQrs = state.qrsAmplitude < 7500.0f;
    const double energyLimit = smallQrs ? 0.075 : 0.15;
    const double amplitudeLimit = smallQrs ? 0.2 : 0.5;
    compareClusterShapes(state, samples, [&](std::size_t c, float energy, float amplitude) {
        if (energy >= energyLimit && amplitude >= amplitudeLimit)
            return;
        // The cluster itself stays; only its beats leave the beat list.
        for (const std::int32_t beat : state.clusters[c])
            removeBeat(state, beat);
    });
}

void reclusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold,
                    std::int32_t pageBytes, int W)
{
    if (beatList(state).empty())
        return;
    if (state.analysisPending)
        alignBeatsToTemplate(state, samples, pageBytes, W);
    // A beat may move by up to 3 samples to meet the reference.
    clusterGreedily(state, [&](std::int32_t candidate, std::int32_t reference) {
        return shiftedCorrelation(state, beatWindow(samples, candidate, W), beatWindow(samples, reference, W), W, 7) >=
               threshold;
    });
}

void recomputeRatio(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    compareClusterShapes(state, samples, [](std::size_t, float, float) {});
}

int nearestBeat(const AnalysisResult& state, std::int32_t position)
{
    const std::span<const std::int32_t> beats = beatList(state);
    if (beats.empty())
        return -1;
    const auto distance = [position](std::int32_t beat) {
        return std::abs(static_cast<std::int64_t>(beat) - position);
    };
    std::int64_t previous = distance(beats[0]);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const std::int64_t d = distance(beats[i]);
        if (d > previous)
            return static_cast<int>(i - 1);
        previous = d;
    }
    // The scan ran to the end without the distance growing: the last beat is the nearest, also
    // when it ties with the one before it, and the only one of a one-beat list.
    return static_cast<int>(beats.size() - 1);
}

}  // namespace mirvale
