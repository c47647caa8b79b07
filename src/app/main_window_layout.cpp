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

    c[1001] = {X, 0, N, Y - 10};
    c[1002] = {0, 0, T, H - 100};
    c[1025] = {W - (R - N), 0, R - N - 15, Y - 10};
    c[1022] = {W - R + 260, Y - 10, R - 275, H - Y - 90};
    c[1049] = {T, 0, 20, (H - 100) / 2 + 30};
    // The lower offset slider ends where the page slider begins, so that it never lies over the
    // page slider's handle.
    c[1017] = {T, (H - 100) / 2 + 30, 20, (H - 100) / 2 - 30};
    c[1030] = {0, H - 100, W - 20, 20};
    layout.explorerNarrow = c[1025];
    layout.explorerWide = {W - R, 0, R - 15, Y - 10};

    // The command buttons sit in one row directly below the page slider, so that its handle
    // stays visible and can be dragged; the drop-downs are wide enough for "2.5mm/mv".
    const int wide = W / 20;
    const std::map<int, int> widths = {{1027, wide}, {1013, wide}, {1007, wide}, {1181, wide}, {1009, W / 15},
                                       {1034, 80},   {1010, 50},   {1014, 90},   {1011, 30},   {1015, 90},
                                       {1028, wide}, {1029, wide}, {1166, wide}, {1054, wide}};
    int x = c[1030].x;
    for (const int id : kBottomRow) {
        c[id] = {x, c[1030].bottom(), widths.at(id), 30};
        x += widths.at(id);
    }
    // The page position as text, after the last button.
    layout.pagePosition = {x + 10, c[1030].bottom(), std::min(200, c[1030].right() - x - 10), 30};

    // The information column: rows 17 pixels apart.
    c[1019] = {X, Y, 40, 17};
    c[1018] = {X + 40, Y, 80, 17};
    c[1053] = {X + 140, Y, 120, 17};
    c[1036] = {X, Y + 17, 230, 17};
    c[1037] = {X, Y + 34, 200, 17};
    c[1044] = {X, Y + 51, 230, 17};
    c[1042] = {X, Y + 68, 120, 17};
    c[1045] = {X + 120, Y + 68, 55, 15};
    c[1165] = {X + 175, Y + 68, 30, 15};
    c[1167] = {X + 210, Y + 68, 50, 15};
    c[1041] = {X, Y + 85, 120, 17};
    c[1039] = {X + 120, Y + 85, 120, 17};
    c[1040] = {X, Y + 102, 120, 17};
    c[1021] = {X + 120, Y + 102, 100, 17};
    c[1048] = {X, Y + 119, 200, 17};
    c[1047] = {X, Y + 136, 230, 17};
    c[1184] = {X, Y + 153, 230, 17};
    // The rhythm verdict and the advice are never cut: each has two lines and the column's
    // whole width up to the records tree. The remark row is one line high, so that the column
    // still ends above the page slider on a 720-pixel screen.
    c[1168] = {X, Y + 170, kClinicalTextWidth, kClinicalTextHeight};
    c[1183] = {X, Y + 170 + kClinicalTextHeight, kClinicalTextWidth, kClinicalTextHeight};
    const int warningY = Y + 170 + 2 * kClinicalTextHeight;
    c[1052] = {X, warningY, 250, 17};
    const int remarkY = warningY + 17;
    c[1185] = {X, remarkY, 55, 20};
    c[1186] = {X + 55, remarkY, 170, 20};
    c[1142] = {X + 55, remarkY, 170, 20};
    c[1187] = {X + 235, remarkY, 25, 20};
    layout.remarkRect = {X + 55, remarkY, 170, 20};
    return layout;
}

DisplayLayout displayLayout(const MainWindowLayout& layout, int screenHeight)
{
    const ControlRect& trace = layout.controls.at(1002);
    const ControlRect& panel = layout.controls.at(1001);
    return DisplayLayout{rowsPerPageForScreen(screenHeight), trace.width, trace.height, panel.width, panel.height};
}

}  // namespace mirvale
