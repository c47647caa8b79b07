/*
 * Maps speed rows to divisors and screen height to a row count, and derives the page size in
 * samples and bytes from rows, speed and sample rate.
 */
#include "display/page_geometry.h"

namespace mirvale {

std::optional<int> speedDivisorForRow(int speedRow)
{
    switch (speedRow) {
    case 0:
        return 8;
    case 1:
        return 4;
    case 2:
        return 2;
    default:
        return std::nullopt;
    }
}

int rowsPerPageForScreen(int screenHeightPx)
{
    return screenHeightPx > kTallScreenPx ? 4 : 3;
}

PageGeometry pageGeometry(int rowsPerPage, int speedDivisor, int sampleRate)
{
    PageGeometry g;
    g.rowsPerPage = rowsPerPage;
    g.speedDivisor = speedDivisor;
    g.sampleRate = sampleRate;
    // With no rows, samplesPerRow and pageBytes stay 0 instead of dividing by zero.
    if (rowsPerPage <= 0)
        return g;
    const int pageWidthPx = kRowWidthPx * rowsPerPage;
    // With 4 rows, divisor 4 and 200 sps: 800 × 2 × 200 / 200 = 1600 samples per row. pageBytes is
    // then 4 × 1600 × 4 = 25600, which gives 32 seconds per page.
    g.samplesPerRow = (pageWidthPx / rowsPerPage) * (speedDivisor / 2) * sampleRate / 200;
    g.pageBytes = std::int64_t{rowsPerPage} * g.samplesPerRow * 4;
    return g;
}

}  // namespace mirvale
