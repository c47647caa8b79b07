#pragma once
// The analysing steps of a paint pass over the page in memory, in the renderer's order: the
// first-paint analysis when the page is new, the classification on every pass, and the beat
// work when the rhythm allows it. What the pass keeps for the texts lives here too.

#include "analysis/analysis_result.h"
#include "display/rhythm_verdict.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mirvale {

struct PaintAnalysis {
    bool manyClusters = false;               // kept from the last pass that ran the beat work
    std::optional<float> clusterThreshold;   // the beat work's threshold; nothing when it did not run
    std::size_t shownClusters = 0;           // clusters of the beat work; 0 when it did not run
};

// One pass: the analysis rate becomes the record's; a pending page (state.analysisPending) gets
// the first-paint analysis; then classification and beat work. `rrList` is the window's RR list.
// `detected`, when given, is the page's detection done beforehand (detectBeats at the same rate,
// with its RR list in `rrList`); the first-paint analysis then adopts it instead of detecting.
void analysePaintPass(AnalysisResult& state, RrList& rrList, std::span<const std::int32_t> page, int sampleRate,
                      PaintAnalysis& paint, const AnalysisResult* detected = nullptr);

// The verdict the texts show after a pass.
RhythmVerdict paintVerdict(const AnalysisResult& state, const PaintAnalysis& paint);

// The page's rhythm could be judged: 5 or more beats, a beat window and a heart rate. The beat
// work and the beat panel run only then.
bool beatWorkAllowed(const AnalysisResult& state);

// The beats (page sample positions, ascending) the trace marks with an arrow as abnormal: those
// of the classification, shown only on a judged page of low variability (grade 1).
std::span<const std::int32_t> markedAbnormalBeats(const AnalysisResult& state);

}  // namespace mirvale
