/*
 * Checks how a scene state is assembled from the tab states a master names, compared one category
 * at a time, compared with live values, and mapped to a binding slot. The states come mostly from
 * tabState, which marks a single category as carried but still fills lighting words of several
 * categories, so a word taken from the wrong source shows up in the expected numbers. The cases
 * share no state, as each builds its own sets and states.
 */
#include "app/records/state_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace lw = lighting::word;

namespace {

// The three lighting words derive from one number, so a result tells which state a word came from:
// 120 gives exposure 1.2 and gain 12, while 300 gives 3 and 30. The flag call leaves one category
// carried, but the other words and the hidden list stay filled.
SceneState tabState(std::string name, StateCategory category, float sun) {
    SceneState s;
    s.name = std::move(name);
    s.lighting[lw::sunAzimuth] = sun;
    s.lighting[lw::exposure] = sun / 100;
    s.lighting[lw::localLightGain] = sun / 10;
    s.hiddenObjects = {"chair"};
    setOnlyPartFlag(s, category);
    return s;
}

TEST(StateParts, ComposeTakesTheFirstTabStatesBlockOrThePreviousState) {
    StateSets sets;
    sets.environment = {tabState("Day", StateCategory::Environment, 120)};
    sets.post = {tabState("Warm", StateCategory::Post, 300)};
    const MasterState master{"Look", "Day", "", "Warm", "Missing", ""};

    // With no previous state, Day is the first reference that resolves and supplies the base
    // block, then Warm replaces the post words. Exposure therefore ends at 300 / 100 = 3, while
    // the gain stays at Day's 12 and does not become Warm's 30.
    const SceneState fresh = composeSceneState(master, sets, nullptr);
    EXPECT_EQ(fresh.name, "Look");
    EXPECT_EQ(partMask(fresh), 1u | 4u);  // the unresolved objects reference is passed over
    EXPECT_EQ(fresh.lighting[lw::sunAzimuth], 120);
    EXPECT_EQ(fresh.lighting[lw::exposure], 3.0f);
    EXPECT_EQ(fresh.lighting[lw::localLightGain], 12.0f);  // the Day block's, taken whole first

    // This state carries only the objects part, yet that flag does not reach the result, whose
    // mask again holds just the two resolved references. Its values do survive where no reference
    // replaces them, as the gain and the hidden lamp show.
    SceneState previous = tabState("Look", StateCategory::Objects, 7);
    previous.lighting[lw::localLightGain] = 99;
    previous.hiddenObjects = {"lamp"};
    const SceneState over = composeSceneState(master, sets, &previous);
    EXPECT_EQ(partMask(over), 1u | 4u);
    EXPECT_EQ(over.lighting[lw::sunAzimuth], 120);
    EXPECT_EQ(over.lighting[lw::localLightGain], 99);  // not a referenced part: the previous word
    EXPECT_EQ(over.hiddenObjects, std::vector<std::string>{"lamp"});

    const SceneState none = composeSceneState(MasterState{"Keep", "", "", "", "", ""}, sets, nullptr);
    EXPECT_EQ(partMask(none), 0u);
    EXPECT_EQ(bindingSlot(none), 0);
}

TEST(StateParts, PartEqualityPerCategory) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        StateCategory category;
        std::function<void(SceneState&)> change;
        bool equal;
    };
    // Each row changes one side of an equal pair, so it shows whether that field belongs to the
    // category being compared. The light transforms row sets an empty list against no list at all,
    // and the two count as different.
    const Case cases[] = {
        {"same", StateCategory::Environment, [](SceneState&) {}, true},
        {"sun word", StateCategory::Environment, [](SceneState& s) { s.lighting[lw::sunElevation] += 1; }, false},
        {"post word leaves environment", StateCategory::Environment, [](SceneState& s) { s.lighting[lw::exposure] = 2; }, true},
        {"post word", StateCategory::Post, [](SceneState& s) { s.lighting[lw::curveBlueY7] = 0.25f; }, false},
        {"exposure mode in no category", StateCategory::Post, [](SceneState& s) { s.lighting[lw::exposureMode] = 1; }, true},
        {"light gain", StateCategory::Lights, [](SceneState& s) { s.lighting[lw::localLightGain] = 3; }, false},
        {"light transforms absent vs empty", StateCategory::Lights,
         [](SceneState& s) { s.lightTransforms = std::vector<LightTransformOverride>{}; }, false},
        {"hidden order", StateCategory::Objects, [](SceneState& s) { s.hiddenObjects = {"chair", "box"}; }, false},
        {"assignment text", StateCategory::Materials,
         [](SceneState& s) { s.assignments = {{"*", "Oak", "Ash"}}; }, false},
    };
    for (const Case& c : cases) {
        SceneState a = tabState("A", c.category, 10), b = a;
        // Both sides get the same assignment before the change, so the materials row differs only
        // in its last text, Ash against Walnut.
        a.assignments = {{"*", "Oak", "Walnut"}};
        b.assignments = a.assignments;
        c.change(b);
        EXPECT_EQ(categoryPartEquals(c.category, a, b), c.equal) << c.what;
    }
    SceneState a = tabState("A", StateCategory::Environment, 10);
    a.lighting[lw::fogDistance] = nan;
    EXPECT_FALSE(categoryPartEquals(StateCategory::Environment, a, a));  // a NaN word is never equal
}

TEST(StateParts, EqualsLiveIgnoresLightValuesButNotTransforms) {
    SceneState state = tabState("S", StateCategory::Lights, 10);
    state.environment = state.post = true;
    LightOverride lamp;
    lamp.id = 4;
    lamp.source = "lamp";
    state.lights = {lamp};
    LightingSettings live = state.lighting;
    live[lw::localLightGain] = 5;
    LiveStateValues values;
    // The live values point at the local block, so later edits to it reach the next comparison
    // without setting the pointer again. The gain is 1 in the state and 5 here, and the state also
    // lists a lamp, yet the two still count as equal.
    values.lighting = &live;
    EXPECT_TRUE(equalsLive(state, values));
    state.lightTransforms = std::vector<LightTransformOverride>{{4, "lamp", {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}};
    EXPECT_FALSE(equalsLive(state, values));
    // The transforms have to go before the NaN check, because they alone would already make the
    // comparison false.
    state.lightTransforms.reset();
    live[lw::sunAzimuth] = std::nanf("");
    state.lighting[lw::sunAzimuth] = std::nanf("");
    EXPECT_FALSE(equalsLive(state, values));
}

TEST(StateParts, BindingSlotsAndReferences) {
    struct Case { unsigned mask; int slot; };
    // Bit n of the mask stands for the category whose enum value is n. Masks 1 and 7 use only the
    // low three bits and give slot 1, 8 alone gives 2 and 16 alone gives 3. Mixtures across those
    // groups, such as 9 = 1 + 8 or 24 = 8 + 16, fall back to 0, as do the full and the empty mask.
    for (const Case c : {Case{31, 0}, Case{0, 0}, Case{8, 2}, Case{16, 3}, Case{7, 1}, Case{1, 1}, Case{9, 0}, Case{24, 0}}) {
        SceneState s;
        s.clearParts();
        for (StateCategory cat : kStateCategories) s.carries(cat) = (c.mask >> static_cast<int>(cat)) & 1u;
        EXPECT_EQ(bindingSlot(s), c.slot) << c.mask;
    }
    StateSets sets;
    sets.masters = {{"A", "Day", "", "", "", ""}, {"B", "Night", "", "", "", ""}, {"C", "Day", "", "", "", ""}};
    EXPECT_EQ(mastersReferencing(sets, StateCategory::Environment, "Day"), (std::vector<std::string>{"A", "C"}));
    // All three masters leave this reference empty, but an empty name means no reference, so it
    // matches none of them.
    EXPECT_TRUE(mastersReferencing(sets, StateCategory::Lights, "").empty());
}

}  // namespace
