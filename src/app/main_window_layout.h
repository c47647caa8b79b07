#pragma once
// Where every control of the main window goes, computed from the desktop's work area. Pure
// arithmetic, so the placement can be checked without a screen.

#include "app/control_id.h"
#include "display/display_model.h"

#include <map>

namespace mirvale {

struct ControlRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const ControlRect&) const = default;
};

inline constexpr int kMinimumContentWidth = 1280;
inline constexpr int kMinimumContentHeight = 720;
// The place of the rhythm verdict and of the advice: two lines each.
inline constexpr int kClinicalTextWidth = 255;
inline constexpr int kClinicalTextHeight = 26;

struct MainWindowLayout {
    int contentWidth = 0;   // the window's logical content; scroll bars cover what the screen lacks
    int contentHeight = 0;
    std::map<ControlId, ControlRect> controls;
    ControlRect remarkRect;               // a click inside it starts editing the remark
    ControlRect explorerNarrow;           // the explorer tree at rest
    ControlRect explorerWide;             // the explorer tree while the mouse rests on it
    ControlRect pagePosition;             // "page 12 of 57", after the export button
};

// The layout for a work area whose right and bottom edges are `workRight` and `workBottom`,
// with a window caption `captionHeight` pixels high. A work area smaller than 1280 x 720 is laid
// out as that size and scrolled.
MainWindowLayout mainWindowLayout(int workRight, int workBottom, int captionHeight = 0);

// The drawing areas of a layout for the display model; a page has 4 rows on a screen taller
// than 768 pixels, otherwise 3.
DisplayLayout displayLayout(const MainWindowLayout& layout, int screenHeight);

// The bottom row of command buttons, left to right.
inline constexpr ControlId kBottomRow[] = {
    ControlId::OpenButton,
    ControlId::PreviousPage,
    ControlId::NextPage,
    ControlId::PngButton,
    ControlId::PrintButton,
    ControlId::LanguageBox,
    ControlId::GainLabel,
    ControlId::GainBox,
    ControlId::SpeedLabel,
    ControlId::SpeedBox,
    ControlId::PreviousMark,
    ControlId::NextMark,
    ControlId::SettingsButton,
    ControlId::LoginButton};

}  // namespace mirvale
