/*
 * Calls applySceneState with indices below, beyond and inside a two-entry list: a bad index must
 * return quietly, a valid one must throw a std::runtime_error with a fixed message, and the list
 * must stay equal to its earlier copy either way.
 */
#include "ui/scene_state_apply.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(SceneStateApply, InvalidIndexDoesNothingAndAValidOneNeedsTheStudio) {
    std::vector<SceneState> states(2);
    states[0].name = "Day";
    states[1].name = "Night";
    const std::vector<SceneState> before = states;

    // -2147483647 - 1 spells the smallest int, since 2147483648 itself does not fit in an int.
    struct Case { int index; bool applies; };
    for (const Case c : {Case{-1, false}, Case{-2147483647 - 1, false}, Case{2, false}, Case{99, false},
                         Case{0, true}, Case{1, true}}) {
        if (!c.applies) {
            EXPECT_NO_THROW(applySceneState(states, c.index)) << c.index;
            continue;
        }
        try {
            applySceneState(states, c.index);
            ADD_FAILURE() << "index " << c.index << " reported success without a studio";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Applying a scene state needs the studio, which is not available in this build yet.");
        }
    }
    EXPECT_EQ(states, before);
    EXPECT_NO_THROW(applySceneState({}, 0));
}

}  // namespace
