#pragma once
// The page the display holds in memory: the page cursor, the geometry it pages with, and the
// samples of the current page as read from the record and passed through the power-line filter.
// The bytes come from a reader (the open record's readSamples), so only one page is ever held.

#include "analysis/filters.h"
#include "display/page_cursor.h"
#include "display/page_geometry.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace mirvale {

// Reads up to byteCount bytes of sample data at byteOffset into buffer; returns the bytes read.
using SampleReader = std::function<std::int64_t(std::int64_t byteOffset, std::int64_t byteCount,
                                                std::span<std::uint8_t> buffer)>;

struct PowerLineSetting {
    bool on = false;
    int mainsHz = 50;
};

// A read of the page `step` pages away, made from copies of the page's state so that it may run
// on any thread: the page's cursor, geometry, filter setting and the filter itself (it carries
// its state from one read to the next), with a reader that is safe there.
struct PageReadAheadInput {
    std::int64_t step = 0;
    std::uint64_t fromState = 0;  // DisplayPage::state() when it was taken
    PageCursor cursor;
    PageGeometry geometry;
    PowerLineSetting powerLine;
    CFilterPowerLineInterference filter;
    std::size_t capacitySamples = 0;
    SampleReader reader;
};

// What DisplayPage::readPage(step) would leave behind: the cursor, the filter and the samples.
struct PageReadAhead {
    std::int64_t step = 0;
    std::uint64_t fromState = 0;
    PageCursor fromCursor;
    PageCursor cursor;
    CFilterPowerLineInterference filter;
    std::vector<std::int32_t> samples;
};

PageReadAhead readPageAhead(PageReadAheadInput input);

class DisplayPage {
public:
    // `capacitySamples`: the most samples a page may hold under any geometry; 0 means one page
    // of `geometry`.
    DisplayPage(SampleReader reader, std::int64_t dataStart, std::int64_t dataBytes, const PageGeometry& geometry,
                PowerLineSetting powerLine, std::size_t capacitySamples = 0);

    // What opening a record does: the filter is rebuilt for the record, then applying the speed
    // and then the gain each read and convert the first page (the filter runs through it twice).
    void openRecord();
    // Moves by n pages and reads the page there (the Prev and Next buttons, the page slider).
    void readPage(std::int64_t n);
    // Reads the page at the same file position again (a new speed, gain or filter setting).
    void reread();
    // A new paper speed: the next read uses its page size (the position stays).
    void setGeometry(const PageGeometry& geometry);
    // A new filter setting; `rebuildFilter` designs the filter afresh for the record's rate.
    void setPowerLine(PowerLineSetting powerLine, bool rebuildFilter);

    const PageCursor& cursor() const { return cursor_; }
    PageCursor& cursor() { return cursor_; }
    const PageGeometry& geometry() const { return geometry_; }
    // The current page's samples, filtered when the power-line filter applies.
    std::span<const std::int32_t> samples() const;
    // Counts page conversions; each one asks the next paint for a fresh page analysis.
    std::uint64_t conversions() const { return conversions_; }

    // Raised by every read and every change of geometry or filter: a read ahead taken at one
    // state answers for that state only.
    std::uint64_t state() const { return state_; }
    // What a read of the page `step` pages away starts from, copied for another thread.
    PageReadAheadInput readAheadInput(std::int64_t step, SampleReader reader) const;
    // readPage(ahead.step) by taking what was read ahead: done, and true, only when it was read
    // from this page as it is now (same state and cursor); otherwise nothing changes.
    bool adoptReadAhead(PageReadAhead& ahead);

private:
    void readAndConvert();

    SampleReader reader_;
    PageGeometry geometry_;
    PowerLineSetting powerLine_;
    PageCursor cursor_;
    CFilterPowerLineInterference filter_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::int32_t> rawPage_;
    std::size_t sampleCount_ = 0;
    std::uint64_t conversions_ = 0;
    std::uint64_t state_ = 0;
};

}  // namespace mirvale
