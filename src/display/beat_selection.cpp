/*
 * Turns clicks into selection state. resolveSelector maps the stored click, relative to the
 * panel's left edge, onto the selector column's ALL box, view arrows and 10 mm cluster boxes.
 * traceClickSample maps a trace-area click to a page sample by row and paper speed.
 */
#include "display/beat_selection.h"

#include <algorithm>

namespace mirvale {

int boxesPerView(int panelHeight)
{
    // Leaves 30 mm for the ALL box, the arrows and margins: a panel 50 mm high gives (50 - 30) /
    // 10 = 2 boxes, and anything lower still gives 1.
    return std::max(1, (panelHeight - 30 * kPixelsPerMm) / (10 * kPixelsPerMm));
}

int selectorViews(std::size_t clusterCount, int boxes)
{
    // Rounds up, so 5 clusters at 2 boxes need 3 views.
    return boxes > 0 ? static_cast<int>((clusterCount + static_cast<std::size_t>(boxes) - 1) / static_cast<std::size_t>(boxes))
                     : 0;
}

void resolveSelector(BeatSelection& selection, int panelHeight, std::size_t clusterCount, bool arrows)
{
    constexpr int u = kPixelsPerMm;
    const int B = boxesPerView(panelHeight);
    const int x = selection.storedClick.x - kPanelLeft;
    const int y = selection.storedClick.y;
    // A click that hits no box leaves box 0, so repaints after an arrow click select the first box
    // of the new view.
    selection.selectorBox = 0;
    if (arrows && u < x && x < 9 * u) {
        if (11 * u < y && y < 18 * u && selection.selectorPage > 1)
            --selection.selectorPage;
        else if ((10 * B + 22) * u < y && y < (10 * B + 29) * u && selection.selectorPage < selectorViews(clusterCount, B))
            ++selection.selectorPage;
    }
    // The ALL box returns before selectedCluster is recomputed, so the cluster index stays as it
    // was.
    if (0 < x && x < 10 * u && 2 * u < y && y < 8 * u) {
        selection.allSelected = true;
        return;
    }
    for (int k = 1; k <= B; ++k) {
        if (0 < x && x < 10 * u && (22 + 10 * (k - 1)) * u < y && y < (32 + 10 * (k - 1)) * u) {
            selection.allSelected = false;
            selection.selectorBox = k - 1;
        }
    }
    // With 2 boxes per view, box 1 of view 2 is cluster 2 x 1 + 1 = 3.
    selection.selectedCluster = B * (selection.selectorPage - 1) + selection.selectorBox;
}

bool inSelectorColumn(Point click, int panelHeight)
{
    return click.x >= kPanelLeft && click.x <= kPanelLeft + kSelectorWidth && click.y >= 0 && click.y < panelHeight;
}

std::int64_t traceClickSample(Point click, int traceHeight, int traceOffset, const PageGeometry& geometry)
{
    const int rowHeight = traceHeight / 4;
    const int y = click.y + traceHeight / 2 - traceOffset;
    // Each quarter of the trace height is one row; anything below the third quarter counts as row
    // 4.
    const int row = y < rowHeight ? 1 : y < 2 * rowHeight ? 2 : y < 3 * rowHeight ? 3 : 4;
    // speedDivisor / 2 is integer division: divisor 4 at 400 sps gives 2 x 2 = 4 samples per
    // pixel, so x 100 in row 2 is sample 400 + samplesPerRow.
    const double sample = static_cast<double>(click.x) * (geometry.speedDivisor / 2) * (geometry.sampleRate / 200.0) +
                          static_cast<double>((row - 1) * geometry.samplesPerRow);
    return static_cast<std::int64_t>(sample);
}

}  // namespace mirvale
