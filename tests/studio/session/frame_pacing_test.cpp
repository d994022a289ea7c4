// The pacing plan and its pacer as a table.
#include <gtest/gtest.h>

#include "studio/session/frame_pacing.h"

TEST(FramePacing, PlanTable) {
    FramePacingLimits unfocused100;
    unfocused100.unfocusedYieldMs = 100;
    struct Case { double frameMs; bool focused, queued; FramePacingLimits limits; double yield, cap; };
    // In these rows queued input gives a yield of 30 ms, and an unfocused window yields for its
    // frame time up to its limit: 400 becomes 100, while 20 stays 20. The cap stays between 50 and
    // 250 ms, so even a frame time of -5 gives 50.
    const Case cases[] = {
        {10, true, false, {}, 0, 50},
        {10, true, true, {}, 30, 50},
        {400, false, false, unfocused100, 100, 250},
        {400, false, false, {}, 0, 250},
        {400, false, true, {}, 30, 250},
        {20, false, false, unfocused100, 20, 50},
        {-5, false, true, unfocused100, 30, 50},
    };
    for (const Case& c : cases) {
        const FramePacingPlan plan = framePacingPlan(c.frameMs, c.focused, c.queued, c.limits);
        EXPECT_EQ(plan.yieldMs, c.yield) << c.frameMs << c.focused << c.queued;
        EXPECT_EQ(plan.capMs, c.cap) << c.frameMs << c.focused << c.queued;
    }
}

TEST(FramePacing, ASentMessageExtendsTheWaitNeverPastTheCap) {
    const FramePacingLimits limits;
    FramePacer pacer(framePacingPlan(10, true, true, limits), limits);
    EXPECT_EQ(pacer.remainingMs(0), 30);
    // 25 plus the 30 ms yield would reach 55, so the cap of 50 leaves 25; the call at 45 would
    // reach 75, is held at 50 again and leaves 5.
    pacer.extend(25);
    EXPECT_EQ(pacer.remainingMs(25), 25);  // until 50, the cap
    pacer.extend(45);
    EXPECT_EQ(pacer.remainingMs(45), 5);
}
