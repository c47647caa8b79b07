#include "app/main_window_layout.h"

#include <algorithm>

namespace mirvale {

MainWindowLayout mainWindowLayout(int workRight, int workBottom, int captionHeight)
{
    MainWindowLayout layout;
    const int W = std::max(workRight, kMinimumContentWidth);
    const int H = std::max(workBottom, kMinimumContentHeight);
    layout.contentWidth = W;
    layout.contentHeight = std::max(workBottom - captionHeight, kMinimumContentHeight);

    constexpr int T = 800;       // the trace area's width
    const int R = W - T - 20;    // the right-hand column
    const int N = 4 * R / 10;    // the zoom panel's width
    const int X = T + 20;        // the information column's left edge
    const int Y = H / 2;         // and its top
    auto& c = layout.controls;
    using enum ControlId;

    c[ZoomPanel] = {X, 0, N, Y - 10};
    c[TraceArea] = {0, 0, T, H - 100};
    c[ExplorerTree] = {W - (R - N), 0, R - N - 15, Y - 10};
    c[RecordsTree] = {W - R + 260, Y - 10, R - 275, H - Y - 90};
    c[PanelOffset] = {T, 0, 20, (H - 100) / 2 + 30};
    // The lower offset slider ends where the page slider begins, so that it never lies over the
    // page slider's handle.
    c[TraceOffset] = {T, (H - 100) / 2 + 30, 20, (H - 100) / 2 - 30};
    c[PageSlider] = {0, H - 100, W - 20, 20};
    layout.explorerNarrow = c[ExplorerTree];
    layout.explorerWide = {W - R, 0, R - 15, Y - 10};

    // The command buttons sit in one row directly below the page slider, so that its handle
    // stays visible and can be dragged; the drop-downs are wide enough for "2.5mm/mv".
    const int wide = W / 20;
    const std::map<ControlId, int> widths = {
        {OpenButton, wide},   {PreviousPage, wide}, {NextPage, wide},       {PngButton, wide},   {PrintButton, W / 15},
        {LanguageBox, 80},    {GainLabel, 50},      {GainBox, 90},          {SpeedLabel, 30},    {SpeedBox, 90},
        {PreviousMark, wide}, {NextMark, wide},     {SettingsButton, wide}, {LoginButton, wide}};
    int x = c[PageSlider].x;
    for (const ControlId id : kBottomRow) {
        c[id] = {x, c[PageSlider].bottom(), widths.at(id), 30};
        x += widths.at(id);
    }
    // The export, which the recorder's own window did not have, after the row; then the page
    // position as text.
    c[ExportButton] = {x, c[PageSlider].bottom(), wide, 30};
    x += wide;
    layout.pagePosition = {x + 10, c[PageSlider].bottom(), std::min(200, c[PageSlider].right() - x - 10), 30};
    // The record overview's button follows the page position, so the row's own places stay.
    const int overviewX = layout.pagePosition.right() + 10;
    c[OverviewButton] = {overviewX, c[PageSlider].bottom(), std::min(W / 12, c[PageSlider].right() - overviewX), 30};

    // The information column: rows 17 pixels apart.
    c[UserNameLabel] = {X, Y, 40, 17};
    c[UserName] = {X + 40, Y, 80, 17};
    c[HelpLabel] = {X + 140, Y, 120, 17};
    c[RecordDateTime] = {X, Y + 17, 230, 17};
    c[Total] = {X, Y + 34, 200, 17};
    c[CurrentDisplay] = {X, Y + 51, 230, 17};
    c[HeartRate] = {X, Y + 68, 120, 17};
    c[PowerLineFilter] = {X + 120, Y + 68, 55, 15};
    c[MainsButton] = {X + 175, Y + 68, 30, 15};
    c[PowerLineLabel] = {X + 210, Y + 68, 50, 15};
    c[Lead] = {X, Y + 85, 120, 17};
    c[SampleRate] = {X + 120, Y + 85, 120, 17};
    c[Mark] = {X, Y + 102, 120, 17};
    c[Invert] = {X + 120, Y + 102, 100, 17};
    c[FilterBand] = {X, Y + 119, 200, 17};
    c[Result] = {X, Y + 136, 230, 17};
    c[TemplateMatch] = {X, Y + 153, 230, 17};
    // The rhythm verdict and the advice are never cut: each has two lines and the column's
    // whole width up to the records tree. The remark row is one line high, so that the column
    // still ends above the page slider on a 720-pixel screen.
    c[RhythmVerdict] = {X, Y + 170, kClinicalTextWidth, kClinicalTextHeight};
    c[Advice] = {X, Y + 170 + kClinicalTextHeight, kClinicalTextWidth, kClinicalTextHeight};
    const int warningY = Y + 170 + 2 * kClinicalTextHeight;
    c[ResultWarning] = {X, warningY, 250, 17};
    const int remarkY = warningY + 17;
    c[RemarkLabel] = {X, remarkY, 55, 20};
    c[SavedRemark] = {X + 55, remarkY, 170, 20};
    c[RemarkEdit] = {X + 55, remarkY, 170, 20};
    c[RemarkTick] = {X + 235, remarkY, 25, 20};
    layout.remarkRect = {X + 55, remarkY, 170, 20};
    return layout;
}

DisplayLayout displayLayout(const MainWindowLayout& layout, int screenHeight)
{
    const ControlRect& trace = layout.controls.at(ControlId::TraceArea);
    const ControlRect& panel = layout.controls.at(ControlId::ZoomPanel);
    return DisplayLayout{rowsPerPageForScreen(screenHeight), trace.width, trace.height, panel.width, panel.height};
}

}  // namespace mirvale
