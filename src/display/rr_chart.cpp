/*
 * Converts RR intervals in samples into return-map pixels. rrScaled scales one interval and
 * applies the chart's cap. rrChartPoints pairs each inner beat's preceding and following intervals
 * into one point, marked capped if either interval was capped.
 */
#include "display/rr_chart.h"

#include <algorithm>

namespace mirvale {

RrScaled rrScaled(std::int64_t samples, int sampleRate, int pixelsPerMm)
{
    // This is integer division, so any rate below 100 gives zero and returns an empty result
    // before dividing.
    const std::int64_t perHundred = sampleRate / 100;
    if (perHundred <= 0)
        return {};
    const std::int64_t limit = 50 * std::int64_t{pixelsPerMm};
    // For example, 300 samples at 300 Hz and 4 px/mm gives 300*4/3/4 = 100 px, which is 25 mm for
    // one second. The limit is 200 px (2 s), and negative intervals become 0.
    const std::int64_t v = samples * pixelsPerMm / perHundred / 4;
    if (v > limit)
        return {static_cast<int>(limit), true};
    return {static_cast<int>(std::max<std::int64_t>(v, 0)), false};
}

std::vector<RrPoint> rrChartPoints(std::span<const std::int32_t> beats, int sampleRate, int pixelsPerMm)
{
    std::vector<RrPoint> points;
    if (sampleRate / 100 <= 0)
        return points;
    // The loop starts at 1 and stops before the last beat because each point needs an interval on
    // both sides, so n beats give n-2 points.
    for (std::size_t i = 1; i + 1 < beats.size(); ++i) {
        const RrScaled h = rrScaled(std::int64_t{beats[i]} - beats[i - 1], sampleRate, pixelsPerMm);
        const RrScaled v = rrScaled(std::int64_t{beats[i + 1]} - beats[i], sampleRate, pixelsPerMm);
        points.push_back({h.pixels, v.pixels, h.capped || v.capped});
    }
    return points;
}

}  // namespace mirvale
