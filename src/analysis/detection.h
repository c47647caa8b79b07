#pragma once
// QRS detection on one page: band-pass, energy operator with a decaying envelope, refractory
// confirmation, position refinement, RR list, median RR and heart rate.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>

namespace mirvale {

void energyStep(AnalysisResult& state, std::int32_t y);
void detectBeats(AnalysisResult& state, std::span<const std::int32_t> samples, RrList& rrList);

enum class HeartRateClass { Brady, Normal, Techy };
HeartRateClass heartRateClass(std::int32_t heartRate);
const char* heartRateKey(std::int32_t heartRate);  // "brady", "normal" or "techy"

}  // namespace mirvale
