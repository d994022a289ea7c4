/*
 * Builds small lists of scene states and checks how four slot names are joined into a summary and
 * how each is matched to a state by exact name and by the parts its slot accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/scene_state_names.h"

namespace {

SceneState state(const std::string& name, bool environment, bool objects) {
    SceneState s;
    s.name = name;
    s.environment = environment;
    s.lightsPart = false;
    s.post = false;
    s.objectsPart = objects;
    return s;
}

TEST(SceneStateNames, TheSummaryJoinsTheBoundNamesAndMarksMissingOnes) {
    const std::vector<SceneState> states = {state("Day", true, false)};
    EXPECT_EQ(batch::summarizeSceneStateNames({"", "", "", ""}, &states), "");
    // Without a state list nothing can be called missing, so "Gone" gets no question mark.
    EXPECT_EQ(batch::summarizeSceneStateNames({"Day", "", "Gone", ""}), "Day \xC2\xB7 Gone");
    EXPECT_EQ(batch::summarizeSceneStateNames({"Day", "", "Gone", ""}, &states), "Day \xC2\xB7 Gone ?");
}

TEST(SceneStateNames, BoundStatesMeetTheirSlotsMask) {
    const std::vector<SceneState> states = {state("Sun", true, false), state("Props", false, true)};
    std::vector<std::string> missing;
    // "Sun" carries no objects part, so the layout slot binds nothing; "day" differs in case.
    const std::vector<batch::BoundSceneState> bound =
        batch::listBoundSceneStates({"Props", "Sun", "Sun", "day"}, states, &missing);
    ASSERT_EQ(bound.size(), 2u);
    // The index points into the states and the slot into the names, so "Props" is state 1 in slot
    // 0.
    EXPECT_EQ(bound[0].stateIndex, 1);
    EXPECT_EQ(bound[0].parts, batch::kObjectsPart);
    EXPECT_EQ(bound[0].slot, 0u);
    EXPECT_EQ(bound[1].stateIndex, 0);
    EXPECT_EQ(bound[1].parts, batch::kEnvironmentPart);
    EXPECT_EQ(bound[1].slot, 1u);
    // The second "Sun" binds nothing yet is not missing, because a state of that name exists.
    EXPECT_EQ(missing, (std::vector<std::string>{"day"}));
}

}  // namespace
