#pragma once
// Which beats the zoom panel and the highlight show: a cluster chosen in the selector column
// (or all beats at once), or the single beat nearest to a click in the trace area.

#include "display/page_geometry.h"

#include <cstddef>
#include <cstdint>

namespace mirvale {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// The zoom panel starts 20 pixels right of the 800-pixel trace area (window coordinates).
inline constexpr int kPanelLeft = kRowWidthPx + 20;
// Its selector column is 10 mm wide; each box is 10 mm high, the first 22 mm from the top.
inline constexpr int kSelectorWidth = 10 * kPixelsPerMm;
inline constexpr Point kFirstSelectorBox{kPanelLeft + 5 * kPixelsPerMm, 25 * kPixelsPerMm};

struct BeatSelection {
    bool singleBeatMode = false;
    bool allSelected = false;
    int selectorPage = 1;      // 1-based view of the selector column
    int selectorBox = 0;       // 0-based box within the view
    int selectedCluster = 0;   // boxesPerView x (selectorPage - 1) + selectorBox
    Point storedClick = kFirstSelectorBox;  // last click in the selector column, window coordinates
    Point clickedTracePoint;   // last click in the trace area
    std::int32_t selectedBeat = 0;  // page sample of the beat nearest to that click
    bool selectionReset = true;     // a new page: back to the first box on the next pass
};

// Boxes in one view of the selector column of a panel `panelHeight` pixels high (at least 1).
int boxesPerView(int panelHeight);
// Views needed for `clusterCount` clusters.
int selectorViews(std::size_t clusterCount, int boxes);

// Evaluates storedClick against the selector column: the ALL box, the cluster boxes, and with
// `arrows` the view arrows. The arrows are evaluated only for the click itself, so repainting
// does not move the view again.
void resolveSelector(BeatSelection& selection, int panelHeight, std::size_t clusterCount, bool arrows);

// Whether a window point lies in the selector column of the panel.
bool inSelectorColumn(Point click, int panelHeight);

// The page sample under a click in the trace area (row by the click's height after undoing the
// trace offset; x by the paper speed).
std::int64_t traceClickSample(Point click, int traceHeight, int traceOffset, const PageGeometry& geometry);

}  // namespace mirvale
