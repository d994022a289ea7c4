/*
 * Exercises saving, applying, updating, renaming and deleting scene states, and checks the results
 * in the fixture's members, status text and log lines. Tests either save the current look with
 * newSceneStateFromCurrent or put a hand-built SceneState into states, then act on it by index, by
 * name or by command id. A saved look exists twice: as a composed SceneState in states and as a
 * master in sets that names one tab state per category. Masters can share tab states, which is why
 * a save may create fewer than five and why an update of one scene state can change another.
 */
#include "ui/states/scene_state_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "ui/states/state_switch.h"
#include "ui/states/state_transition.h"
#include "scene_state_fixture.h"
#include "ui/states/states_commands.h"

namespace lw = lighting::word;

namespace {

// The first save finds no tab states and creates one in each of the five categories.
TEST_F(SceneStateStoreTest, NewStatesSplitIntoTabStatesAndApplyBack) {
    lighting[lw::sunAzimuth] = 90;
    EXPECT_EQ(newSceneStateFromCurrent(), 0);
    EXPECT_TRUE(logged("STATE SETS MASTER NEW name=State 1 created=5"));
    lighting[lw::sunAzimuth] = 200;
    EXPECT_EQ(newSceneStateFromCurrent(), 1);
    // Only the environment differs; the other four parts reuse State 1's tab states.
    EXPECT_TRUE(logged("STATE SETS MASTER NEW name=State 2 created=1"));
    // A tab state keeps the name of the scene state it was created with, so State 2's master
    // refers to "State 1" for its colour correction.
    EXPECT_EQ(sets.masters[1].post, "State 1");

    applySceneStateByIndex(0);
    EXPECT_EQ(lighting[lw::sunAzimuth], 90);
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(logged("SCENE STATE APPLY name=State 1 env=1 lights=1 post=1 objects=1 materials=1"));
    EXPECT_EQ(status, "Scene state applied: State 1");
    // The apply opens a switch bracket, and a depth of 0 shows that it was closed again.
    EXPECT_EQ(stateSwitchDepth(), 0);
    // Steps forward from the active index 0 to index 1.
    stepSceneState(true);
    EXPECT_EQ(lighting[lw::sunAzimuth], 200);
    // Index 8 is past the two saved states. The message counts from one, so it says 9.
    applySceneStateByIndex(8);
    EXPECT_EQ(status, "No scene state 9 (Ctrl+1..9 apply the first nine states).");

    // The dump: each category's tab states, each master with its references and composed
    // look, then the live look.
    lines.clear();
    // The comparison below covers the whole of lines, so the dump has to write exactly these lines
    // in this order. The step above left State 2 active and the refused index 8 did not change
    // that: environment shows its second entry (active=1), while the four shared categories stay
    // at 0.
    dumpStateSets();
    const std::vector<std::string> expected = {
        "STATE SETS CATEGORY environment active=1 states=State 1|State 2",
        "STATE SETS CATEGORY lights active=0 states=State 1",
        "STATE SETS CATEGORY post active=0 states=State 1",
        "STATE SETS CATEGORY objects active=0 states=State 1",
        "STATE SETS CATEGORY materials active=0 states=State 1",
        "STATE SETS MASTER index=0 name=State 1 environment=State 1 lights=State 1 post=State 1 objects=State 1 "
        "materials=State 1 parts=31 exposure=0 envIntensity=1 sunIntensity=1 sunElevation=53.7 gain=1 lightOverrides=0 hidden=0",
        "STATE SETS MASTER index=1 name=State 2 environment=State 2 lights=State 1 post=State 1 objects=State 1 "
        "materials=State 1 parts=31 exposure=0 envIntensity=1 sunIntensity=1 sunElevation=53.7 gain=1 lightOverrides=0 hidden=0",
        "STATE SETS ACTIVE master=1 exposure=0 envIntensity=1 sunIntensity=1 sunElevation=53.7 gain=1",
        "STATE SETS END",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(SceneStateStoreTest, LightMixValuesFollowTheLightsPart) {
    LightOverride lamp;
    lamp.id = 2;
    lamp.multiplier = 3;
    lights = {lamp};
    // State 1 holds the lamp switched on with the gain at its default of 1; State 2 below holds it
    // switched off with a gain of 4.
    newSceneStateFromCurrent();
    lights[0].enabled = false;
    lights[0].tint = 0x0000FF;
    lighting[lw::localLightGain] = 4;
    newSceneStateFromCurrent();
    // Only the lights differ: State 2 reuses State 1's other four tab states.
    EXPECT_TRUE(logged("STATE SETS MASTER NEW name=State 2 created=1"));

    // The second save leaves State 2's lights live, so the first step differs and restores once.
    // Repeating state 0 finds equal values and the count stays at 1; the changes to state 1 and
    // back to 0 raise it to 2 and 3.
    struct Step {
        int state;
        bool enabled;
        float gain;
        int restores;  // a scene state hands the panel only values that differ from its own
    } steps[] = {{0, true, 1, 1}, {0, true, 1, 1}, {1, false, 4, 2}, {0, true, 1, 3}};
    for (const Step& step : steps) {
        applySceneState(step.state);
        // Stops the test here if the list is empty, since the next checks index its first element.
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(lights[0].enabled, step.enabled) << step.state;
        EXPECT_EQ(lights[0].multiplier, 3.0f);
        EXPECT_EQ(lighting[lw::localLightGain], step.gain) << step.state;
        EXPECT_EQ(lightRestores, step.restores) << step.state;
        EXPECT_TRUE(refreshed & 2u);
    }
    // A lights tab state is always handed over, even when the panel already shows it.
    lights = {lamp};
    // The panel was just given the lamp that State 1 holds, and the count still goes from 3 to 4.
    applyTabState(StateCategory::Lights, 0);
    EXPECT_EQ(lightRestores, 4);
    EXPECT_TRUE(logged("STATE SETS APPLY category=lights name=State 1"));
}

TEST_F(SceneStateStoreTest, LightsAddedInTheStudioComeBackOnOrOffWithTheLightsPart) {
    std::vector<ViewerLight> added(1);
    added[0].name = "Point 1";
    int viewerRestores = 0;
    // The fixture does not set these two hooks. They capture locals by reference, so they must not
    // be called once the test body has returned.
    sceneStateHooks().viewerLights = [&] { return added; };
    sceneStateHooks().restoreViewerLights = [&](const std::vector<ViewerLight>& v) { added = v, ++viewerRestores; };
    newSceneStateFromCurrent();  // the added light on
    added[0].enabled = false;
    newSceneStateFromCurrent();  // the same light off
    EXPECT_TRUE(logged("STATE SETS MASTER NEW name=State 2 created=1"));
    // The second save left the light off, so each of the three applies flips it, which accounts
    // for the three restores checked below.
    for (const auto& [state, on] : {std::pair{0, true}, std::pair{1, false}, std::pair{0, true}}) {
        applySceneState(state);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].enabled, on) << state;
    }
    EXPECT_EQ(viewerRestores, 3);
    // Index 1 is the lights tab state made by the second save. The loop ended with the light on,
    // so finding it off shows that the tab state brings added lights back as well.
    applyTabState(StateCategory::Lights, 1);
    EXPECT_FALSE(added[0].enabled);
    // A state that holds no added lights (saved before they were kept) leaves them as they are.
    states[0].viewerLights.reset();
    // The light is off at this point and State 1 was saved with it on, so staying off proves that
    // nothing was restored.
    applySceneState(0);
    EXPECT_FALSE(added[0].enabled);
}

TEST_F(SceneStateStoreTest, UpdateWritesTheLiveValuesIntoTheSharedTabStates) {
    lighting[lw::sunAzimuth] = 90;
    newSceneStateFromCurrent();
    lighting[lw::sunAzimuth] = 200;
    newSceneStateFromCurrent();
    // With no scene state selected there is nothing to write to, and the update returns false.
    sceneStateStore().selected = -1;
    EXPECT_FALSE(updateSceneStateFromCurrent());

    sceneStateStore().selected = 0;
    // One change for each of two categories: the azimuth belongs to the environment, which State 1
    // has to itself, and the exposure to the colour correction, which both states share.
    lighting[lw::sunAzimuth] = 10;
    lighting[lw::exposure] = 2;
    EXPECT_TRUE(updateSceneStateFromCurrent());
    EXPECT_EQ(status, "Scene state updated from current: State 1 (also changes 1 other scene state(s) sharing its tab states)");
    EXPECT_EQ(states[0].lighting[lw::sunAzimuth], 10);
    // State 2 shares State 1's colour correction, not its environment.
    EXPECT_EQ(states[1].lighting[lw::exposure], 2);
    EXPECT_EQ(states[1].lighting[lw::sunAzimuth], 200);
    // The update overwrites the existing tab states in place, so the counts stay as the two saves
    // left them.
    EXPECT_EQ(sets.environment.size(), 2u);
    EXPECT_EQ(sets.post.size(), 1u);
    // Saving State 2 had made it the active one; updating State 1 moves the active index to 0.
    EXPECT_EQ(active, 0);

    // Through the command: State 2's own environment moves, State 1's stays.
    sceneStateStore().selected = 1;
    lighting[lw::sunAzimuth] = 300;
    EXPECT_TRUE(sceneStatesCommand(613, 0));
    EXPECT_EQ(states[1].lighting[lw::sunAzimuth], 300);
    EXPECT_EQ(states[0].lighting[lw::sunAzimuth], 10);
    EXPECT_EQ(active, 1);
}

TEST_F(SceneStateStoreTest, RenameRefusesEmptyAndTakenNamesAndFollowsTheCameraSlots) {
    newSceneStateFromCurrent();
    lighting[lw::sunAzimuth] = 200;
    newSceneStateFromCurrent();
    std::vector<std::pair<std::string, std::string>> renamed;
    // Stands in for the camera slots, which refer to scene states by name and so have to follow a
    // rename.
    sceneStateHooks().renameBoundStates = [&](const std::string& from, const std::string& to) {
        renamed.emplace_back(from, to);
        return true;
    };
    const struct {
        std::string name;
        bool ok;
        std::string status;
    } cases[] = {
        {"", false, "A scene state needs a name."},
        {"State 2", false, "A scene state named \"State 2\" already exists."},
        {"SAVED SCENE", false, "A scene state named \"SAVED SCENE\" already exists."},
        {"Dawn", true, "Scene state renamed: State 1 \u2192 Dawn"},
    };
    // The cases run in order on the same state. The three refusals leave its name alone, so the
    // last case still renames from "State 1". "SAVED SCENE" counts as taken although no entry in
    // states has that name.
    for (const auto& c : cases) {
        EXPECT_EQ(renameSceneState(0, c.name), c.ok) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
    EXPECT_EQ(states[0].name, "Dawn");
    EXPECT_EQ(sets.masters[0].name, "Dawn");
    // Exactly one pair: refused renames never reach the camera hook.
    EXPECT_EQ((renamed), (std::vector<std::pair<std::string, std::string>>{{"State 1", "Dawn"}}));
    EXPECT_TRUE(logged("STATE SETS MASTER RENAME name=Dawn"));
    // The tab states keep their names; the composed state still resolves them.
    EXPECT_EQ(sets.masters[0].environment, "State 1");
}

TEST_F(SceneStateStoreTest, ObjectsOnlyStateTouchesNoLighting) {
    SceneState s;
    s.name = "Empty room";
    s.clearParts();
    s.objectsPart = true;
    s.hiddenObjects = {"sofa"};
    // These two values are in the record, but its lighting parts are switched off, so the apply
    // has to ignore them.
    s.lighting[lw::sunAzimuth] = 33;
    s.lighting[lw::exposure] = 5;
    states = {s};
    // The live list differs from the record's empty one, so an apply that wrongly included the
    // lights would show up in lightRestores.
    lights = {LightOverride{}};
    lights[0].id = 1;
    applySceneState(0);
    EXPECT_EQ(hidden, std::vector<std::string>{"sofa"});
    EXPECT_EQ(lighting, LightingSettings());
    EXPECT_EQ(refreshed, 0u);
    EXPECT_EQ(lightRestores, 0);
}

TEST_F(SceneStateStoreTest, PhysicalExposureFollowsAPostState) {
    SceneState s;
    s.name = "Post";
    s.clearParts();
    s.post = true;
    states = {s};
    // The record's own exposure is left at its default. With this mode set, the exposure word
    // instead ends at the value computed from the ISO, shutter and f-number below.
    lighting[lw::exposureMode] = 1;
    lighting[lw::physicalIso] = 100;
    lighting[lw::physicalShutter] = 125;
    lighting[lw::physicalFNumber] = 8;
    applySceneState(0);
    EXPECT_NEAR(lighting[lw::exposure], -3.813, 5e-4);
    // Compared for equality, so no other panel bit may be set.
    EXPECT_EQ(refreshed, 4u);
}

TEST_F(SceneStateStoreTest, HostLockedPartsAreNamed) {
    SceneState s;
    s.name = "Locked";
    s.objectsPart = s.materialsPart = true;
    s.hiddenObjects = {"door"};
    s.materials = {MaterialOverride{}};
    states = {s};
    struct Case { bool objects, materials; const char* words; };
    // In the first case only the materials are locked and the door is still hidden; in the second
    // both parts are skipped and the sentence joins their names with "and".
    for (const Case c : {Case{false, true, "Materials"}, Case{true, true, "Objects and Materials"}}) {
        objectsLocked = c.objects;
        materialsLocked = c.materials;
        // Without this, the door hidden by the first case would still be listed in the second.
        hidden.clear();
        status.clear();
        applySceneState(0);
        EXPECT_TRUE(materials.empty());
        EXPECT_EQ(hidden.empty(), c.objects);
        EXPECT_EQ(status, std::string("Scene state: the ") + c.words +
                              " part is driven by Modeller (Detach in its tab to apply it here).");
    }
}

TEST_F(SceneStateStoreTest, LightingStateInTheLayoutSlotAppliesNothingThere) {
    SceneState s;
    s.name = "Dusk";
    s.lighting[lw::sunAzimuth] = 45;
    states = {s};
    // The names are given in the order scene, lighting, layout, materials, as the log line below
    // shows. A default SceneState has its lighting parts on but nothing the layout slot takes, so
    // the result is 0.
    EXPECT_EQ(applyViewStates({"", "", "Dusk", ""}, "Cam 1"), 0u);
    EXPECT_EQ(lighting[lw::sunAzimuth], LightingSettings()[lw::sunAzimuth]);
    // The missing "Gone" is reported in the status but does not keep the lighting slot from
    // applying.
    EXPECT_EQ(applyViewStates({"", "Dusk", "", "Gone"}, "Cam 1"), 7u);
    EXPECT_EQ(lighting[lw::sunAzimuth], 45);
    EXPECT_EQ(status, "Cam 1: scene state \"Gone\" no longer exists.");
    EXPECT_TRUE(logged("VIEW STATES APPLY camera=Cam 1 scene= lighting=Dusk layout= materials=Gone parts=7"));
    // Applying through a camera's slots does not make any scene state the active one.
    EXPECT_EQ(active, -1);
}

// A saved material missing from the scene ends the command with its sentence; the switch
// bracket closes and what changed before stays.
TEST_F(SceneStateStoreTest, AMissingSavedMaterialEndsTheCommandWithItsSentence) {
    SceneState s;
    s.name = "Winter";
    s.materialsPart = true;
    s.lighting[lw::sunAzimuth] = 10;
    s.materials = {MaterialOverride{}};
    states = {s};
    missingMaterial = true;
    // The exception from the materials hook is caught inside the command, which still returns
    // true: the result says that the id was handled, not that the apply succeeded.
    EXPECT_NO_THROW(EXPECT_TRUE(sceneStatesCommand(3701, 0)));
    EXPECT_EQ(status, "A saved material is missing from this scene.");
    EXPECT_EQ(stateSwitchDepth(), 0);
    EXPECT_TRUE(logged("STATE SWITCH BEGIN id=1 kind=state name=Winter"));
    // The lighting is applied before the materials and is not rolled back when they fail.
    EXPECT_EQ(lighting[lw::sunAzimuth], 10);
}

TEST_F(SceneStateStoreTest, DeleteNeedsTwoPressesWithinThreeSeconds) {
    newSceneStateFromCurrent();
    newSceneStateFromCurrent();
    sceneStateStore().selected = 0;
    EXPECT_FALSE(pressDeleteSceneState());
    EXPECT_EQ(status, "Press Delete again within 3 s to delete scene state \"State 1\".");
    // One millisecond past the window, so the next press counts as a first press and starts a new
    // one.
    tick += 3001;
    EXPECT_FALSE(pressDeleteSceneState());  // too late: armed again
    // Two card slots and a group slot name the state; the other state's slot stays.
    cards.resize(2);
    cards[0].sceneState = cards[1].layoutState = "State 1";
    cards[1].sceneState = "State 2";
    groups.resize(1);
    groups[0].lightingState = "State 1";
    // Measured from the second press, which armed the delete again, this is still inside the 3000
    // ms window.
    tick += 2999;
    EXPECT_TRUE(pressDeleteSceneState());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].name, "State 2");
    EXPECT_EQ(sets.masters.size(), 1u);
    EXPECT_EQ(active, 0);  // was 1, after the deleted state
    EXPECT_EQ(status, "Scene state deleted: State 1 (unbound from 3 camera slot(s)).");
    EXPECT_EQ(cards[0].sceneState + "|" + cards[1].layoutState + "|" + groups[0].lightingState, "||");
    EXPECT_EQ(cards[1].sceneState, "State 2");
    // Three slots were unbound, yet the cameras are refreshed once for the whole delete.
    EXPECT_EQ(cameraRefreshes, 1);
    // The finished delete used up its arming, so the remaining state again needs two presses. Its
    // one bound slot is cards[1].sceneState.
    sceneStateStore().selected = 0;
    tick += 1;
    pressDeleteSceneState();
    tick += 1;
    EXPECT_TRUE(pressDeleteSceneState());
    EXPECT_EQ(status, "Scene state deleted: State 2 (unbound from 1 camera slot(s)).");
}

TEST_F(SceneStateStoreTest, NamesSkipTakenOnesAndPseudoStates) {
    // field is the text typed by the user, existing the names already taken, name the expected
    // result and preset the lighting preset still shown.
    struct Case { std::string field; std::vector<std::string> existing; std::string name; std::string preset; };
    const Case cases[] = {
        {"", {"State 1", "State 2", "State 3"}, "State 4", ""},
        {"", {"Day", "State 3"}, "State 4", ""},
        {"  Noon \t", {}, "Noon", ""},
        {"SAVED SCENE", {}, "SAVED SCENE 2", ""},
        {"Day", {"Day"}, "Day 2", ""},
        {std::string(130, 'x'), {std::string(128, 'x')}, std::string(120, 'x') + " 2", ""},
        // An empty field takes the lighting preset the look still shows.
        {"", {}, "Sunrise", "Sunrise"},
        {" \t", {"Sunrise"}, "Sunrise 2", "Sunrise"},
        {"Noon", {}, "Noon", "Sunrise"},
    };
    // Surrounding blanks are dropped, and a field of blanks counts as empty. A taken or reserved
    // name gets a number: "Day" becomes "Day 2". The 130-character name is cut to 128, which is
    // taken, so it is cut further to 120 to make room for " 2".
    for (const Case& c : cases) {
        states.clear();
        sets = StateSets{};
        for (const std::string& n : c.existing) {
            SceneState s;
            s.name = n;
            states.push_back(s);
            // Each name goes into states and sets.masters at the same index, as a real save would
            // leave them.
            sets.masters.push_back(MasterState{n, "", "", "", "", ""});
        }
        sceneStateStore().nameField = c.field;
        sceneStateHooks().shownPresetName = [&c] { return c.preset; };
        newSceneStateFromCurrent();
        EXPECT_EQ(states.back().name, c.name) << c.field;
    }
    // The hook refers to an entry of the local cases array, so it is dropped before that array
    // goes away.
    sceneStateHooks().shownPresetName = nullptr;
}

}  // namespace
