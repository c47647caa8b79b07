#pragma once
// The page cursor: which bytes of the record file are on screen and how far into the record
// they start. Moving it is arithmetic only; the caller reads the bytes it names.

#include "display/page_geometry.h"

#include <cstdint>

namespace mirvale {

struct PageCursor {
    std::int64_t dataStart = 128;         // file offset of the first sample
    std::int64_t dataBytes = 0;           // bytes of samples in the file
    std::int64_t pageOffset = 128;        // file offset of the page's first sample
    std::int64_t pageEndOffset = 128;     // just after the bytes read for the page
    std::int64_t pageSampleBytes = 0;     // bytes of samples on the page
    std::int64_t pageUnits = 0;           // page position in units of 4 x rowsPerPage seconds
    std::int64_t pageStartSeconds = 0;    // seconds from the record start to the page start
    bool previousEnabled = false;
    bool nextEnabled = false;

    // Index of the page's first sample in the record.
    std::int64_t firstSample() const { return (pageOffset - dataStart) / 4; }
    std::int64_t pageSamples() const { return pageSampleBytes / 4; }

    bool operator==(const PageCursor&) const = default;
};

// The cursor of a freshly opened record: on the first page, nothing read yet.
PageCursor firstPageCursor(std::int64_t dataStart, std::int64_t dataBytes);

// Moves by n pages (negative, 0 or more than 1) before the page is read; at or before the
// first page the cursor clamps to it.
void movePages(PageCursor& cursor, const PageGeometry& geometry, std::int64_t n);

// After `bytesRead` bytes were read at pageOffset: the page ends there, and on the page that
// holds the end of the data only the sample bytes count (Next is disabled there).
void finishPageRead(PageCursor& cursor, std::int64_t bytesRead);

// Highest position of the page slider: ceil(dataBytes / pageBytes) - 1.
std::int64_t pageSliderMaximum(const PageCursor& cursor, const PageGeometry& geometry);

}  // namespace mirvale
