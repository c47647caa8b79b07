/*
 * Turns a page into an ordered run of per-sample steps, each with its row, pen, abnormal-beat flag
 * and the marks at that sample. walkTrace moves one HighlightWalk, an abnormal-beat index and a
 * mark cursor forward together as t rises by one, so each input list must be ascending. The walk's
 * state carries across row ends; only endRow, at the page's end, clears it.
 */
#include "display/trace_walk.h"

namespace mirvale {

HighlightWalk::HighlightWalk(std::span<const std::int32_t> highlights, std::int32_t beatWindow, bool active,
                             bool heartRateKnown)
    : highlights_(highlights),
      beatWindow_(beatWindow),
      before_(beatWindow * 35 / 100),
      active_(active),
      heartRateKnown_(heartRateKnown)
{
}

std::int64_t HighlightWalk::windowStart(std::size_t index) const
{
    // Example: a beat at 200 with L = 100 gives g = 35, so its window is 165 .. 264.
    return std::int64_t{highlights_[index]} - before_;
}

SegmentPen HighlightWalk::segment(std::int64_t t)
{
    if (!active_)
        return SegmentPen::Trace;
    // A window that starts before the first drawn sample (sample 1; sample 0 is only moved to)
    // is entered part-way, for the rest of its length.
    if (index_ < highlights_.size() && step_ == 0 && windowStart(index_) < 1) {
        inHighlight_ = true;
        // With a start of -25, step_ becomes 26, the offset of sample 1 in the window, and the
        // window closes at the segment ending at 75.
        step_ = 1 - windowStart(index_);
    }
    if (beatWindow_ < 1 || !heartRateKnown_ || index_ >= highlights_.size())
        return SegmentPen::Trace;
    const std::int64_t start = windowStart(index_);
    // Outside a window, only the segment ending exactly at the window's start opens it.
    if (t != start && !inHighlight_)
        return SegmentPen::Trace;
    inHighlight_ = true;
    if (start + step_ < 0) {
        ++step_;
        return SegmentPen::Trace;
    }
    // After L steps the window is finished, and the segment ending here is Skip, whether the walk
    // leaves the highlight or goes on into the next beat.
    if (step_ >= beatWindow_) {
        ++index_;
        if (index_ >= highlights_.size() || windowStart(index_) > t) {
            inHighlight_ = false;
            step_ = 0;
        } else {
            step_ = t - windowStart(index_);  // overlapping windows continue as one stretch
        }
        return SegmentPen::Skip;
    }
    ++step_;
    return SegmentPen::Highlight;
}

void HighlightWalk::endRow()
{
    // index_ is kept, so a later call resumes at the same beat.
    inHighlight_ = false;
    step_ = 0;
}

int traceRowCount(std::int64_t sampleCount, int samplesPerRow)
{
    if (samplesPerRow <= 0 || sampleCount <= 0)
        return 0;
    // Rounds up: 1000 samples at 300 per row give 4 rows, the last one short.
    return static_cast<int>((sampleCount + samplesPerRow - 1) / samplesPerRow);
}

void walkTrace(const TracePlan& plan, const std::function<void(int row)>& rowStart,
               const std::function<void(const TraceStep&)>& step)
{
    HighlightWalk walk(plan.highlights, plan.beatWindow, plan.highlightActive, plan.heartRateKnown);
    std::size_t abnormal = 0;
    std::size_t mark = plan.markCursor;
    const int rows = traceRowCount(plan.sampleCount, plan.samplesPerRow);
    for (int r = 0; r < rows; ++r) {
        if (rowStart)
            rowStart(r);
        // Row r draws the segments ending at r x samplesPerRow + 1 .. (r + 1) x samplesPerRow, so
        // neighbouring rows share their boundary sample.
        for (int i = 1; i <= plan.samplesPerRow; ++i) {
            TraceStep s;
            s.row = r;
            s.i = i;
            s.t = std::int64_t{r} * plan.samplesPerRow + i;
            // Page samples run 0 .. sampleCount - 1, so this row is the page's last, and any open
            // window is closed.
            if (s.t > plan.sampleCount - 1) {
                walk.endRow();
                break;
            }
            // Entries behind the walk (a beat at sample 0, which is only moved to) are passed
            // over, so they cannot hold back the ones after them.
            while (abnormal < plan.abnormalBeats.size() && plan.abnormalBeats[abnormal] < s.t)
                ++abnormal;
            while (abnormal < plan.abnormalBeats.size() && plan.abnormalBeats[abnormal] == s.t) {
                s.abnormal = true;
                ++abnormal;
            }
            s.markBegin = mark;
            // Marks are counted in record samples, hence the firstSample offset; several marks at
            // one sample all fall into this one step.
            while (mark < plan.markSamples.size() && plan.markSamples[mark] == plan.firstSample + s.t)
                ++mark;
            s.markEnd = mark;
            s.pen = walk.segment(s.t);
            step(s);
        }
    }
}

}  // namespace mirvale
