// The camera lister's layout in logical pixels: the search box and the header at the UI
// scales the studio uses, the rows and chips, the scrollbar, and where a dragged card lands.
#include "ui/cameras/camera_lister.h"
#include "ui/cameras/lister_geometry.h"

#include <gtest/gtest.h>

using namespace cameras::lister;

TEST(ListerGeometry, TheHeaderFollowsTheScale) {
    struct Case {
        int physicalWidth;
        float scale;
        int W;
        wl::Rect search;
        bool newGroup;
    };
    for (const Case& c : std::vector<Case>{
             {331, 1.0f, 331, {29, 65, 29 + 224, 89}, true},
             {497, 1.5f, 331, {44, 98, 44 + 336, 134}, true},  // 497 / 1.5 = 331.3
             {662, 2.0f, 331, {58, 130, 58 + 448, 178}, true},
             {290, 1.0f, 290, {29, 65, 29 + 183, 89}, true},
             {289, 1.0f, 289, {29, 65, 29 + 182, 89}, false},
             {433, 1.5f, 289, {44, 98, 44 + 273, 134}, false},  // 288.7 rounds up to 289
             {60, 1.0f, 60, {29, 65, 30, 89}, false}}) {         // never narrower than one pixel
        int W = logicalSize(c.physicalWidth, 400, c.scale).cx;
        EXPECT_EQ(W, c.W) << c.physicalWidth << " at " << c.scale;
        EXPECT_EQ(searchBoxRect(W, c.scale), c.search) << c.physicalWidth << " at " << c.scale;
        EXPECT_EQ(hasNewGroupButton(W), c.newGroup) << c.physicalWidth << " at " << c.scale;
    }
    EXPECT_EQ(logicalSize(3, 3, 2.0f).cx, 2);  // 1.5 rounds away from zero
}

TEST(ListerGeometry, RowsCardsAndGroupChips) {
    EXPECT_EQ(rowRect(true, false, 100, 331), (wl::Rect{10, 100, 317, 126}));
    EXPECT_EQ(rowRect(true, false, 100, 20), (wl::Rect{10, 100, 40, 126}));
    EXPECT_EQ(rowRect(false, true, 100, 331), (wl::Rect{24, 100, 199, 228}));
    EXPECT_EQ(rowRect(false, false, 100, 331), (wl::Rect{10, 100, 185, 228}));
    // The chip needs two fifths of the header above 69 pixels.
    EXPECT_FALSE(groupChipRect({10, 0, 184, 26}));
    EXPECT_EQ(groupChipRect({10, 0, 185, 26}), (wl::Rect{71, 3, 141, 23}));
    EXPECT_EQ(groupChipRect({10, 0, 1000, 26}), (wl::Rect{806, 3, 956, 23}));  // at most 150 wide
}

TEST(ListerGeometry, TheScrollbarAppearsOnlyWhenTheRowsOverflowAndItsThumbStaysGraspable) {
    // Two cards (268 pixels) in a list area of 300: nothing scrolls.
    EXPECT_EQ(maxScroll(268, 398), 0);
    EXPECT_TRUE(scrollTrackRect(268, 331, 398).empty());
    EXPECT_TRUE(scrollThumbRect(268, 331, 398, 0).empty());
    for (int cards : {3, 30, 60, 400}) {
        int content = cards * cameras::kCameraRowHeight;
        int most = maxScroll(content, 398);
        ASSERT_GT(most, 0) << cards;
        wl::Rect top = scrollThumbRect(content, 331, 398, 0), bottom = scrollThumbRect(content, 331, 398, most);
        EXPECT_GE(top.height(), 20) << cards;
        EXPECT_EQ(top.top, kListTop) << cards;
        EXPECT_EQ(bottom.bottom, 398) << cards;  // the thumb reaches the end at the last scroll
        EXPECT_EQ(top.left, 319) << cards;
    }
}

TEST(ListerGeometry, ADraggedCardLandsBeforeOrAfterTheCardUnderIt) {
    // [Home] at 0; ungrouped camera 1; group 0 with cameras 2 and 3; group 1 collapsed.
    const std::vector<DropRow> rows = {
        {false, -1, 0, true, 0, 134},  {false, -1, 1, false, 134, 134}, {true, 0, -1, false, 268, 30},
        {false, 0, 2, false, 298, 134}, {false, 0, 3, false, 432, 134}, {true, 1, -1, false, 566, 30}};
    struct Case {
        int y, scroll;
        bool canReorder;
        DropTarget expected;
    };
    for (const Case& c : std::vector<Case>{
             {98 + 10, 0, true, {-1, true, 1, 131}},            // under the home card: first ungrouped
             {98 + 134 + 63, 0, true, {-1, true, 1, 131}},      // upper half of camera 1
             {98 + 134 + 64, 0, true, {-1, true, 2, 265}},      // lower half of camera 1
             {98 + 270, 0, true, {0, true, -1, kNoIndicator}},  // on group 0's header: last in it
             {98 + 300, 0, true, {0, true, 2, 295}},
             {98 + 432 + 100, 0, true, {0, true, 4, 563}},
             {98 + 570, 0, true, {1, true, -1, kNoIndicator}},
             {2000, 0, true, {1, true, -1, kNoIndicator}},      // below every row: the last one
             {98 + 10, 298, true, {0, true, 2, 295}},           // scrolled to camera 2
             {20, 0, true, {-1, true, 1, 131}},                 // above the list counts as its top
             {98 + 300, 0, false, {0, false, -1, kNoIndicator}},  // no reordering: the group only
             {98 + 10, 0, false, {-1, false, -1, kNoIndicator}}}) {
        DropTarget t = dropTargetAt(rows, c.y, c.scroll, c.canReorder);
        EXPECT_EQ(t.dropGroup, c.expected.dropGroup) << c.y << " " << c.scroll;
        EXPECT_EQ(t.reorder, c.expected.reorder) << c.y << " " << c.scroll;
        EXPECT_EQ(t.insertionIndex, c.expected.insertionIndex) << c.y << " " << c.scroll;
        EXPECT_EQ(t.indicatorY, c.expected.indicatorY) << c.y << " " << c.scroll;
    }
    // Below a home card with no ungrouped camera after it: ungrouped, at the end of the list.
    DropTarget alone = dropTargetAt({rows[0], rows[2], rows[3]}, 98 + 10, 0, true);
    EXPECT_EQ(alone.dropGroup, -1);
    EXPECT_EQ(alone.insertionIndex, -1);
    EXPECT_EQ(alone.indicatorY, 131);
    EXPECT_EQ(dropTargetAt({}, 200, 0, true).dropGroup, -1);
}

TEST(ListerGeometry, TheDragLabelNamesTheMoveOrTheTarget) {
    EXPECT_EQ(dragLabelText("Kitchen", true, 2, 2, "Ground"), "Move Kitchen here");
    EXPECT_EQ(dragLabelText("Kitchen", true, -1, -1, ""), "Move Kitchen here");
    EXPECT_EQ(dragLabelText("Kitchen", true, 1, 2, "Upstairs"), "Kitchen  \u2192  Upstairs");
    EXPECT_EQ(dragLabelText("Kitchen", false, 2, 2, "Ground"), "Kitchen  \u2192  Ground");
    EXPECT_EQ(dragLabelText("Kitchen", false, -1, 2, ""), "Kitchen  \u2192  No group");
    EXPECT_EQ(dragLabelText("Kitchen", false, -2, 2, ""), "Kitchen  \u2192  \u2014");
}
