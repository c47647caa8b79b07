#pragma once
// QRS detection on one page: band-pass, energy operator with a decaying envelope, refractory
// confirmation, position refinement, RR list, median RR and heart rate.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>

namespace mirvale {

// One step of the energy and its envelope with the band-pass output `y`, as a detection run
// takes it; nothing before a run has set the window up.
void energyStep(AnalysisResult& state, std::int32_t y);
// At a rate of 100 to 400 sps the detection starts afresh on every page: what it leaves in the
// detection fields depends on the samples and the rate only, so a page may be detected apart
// from the rest of its analysis and the result handed over with adoptDetection.
void detectBeats(AnalysisResult& state, std::span<const std::int32_t> samples, RrList& rrList);
// Copies the detection fields (band-pass, energy window and envelope, beats, median RR, heart
// rate) of `detected` into `state`, as if detectBeats had run on `state`.
void adoptDetection(AnalysisResult& state, const AnalysisResult& detected);

enum class HeartRateClass { Brady, Normal, Techy };
HeartRateClass heartRateClass(std::int32_t heartRate);
const char* heartRateKey(std::int32_t heartRate);  // "brady", "normal" or "techy"

}  // namespace mirvale
