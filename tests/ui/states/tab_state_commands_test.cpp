/*
 * Runs the tab-state commands by their numeric codes against the fixture's fake studio and checks
 * the stored sets, the composed scene states, the status sentences and the log. A master state
 * refers to one tab state per category by name, and the composed state holds the values those
 * references give. Commands therefore have to keep three things in step: the tab-state lists, the
 * references in the masters and the composed states. A second argument of 0 opens a menu, answered
 * from menuChoices, where the command has one; other values choose directly. Name building, fog
 * look-ahead, transform rebasing and inline renaming are covered as well.
 */
#include "ui/states/tab_state_commands.h"

#include "ui/states/state_inline_rename.h"
#include "ui/states/state_rebase.h"

#include <gtest/gtest.h>

#include "scene_state_fixture.h"

namespace lw = lighting::word;

namespace {

using TabStateCommandsTest = SceneStateStoreTest;

SceneState named(const std::string& name) {
    SceneState s;
    s.name = name;
    return s;
}

// A taken name gets the next free number: with Day and Day 2 present, Day becomes Day 3. The
// always flag asks for a number even when the name is free. An overlong name is cut to 120
// characters before the comparison, so it clashes with the stored 120 and becomes those plus " 2".
TEST(TabStateNames, UniqueNamesAndUsersTexts) {
    const std::vector<SceneState> days = {named("Day"), named("Day 2")};
    const std::string long125(125, 'x');
    struct Case {
        std::vector<SceneState> list;
        std::string name;
        bool always;
        std::string expected;
    } cases[] = {
        {days, "Day", false, "Day 3"},
        {{}, "Day", true, "Day 1"},
        {days, "Night", false, "Night"},
        {{named(long125.substr(0, 120))}, long125, false, long125.substr(0, 120) + " 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(uniqueStateName(c.list, c.name, c.always), c.expected) << c.name;

    StateSets sets;
    for (const char* n : {"A", "B", "C", "D", "E"}) {
        MasterState m;
        m.name = n;
        m.environment = "Sun";
        sets.masters.push_back(m);
    }
    // Five users are shown as four names and dots; two users are named in full.
    EXPECT_EQ(tabStateUsersText(sets, StateCategory::Environment, "Sun"), "used by A, B, C, D, ...");
    sets.masters.resize(2);
    EXPECT_EQ(tabStateUsersText(sets, StateCategory::Environment, "Sun"), "used by A, B");
    // The lookup goes through the category's own reference, so the name Sun under Post finds no
    // user although both masters use it for the environment.
    EXPECT_EQ(tabStateUsersText(sets, StateCategory::Post, "Sun"), "no scene state uses it");
    EXPECT_EQ(tabStateUsersText(sets, StateCategory::Environment, ""), "no scene state uses it");
}

TEST_F(TabStateCommandsTest, RowCreatesUpdatesAndMarksTabStates) {
    SceneState live = captureSceneState("");
    EXPECT_EQ(tabSelectorText(StateCategory::Environment, live), "Environment state: \u2014  \u25BE");
    // Two creations in a row give Environment 1 and Environment 2, and the newer one becomes the
    // one shown.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(tabStateCommand(895, 0));
    EXPECT_TRUE(logged("STATE SETS NEW category=environment name=Environment 2"));
    EXPECT_EQ(status, "Environment state created: Environment 2. Use it in a scene state (States tab).");
    EXPECT_TRUE(tabStateCommand(897, 0));
    EXPECT_EQ(sets.post.back().name, "Color correction 1");
    // A single set bit means the new tab state carries just one part.
    EXPECT_EQ(partMask(sets.post.back()), 4u);

    lighting[lw::sunAzimuth] = 33;
    lights = {LightOverride{}};
    live = captureSceneState("");
    // The selector compares the shown tab state with the captured values passed in, so the changed
    // azimuth is marked until the update command stores it.
    EXPECT_EQ(tabSelectorText(StateCategory::Environment, live), "Environment state: Environment 2 (modified)  \u25BE");
    EXPECT_TRUE(tabStateCommand(896, 0));  // the Lights row's "+"
    lights.clear();
    live = captureSceneState("");
    // The lights row never shows "(modified)".
    EXPECT_EQ(tabSelectorText(StateCategory::Lights, live), "Lights state: Lights 1  \u25BE");

    EXPECT_TRUE(tabStateCommand(161, 0));
    EXPECT_TRUE(logged("STATE SETS UPDATE category=environment name=Environment 2 masters=0"));
    EXPECT_EQ(status, "Environment state updated from current: Environment 2 (no scene state uses it).");
    EXPECT_EQ(tabSelectorText(StateCategory::Environment, captureSceneState("")), "Environment state: Environment 2  \u25BE");
    // The update writes to the shown tab state at index 1 and leaves its neighbour at index 0 with
    // the default azimuth.
    EXPECT_EQ(sets.environment[1].lighting[lw::sunAzimuth], 33.0f);
    EXPECT_EQ(sets.environment[0].lighting[lw::sunAzimuth], LightingSettings{}[lw::sunAzimuth]);
}

TEST_F(TabStateCommandsTest, ReferenceButtonsChooseTabStatesOfTheSelectedScene) {
    // Nothing is selected yet: the command counts as handled and answers with a sentence instead
    // of a menu.
    EXPECT_TRUE(tabStateCommand(616, 0));
    EXPECT_EQ(status, "Select a scene state first.");
    lighting[lw::sunAzimuth] = 90;
    newSceneStateFromCurrent();
    // The azimuth has to differ from the first state's; equal environments would share one tab
    // state, and there would be no State 2 to choose.
    lighting[lw::sunAzimuth] = 200;
    newSceneStateFromCurrent();
    sceneStateStore().selected = 0;

    // The menu lists None, the environment states (State 1 marked) and the new-state item.
    menuChoices = {11};
    // Choices from 10 on are list positions, so 11 is index 1, the environment state named State
    // 2.
    EXPECT_TRUE(tabStateCommand(616, 0));
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].anchor, 616);
    EXPECT_EQ(menus[0].items[0].text, "None (keep current)");
    EXPECT_TRUE(menus[0].items[2].checked);
    EXPECT_EQ(menus[0].items.back().text, "New Environment state from current");
    EXPECT_EQ(sets.masters[0].environment, "State 2");
    // Changing the reference also rebuilds the composed state: its azimuth goes from 90 to the 200
    // held by State 2.
    EXPECT_EQ(states[0].lighting[lw::sunAzimuth], 200.0f);
    EXPECT_TRUE(logged("STATE SETS REFERENCE master=State 1 category=environment ref=State 2"));
    EXPECT_EQ(status, "State 1: Environment = State 2");

    // None for the active scene state applies it again without that category.
    sceneStateStore().selected = 1;
    lines.clear();
    // Codes just below 1000 stand for the fixed menu items: 999 is choice 1, None.
    EXPECT_TRUE(tabStateCommand(617, 999));
    // None is stored as an empty reference.
    EXPECT_EQ(sets.masters[1].lights, "");
    EXPECT_TRUE(logged("SCENE STATE APPLY name=State 2 env=1 lights=0"));
    EXPECT_EQ(status, "State 2: Lights = None (keep current)");

    // Choice 2 (code 998) makes a new tab state from the live values and takes it.
    EXPECT_TRUE(tabStateCommand(2716, 998));
    EXPECT_EQ(sets.masters[1].objects, "Objects 1");
    // A dismissed menu changes nothing.
    lines.clear();
    // The queued choice was used up by the first menu, so this one closes without an answer.
    EXPECT_TRUE(tabStateCommand(618, 0));
    EXPECT_TRUE(lines.empty());
}

TEST_F(TabStateCommandsTest, MenuDuplicatesAndDeletesAfterAsking) {
    newSceneStateFromCurrent();
    newSceneStateFromCurrent();
    newSceneStateFromCurrent();
    // All three share State 1's environment tab state.
    ASSERT_EQ(sets.environment.size(), 1u);
    // In this menu a direct code is 100 plus the choice: 101 duplicates, and 103 deletes just as
    // the queued choice 3 does further down.
    EXPECT_TRUE(tabStateCommand(3800, 101));
    EXPECT_EQ(sets.environment.back().name, "State 1 copy");
    EXPECT_TRUE(logged("STATE SETS DUPLICATE category=environment name=State 1 copy"));

    // Points the environment tab back at State 1, the one the three scene states use, so the
    // delete below has references to clear.
    sceneStateStore().activeTabState[0] = 0;
    confirmAnswer = false;
    EXPECT_TRUE(tabStateCommand(3800, 103));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], "Delete the Environment state \"State 1\"?\n\n3 scene state(s) use it (State 1, State 2, "
                            "State 3). They keep their other settings; this tab becomes NONE (left as it is) in them.");
    // Answering no leaves both the original and its copy in place.
    EXPECT_EQ(sets.environment.size(), 2u);

    confirmAnswer = true;
    menuChoices = {3};
    EXPECT_TRUE(tabStateCommand(3800, 0));
    EXPECT_EQ(menus.back().items[0].text, "\"State 1\": used by State 1, State 2, State 3");
    EXPECT_EQ(sets.environment.size(), 1u);
    // The references are emptied together with the deletion, so no master is left naming a tab
    // state that is gone.
    for (const MasterState& m : sets.masters) EXPECT_EQ(m.environment, "");
    EXPECT_TRUE(logged("STATE SETS DELETE category=environment name=State 1 masters=3"));
    EXPECT_EQ(status, "Environment state deleted: State 1 (3 scene state(s) now leave this tab as it is).");
    // The remaining copy is not shown in place of the deleted one; the tab shows the dash until
    // something is chosen.
    EXPECT_EQ(tabSelectorText(StateCategory::Environment, captureSceneState("")), "Environment state: \u2014  \u25BE");
    // Without a shown tab state the menu does nothing.
    menus.clear();
    // The command still returns true: it is recognised even when there is nothing to act on.
    EXPECT_TRUE(tabStateCommand(3800, 0));
    EXPECT_TRUE(menus.empty());
}

TEST_F(TabStateCommandsTest, SelectorsApplyPseudoSceneAndTabStates) {
    lighting[lw::sunAzimuth] = 90;
    bindSceneStates(captureSceneState(""));
    lighting[lw::sunAzimuth] = 10;
    newSceneStateFromCurrent();
    // The live azimuth matches neither the original's 90 nor State 1's 10, so each value read
    // below proves that an apply took place.
    lighting[lw::sunAzimuth] = 20;

    menuChoices = {1};
    EXPECT_TRUE(tabStateCommand(891, 0));
    EXPECT_EQ(menus.back().items[0].text, "ORIGINAL SCENE  (read-only)");
    EXPECT_EQ(menus.back().items[3].text, "State 1");
    EXPECT_EQ(lighting[lw::sunAzimuth], 90.0f);
    EXPECT_EQ(sceneStateSelectorText(), "ORIGINAL SCENE  \u25BE");

    // Choice 10 is the first scene state, while choice 1 above was the read-only original.
    menuChoices = {10};
    EXPECT_TRUE(tabStateCommand(891, 0));
    EXPECT_EQ(lighting[lw::sunAzimuth], 10.0f);
    EXPECT_EQ(sceneStateSelectorText(), "State 1  \u25BE");
    lighting[lw::sunAzimuth] = 11;
    EXPECT_EQ(sceneStateSelectorText(), "State 1  (modified)  \u25BE");

    // The environment selector applies only its tab state; code 1000 + i chooses directly.
    EXPECT_TRUE(tabStateCommand(892, 1000));
    // Index 0 restores the azimuth from 11 to the stored 10.
    EXPECT_EQ(lighting[lw::sunAzimuth], 10.0f);
    EXPECT_TRUE(logged("STATE SETS APPLY category=environment name=State 1"));
}

TEST_F(TabStateCommandsTest, BindToCameraAndLayoutVariants) {
    EXPECT_TRUE(tabStateCommand(2760, 0));
    EXPECT_EQ(status, "Select a scene state first.");
    newSceneStateFromCurrent();
    // More cards than the menu lists: 240 get an item, yet the bind-to-all choice has to reach all
    // 300.
    cards.resize(300);
    for (std::size_t i = 0; i < cards.size(); ++i) cards[i].name = "Cam " + std::to_string(i);

    menuChoices = {1};
    EXPECT_TRUE(tabStateCommand(2760, 0));
    std::size_t listed = 0;
    // Items with a choice of 10 or more are cards; lower ones are headings and fixed actions.
    for (const StateMenuItem& i : menus.back().items) listed += i.choice >= 10;
    EXPECT_EQ(listed, 240u);
    EXPECT_EQ(menus.back().items[0].text, "Bind \"State 1\" as Scene state of:");
    for (const CameraBookmark& c : cards) EXPECT_EQ(c.sceneState, "State 1");
    EXPECT_TRUE(logged("VIEW STATES BIND state=State 1 slot=0 changed=300"));
    EXPECT_EQ(status, "\"State 1\" bound to 300 camera(s). Click a card to apply its states.");

    // A pending choice of 12 toggles card 2 without a menu.
    menus.clear();
    EXPECT_TRUE(tabStateCommand(2760, 1002));
    EXPECT_TRUE(menus.empty());
    // Card 2 was already bound to this state, so the toggle clears it; the card after it stays
    // bound.
    EXPECT_EQ(cards[2].sceneState, "");
    EXPECT_EQ(cards[3].sceneState, "State 1");

    // Layout 1 is a whole state, Layout 2 an objects tab state: the variant is Layout 3.
    ASSERT_TRUE(renameSceneState(0, "Layout 1"));
    SceneState objects = named("Layout 2");
    setOnlyPartFlag(objects, StateCategory::Objects);
    sets.objects.push_back(objects);
    hidden = {"Chair", "Table"};
    EXPECT_TRUE(tabStateCommand(2761, 0));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].name, "Layout 3");
    // The binding slot follows from the state itself: this variant binds to layoutState, whereas
    // State 1 went to sceneState.
    EXPECT_EQ(bindingSlot(states[1]), 2);
    EXPECT_EQ(sceneStateStore().selected, 1);
    EXPECT_TRUE(logged("VIEW STATES LAYOUT name=Layout 3 hidden=2"));

    // Unbinding the layout from every camera touches only the layout slots.
    menuChoices = {1, 2};
    EXPECT_TRUE(tabStateCommand(2760, 0));
    EXPECT_EQ(cards[0].layoutState, "Layout 3");
    EXPECT_TRUE(tabStateCommand(2760, 0));
    EXPECT_EQ(cards[0].layoutState, "");
    EXPECT_EQ(cards[0].sceneState, "State 1");
}

// Fog counts when it is enabled and its distance is above zero; aerial haze counts without either.
// A state that does not carry its environment is passed over, since its fog values would not be
// applied.
TEST(StateFogLookAhead, OnlyStatesCarryingTheirEnvironmentCount) {
    SceneState fog = named("Fog");
    fog.lighting[lw::fogEnabled] = 1;
    fog.lighting[lw::fogDistance] = 30;
    SceneState haze = named("Haze");
    haze.lighting[lw::aerialEnabled] = 1;
    EXPECT_TRUE(anySceneStateUsesFog({named("Clear"), fog}));
    EXPECT_TRUE(anySceneStateUsesFog({haze}));
    fog.environment = false;
    EXPECT_FALSE(anySceneStateUsesFog({named("Clear"), fog}));
    fog.environment = true;
    fog.lighting[lw::fogDistance] = 0;
    EXPECT_FALSE(anySceneStateUsesFog({fog}));
}

}  // namespace

namespace {

// Three rows of four with an identity rotation; the fourth number of the first row is the shift
// along x.
Transform3x4 moved(float x) { return {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}; }

// The rebase takes the host's move out of the stored override so the two are not applied twice: a
// stored 3 with a host move of 1 leaves 2. An override that comes to nothing is dropped, and the
// result is in key order, so Alpha precedes Chair. A delta without an inverse returns false and
// leaves the list alone.
TEST_F(TabStateCommandsTest, HostMovesRebaseTheStoredObjectTransforms) {
    struct Case {
        std::vector<ObjectTransformOverride> list;
        Transform3x4 host;
        bool rebased;
        std::vector<ObjectTransformOverride> expected;
    } cases[] = {
        // The studio moved Chair by 2; the host's echo holds 2 of it: nothing is left on top.
        {{{"Chair", moved(2)}}, moved(2), true, {}},
        {{{"Chair", moved(3)}, {"Alpha", moved(1)}}, moved(1), true, {{"Alpha", moved(1)}, {"Chair", moved(2)}}},
        // No override yet: the inverse of the host's move is kept.
        {{}, moved(4), true, {{"Chair", moved(-4)}}},
        // A singular host delta changes nothing.
        {{{"Chair", moved(2)}}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false, {{"Chair", moved(2)}}},
    };
    // The loop variable is a non-const reference because the list is changed in place.
    for (Case& c : cases) {
        EXPECT_EQ(rebaseObjectTransforms(c.list, "Chair", c.host), c.rebased);
        EXPECT_EQ(c.list, c.expected);
    }

    SceneState layout;
    layout.name = "Layout 1";
    setOnlyPartFlag(layout, StateCategory::Objects);
    layout.objectTransforms = std::vector<ObjectTransformOverride>{{"Chair", moved(2)}};
    sets.objects.push_back(layout);
    states.push_back(layout);
    SceneState lightsOnly = layout;
    // This copy still holds the transform list but no longer carries the objects part, so the
    // rebase must skip it.
    lightsOnly.objectsPart = false;
    states.push_back(lightsOnly);
    // The count of 2 is one objects tab state plus one whole state; the copy without the part is
    // not counted.
    EXPECT_EQ(rebaseStatesForHostTransform("Chair", moved(2)), 2);
    EXPECT_TRUE(logged("SCENE STATES REBASE key=Chair states=2"));
    EXPECT_TRUE(states[0].objectTransforms->empty());
    EXPECT_EQ(states[1].objectTransforms->size(), 1u);
}

TEST_F(TabStateCommandsTest, ReadoptingShowsTheActiveStatesTabStates) {
    lighting[lw::sunAzimuth] = 90;
    newSceneStateFromCurrent();
    // The Post tab now shows this new state instead of State 1's own, which gives the readoption
    // something to set back.
    newTabStateFromCurrent(StateCategory::Post);
    sceneStateStore().lastLayoutVariant = 0;
    readoptSceneStates();
    EXPECT_EQ(sceneStateStore().activeTabState, (std::array<int, 5>{0, 0, 0, 0, 0}));
    EXPECT_EQ(sceneStateStore().lastLayoutVariant, -1);
    // Without an active state there is nothing to show, so each category goes to -1.
    active = -1;
    readoptSceneStates();
    EXPECT_EQ(sceneStateStore().activeTabState, (std::array<int, 5>{-1, -1, -1, -1, -1}));
}

}  // namespace

namespace {

// The rows of the table follow the category index and its columns are lights, hidden objects and
// materials. Two lights, for example, may appear only in row 1, although the scene was captured
// with every part filled.
TEST_F(TabStateCommandsTest, TabStatesKeepOnlyTheirOwnPart) {
    lights = {LightOverride{}, LightOverride{}};
    hidden = {"Chair"};
    materials = {MaterialOverride{}};
    newSceneStateFromCurrent();
    const std::size_t counts[][3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (StateCategory c : kStateCategories) {
        const SceneState& tab = sets.list(c).at(0);
        const auto* n = counts[static_cast<int>(c)];
        EXPECT_EQ(tab.lights.size(), n[0]) << stateCategoryKey(c);
        EXPECT_EQ(tab.hiddenObjects.size(), n[1]) << stateCategoryKey(c);
        EXPECT_EQ(tab.materials.size(), n[2]) << stateCategoryKey(c);
    }
    // The composed state still holds every part.
    EXPECT_EQ(states[0].lights.size(), 2u);
    EXPECT_EQ(states[0].hiddenObjects.size(), 1u);
    EXPECT_EQ(states[0].materials.size(), 1u);
}

}  // namespace

// The cases run in order on one list, and only the last succeeds, so the earlier ones all start
// from Evening and Night. A cancelled edit is dropped before its text is looked at; an accepted
// one is trimmed, then checked for being unchanged, empty or taken.
TEST_F(TabStateCommandsTest, InlineRenameTakesTrimmedNamesAndRefusesClashes) {
    sets.lights = {named("Evening"), named("Night")};
    MasterState m;
    m.name = "Dusk";
    m.lights = "Evening";
    sets.masters.push_back(m);
    struct Case {
        std::string from, typed;
        bool accepted;
        std::string line, status, names;
    } cases[] = {
        {"Evening", "  Late  ", false, "STATE RENAME CANCEL kind=2 name=Evening", "", "Evening|Night"},
        {"Evening", " Evening ", true, "STATE RENAME UNCHANGED kind=2 name=Evening", "", "Evening|Night"},
        {"Evening", "   ", true, "STATE RENAME REFUSED kind=2 from=Evening to=", "A state needs a name.", "Evening|Night"},
        {"Evening", "Night", true, "STATE RENAME REFUSED kind=2 from=Evening to=Night",
         "This tab already has a state named \"Night\".", "Evening|Night"},
        {"Gone", "Other", true, "STATE RENAME REFUSED kind=2 from=Gone to=Other", "This tab already has a state named \"Other\".",
         "Evening|Night"},
        {"Evening", "  Late  ", true, "STATE RENAME DONE kind=2 from=Evening to=Late", "Lights state renamed: Evening \u2192 Late",
         "Late|Night"},
    };
    for (const Case& c : cases) {
        // Cancelled and unchanged edits say nothing, so a sentence left by an earlier case would
        // spoil the comparison.
        status.clear();
        // Kind 2 addresses the lights tab, whose category index is 1, so a kind must not be used
        // as a category index.
        commitStateRename(2, c.from, c.typed, c.accepted);
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
        EXPECT_EQ(sets.lights[0].name + "|" + sets.lights[1].name, c.names) << c.line;
    }
    // The scene state that used the old name follows it; a long name is cut to 128 units.
    EXPECT_EQ(sets.masters[0].lights, "Late");
    commitStateRename(2, "Late", std::string(130, 'x'), true);
    EXPECT_EQ(sets.lights[0].name, std::string(128, 'x'));
}
