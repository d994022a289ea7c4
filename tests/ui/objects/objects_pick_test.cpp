// Picking objects in the viewport and the other ways the Objects selection changes: tools
// saved and restored, Shift adding, misses, search cleared, mirrored viewport selections
// and the outline.
#include <gtest/gtest.h>

#include "objects_fixture.h"
#include "ui/objects/objects_pick.h"
#include "ui/objects/objects_selection.h"

namespace {

using namespace objects_fixture;

// A pick click as the viewport makes it: a plain click ends pick mode first.
bool click(std::int64_t instance, bool shift) {
    // The pending flag has to be set before the event, because onObjectPicked declines an event
    // that nobody announced. Its argument tells an adding pick from a replacing one.
    setPendingObjectPick(shift);
    if (!shift) setObjectPickMode(false, std::nullopt);
    // The pair is the instance and its material; a pick on an object needs a material of 0 or
    // above only in the mirrored selections tested further down.
    return onObjectPicked({instance, 0});
}

// Arming puts the Select tool, 0, in place of tool 1 and remembers the old one; the end of picking
// brings it back. Instance 7 is Wall's only run, so the pick lands on item 3.
TEST(ObjectsPick, PlainClickEndsPickingAndBringsTheSelectToolBack) {
    Studio studio;
    studio.install();
    studio.tool = 1;
    setObjectPickMode(true, std::nullopt);
    EXPECT_EQ(studio.tool, 0);
    EXPECT_TRUE(studio.logged("OBJECTS PICK on"));
    EXPECT_TRUE(click(7, false));
    EXPECT_EQ(studio.tool, 1);
    EXPECT_TRUE(studio.logged("OBJECTS PICK tool restored=1"));
    EXPECT_EQ(objectsTab().selectedItem, 3);
    EXPECT_EQ(objectsTab().pickedInstance, 7);
    EXPECT_EQ(studio.lastStatus(), "Picked Wall.");
    EXPECT_TRUE(studio.logged("OBJECTS PICK item=3 instance=7 add=0 selected=1 name=Wall"));
    // Armed from the material picker: never restored.
    studio.tool = 2;
    setObjectPickMode(true, std::nullopt);
    // A reason given here appears in the log line in brackets, and the status says that picking
    // stopped.
    setObjectPickMode(false, std::string("Esc"));
    EXPECT_EQ(studio.tool, 0);
    EXPECT_EQ(studio.lastStatus(), "Pick stopped.");
    EXPECT_TRUE(studio.logged("OBJECTS PICK off (Esc)"));
}

// Instance 21 is in Lamp's second run, yet the pick selects the whole object. The outline then
// joins touching runs: {0,1}, {7,1}, {8,1} and {20,2} become three, since Wall's 7 and Lamp's 8
// make {7,2}.
TEST(ObjectsPick, ShiftPicksAddAndOutlineEveryRun) {
    Studio studio;
    studio.install();
    setObjectPickMode(true, std::nullopt);
    click(0, true);
    click(7, true);
    click(21, true);
    EXPECT_TRUE(isObjectPickMode());
    EXPECT_EQ(currentSelectionItems(), (std::vector<std::uint32_t>{0, 3, 4}));
    EXPECT_EQ(studio.lastStatus(), "Picked Lamp (3 objects selected). Still picking: Esc stops.");
    ASSERT_FALSE(studio.highlightedRuns.empty());
    EXPECT_EQ(studio.highlightedRuns.back(), (std::vector<InstanceRange>{{0, 1}, {7, 2}, {20, 2}}));
    EXPECT_TRUE(studio.logged("OBJECTS OUTLINE items=3 ranges=3"));
}

// The group's members are turned into the starting list before Wall is added; otherwise the first
// Shift pick would replace the group.
TEST(ObjectsPick, ShiftPickWithAGroupSelectedAddsToItsMembers) {
    Studio studio;
    studio.install();
    objectsTab().selectedGroup = 1;  // Chair001, chair002
    setObjectPickMode(true, std::nullopt);
    click(7, true);
    EXPECT_EQ(currentSelectionItems(), (std::vector<std::uint32_t>{0, 1, 3}));
}

TEST(ObjectsPick, MissesKeepPicking) {
    Studio studio;
    studio.install();
    setObjectPickMode(true, std::nullopt);
    // The helper has already ended pick mode for this plain click, so the next check shows that a
    // miss switches it on again.
    EXPECT_TRUE(click(-1, false));
    EXPECT_TRUE(isObjectPickMode());
    EXPECT_EQ(studio.lastStatus(), "Pick: no object there (sky / background). Click an object, Esc stops.");
    EXPECT_TRUE(studio.logged("OBJECTS PICK miss instance=-1"));
    // 15 is within the model's 22 instances but in the gap between 8 and 20, so it differs from
    // the background's -1 and gets its own message.
    EXPECT_TRUE(click(15, true));  // an instance no object owns (a live addition)
    EXPECT_EQ(studio.lastStatus(), "Pick: this object is not in the Objects list (added by Live Link). Esc stops.");
    // Without a pending pick or a model the event is not the tab's.
    EXPECT_FALSE(onObjectPicked({7, 0}));
    clearSceneObjects();
    // Pending is set again so that the absent model is the only ground left for declining.
    setPendingObjectPick(false);
    EXPECT_FALSE(onObjectPicked({7, 0}));
}

// The filter "wall" does not match chair002, and its group of two is collapsed, so the picked item
// would have no row. Both the stored filter and the edit field must be emptied, and the group
// opened, before firstRowOfItem can find it.
TEST(ObjectsPick, PickClearsTheSearchAndExpandsTheGroup) {
    Studio studio;
    studio.install();
    std::string edit = "wall";
    objectsTabHost().setSearchText = [&](const std::string& text) { edit = text; };
    objectsTab().objectFilterText = "wall";
    setObjectPickMode(true, std::nullopt);
    click(1, true);
    EXPECT_TRUE(objectsTab().objectFilterText.empty());
    EXPECT_TRUE(edit.empty());
    EXPECT_EQ(objectsTab().expandedGroups[1], 1);
    EXPECT_GE(firstRowOfItem(1), 0);
}

// A second value of -1 with a real instance leaves the selection alone, whereas -1 for both clears
// it. Instance 4 lies in the Forest's run {2,5}, so item 2 is selected.
TEST(ObjectsSelection, MirroredViewportSelections) {
    Studio studio;
    studio.install();
    objectsTab().selectedItem = 3;
    selectObjectOfInstance({0, -1});  // an instance without a material: unchanged
    EXPECT_EQ(objectsTab().selectedItem, 3);
    selectObjectOfInstance({4, 2});
    EXPECT_EQ(objectsTab().selectedItem, 2);
    EXPECT_EQ(objectsTab().pickedInstance, 4);
    // The viewport made this selection itself, so no outline is sent back to it.
    EXPECT_TRUE(studio.highlightedRuns.empty());
    selectObjectOfInstance({-1, -1});
    EXPECT_TRUE(currentSelectionItems().empty());
}

// Lamp has two runs, but without the ranges callback just the first, {8,1}, is outlined. An empty
// selection still makes a call, with the largest 32-bit number and a count of 0, so that the old
// outline goes away.
TEST(ObjectsSelection, OutlineOfOneItemWithSeveralRunsWithoutTheRangesCall) {
    Studio studio;
    studio.install(true, false);
    objectsTab().selectedItem = 4;
    updateObjectsOutline();
    ASSERT_EQ(studio.highlighted.size(), 1u);
    EXPECT_EQ(studio.highlighted[0], (std::pair<std::uint32_t, std::uint32_t>{8, 1}));
    clearObjectsSelection();
    updateObjectsOutline();
    EXPECT_EQ(studio.highlighted.back(), (std::pair<std::uint32_t, std::uint32_t>{4294967295u, 0}));
}

// Selecting a single item leaves the extra list in place, while selecting a row replaces the whole
// selection.
TEST(ObjectsSelection, GizmoItemKeepsAMultiSelectionAndRowsSelectWithOutline) {
    Studio studio;
    studio.install();
    selectObjectItems({0, 3}, "2 objects");
    selectObjectItem(4);
    EXPECT_EQ(objectsTab().selectedItem, 4);
    EXPECT_EQ(selectedObjectItems(), (std::vector<std::uint32_t>{0, 3}));
    selectObjectItem(99);  // outside the model: nothing
    EXPECT_EQ(objectsTab().selectedItem, 4);
    studio.rowsRebuilt = 0;
    // Rows are looked up by index, so they must be current first: 0 is the Forest header, 1 the
    // Forest and 2 the Chair header.
    objectsTabHost().rebuildRows();
    selectObjectRow(2, true);  // the Chair group's header
    EXPECT_EQ(objectsTab().selectedGroup, 1);
    EXPECT_EQ(objectsTab().selectedItem, -1);
    EXPECT_TRUE(objectsTab().extraSelection.empty());
    EXPECT_TRUE(studio.logged("OBJECTS SELECT row=2 name=Chair"));
    // The chairs' runs {0,1} and {1,1} touch and are sent as one.
    EXPECT_TRUE(studio.logged("OBJECTS OUTLINE items=2 ranges=1"));
}

TEST(ObjectsSelection, PickStateLine) {
    Studio studio;
    studio.install();
    objectsTabHost().currentSideTab = [] { return 4; };
    selectObjectItems({3}, "1 objects");
    logObjectPickState();
    EXPECT_TRUE(studio.logged("OBJECTS PICK STATE armed=0 pending=0 item=-1 group=-1 items=1 row="));
    // Reads the newest line, so nothing may be logged between the call and this check. The 4 after
    // tab= comes from the hook set above.
    EXPECT_TRUE(studio.logged("OBJECTS PICK STATE") && studio.log.back().find(" tab=4 objects_tab=4 tool=0 locked=0 ") !=
                                                             std::string::npos);
}

}  // namespace
