// The current objects model: installing it, hidden objects by key, undo steps, project edits,
// the selection as items and the fully hidden objects of a host visibility table.
#include <gtest/gtest.h>

#include "objects_fixture.h"
#include "ui/objects/objects_selection.h"
#include "ui/objects/objects_visibility.h"
#include "ui/states/undo_history.h"
#include "ui/states/undo_state.h"

namespace {

using namespace objects_fixture;

// Ties the undo history to the hidden objects alone: a snapshot stores their item indices and a
// restore hands them to restoreHiddenObjects. The studio member is built before SetUp and
// destroyed after TearDown, so the tab state exists for as long as the undo hooks do.
class ObjectsModel : public ::testing::Test {
protected:
    Studio studio;
    void SetUp() override {
        clearUndoHistory();
        UndoStudioHooks h;
        h.take = [](UndoSnapshot& s) { s.parts.hiddenObjects = shareList(hiddenObjectItems()); };
        h.restoreHiddenObjects = restoreHiddenObjects;
        setUndoStudioHooks(std::move(h));
        clearUndoHistory();
    }
    void TearDown() override {
        // The hooks are process-wide, so they are removed before the history is cleared and the
        // studio goes.
        setUndoStudioHooks({});
        clearUndoHistory();
    }
};

// Dirties the tab state by hand and installs again, so a field that the installation forgot to
// reset would show. The reference s stays usable because the tab state is reset in place.
TEST_F(ObjectsModel, InstallResetsTheTabAndLogsTheModelAndFirstRows) {
    studio.install();
    ObjectsTabState& s = objectsTab();
    s.hiddenFlags[1] = 1;
    s.expandedGroups[1] = 1;
    s.selectedItem = 1;
    s.extraSelection = {0, 1};
    s.isolateSavedHidden = std::vector<std::uint32_t>{3};
    s.scrollTop = 4;
    // Drops the lines of the first installation, so that index 0 below is the first line of the
    // second one.
    studio.log.clear();
    studio.install();
    EXPECT_EQ(s.hiddenFlags, flags({0, 0, 0, 0, 0}));
    EXPECT_EQ(s.expandedGroups, flags({0, 0, 0, 0}));
    EXPECT_EQ(s.selectedItem, -1);
    EXPECT_TRUE(s.extraSelection.empty());
    EXPECT_FALSE(s.isolateSavedHidden);
    EXPECT_EQ(s.scrollTop, 0);
    ASSERT_GE(studio.log.size(), 4u);
    // Two chairs share a group, so 5 items make 4 groups. The instances figure is the model's own
    // count of 22, not the 11 that the items own.
    EXPECT_EQ(studio.log[0], "OBJECTS MODEL source=scene.owners.json items=5 groups=4 instances=22");
    EXPECT_EQ(studio.log[1], "OBJECTS ROW 0 Forest (group)");
    EXPECT_EQ(studio.log[2], "OBJECTS ROW 1 Forest");
    EXPECT_EQ(studio.log[3], "OBJECTS ROW 2 Chair (group)");
    // Clearing leaves an empty tab.
    clearSceneObjects();
    EXPECT_FALSE(currentSceneObjects());
    EXPECT_TRUE(s.hiddenFlags.empty());
    EXPECT_TRUE(currentSelectionItems().empty());
}

// With no model there are no indices to flag, so the list is kept as keys and read back unchanged.
// Installing then turns the known key, Wall, into flag 3 and reports the other three.
TEST_F(ObjectsModel, ProjectListWaitsForTheModelAndIsNoUndoStep) {
    EXPECT_TRUE(applyHiddenObjects({"Wall", "Gone1", "Gone2", "Gone3"}, "project"));
    EXPECT_EQ(hiddenObjectKeys(), (std::vector<std::string>{"Wall", "Gone1", "Gone2", "Gone3"}));
    studio.install();
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 1, 0}));
    EXPECT_EQ(studio.lastStatus(), "Objects: 3 hidden object(s) of the project are not in this scene.");
    // Opening a project must not leave something for the user to undo.
    EXPECT_EQ(undoDepth(), 0);
    EXPECT_FALSE(objectsTab().projectHiddenNamesSet);
    // The next installation starts visible again: the list was taken.
    studio.install();
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));
}

// The same unknown key is repeated, which shows that missing entries are counted one by one and
// duplicates are not merged. 999 is the last count without a comma.
TEST_F(ObjectsModel, MissingKeysAreCountedWithCommas) {
    studio.install();
    for (const auto& [missing, text] : std::vector<std::pair<int, std::string>>{{999, "999"}, {1234, "1,234"}}) {
        std::vector<std::string> keys(static_cast<std::size_t>(missing), "nothing");
        applyHiddenObjects(keys, "scene state");
        EXPECT_EQ(studio.lastStatus(), "Objects: " + text + " hidden object(s) of the scene state are not in this scene.");
    }
    applyHiddenObjects({"Chair001"}, "project");
    // A list replaces the earlier one instead of adding to it, so an empty list shows Chair001
    // again.
    applyHiddenObjects({}, "project");
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));
}

// Covers the edges of the grouping: 100000 has a full leading group and must not start with a
// comma, and the last value is the largest 64-bit number, with a leading group of two digits.
TEST(ObjectsCounts, CommasEveryThreeDigits) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(formatCountWithCommas(n), text) << n;
}

// The pair starts mixed, with only chair002 hidden. The first toggle hides the rest and the
// second, finding both hidden, shows both. Undo must return to the mixed state and not simply show
// everything.
TEST_F(ObjectsModel, ToggleHidesAllWhenAnyIsVisibleAndUndoBringsThemBack) {
    studio.install();
    applyHiddenObjects({"chair002"}, "project");
    // The depth checked below has to count the two toggles only.
    clearUndoHistory();
    toggleObjectsHidden({0, 1});
    EXPECT_EQ(objectsTab().hiddenFlags, flags({1, 1, 0, 0, 0}));
    // Only Chair001 changes, since chair002 was hidden already, hence one item and one instance.
    // The text stops at apply_ms= because the time varies.
    EXPECT_TRUE(studio.logged("OBJECTS VISIBILITY Hide object hide_items=1 show_items=0 instances=1 refused=0 apply_ms="));
    toggleObjectsHidden({0, 1});
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 0, 0, 0}));
    EXPECT_EQ(undoDepth(), 2);
    ASSERT_TRUE(undoStep());
    EXPECT_EQ(objectsTab().hiddenFlags, flags({1, 1, 0, 0, 0}));
    ASSERT_TRUE(undoStep());
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 1, 0, 0, 0}));
}

TEST_F(ObjectsModel, RestoreIgnoresIndicesPastTheModelAndEndsIsolation) {
    studio.install();
    // A set but empty list means isolation is active and nothing was hidden before it; that
    // differs from no value at all, which means no isolation.
    objectsTab().isolateSavedHidden = std::vector<std::uint32_t>{};
    // Index 99 lies past the five items and is dropped, while the valid index 2 still takes
    // effect.
    restoreHiddenObjects({2, 99});
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 1, 0, 0}));
    EXPECT_FALSE(objectsTab().isolateSavedHidden);
}

TEST_F(ObjectsModel, ProjectEditsSkipEmptyNamesAndHideDeletedObjects) {
    studio.install();
    // Of the four renames one survives: an empty new name and an empty key are skipped, and the
    // second entry for Wall replaces the first. Deleting Forest sets its hidden flag and leaves
    // the model's items alone.
    applyProjectObjectEdits({{"Wall", "North wall"}, {"Lamp", ""}, {"", "x"}, {"Wall", "South wall"}}, {"Forest"});
    EXPECT_EQ(objectRenameList(), (std::vector<std::pair<std::string, std::string>>{{"Wall", "South wall"}}));
    EXPECT_EQ(objectsTab().hiddenFlags, flags({0, 0, 1, 0, 0}));
    EXPECT_EQ(objectDisplayNameOf(3), "South wall");
    EXPECT_EQ(objectDisplayNameOf(4), "Lamp");
    EXPECT_EQ(hiddenObjectKeys(), std::vector<std::string>{"Forest"});
}

// The three selection fields can be set together, so their precedence matters: here the group
// stays at 1 while the item, and later the extra list, take over from it.
TEST_F(ObjectsModel, SelectionItemsFollowExtraThenItemThenGroup) {
    studio.install();
    ObjectsTabState& s = objectsTab();
    s.selectedGroup = 1;  // Chair
    EXPECT_EQ(currentSelectionItems(), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(currentSelectionLabel(), "Chair");
    s.selectedItem = 1;
    EXPECT_EQ(currentSelectionItems(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(currentSelectionLabel(), "chair002");
    // The list comes back sorted, without the duplicate 4 and without 70, which is outside the
    // model. The given label is used as it stands, and the single item is reset so that it cannot
    // compete.
    selectObjectItems({4, 3, 4, 70}, "Uses Oak");
    EXPECT_EQ(currentSelectionItems(), (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(currentSelectionLabel(), "Uses Oak");
    EXPECT_EQ(s.selectedItem, -1);
}

// Reading the measurement also clears it, so one toggle is reported once. Zero milliseconds is
// accepted because the fake applier may finish faster than the clock can tell.
TEST_F(ObjectsModel, ToggleLatencyIsTakenOnce) {
    studio.install();
    EXPECT_FALSE(takeObjectsToggleLatency().valid);
    applyObjectVisibility(flags({0, 0, 0, 1, 0}), "Hide object");
    const ObjectsToggleLatency first = takeObjectsToggleLatency();
    EXPECT_TRUE(first.valid);
    EXPECT_GE(first.milliseconds, 0.0);
    EXPECT_FALSE(takeObjectsToggleLatency().valid);
}

TEST(ObjectsFullyHidden, KeysOfObjectsWhoseEveryRunIsCovered) {
    const SceneObjects model = smallModel();
    struct Case {
        std::vector<std::uint32_t> ids;
        std::vector<std::string> keys;
    };
    // An object counts as hidden when the ids contain all instances of all its runs: the Forest
    // needs 2 to 6, and Lamp needs 8, 20 and 21. The ids may come in any order and repeat; the
    // keys follow item order.
    const std::vector<Case> cases = {
        {{}, {}},
        {{0}, {"Chair001"}},
        {{2, 3, 4, 5}, {}},                                   // the Forest misses instance 6
        {{6, 5, 4, 3, 2, 2}, {"Forest"}},                     // unsorted, duplicated
        {{8, 20}, {}},                                        // Lamp misses 21
        {{8, 20, 21, 7}, {"Wall", "Lamp"}},                   // in item order
        {{1, 3, 4, 5, 6, 7}, {"chair002", "Wall"}},           // the Forest misses its first instance
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 20, 21}, {"Chair001", "chair002", "Forest", "Wall", "Lamp"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keysOfFullyHiddenObjects(model, c.ids), c.keys);
    // Both ids are in the table, so these objects would be listed if not for the changes below. An
    // item without runs needs its own rule, as "all runs covered" is trivially true for it.
    SceneObjects odd = model;
    odd.items[0].key.clear();        // no key: never listed
    odd.items[1].ranges.clear();     // no runs: never listed
    EXPECT_EQ(keysOfFullyHiddenObjects(odd, {0, 1}), std::vector<std::string>{});
}

}  // namespace
