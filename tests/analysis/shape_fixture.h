#pragma once
// Synthetic pages for the clustering and classification tests: beats of chosen shapes at chosen
// positions on a flat page, and an analysis state that holds exactly those beats, so that the
// tests do not depend on the beat detector.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mirvale::test {

inline constexpr float kRate = 200.0f;  // W = 24 for the QRS windows, 40 for the first clustering
inline constexpr int kFirstClusteringWidth = 40;
inline constexpr int kQrsWidth = 24;

// Beat shape: values in percent of the beat's amplitude, the first `first` samples from the beat.
struct BeatShape {
    int first;
    std::vector<int> percent;
};

// Sharp complex with a small dip after it; peak-to-peak equals the amplitude.
inline const BeatShape kNormal{-3, {20, 40, 60, 80, 40, 0, -20, -20, -10}};
inline const BeatShape kInverted{-3, {-20, -40, -60, -80, -40, 0, 20, 20, 10}};
// Broad bump after the beat mark.
inline const BeatShape kLate{5, {20, 50, 80, 100, 80, 50, 20}};
inline const BeatShape kInvertedLate{5, {-20, -50, -80, -100, -80, -50, -20}};
// Two small peaks either side of the beat mark.
inline const BeatShape kTwin{-8, {40, 80, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 80, 40}};
// +amplitude at the beat mark, -amplitude after it: little energy for its peak-to-peak amplitude.
inline const BeatShape kDoublet{0, {100, -100}};

struct Beat {
    std::int32_t position;
    const BeatShape* shape;
    std::int32_t amplitude;
};

// A flat page of `length` samples with the beats added; parts of a beat outside the page are cut off.
inline std::vector<std::int32_t> makePage(std::size_t length, std::span<const Beat> beats)
{
    std::vector<std::int32_t> page(length, 0);
    for (const Beat& beat : beats) {
        for (std::size_t k = 0; k < beat.shape->percent.size(); ++k) {
            const std::int64_t t = std::int64_t{beat.position} + beat.shape->first + static_cast<std::int64_t>(k);
            if (t >= 0 && t < static_cast<std::int64_t>(length))
                page[static_cast<std::size_t>(t)] +=
                    static_cast<std::int32_t>(std::int64_t{beat.amplitude} * beat.shape->percent[k] / 100);
        }
    }
    return page;
}

// Analysis state of a 200 sps page holding these beats, a median RR and a matching heart rate.
inline AnalysisResult makeState(std::span<const std::int32_t> positions, std::int32_t medianRR)
{
    AnalysisResult state;
    state.sampleRate = kRate;
    for (std::size_t i = 0; i < positions.size(); ++i)
        state.beats[i] = positions[i];
    state.beatCount = static_cast<std::int32_t>(positions.size());
    state.medianRR = medianRR;
    state.heartRate = medianRR > 0 ? 12000 / medianRR : 0;
    return state;
}

inline std::vector<std::int32_t> positionsOf(std::span<const Beat> beats)
{
    std::vector<std::int32_t> positions;
    for (const Beat& beat : beats)
        positions.push_back(beat.position);
    return positions;
}

inline std::vector<std::int32_t> beatsOf(const AnalysisResult& state)
{
    return std::vector<std::int32_t>(state.beats.begin(), state.beats.begin() + state.beatCount);
}

inline std::int32_t pageBytes(const std::vector<std::int32_t>& page)
{
    return static_cast<std::int32_t>(page.size() * 4);
}

}  // namespace mirvale::test
