/*
 * Checks the geometry that mainWindowLayout computes from the right and bottom edges of a work
 * area, without creating any widget. The rectangles are read from the layout's controls map by
 * ControlId, and failures are tagged with controlNumber. One test pins exact rectangles for a
 * 1920x1040 area. One shows a small area laid out at a larger content size that must be scrolled.
 * One sweeps five screen sizes and requires that no control overlaps the page slider or the
 * verdict and advice labels. displayLayout turns a layout and a screen height into the paging of
 * the trace display.
 */
#include "app/main_window_layout.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

namespace mirvale {
namespace {

TEST(MainWindowLayout, FullHdWorkArea)
{
    // Only the two edges are passed here, so the third parameter, given explicitly in the next
    // test, takes its default.
    const MainWindowLayout l = mainWindowLayout(1920, 1040);
    // T = 800, R = 1100, N = 440, X = 820, Y = 520.
    EXPECT_EQ(l.controls.at(ControlId::TraceArea), (ControlRect{0, 0, 800, 940}));
    // The zoom panel starts at 820, which is the 800-wide trace area plus the 20-wide offset
    // column between them.
    EXPECT_EQ(l.controls.at(ControlId::ZoomPanel), (ControlRect{820, 0, 440, 510}));
    // The explorer tree starts where the zoom panel ends (820 + 440 = 1260) and ends at 1905, the
    // same right edge as the records tree (1080 + 825).
    EXPECT_EQ(l.controls.at(ControlId::ExplorerTree), (ControlRect{1260, 0, 645, 510}));
    // The records tree begins at 510, under the upper row, and ends at 940, where the page slider
    // begins.
    EXPECT_EQ(l.controls.at(ControlId::RecordsTree), (ControlRect{1080, 510, 825, 430}));
    // The 20-wide offset column is split at y 500: the panel offset covers 0 to 500 and the trace
    // offset covers 500 to 940.
    EXPECT_EQ(l.controls.at(ControlId::PanelOffset), (ControlRect{800, 0, 20, 500}));
    EXPECT_EQ(l.controls.at(ControlId::TraceOffset), (ControlRect{800, 500, 20, 440}));
    // The slider sits directly under the 940-high trace area and spans 1900 pixels.
    EXPECT_EQ(l.controls.at(ControlId::PageSlider), (ControlRect{0, 940, 1900, 20}));
    // The wide explorer covers the zoom panel and the explorer tree together, 820 to 1905. The
    // narrow one must end on the same right edge.
    EXPECT_EQ(l.explorerWide, (ControlRect{820, 0, 1085, 510}));
    EXPECT_EQ(l.explorerWide.right(), l.explorerNarrow.right());
    EXPECT_EQ(l.remarkRect, (ControlRect{875, 759, 170, 20}));
    // The tick starts 10 pixels after the remark box ends (875 + 170 + 10) and ends at 1080, where
    // the records tree begins.
    EXPECT_EQ(l.controls.at(ControlId::RemarkTick), (ControlRect{1055, 759, 25, 20}));

    // The command buttons follow each other without gaps, directly below the slider.
    int x = 0;
    // Each button must start at the previous one's right edge, so x carries that edge from one
    // iteration to the next, starting at 0.
    for (const ControlId id : kBottomRow) {
        const ControlRect& r = l.controls.at(id);
        EXPECT_EQ(r.x, x) << controlNumber(id);
        // 960 is the slider's top, 940, plus its height of 20.
        EXPECT_EQ(r.y, 960) << controlNumber(id);
        EXPECT_EQ(r.height, 30) << controlNumber(id);
        x = r.right();
    }
    EXPECT_EQ(l.controls.at(ControlId::PrintButton).width, 128);  // W / 15

    // Without a screen the display pages as on this one.
    EXPECT_EQ(displayLayout(l, 1080), unattendedLayout());
}

TEST(MainWindowLayout, SmallWorkAreasAreLaidOutAtTheMinimumAndScrolled)
{
    // The work area is 1024 wide, narrower than the minimum, so the content is laid out 1280 wide.
    // Only the bottom of 728 still limits the heights.
    const MainWindowLayout l = mainWindowLayout(1024, 728, 30);
    EXPECT_EQ(l.contentWidth, 1280);
    EXPECT_EQ(l.contentHeight, 720);
    // The zoom panel keeps its x of 820 from the full-size layout but shrinks to 184 by 354.
    EXPECT_EQ(l.controls.at(ControlId::ZoomPanel), (ControlRect{820, 0, 184, 354}));
    EXPECT_EQ(l.controls.at(ControlId::PageSlider).y, 628);
    EXPECT_EQ(displayLayout(l, 768).rowsPerPage, 3);
    // Clamping must keep every control inside the content width and above the work-area bottom,
    // with no negative width.
    for (const auto& [id, r] : l.controls) {
        EXPECT_LE(r.right(), l.contentWidth) << controlNumber(id);
        EXPECT_LE(r.bottom(), 728) << controlNumber(id);
        EXPECT_GE(r.width, 0) << controlNumber(id);
    }
}

// The same constraints are checked for several work areas, from 1024x768 up to a full 1920x1080
// screen.
TEST(MainWindowLayout, NothingCoversThePageSliderOrTheInformationColumn)
{
    for (const auto& [right, bottom] : {std::pair{1920, 1040}, {1920, 1080}, {1280, 720}, {1024, 768}, {1366, 728}}) {
        const MainWindowLayout l = mainWindowLayout(right, bottom);
        const ControlRect& slider = l.controls.at(ControlId::PageSlider);
        // The comparisons are strict, so rectangles that only share an edge do not overlap. The
        // export button can therefore start exactly at the slider's bottom.
        const auto overlap = [](const ControlRect& a, const ControlRect& b) {
            return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
        };
        for (const auto& [id, r] : l.controls) {
            if (id != ControlId::PageSlider) {
                EXPECT_FALSE(overlap(r, slider))
                    << controlNumber(id) << " covers the page slider at " << right << "x" << bottom;
            }
        }
        // pagePosition is a separate rectangle, not an entry of the controls map, so it is checked
        // on its own.
        EXPECT_FALSE(overlap(l.pagePosition, slider));
        const ControlRect& exportButton = l.controls.at(ControlId::ExportButton);
        EXPECT_EQ(exportButton.y, slider.bottom());
        // The export button must come after the last command button of the bottom row, and the
        // page position must come after it while staying inside the content.
        EXPECT_GE(exportButton.x, l.controls.at(kBottomRow[std::size(kBottomRow) - 1]).right());
        EXPECT_GE(l.pagePosition.x, exportButton.right());
        EXPECT_LE(l.pagePosition.right(), l.contentWidth);
        EXPECT_GE(l.pagePosition.width, 120) << "room for the page position at " << right << "x" << bottom;

        // The verdict and the advice have two lines each, beside nothing, above the remark.
        const ControlRect& verdict = l.controls.at(ControlId::RhythmVerdict);
        const ControlRect& advice = l.controls.at(ControlId::Advice);
        EXPECT_GE(advice.y, verdict.bottom());
        for (const auto& [id, r] : l.controls) {
            // Only the trace area and the zoom panel are exempt from the check. Every other
            // control must stay clear of the verdict and advice labels.
            if (id != ControlId::RhythmVerdict && id != ControlId::Advice && id != ControlId::ZoomPanel &&
                id != ControlId::TraceArea) {
                EXPECT_FALSE(overlap(r, verdict)) << controlNumber(id);
                EXPECT_FALSE(overlap(r, advice)) << controlNumber(id);
            }
        }
        // Both the remark label and the remark box must end at or above the slider's top.
        EXPECT_LE(l.controls.at(ControlId::RemarkLabel).bottom(), slider.y);
        EXPECT_LE(l.remarkRect.bottom(), slider.y);
    }
}

}  // namespace
}  // namespace mirvale
