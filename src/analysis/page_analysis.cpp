#include "analysis/page_analysis.h"

#include "analysis/classification.h"
#include "analysis/clustering.h"
#include "analysis/detection.h"

namespace mirvale {

namespace {

constexpr float kFirstClusterThreshold = 0.8f;
constexpr int kMinBeatsForBeatWork = 5;

// Whole-RR windows compare more than the QRS, so the thresholds are stricter than the
// classification's; low-voltage pages get a little more tolerance.
float beatWorkThreshold(float qrsAmplitude)
{
    if (qrsAmplitude > 6000.0f && qrsAmplitude < 10'000.0f)
        return 0.8f;
    if (qrsAmplitude > 0.0f && qrsAmplitude <= 6000.0f)
        return 0.7f;
    return 0.95f;
}

// trunc(0.2 fs): 40 samples at 200 sps. A rate no record can have gives no window.
int firstClusterWindow(float sampleRate)
{
    const double width = 0.2 * static_cast<double>(sampleRate);
    return width > 0.0 && width < 1e6 ? static_cast<int>(width) : 0;
}

}  // namespace

void runFirstPaintAnalysis(AnalysisResult& state, std::span<const std::int32_t> samples, RrList& rrList)
{
    detectBeats(state, samples, rrList);
    runFirstPaintClustering(state, samples);
}

void runFirstPaintClustering(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    state.clusters.clear();
    clusterBeats(state, samples, kFirstClusterThreshold, firstClusterWindow(state.sampleRate));
    pruneNoiseClusters(state, samples);
    state.rhythmClass = 0;
}

void runPaintAnalysis(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes)
{
    state.abnormalBeats.clear();
    classifyRhythm(state, samples, pageBytes);
}

std::optional<float> runBeatWork(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes)
{
    if (state.beatCount < kMinBeatsForBeatWork || state.medianRR <= 0 || state.heartRate == 0)
        return std::nullopt;
    measureQrsAmplitude(state, samples);
    const float threshold = beatWorkThreshold(state.qrsAmplitude);
    state.clusters.clear();
    reclusterBeats(state, samples, threshold, pageBytes, state.medianRR);
    return threshold;
}

}  // namespace mirvale
