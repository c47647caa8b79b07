#pragma once
// The fixed screen scale and the page geometry that follows from the paper speed, the number
// of trace rows and the record's sample rate.

#include <cstdint>
#include <optional>

namespace mirvale {

inline constexpr int kPixelsPerMm = 4;                            // the screen is never calibrated
inline constexpr int kRowWidthPx = 5 * 40 * kPixelsPerMm;        // 40 large squares: 800 pixels
inline constexpr int kTallScreenPx = 768;                         // above this a page has 4 rows

// Rows of the speed combo box: 12.5, 25 and 50 mm/s.
inline constexpr int kSpeedRowCount = 3;
inline constexpr int kDefaultSpeedRow = 1;

// 100 divided by the paper speed (8, 4, 2) for a row of the speed combo box; nothing outside 0..2.
std::optional<int> speedDivisorForRow(int speedRow);
// 4 rows on a screen taller than 768 pixels, otherwise 3.
int rowsPerPageForScreen(int screenHeightPx);

struct PageGeometry {
    int rowsPerPage = 4;
    int speedDivisor = 4;
    int sampleRate = 200;
    int samplesPerRow = 0;
    std::int64_t pageBytes = 0;

    std::int64_t pageSamples() const { return pageBytes / 4; }
    // Whole seconds a page moves the clock: 32 at 25 mm/s with 4 rows.
    std::int64_t pageSeconds() const { return sampleRate > 0 ? pageSamples() / sampleRate : 0; }
};

// samplesPerRow = (pageWidthPx / rowsPerPage) x (speedDivisor / 2) x sampleRate / 200, in integer
// arithmetic in that order; pageBytes = rowsPerPage x samplesPerRow x 4.
PageGeometry pageGeometry(int rowsPerPage, int speedDivisor, int sampleRate);

}  // namespace mirvale
