#pragma once
// The beat list of a whole recording that misses nothing at page edges. The page analysis
// cannot see a beat in about the last second of its page or the first quarter second (the
// detector needs a beat after it and room before it); here the same detector runs over every
// stretch of the recording with a margin taken from its neighbours, keeps the beats of its own
// stretch, and beats that two neighbours both found are merged by position.

#include "review/ordered_work.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mirvale {

class EdgeFreeBeats {
public:
    // `stretchSamples`: the stretches the detector keeps its beats from (the paging unit of 4 s
    // per row, so a stretch never straddles a page and the detector's 100 beats are never
    // reached); `totalSamples`: the recording's length. The stretches are detected on `threads`
    // threads of their own, or with none inside add() and finish(); the beats are the same.
    EdgeFreeBeats(int sampleRate, std::int64_t stretchSamples, std::int64_t totalSamples, unsigned threads = 0);

    // The next samples of the filtered stream, in order from sample 0.
    void add(std::span<const std::int32_t> samples);
    // No more samples: the stretches still waiting are detected with what there is.
    void finish();

    // The beats found so far, as sample indices of the recording, ascending; all of them after
    // finish().
    const std::vector<std::int64_t>& beats() const { return beats_; }

    // Before and after each stretch: room for the detector to settle, and for the beat after the
    // stretch's last one (a pause of up to about 4.5 s).
    std::int64_t marginBefore() const { return sampleRate_; }
    std::int64_t marginAfter() const { return std::int64_t{sampleRate_} * 5; }
    // Two beats closer than this (the detector's refractory period) are one beat.
    std::int64_t sameBeat() const { return sampleRate_ / 8; }

private:
    void detectReady(bool atEnd);
    void detectStretch(std::int64_t from, std::int64_t to);
    // Hands the stretches cut so far to the threads.
    void submitRun();
    // Takes the stretches' beats in order while more than `waiting` runs of them are out.
    void merge(std::size_t waiting);

    // A stretch [from, to) to detect, with its margins: the stream's samples from `first` on.
    struct Stretch {
        std::vector<std::int32_t> window;
        std::int64_t first = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };

    int sampleRate_;
    std::int64_t stretch_;
    std::int64_t total_;
    std::vector<std::int32_t> buffer_;   // the stream from bufferStart_ on
    std::int64_t bufferStart_ = 0;
    std::int64_t next_ = 0;              // the first stretch not yet detected
    std::vector<std::int64_t> beats_;
    std::vector<Stretch> run_;           // cut, not yet handed out
    std::size_t ahead_;                  // runs detected ahead of the merging
    OrderedWork<std::vector<std::int64_t>> work_;
};

}  // namespace mirvale
