#include "review/edge_beats.h"

#include "analysis/analysis_result.h"
#include "analysis/detection.h"
#include "analysis/page_analysis.h"

#include <algorithm>

namespace mirvale {

namespace {

// Stretches go to the threads in runs, and a few runs per thread wait to be merged: enough to
// keep the threads busy and the hand-overs few, little enough to keep memory flat.
constexpr std::size_t kStretchesPerRun = 8;
constexpr std::size_t kRunsAheadPerThread = 3;

// The beats the detector finds in [from, to) of the stream, ascending, from `window`, the
// stream's samples from `first` on.
std::vector<std::int64_t> stretchBeats(int sampleRate, std::span<const std::int32_t> window, std::int64_t first,
                                       std::int64_t from, std::int64_t to)
{
    AnalysisResult detection;
    detection.sampleRate = static_cast<float>(sampleRate);
    RrList rrList{};
    // The page analysis's own first steps: detection, then the noise clusters pruned.
    runFirstPaintAnalysis(detection, window, rrList);
    std::vector<std::int64_t> beats;
    for (std::int32_t j = 0; j < detection.beatCount && j < kMaxBeats; ++j) {
        const std::int64_t beat = first + detection.beats[static_cast<std::size_t>(j)];
        if (beat >= from && beat < to)
            beats.push_back(beat);
    }
    return beats;
}

}  // namespace

EdgeFreeBeats::EdgeFreeBeats(int sampleRate, std::int64_t stretchSamples, std::int64_t totalSamples, unsigned threads)
    : sampleRate_(sampleRate), stretch_(std::max<std::int64_t>(stretchSamples, 1)), total_(totalSamples),
      ahead_(kRunsAheadPerThread * threads), work_(threads)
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
    submitRun();
    merge(0);
}

void EdgeFreeBeats::merge(std::size_t waiting)
{
    while (work_.waiting() > waiting) {
        for (const std::int64_t beat : work_.next()) {
            // The neighbour before may have found the same beat just before the edge.
            if (!beats_.empty() && beat - beats_.back() < sameBeat())
                continue;
            beats_.push_back(beat);
        }
    }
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
    const auto begin = buffer_.begin() + (first - bufferStart_);
    run_.push_back({std::vector<std::int32_t>(begin, begin + (last - first)), first, from, to});
    if (run_.size() < kStretchesPerRun && to < total_)
        return;
    submitRun();
    merge(ahead_);
}

void EdgeFreeBeats::submitRun()
{
    if (run_.empty())
        return;
    work_.submit([rate = sampleRate_, run = std::move(run_)] {
        std::vector<std::int64_t> beats;
        for (const Stretch& s : run) {
            const std::vector<std::int64_t> found = stretchBeats(rate, s.window, s.first, s.from, s.to);
            beats.insert(beats.end(), found.begin(), found.end());
        }
        return beats;
    });
    run_.clear();
}

}  // namespace mirvale
