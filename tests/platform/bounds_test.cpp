/*
 * Checks the arithmetic that places the main and mini windows in a work area, and the rules by
 * which a stored rectangle is kept, cut down or replaced by a fallback. The last test goes through
 * a file in a temporary home: what SaveBounds writes must come back from LoadBounds, and unusable
 * content must read as no bounds at all.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "platform/bounds.h"
#include "testutil.h"

using namespace platform;

namespace {

WorkArea area(int64_t w, int64_t h, int64_t left = 0, int64_t top = 0) {
    return {left, top, left + w, top + h};
}

}  // namespace

TEST(MainWindowBounds, ShareOfTheWorkAreaCappedRaisedAndCentred) {
    struct Case {
        WorkArea wa;
        Bounds want;
    };
    // For 1920 by 1040, 82 % gives 1574 and 86 % gives 894, and half of what is left over gives
    // 173 and 73. The large screen hits the caps of 1600 and 1000. At 800 by 560 the minimum size
    // gives way to the work area, so the window fills it.
    const Case cases[] = {
        {area(1920, 1040), {173, 73, 1574, 894}},
        // 82 % of 1000 is 820, raised to 900; 86 % of 700 is 602.
        {area(1000, 700), {50, 49, 900, 602}},
        {area(3840, 2100), {1120, 550, 1600, 1000}},
        {area(800, 560), {0, 0, 800, 560}},
        // A work area that does not start at the origin (taskbar left or top).
        {area(1920, 1040, 100, 40), {273, 113, 1574, 894}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindowBounds(c.wa), c.want) << c.wa.Width() << "x" << c.wa.Height();
    }
}

TEST(MiniWindowPos, TenPixelsInFromTheBottomRightCorner) {
    // A window of 340 by 460 gives 1920 - 340 - 10 = 1570 and 1040 - 460 - 10 = 570. A work area
    // left of the origin ends at x = 0, hence -350.
    EXPECT_EQ(MiniWindowPos(area(1920, 1040)), (WindowPos{1570, 570}));
    EXPECT_EQ(MiniWindowPos(area(1920, 1040, -1920, 0)), (WindowPos{-350, 570}));
}

TEST(FitBounds, KeptRectangleOnlyWhenLargeEnoughAndOnScreen) {
    const WorkArea screen = area(1920, 1040);
    const WorkArea twoScreens = area(3200, 1080);
    const Bounds fallback{173, 73, 1574, 894, false};
    struct Case {
        const char* what;
        std::optional<Bounds> stored;
        WorkArea screen;
        Bounds want;
    };
    // Visibility is tested at its edge: 3200 - 3000 leaves 200 pixels and passes, while one pixel
    // further right falls back. An oversized rectangle has only its size cut, and its position
    // stays at -5.
    const Case cases[] = {
        {"not found", std::nullopt, screen, fallback},
        {"too narrow though fully on screen", Bounds{100, 100, 700, 900}, screen, fallback},
        {"too low", Bounds{100, 100, 900, 519}, screen, fallback},
        {"empty screen", Bounds{0, 0, 1200, 800}, WorkArea{}, fallback},
        {"200 pixels visible", Bounds{3000, 0, 1200, 800}, twoScreens, {3000, 0, 1200, 800}},
        {"199 pixels visible", Bounds{3001, 0, 1200, 800}, twoScreens, fallback},
        {"above the screen", Bounds{100, -750, 1200, 800}, screen, fallback},
        {"larger than the screen keeps its place",
         Bounds{-5, -5, 2500, 1400},
         screen,
         {-5, -5, 1920, 1040}},
        {"maximised stays maximised",
         Bounds{10, 10, 1200, 800, true},
         screen,
         {10, 10, 1200, 800, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitBounds(c.stored, c.screen, fallback), c.want) << c.what;
    }
}

TEST(BoundsFile, KeptBetweenRunsAndCheckedOnLoad) {
    testutil::TempHome home;
    const std::string file = home.Join("window-main.json");
    EXPECT_EQ(boundsPath("main"), file);
    EXPECT_FALSE(LoadBounds("main"));

    SaveBounds("main", {10, 10, 1200, 800, true});
    EXPECT_EQ(testutil::ReadAll(file), R"({"X":10,"Y":10,"W":1200,"H":800,"max":true})");
    EXPECT_EQ(LoadBounds("main"), (Bounds{10, 10, 1200, 800, true}));

    SaveBounds("main", {173, 73, 1574, 894, false});
    // The max member is written only when it is true.
    EXPECT_EQ(testutil::ReadAll(file), R"({"X":173,"Y":73,"W":1574,"H":894})");

    // A rectangle without size is never stored: the last good one stays.
    SaveBounds("main", {5, 5, 0, 600, false});
    EXPECT_EQ(LoadBounds("main"), (Bounds{173, 73, 1574, 894, false}));

    for (const char* text : {R"({"W":0,"H":500})", R"({"X":1,"Y":1,"W":900,"H":-1})", "[1,2]",
                             "not json", R"({"X":"left","W":900,"H":600})"}) {
        ASSERT_TRUE(core::WriteFile(file, text));
        EXPECT_FALSE(LoadBounds("main")) << text;
    }
}
