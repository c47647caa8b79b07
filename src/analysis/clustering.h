#pragma once
// Beat clustering by QRS shape, the dominant template, noise pruning and the Ratio measure.
// Windows that reach past either end of the page read the nearest edge sample.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>

namespace mirvale {

// Similarity of two windows of n samples; -1 when `a` is absent (null), 0 for flat or
// negatively correlated windows.
float correlation(const std::int32_t* a, const std::int32_t* b, int n);
float shiftedCorrelation(AnalysisResult& state, std::span<const std::int32_t> samples,
                         std::int32_t candidateStart, const std::int32_t* reference, int n, int width);

void clusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold, int W);
void measureQrsAmplitude(AnalysisResult& state, std::span<const std::int32_t> samples);
void pruneNoiseClusters(AnalysisResult& state, std::span<const std::int32_t> samples);
void reclusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold,
                    std::int32_t pageBytes, int W);
void recomputeRatio(AnalysisResult& state, std::span<const std::int32_t> samples);
int nearestBeat(const AnalysisResult& state, std::int32_t position);

}  // namespace mirvale
