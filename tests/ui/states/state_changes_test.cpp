/*
 * Exercises the list of differences between the live scene and the bound original, and the reset
 * that puts the original values back. The tests bind a captured state, alter the fixture's live
 * values, read listStateChanges and pass line positions to resetStateChanges. Positions refer to
 * the list as it stands at the call, so a reset makes older ones stale.
 */
#include "ui/states/state_changes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene_state_fixture.h"

namespace lw = lighting::word;

namespace {

using StateChangesTest = SceneStateStoreTest;

std::vector<std::string> texts(const std::vector<StateChangeLine>& lines) {
    std::vector<std::string> out;
    for (const StateChangeLine& l : lines) out.push_back(l.text);
    return out;
}

TEST_F(StateChangesTest, ListsEnvironmentWordsFirstAndResetsToTheOriginalScene) {
    lighting[lw::sunElevation] = 40;
    lighting[lw::exposure] = 0;
    hidden = {"Lamp"};
    bindSceneStates(captureSceneState(""));
    EXPECT_TRUE(listStateChanges().empty());

    lighting[lw::exposure] = 1.5f;
    lighting[lw::sunElevation] = 12;
    // NaN compares unequal to every number, so the changed gain still gets its line, printed as
    // nan beside the original 1.
    lighting[lw::localLightGain] = std::nanf("");
    lights = {LightOverride{}};
    hidden = {"Chair", "Lamp"};
    materials = {MaterialOverride{}};
    EXPECT_EQ(texts(listStateChanges()),
              (std::vector<std::string>{"Sun elevation\t12  (original 40)", "Light gain\tnan  (original 1)",
                                        "Exposure\t1.5  (original 0)", "Light lister overrides\t(changed)",
                                        "Hidden objects\t2 (original 1)", "Material overrides\t1 (original 0)"}));

    // Only the selected lines: the exposure and the hidden objects.
    resetStateChanges({2, 4}, false);
    // Positions count from 0 in the six lines above; two of them are gone after this reset, which
    // leaves four.
    EXPECT_EQ(lighting[lw::exposure], 0.0f);
    EXPECT_EQ(hidden, std::vector<std::string>{"Lamp"});
    EXPECT_EQ(lighting[lw::sunElevation], 12.0f);
    EXPECT_EQ(listStateChanges().size(), 4u);
    // Nothing selected changes nothing but still refreshes the panels.
    refreshed = 0;
    resetStateChanges({}, false);
    EXPECT_EQ(listStateChanges().size(), 4u);
    EXPECT_EQ(refreshed, 7u);

    resetStateChanges({}, true);
    EXPECT_TRUE(listStateChanges().empty());
    EXPECT_TRUE(lights.empty());
    EXPECT_TRUE(materials.empty());
}

TEST_F(StateChangesTest, ColourCorrectionOffListsTheUserValueAndResettingSwitchesItOn) {
    bindSceneStates(captureSceneState(""));
    bool off = true;
    LightingSettings saved = lighting;
    saved[lw::contrast] = 1.4f;  // the user's grading while the viewport shows none
    // The live contrast is untouched, so the one listed line can only come from this hook's
    // settings. The lambdas refer to locals, so they are valid only while this test runs.
    sceneStateHooks().lightingForSave = [&] { return saved; };
    sceneStateHooks().colorCorrectionOff = [&] { return off; };
    sceneStateHooks().enableColorCorrection = [&] { off = false; };
    const auto lines = listStateChanges();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].word, lw::contrast);
    resetStateChanges({}, true);
    EXPECT_FALSE(off);
}

TEST_F(StateChangesTest, AMissingSavedMaterialEndsTheResetWithItsSentence) {
    bindSceneStates(captureSceneState(""));
    materials = {MaterialOverride{}};
    lighting[lw::exposure] = 2;
    // The exception from the materials stays inside the reset: status and log report it, and the
    // exposure keeps its 2 because the walk ends there.
    missingMaterial = true;
    // The walk goes from the last line: the materials line throws before the exposure.
    EXPECT_NO_THROW(resetStateChanges({}, true));
    EXPECT_EQ(status, "A saved material is missing from this scene.");
    EXPECT_TRUE(logged("SCENE STATE FAILED id=935 reason="));
    EXPECT_EQ(lighting[lw::exposure], 2.0f);
    EXPECT_EQ(refreshed, 7u);
}

}  // namespace
