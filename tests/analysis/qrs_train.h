#pragma once
// Small synthetic ECG pages for the analysis tests: a train of QRS complexes (R wave, S wave and
// a low T wave) at chosen sample positions, in the recorder's units of 0.1 µV.

#include <cmath>
#include <cstdint>
#include <vector>

namespace mirvale::test {

struct BeatShape {
    double amplitude = 10'000;  // R wave, 1 mV
    double widthMs = 10;        // standard deviation of the R wave
    bool withT = true;
};

inline void addBeat(std::vector<std::int32_t>& page, int sampleRate, int position, const BeatShape& shape = {})
{
    const double perMs = sampleRate / 1000.0;
    const double sigma = shape.widthMs * perMs;
    const auto wave = [&](double centre, double width, double height) {
        const int reach = static_cast<int>(5 * width) + 1;
        for (int k = static_cast<int>(centre) - reach; k <= static_cast<int>(centre) + reach; ++k) {
            if (k < 0 || k >= static_cast<int>(page.size()))
                continue;
            const double d = (k - centre) / width;
            page[static_cast<std::size_t>(k)] += static_cast<std::int32_t>(height * std::exp(-0.5 * d * d));
        }
    };
    wave(position, sigma, shape.amplitude);
    wave(position + 2.5 * sigma, sigma, -0.3 * shape.amplitude);
    if (shape.withT)
        wave(position + 250 * perMs, 40 * perMs, 0.2 * shape.amplitude);
}

inline std::vector<std::int32_t> qrsTrain(int sampleRate, int sampleCount, const std::vector<int>& positions,
                                          const BeatShape& shape = {})
{
    std::vector<std::int32_t> page(static_cast<std::size_t>(sampleCount), 0);
    for (int p : positions)
        addBeat(page, sampleRate, p, shape);
    return page;
}

// Positions first, first + rr, ... below `end`.
inline std::vector<int> regularBeats(int first, int rr, int end)
{
    std::vector<int> positions;
    for (int p = first; p < end; p += rr)
        positions.push_back(p);
    return positions;
}

}  // namespace mirvale::test
