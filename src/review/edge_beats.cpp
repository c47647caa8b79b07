#include "review/edge_beats.h"

#include "analysis/analysis_result.h"
#include "analysis/detection.h"
#include "analysis/page_analysis.h"

#include <algorithm>

namespace mirvale {

EdgeFreeBeats::EdgeFreeBeats(int sampleRate, std::int64_t stretchSamples, std::int64_t totalSamples)
    : sampleRate_(sampleRate), stretch_(std::max<std::int64_t>(stretchSamples, 1)), total_(totalSamples)
{
}

void EdgeFreeBeats::add(std::span<const std::int32_t> samples)
{
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    detectReady(false);
}

void EdgeFreeBeats::finish()
{
    detectReady(true);
}

void EdgeFreeBeats::detectReady(bool atEnd)
{
    const std::int64_t end = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
    while (next_ < std::min(total_, end)) {
        const std::int64_t to = std::min(next_ + stretch_, total_);
        if (!atEnd && end < std::min(to + marginAfter(), total_))
            break;
        detectStretch(next_, std::min(to, end));
        next_ = to;
    }
    // Only the margin before the next stretch is kept.
    const std::int64_t keep = std::max(next_ - marginBefore(), bufferStart_);
    const auto drop = static_cast<std::size_t>(std::min(keep - bufferStart_, static_cast<std::int64_t>(buffer_.size())));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufferStart_ += static_cast<std::int64_t>(drop);
}

void EdgeFreeBeats::detectStretch(std::int64_t from, std::int64_t to)
{
    const std::int64_t first = std::max(from - marginBefore(), bufferStart_);
    const std::int64_t last = std::min(to + marginAfter(), bufferStart_ + static_cast<std::int64_t>(buffer_.size()));
    const std::span<const std::int32_t> window =
        std::span<const std::int32_t>(buffer_).subspan(static_cast<std::size_t>(first - bufferStart_),
                                                       static_cast<std::size_t>(last - first));
    AnalysisResult detection;
    detection.sampleRate = static_cast<float>(sampleRate_);
    RrList rrList{};
    // The page analysis's own first steps: detection, then the noise clusters pruned.
    runFirstPaintAnalysis(detection, window, rrList);
    for (std::int32_t j = 0; j < detection.beatCount && j < kMaxBeats; ++j) {
        const std::int64_t beat = first + detection.beats[static_cast<std::size_t>(j)];
        if (beat < from || beat >= to)
            continue;
        // The neighbour before may have found the same beat just before the edge.
        if (!beats_.empty() && beat - beats_.back() < sameBeat())
            continue;
        beats_.push_back(beat);
    }
}

}  // namespace mirvale
