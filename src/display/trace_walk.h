#pragma once
// The walk along the trace rows of a page that the screen, the print-out and the PNG report
// share: which samples each row draws, which segments are highlighted (the beats of the
// selected cluster, all beats, or the one clicked beat), where an abnormal-beat arrow and an
// event-mark flag go. Each surface turns the steps into its own coordinates and pens.

#include <cstdint>
#include <functional>
#include <span>

namespace mirvale {

enum class SegmentPen {
    Trace,      // the normal trace pen
    Highlight,  // inside a highlighted beat window
    Skip,       // a highlighted window just ended: no segment here, the next one starts further back
};

// The highlight of beat windows along a page, sample by sample. A beat's window covers
// b - g .. b - g + L - 1 with g = L x 35 / 100; overlapping windows join into one stretch.
class HighlightWalk {
public:
    // `highlights`: beat positions in ascending order. `active`: the page has 5 or more beats
    // (otherwise every segment is the trace pen). `heartRateKnown`: the heart rate is not 0.
    HighlightWalk(std::span<const std::int32_t> highlights, std::int32_t beatWindow, bool active,
                  bool heartRateKnown);

    // The pen of the segment that ends at page sample t; t grows by one from call to call.
    SegmentPen segment(std::int64_t t);
    // The page ended inside a row: a window left open does not carry over.
    void endRow();

private:
    std::int64_t windowStart(std::size_t index) const;

    std::span<const std::int32_t> highlights_;
    std::int32_t beatWindow_;
    std::int32_t before_;
    bool active_;
    bool heartRateKnown_;
    std::size_t index_ = 0;
    bool inHighlight_ = false;
    std::int64_t step_ = 0;
};

struct TracePlan {
    std::int64_t sampleCount = 0;      // samples on the page
    int samplesPerRow = 0;
    std::int64_t firstSample = 0;      // the page's first sample, counted in the record
    std::span<const std::int32_t> highlights;
    std::int32_t beatWindow = 0;       // L
    bool highlightActive = false;      // 5 or more beats
    bool heartRateKnown = false;
    std::span<const std::int32_t> abnormalBeats;  // empty when abnormal-beat marking is off
    std::span<const std::int32_t> markSamples;    // every mark of the record, ascending
    std::size_t markCursor = 0;        // first mark that may appear on the page
};

struct TraceStep {
    int row = 0;
    int i = 0;                 // 1 .. samplesPerRow within the row
    std::int64_t t = 0;        // page sample: row x samplesPerRow + i
    SegmentPen pen = SegmentPen::Trace;
    bool abnormal = false;     // an abnormal-beat arrow points at this sample
    std::size_t markBegin = 0; // marks [markBegin, markEnd) sit at this sample
    std::size_t markEnd = 0;
};

// Rows of a page: ceil(sampleCount / samplesPerRow).
int traceRowCount(std::int64_t sampleCount, int samplesPerRow);

// Walks every row: `rowStart(row)` before its first segment (the row starts at page sample
// row x samplesPerRow, which is moved to, not drawn to), then `step` for each segment in order.
void walkTrace(const TracePlan& plan, const std::function<void(int row)>& rowStart,
               const std::function<void(const TraceStep&)>& step);

}  // namespace mirvale
