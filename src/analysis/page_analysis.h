#pragma once
// The three entry points the paint pass runs on the page in memory, in this order.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <optional>
#include <span>

namespace mirvale {

// First paint after a page was read: detection, first clustering, noise pruning.
void runFirstPaintAnalysis(AnalysisResult& state, std::span<const std::int32_t> samples, RrList& rrList);
// The part of the first-paint analysis after the detection: first clustering and noise pruning.
void runFirstPaintClustering(AnalysisResult& state, std::span<const std::int32_t> samples);
// Every paint: rhythm classification (on the first paint also the template alignment).
void runPaintAnalysis(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes);
// Every paint with a usable rhythm (5 or more beats, a median RR and a heart rate): re-clustering
// over whole-RR windows for the beat panel. Returns the similarity threshold it clustered with,
// nothing when the rhythm did not allow it to run.
std::optional<float> runBeatWork(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes);

}  // namespace mirvale
