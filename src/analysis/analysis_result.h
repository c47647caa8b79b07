#pragma once
// The analysis state of the page on screen: detection, clustering and classification results,
// owned by the main window and reused for every page and record.

#include "analysis/filters.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mirvale {

inline constexpr int kMaxBeats = 100;
using RrList = std::array<std::int32_t, kMaxBeats>;

struct AnalysisResult {
    // input
    float sampleRate = 0.0f;

    // detection
    QrsBandPass bandPass;
    std::array<std::int32_t, 13> energyWindow{};  // the last L band-pass outputs, oldest first (L <= 13)
    std::int16_t windowLength = 0;                // L
    std::int16_t energyLag = 0;                   // K
    std::int32_t energy = 0;
    std::int32_t envelope = 0;
    std::int32_t rateInt = 0;
    std::int32_t decayFactor = 0;
    std::int32_t refractory = 0;  // R
    std::int32_t peak = 0;
    std::int16_t state = 0;
    std::array<std::int32_t, kMaxBeats + 1> beats{};  // entry beatCount may hold an unconfirmed crossing
    std::int32_t beatCount = 0;
    std::int32_t medianRR = 0;
    std::int32_t heartRate = 0;
    bool longPause = false;

    // clustering
    std::vector<std::vector<std::int32_t>> clusters;  // largest first
    std::vector<std::int32_t> clusteredBeats;         // ascending
    std::vector<std::int32_t> dominantTemplate;       // empty: no template
    float qrsAmplitude = 0.0f;
    float ratio = 1.0f;
    std::int32_t bestShift = 0;
    bool analysisPending = true;

    // classification
    std::int32_t rhythmClass = 0;
    double varRR = 0.0;
    std::int32_t variabilityGrade = 0;
    std::vector<std::int32_t> abnormalBeats;
    std::int32_t abnormalCount = 0;
    bool prematureFound = false;
};

}  // namespace mirvale
