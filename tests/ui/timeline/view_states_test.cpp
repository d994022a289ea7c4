// View states of an animation render: shared entries, frames without a binding, and the
// blends before a shot change with their window.
#include "ui/timeline/view_states.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Names = std::array<std::string, 4>;
using timeline::collectViewStates;
using timeline::viewStateBlends;

TEST(ViewStates, SharedEntriesAndFramesWithoutBinding) {
    ViewOverrides warm;
    warm.post = LightingSettings{};
    struct Case {
        const char* what;
        std::vector<std::optional<std::size_t>> frameShots;
        std::vector<Names> names;
        std::vector<ViewOverrides> looks;
        std::size_t states;
        std::vector<std::int32_t> frames;
    };
    const std::vector<Case> cases = {
        {"no shots", {std::nullopt, std::nullopt}, {}, {}, 0, {-1, -1}},
        {"two cameras, same names and look", {0, 0, 1, 1}, {{"Day", "", "", ""}, {"Day", "", "", ""}}, {warm, warm}, 1,
         {0, 0, 0, 0}},
        {"same names, one with a look", {0, 1}, {{"Day", "", "", ""}, {"Day", "", "", ""}}, {{}, warm}, 2, {0, 1}},
        {"unbound shot", {0, 1, 2, 1}, {{"", "", "", ""}, {"", "Night", "", ""}, {"", "", "", ""}}, {{}, {}, warm}, 2,
         {-1, 0, 1, 0}},
        {"shot beyond the bindings", {0, 5}, {{"A", "", "", ""}}, {{}}, 1, {0, -1}},
    };
    for (const Case& c : cases) {
        const timeline::ViewStateTable t = collectViewStates(c.frameShots, c.names, c.looks);
        EXPECT_EQ(t.states.size(), c.states) << c.what;
        EXPECT_EQ(t.frameStates, c.frames) << c.what;
    }
}

TEST(ViewStates, BlendsEndAtTheChangeInsideTheirWindow) {
    // One frame a second; state 0 for frames 0..19, state 1 from 20 on.
    std::vector<double> times;
    std::vector<std::int32_t> states;
    for (int i = 0; i < 30; ++i) {
        times.push_back(i);
        states.push_back(i < 20 ? 0 : 1);
    }
    EXPECT_FALSE(viewStateBlends(states, times, 0.0f, 1)[19].active);
    EXPECT_FALSE(viewStateBlends(states, times, -1.0f, 1)[19].active);

    // 30 s is held to 10 s: the window starts at 10 s; frame 10 is its start (mix 0, no blend).
    const std::vector<timeline::ViewStateBlend> linear = viewStateBlends(states, times, 30.0f, 1);
    EXPECT_FALSE(linear[9].active);
    EXPECT_FALSE(linear[10].active);
    ASSERT_TRUE(linear[15].active);
    EXPECT_EQ(linear[15].from, 0);
    EXPECT_EQ(linear[15].to, 1);
    EXPECT_FLOAT_EQ(linear[15].mix, 0.5f);
    EXPECT_FLOAT_EQ(linear[19].mix, 0.9f);
    EXPECT_FALSE(linear[20].active);

    // A change right after another: state 2 from frame 23; the window starts at the change at 20.
    for (int i = 23; i < 30; ++i) states[i] = 2;
    const std::vector<timeline::ViewStateBlend> quick = viewStateBlends(states, times, 5.0f, 1);
    EXPECT_FALSE(quick[20].active);
    ASSERT_TRUE(quick[22].active);
    EXPECT_EQ(quick[22].from, 1);
    EXPECT_EQ(quick[22].to, 2);
    EXPECT_NEAR(quick[22].mix, 2.0f / 3.0f, 1e-6);
    EXPECT_TRUE(quick[21].active);
}

}  // namespace
