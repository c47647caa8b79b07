#pragma once
// Rhythm classification of one page: RR variability, premature beats, rhythm class.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>

namespace mirvale {

// varRR (RR standard deviation relative to medianRR) and variabilityGrade from the beat list.
void computeVariability(AnalysisResult& state);
// Re-clusters the beats over QRS-wide windows, then sets rhythmClass, varRR, ratio,
// abnormalBeats (ascending for several clusters) and abnormalCount. The caller empties
// abnormalBeats first. pageBytes is the page's size in bytes.
void classifyRhythm(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes);

}  // namespace mirvale
