#pragma once
// The return map of a page's RR intervals, shared by the screen and the PNG report: each beat's
// interval before it (across) against the one after it (up), 25 mm per second, capped at 2 s.

#include <cstdint>
#include <span>
#include <vector>

namespace mirvale {

struct RrPoint {
    int across = 0;       // pixels right of the chart's corner
    int up = 0;           // pixels above it
    bool capped = false;  // one of the intervals was longer than the chart
};

// Pixels for an interval of `samples` at `pixelsPerMm`: ((samples x u) div (rate div 100)) div 4,
// held to 0 .. 50 mm. Nothing for a rate below 100, which has no scale.
struct RrScaled {
    int pixels = 0;
    bool capped = false;
};
RrScaled rrScaled(std::int64_t samples, int sampleRate, int pixelsPerMm);

// The points of beats 1 .. n-2; none with fewer than three beats or no scale.
std::vector<RrPoint> rrChartPoints(std::span<const std::int32_t> beats, int sampleRate, int pixelsPerMm);

}  // namespace mirvale
