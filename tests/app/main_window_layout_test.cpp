#include "app/main_window_layout.h"

#include <gtest/gtest.h>

namespace mirvale {
namespace {

TEST(MainWindowLayout, FullHdWorkArea)
{
    const MainWindowLayout l = mainWindowLayout(1920, 1040);
    // T = 800, R = 1100, N = 440, X = 820, Y = 520.
    EXPECT_EQ(l.controls.at(1002), (ControlRect{0, 0, 800, 940}));
    EXPECT_EQ(l.controls.at(1001), (ControlRect{820, 0, 440, 510}));
    EXPECT_EQ(l.controls.at(1025), (ControlRect{1260, 0, 645, 510}));
    EXPECT_EQ(l.controls.at(1022), (ControlRect{1080, 510, 825, 430}));
    EXPECT_EQ(l.controls.at(1049), (ControlRect{800, 0, 20, 500}));
    EXPECT_EQ(l.controls.at(1017), (ControlRect{800, 500, 20, 445}));
    EXPECT_EQ(l.controls.at(1030), (ControlRect{0, 940, 1900, 20}));
    EXPECT_EQ(l.explorerWide, (ControlRect{820, 0, 1085, 510}));
    EXPECT_EQ(l.explorerWide.right(), l.explorerNarrow.right());
    EXPECT_EQ(l.remarkRect, (ControlRect{875, 741, 170, 34}));
    EXPECT_EQ(l.controls.at(1187), (ControlRect{1055, 741, 25, 34}));

    // The command buttons follow each other without gaps, 5 pixels below the slider's top.
    int x = 0;
    for (const int id : kBottomRow) {
        const ControlRect& r = l.controls.at(id);
        EXPECT_EQ(r.x, x) << id;
        EXPECT_EQ(r.y, 945) << id;
        EXPECT_EQ(r.height, 30) << id;
        x = r.right();
    }
    EXPECT_EQ(l.controls.at(1009).width, 128);  // W / 15

    // Without a screen the display pages as on this one.
    EXPECT_EQ(displayLayout(l, 1080), unattendedLayout());
}

TEST(MainWindowLayout, SmallWorkAreasAreLaidOutAtTheMinimumAndScrolled)
{
    const MainWindowLayout l = mainWindowLayout(1024, 728, 30);
    EXPECT_EQ(l.contentWidth, 1280);
    EXPECT_EQ(l.contentHeight, 720);
    EXPECT_EQ(l.controls.at(1001), (ControlRect{820, 0, 184, 354}));
    EXPECT_EQ(l.controls.at(1030).y, 628);
    EXPECT_EQ(displayLayout(l, 768).rowsPerPage, 3);
    for (const auto& [id, r] : l.controls) {
        EXPECT_LE(r.right(), l.contentWidth) << id;
        EXPECT_LE(r.bottom(), 728) << id;
        EXPECT_GE(r.width, 0) << id;
    }
}

}  // namespace
}  // namespace mirvale
