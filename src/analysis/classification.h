#pragma once
// Rhythm classification of one page: RR variability, premature beats, rhythm class.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>

namespace mirvale {

void computeVariability(AnalysisResult& state);
void classifyRhythm(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes);

}  // namespace mirvale
