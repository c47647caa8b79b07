/*
 * Runs one paint pass's analysis on an AnalysisResult carried from pass to pass, and derives from
 * it what the verdict text and the abnormal-beat arrows need.
 */
#include "display/paint_analysis.h"

#include "analysis/detection.h"
#include "analysis/page_analysis.h"

#include <algorithm>

namespace mirvale {

void analysePaintPass(AnalysisResult& state, RrList& rrList, std::span<const std::int32_t> page, int sampleRate,
                      PaintAnalysis& paint, const AnalysisResult* detected)
{
    state.sampleRate = static_cast<float>(sampleRate);
    const auto pageBytes = static_cast<std::int32_t>(page.size() * 4);
    // A pending page with a detection done beforehand adopts it and only clusters. Otherwise a
    // pending page is detected here, filling rrList. A page already analysed skips both branches.
    if (state.analysisPending && detected != nullptr) {
        adoptDetection(state, *detected);
        runFirstPaintClustering(state, page);
    } else if (state.analysisPending) {
        runFirstPaintAnalysis(state, page, rrList);
    }
    runPaintAnalysis(state, page, pageBytes);

    paint.clusterThreshold = runBeatWork(state, page, pageBytes);
    // When the beat work did not run, manyClusters keeps the value from the last pass that ran it.
    paint.shownClusters = paint.clusterThreshold ? state.clusters.size() : 0;
    if (paint.clusterThreshold)
        paint.manyClusters = manyClusters(state.clusters.size());
}

bool beatWorkAllowed(const AnalysisResult& a)
{
    return a.beatCount >= 5 && a.medianRR >= 1 && a.heartRate != 0;
}

std::span<const std::int32_t> markedAbnormalBeats(const AnalysisResult& a)
{
    if (!beatWorkAllowed(a) || a.variabilityGrade != 1)
        return {};
    // A negative count becomes 0, and a count larger than the stored beats is cut to their number;
    // for example, 7 with 5 stored gives 5.
    const auto count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(a.abnormalCount, 0)), 0,
                                               a.abnormalBeats.size());
    return std::span<const std::int32_t>(a.abnormalBeats).first(count);
}

RhythmVerdict paintVerdict(const AnalysisResult& state, const PaintAnalysis& paint)
{
    return rhythmVerdict(state.rhythmClass, paint.manyClusters);
}

}  // namespace mirvale
