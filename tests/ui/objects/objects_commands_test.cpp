// The one visibility path and the Objects commands: show before hide and what a failing
// renderer leaves, isolate, show all, delete and restore, the host lock and the filter modes.
#include <gtest/gtest.h>

#include "objects_fixture.h"
#include "ui/objects/objects_commands.h"
#include "ui/objects/objects_visibility.h"

namespace {

using namespace objects_fixture;
using namespace objects_ids;

// The flags passed in are the whole wanted state, not a list of changes. From {1,0,0,0,1} to
// {0,1,1,0,0}, items 0 and 4 are to be shown and items 1 and 2 hidden, which makes one renderer
// call for each direction.
TEST(ObjectsVisibility, ShowsFirstThenHidesWithMergedRuns) {
    Studio studio;
    studio.install();
    applyObjectVisibility(flags({1, 0, 0, 0, 1}), "setup");
    // Forgets the call made by the setup, so the indexes below refer to the swap alone.
    studio.applied.clear();
    EXPECT_TRUE(applyObjectVisibility(flags({0, 1, 1, 0, 0}), "Swap"));
    ASSERT_EQ(studio.applied.size(), 2u);
    EXPECT_FALSE(studio.applied[0].hide);
    EXPECT_EQ(studio.applied[0].runs, (std::vector<InstanceRange>{{0, 1}, {8, 1}, {20, 2}}));
    EXPECT_TRUE(studio.applied[1].hide);
    EXPECT_EQ(studio.applied[1].runs, (std::vector<InstanceRange>{{1, 6}}));  // touching runs join
    // Ten instances: 1 + 1 + 2 shown and 6 hidden. The time after apply_ms= differs from run to
    // run, so the expected text stops there.
    EXPECT_TRUE(studio.logged("OBJECTS VISIBILITY Swap hide_items=2 show_items=2 instances=10 refused=0 apply_ms="));
}

TEST(ObjectsVisibility, FailingHideKeepsWhatTheShowDid) {
    Studio studio;
    studio.install();
    applyObjectVisibility(flags({1, 1, 0, 0, 0}), "setup");
    studio.throwOnHide = true;
    // Show Chair001, hide Wall: the show reaches the renderer, the hide fails.
    EXPECT_FALSE(applyObjectVisibility(flags({0, 1, 0, 1, 0}), "Swap"));
    // A mix of old and wanted: Chair001 is recorded as shown because the renderer did show it,
    // while Wall stays recorded as visible because its hide failed. The flags follow what the
    // renderer really did.
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 1, 0, 0, 0}));
    EXPECT_EQ(studio.lastStatus(), "Objects: hiding failed.");
    EXPECT_TRUE(takeObjectsToggleLatency().valid);
    // A failing show changes nothing.
    studio.throwOnHide = false;
    // With hiding working again, only the show can fail. Wall's hide is then not recorded either.
    studio.throwOnShow = true;
    EXPECT_FALSE(applyObjectVisibility(flags({0, 0, 0, 1, 0}), "Swap"));
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 1, 0, 0, 0}));
    EXPECT_EQ(studio.lastStatus(), "Objects: showing failed.");
}

// Asking for the state that is already there succeeds without a renderer call or a log line. A
// list of two flags for five items is refused. Instances the renderer turns down are reported, but
// the call still returns true.
TEST(ObjectsVisibility, RefusalsAndNoOps) {
    Studio studio;
    studio.install();
    studio.log.clear();
    EXPECT_TRUE(applyObjectVisibility(flags({0, 0, 0, 0, 0}), "Nothing"));
    EXPECT_TRUE(studio.applied.empty());
    EXPECT_TRUE(studio.log.empty());
    EXPECT_FALSE(applyObjectVisibility(flags({1, 0}), "Short"));
    studio.refusePerCall = 1234;
    EXPECT_TRUE(applyObjectVisibility(flags({0, 0, 1, 0, 0}), "Hide object"));
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 1, 0, 0}));  // a partial refusal still commits
    EXPECT_EQ(studio.lastStatus(), "Objects: 1,234 instance(s) could not change visibility.");
}

// Entering isolation saves which objects were hidden, here only Wall, and hides everything but the
// selection. The same command leaves it again and puts the saved state back.
TEST(ObjectsCommands, IsolateAndExitRestoreExactlyWhatWasHidden) {
    Studio studio;
    studio.install();
    applyObjectVisibility(flags({0, 0, 0, 1, 0}), "setup");
    objectsTab().selectedItem = 0;
    EXPECT_EQ(handleObjectsTabCommand(kIsolate, 0), 1);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 1, 1, 1, 1}));
    ASSERT_TRUE(objectsTab().isolateSavedHidden);
    // Written straight into the flags, so the saved list knows nothing of it. Leaving isolation
    // therefore shows item 0 again.
    objectsTab().hiddenFlags[0] = 1;  // hidden while isolated
    EXPECT_EQ(handleObjectsTabCommand(kIsolate, 0), 1);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 1, 0}));
    EXPECT_FALSE(objectsTab().isolateSavedHidden);
    objectsTab().selectedItem = -1;
    // Isolation is over by now, so the command tries to enter it again and needs a selection. The
    // result 2 means refused with a status message.
    EXPECT_EQ(handleObjectsTabCommand(kIsolate, 0), 2);
    EXPECT_EQ(studio.lastStatus(), "Objects: select the object or group to isolate first.");
}

TEST(ObjectsCommands, HideShowsWhenEverySelectedItemIsHidden) {
    Studio studio;
    studio.install();
    objectsTab().selectedGroup = 1;  // Chair001 and chair002
    applyObjectVisibility(flags({1, 0, 0, 0, 0}), "setup");
    // Only one of the two chairs is hidden, so the first command hides the other one too. The
    // second finds both hidden and shows them.
    handleObjectsTabCommand(kHide, 0);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({1, 1, 0, 0, 0}));
    handleObjectsTabCommand(kHide, 0);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));
    EXPECT_TRUE(studio.logged("OBJECTS VISIBILITY Show object hide_items=0 show_items=2"));
    // One undo step for each of the two commands; the direct call in the setup adds none.
    EXPECT_EQ(undoBracketCounts().stepsEnded, 2);
}

// Deleting hides the objects and remembers their keys. Show all leaves those hidden, and restoring
// empties the list and shows them, whatever their state was before the deletion.
TEST(ObjectsCommands, DeleteShowAllAndRestore) {
    Studio studio;
    studio.install();
    applyObjectVisibility(flags({0, 0, 0, 1, 0}), "setup");
    objectsTab().extraSelection = {0, 3, 4};
    objectsTab().multiSelectionLabel = "3 objects";
    EXPECT_EQ(handleObjectsTabCommand(kDelete, 0), 1);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({1, 0, 0, 1, 1}));
    EXPECT_EQ(studio.lastStatus(), "Objects: 3 object(s) deleted. Filter > Restore deleted objects brings them back.");
    EXPECT_TRUE(studio.logged("OBJECTS DELETE items=3 deleted=3"));
    // The selection is dropped with the objects, so a following command can't act on deleted ones.
    EXPECT_TRUE(objectsTab().extraSelection.empty());
    EXPECT_FALSE(objectPassesFilter(0));
    handleObjectsTabCommand(kShowAll, 0);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({1, 0, 0, 1, 1}));  // deleted objects stay hidden
    EXPECT_EQ(handleObjectsTabCommand(kRestoreDeleted, 0), 1);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));  // Wall was hidden before: visible now
    EXPECT_EQ(studio.lastStatus(), "Objects: 3 deleted object(s) restored.");
    // Nothing is left to restore, so the command now reports 2.
    EXPECT_EQ(handleObjectsTabCommand(kRestoreDeleted, 0), 2);
}

TEST(ObjectsCommands, HostLockRefusesEditsButNotRestore) {
    Studio studio;
    studio.install();
    objectsTab().selectedItem = 2;
    objectsTab().deletedObjectKeys = {"Wall"};
    // No flag is set in the wanted state, yet Wall ends up hidden: the objects on the deleted list
    // are added to it. The lock is switched on only afterwards, so this call still gets through.
    applyObjectVisibility(flags({0, 0, 0, 0, 0}), "project");
    studio.locked = true;
    const std::string message = "Objects: visibility is driven by Blender. Detach in the Objects tab to hide objects here.";
    for (int id : {kHide, kShowAll, kIsolate, kDelete}) {
        studio.statuses.clear();
        // Under the lock, hide gives the same message as the others but returns 1 and not 2, so
        // the message and the unchanged flags are what tell a refusal here.
        EXPECT_EQ(handleObjectsTabCommand(id, 0), id == kHide ? 1 : 2) << id;
        EXPECT_EQ(studio.lastStatus(), message) << id;
        EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 1, 0})) << id;
    }
    // Still only Wall: the refused delete has not added the selected object.
    EXPECT_EQ(objectsTab().deletedObjectKeys.size(), 1u);
    EXPECT_EQ(handleObjectsTabCommand(kRestoreDeleted, 0), 1);
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));
}

TEST(ObjectsCommands, WithoutAVisibilityCallDeleteAndRestoreStillKeepTheList) {
    Studio studio;
    // Sets up the session without the renderer's visibility call.
    studio.install(false);
    objectsTab().selectedItem = 3;
    handleObjectsTabCommand(kHide, 0);
    EXPECT_EQ(studio.lastStatus(), "Objects: visibility is not available in this session.");
    objectsTab().selectedItem = 3;
    studio.statuses.clear();
    handleObjectsTabCommand(kDelete, 0);
    // Two messages from one command: first the hide that could not be done, then the delete
    // itself, which goes ahead with the list alone.
    ASSERT_EQ(studio.statuses.size(), 2u);
    EXPECT_EQ(studio.statuses[0], "Objects: visibility is not available in this session.");
    EXPECT_EQ(objectsTab().deletedObjectKeys, std::set<std::string>{"Wall"});
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));  // still shown in the viewport
    studio.statuses.clear();
    handleObjectsTabCommand(kRestoreDeleted, 0);
    EXPECT_TRUE(objectsTab().deletedObjectKeys.empty());
    EXPECT_EQ(studio.lastStatus(), "Objects: 1 deleted object(s) restored.");
}

// Item 1 is the hidden one and item 2 the scatter, so modes 1 and 2 split the items by visibility
// and modes 3 and 4 by kind.
TEST(ObjectsCommands, FilterModesAndTheirRows) {
    Studio studio;
    studio.install();
    applyObjectVisibility(flags({0, 1, 0, 0, 0}), "setup");
    struct Case {
        int mode;
        std::string caption;
        std::vector<bool> passes;  // items 0..4
    };
    const std::vector<Case> cases = {{0, "Filter", {true, true, true, true, true}},
                                     {1, "Visible", {true, false, true, true, true}},
                                     {2, "Hidden", {false, true, false, false, false}},
                                     {3, "Objects", {true, true, false, true, true}},
                                     {4, "Scatter", {false, false, true, false, false}}};
    std::string caption;
    objectsTabHost().setFilterCaption = [&](const std::string& text) { caption = text; };
    for (const Case& c : cases) {
        setObjectFilterMode(c.mode);
        EXPECT_EQ(caption, c.caption);
        EXPECT_TRUE(studio.logged("OBJECTS FILTER mode=" + std::to_string(c.mode)));
        for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(objectPassesFilter(i), c.passes[i]) << c.mode << " " << i;
    }
    // A visibility change rebuilds the rows only while the filter looks at visibility.
    setObjectFilterMode(0);
    int before = studio.rowsRebuilt;
    applyObjectVisibility(flags({0, 1, 0, 1, 0}), "Hide object");
    EXPECT_EQ(studio.rowsRebuilt, before);
    setObjectFilterMode(2);
    // Read again after the mode change, so that a rebuild caused by the change itself is not taken
    // for one caused by the visibility call.
    before = studio.rowsRebuilt;
    applyObjectVisibility(flags({0, 1, 0, 0, 0}), "Show object");
    EXPECT_GT(studio.rowsRebuilt, before);
}

// The studio is not installed, so there is no model. A known command is refused with 2 and a
// message, while an unknown id gives 0 even so: it is left to others before the model is asked
// for.
TEST(ObjectsCommands, GateWithoutModelAndUnknownIds) {
    Studio studio;
    EXPECT_EQ(handleObjectsTabCommand(kShowAll, 0), 2);
    EXPECT_EQ(studio.lastStatus(), "Objects: the scene's object list is not loaded yet.");
    EXPECT_EQ(handleObjectsTabCommand(2699, 0), 0);
    EXPECT_EQ(handleObjectsTabCommand(2707, 0), 0);
}

}  // namespace
