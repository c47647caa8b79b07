/*
 * Moves the page cursor by whole pages and records what a read returned. movePages shifts the
 * offset, units and seconds before the read, clamping at the first page. finishPageRead then sets
 * the page end and the sample bytes and disables Next at the end of the data.
 */
#include "display/page_cursor.h"

namespace mirvale {

PageCursor firstPageCursor(std::int64_t dataStart, std::int64_t dataBytes)
{
    PageCursor cursor;
    cursor.dataStart = dataStart;
    cursor.dataBytes = dataBytes;
    cursor.pageOffset = dataStart;
    cursor.pageEndOffset = dataStart;
    return cursor;
}

void movePages(PageCursor& cursor, const PageGeometry& geometry, std::int64_t n)
{
    // Each page adds speedDivisor / 2 units, for example 2 at 25 mm/s.
    cursor.pageUnits += n * (geometry.speedDivisor / 2);
    cursor.previousEnabled = true;
    cursor.nextEnabled = true;
    cursor.pageOffset += n * geometry.pageBytes;
    const std::int64_t seconds = n * geometry.pageSeconds();
    // This is a strict comparison, so landing exactly on dataStart also takes the clamp path:
    // Previous is disabled and the counters are zeroed.
    if (cursor.pageOffset > cursor.dataStart) {
        cursor.pageStartSeconds += seconds;
        return;
    }
    cursor.previousEnabled = false;
    cursor.pageOffset = cursor.dataStart;
    cursor.pageUnits = 0;
    cursor.pageStartSeconds = 0;
}

void finishPageRead(PageCursor& cursor, std::int64_t bytesRead)
{
    cursor.pageEndOffset = cursor.pageOffset + bytesRead;
    cursor.pageSampleBytes = bytesRead;
    const std::int64_t dataEnd = cursor.dataStart + cursor.dataBytes;
    if (cursor.pageEndOffset >= dataEnd) {
        // The trailer and anything after the samples never show as samples; a page that starts
        // past the data (a mark beyond it) is empty.
        cursor.pageSampleBytes = dataEnd > cursor.pageOffset ? dataEnd - cursor.pageOffset : 0;
        cursor.nextEnabled = false;
    }
}

std::int64_t pageSliderMaximum(const PageCursor& cursor, const PageGeometry& geometry)
{
    if (geometry.pageBytes <= 0)
        return 0;
    // Ceiling division minus one. With 1000 data bytes and 400-byte pages, 1399 / 400 = 3, so the
    // maximum is 2.
    return (cursor.dataBytes + geometry.pageBytes - 1) / geometry.pageBytes - 1;
}

}  // namespace mirvale
