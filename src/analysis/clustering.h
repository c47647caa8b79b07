#pragma once
// Beat clustering by QRS shape, the dominant template, noise pruning and the Ratio measure.
//
// Every window is read through SampleWindow: positions before the first or past the last
// sample of its source read the nearest end sample, so no window ever reads outside its buffer,
// whatever the beat positions, window lengths or template lengths are.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mirvale {

// The clustering compares beat windows in blocks with the widest vector instructions the
// processor has. Every kernel adds in the same order, so each gives the same bits; a narrower
// one may be chosen to compare or time them.
enum class VectorUnit { Portable, Avx2, Avx512 };
// The widest unit of this processor.
VectorUnit availableVectorUnit();
// The kernels used from now on, by every thread; a unit wider than the processor's is taken as
// the widest it has.
void useVectorUnit(VectorUnit unit);
VectorUnit vectorUnitInUse();

// A window into `source` that starts at `start` (may be negative or past the end: such
// positions read the nearest end sample). An empty source means the window is absent.
struct SampleWindow {
    std::span<const std::int32_t> source;
    std::int64_t start = 0;
};

// First sample of a window of `width` samples around a beat: 35 % before it, 65 % from it on.
std::int64_t beatWindowStart(std::int64_t beat, std::int64_t width);

// QRS-wide window in samples for a sample rate: trunc(fs * 0.12), 0 for a rate that is not positive.
int qrsWindowLength(float sampleRate);

// The first beatCount entries of the beat list (clamped to the list's capacity).
std::span<const std::int32_t> beatList(const AnalysisResult& state);

// Similarity of two windows of n samples: -1 when either window is absent (null), 0 when one
// is flat or they correlate negatively, else the correlation coefficient.
float correlation(const std::int32_t* a, const std::int32_t* b, int n);
float correlation(SampleWindow a, SampleWindow b, int n);

// Best correlation of the candidate moved by -(width-1)/2 .. (width-1)/2 samples against the
// reference; sets state.bestShift to the winning shift (ties go to the later shift).
float shiftedCorrelation(AnalysisResult& state, SampleWindow candidate, SampleWindow reference, int n, int width);

// Average beat of `cluster` over `length` samples starting length*35/100 before each beat
// (64-bit sums, truncating division); `out` is resized to `length` (all 0 for an empty cluster).
void clusterTemplate(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                     std::int32_t length, std::vector<std::int32_t>& out);

// First clustering of a page with plain correlation over W-sample windows; builds dominantTemplate.
void clusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold, int W);
// Mean peak-to-peak amplitude of the QRS windows of every beat but the first and the last.
void measureQrsAmplitude(AnalysisResult& state, std::span<const std::int32_t> samples);
// Removes the beats of clusters too weak to be beats; sets ratio.
void pruneNoiseClusters(AnalysisResult& state, std::span<const std::int32_t> samples);
// Aligns the beats to dominantTemplate once per page (analysisPending; a page without a template,
// empty or all zeros, keeps its beats where they are), then clusters with shifted correlation over
// W-sample windows. pageBytes is the page's size in bytes.
void reclusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold,
                    std::int32_t pageBytes, int W);
// ratio from the current clusters, without removing anything.
void recomputeRatio(AnalysisResult& state, std::span<const std::int32_t> samples);
// Index of the beat nearest to `position`: -1 for an empty beat list, otherwise an index inside
// the list. Of two beats at equal distance the later one is taken.
int nearestBeat(const AnalysisResult& state, std::int32_t position);

}  // namespace mirvale
