// The frame governor as a state machine driven by frame times, the trace extent of its
// scales, and the options of the core kernel choice.
#include "renderer/frame/governor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::uint32_t> ladderOf(const FrameGovernor& g) { return {g.ladder, g.ladder + g.ladderCount}; }

FrameGovernor configured(float minScale = 0.4f, bool depthCapped = true) {
    ViewportPerformance p;
    p.minScale = minScale;
    p.bounces = depthCapped;
    FrameGovernor g;
    g.configure(p);
    return g;
}

TEST(FrameGovernor, ConfigurationSetsTheDeepestLevelAndTheLadder) {
    struct Case {
        float minScale;
        bool depthCapped, on, reduce;
        std::uint32_t maxLevel;
    };
    const Case cases[] = {{0.4f, true, true, true, 6},   {0.4f, false, true, true, 4}, {0.8501f, true, true, true, 1},
                          {0.86f, true, true, true, 0},  {0.5001f, true, true, true, 5}, {0.35f, true, true, true, 7},
                          {0.1f, true, false, true, 0},  {0.1f, true, true, false, 0}};
    for (const Case& c : cases) {
        ViewportPerformance p;
        p.minScale = c.minScale;
        p.bounces = c.depthCapped;
        p.enabled = c.on;
        p.resolution = c.reduce;
        FrameGovernor g;
        g.configure(p);
        EXPECT_EQ(g.maxLevel, c.maxLevel) << c.minScale << " " << c.depthCapped << c.on << c.reduce;
        EXPECT_EQ(g.ladderCount, c.maxLevel + 1);
    }
    // A floor of 0.6 collapses levels 3 to 7: the depth-capped level 5 stays for its cap.
    FrameGovernor g = configured(0.35f);
    g.level = 6;
    g.setFloor(0.6f);
    EXPECT_EQ(ladderOf(g), (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
    EXPECT_EQ(g.level, 5u);
    EXPECT_FLOAT_EQ(g.effectiveScale(7), 0.6f);
    g.setFloor(0.60005f);  // within 0.0001: nothing moves
    EXPECT_FLOAT_EQ(g.floor, 0.6f);
    g.setFloor(0);
    EXPECT_EQ(g.ladderCount, 8u);
}

TEST(FrameGovernor, FrameTimesMoveTheLevelWithinItsBounds) {
    // 30 fps: a target of 33.3 ms; slow is above 38.33 ms, fast below 28.33 ms predicted.
    const double target = 1000.0 / 30;
    const double stepUp = 1.0f / 0.85f;  // the scale ratio of level 1 to level 0, as the governor forms it
    const double fastEdge = target * 0.85 / (stepUp * stepUp);
    struct Step {
        double frameMs;
        double nowMs;
        std::uint32_t level;
    };
    struct Case {
        const char* name;
        std::uint32_t startLevel;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"three slow frames step down once", 0, {{40, 1000, 0}, {40, 1010, 0}, {40, 1020, 1}, {40, 1030, 1}}},
        {"exactly 1.15 x target is not slow", 0, {{target * 1.15, 1000, 0}, {target * 1.15, 1010, 0}, {target * 1.15, 1020, 0}}},
        {"a much slower frame steps two rungs", 0, {{60, 1000, 0}, {60, 1010, 0}, {60, 1020, 2}}},
        {"one spike goes on as a slow frame", 0, {{300, 1000, 0}, {20, 1010, 0}, {300, 1020, 0}}},
        {"two spikes drop to the deepest rung", 1, {{300, 1000, 1}, {300, 1010, 6}}},
        {"no change within 400 ms of the last", 0, {{40, 1000, 0}, {40, 1010, 0}, {40, 1020, 1}, {40, 1030, 1},
                                                    {40, 1040, 1}, {40, 1050, 1}, {40, 1420, 2}}},
        // Level 1 to 0 predicts frameMs / 0.85^2: at 20 ms that is 27.7 ms, fast; it takes a second.
        {"fast frames step up after a second", 1, {{20, 1000, 1}, {20, 1999, 1}, {20, 2000, 0}}},
        // Just at 0.85 x target predicted is not fast; just below it is.
        {"0.85 x target predicted is not fast", 1, {{fastEdge * 1.000001, 1000, 1}, {fastEdge * 1.000001, 3000, 1}}},
        {"below 0.85 x target predicted is fast", 1, {{fastEdge * 0.999999, 1000, 1}, {fastEdge * 0.999999, 3000, 0}}},
    };
    for (const Case& c : cases) {
        FrameGovernor g = configured();
        g.level = c.startLevel;
        for (const Step& s : c.steps) {
            g.update(true, s.frameMs, s.nowMs, false);
            EXPECT_EQ(g.level, s.level) << c.name << " at " << s.nowMs;
        }
    }
    // Still frames, the governor off and skipped frames teach it nothing.
    FrameGovernor g = configured();
    g.slowRun = 2;
    g.update(false, 100, 1000, false);
    EXPECT_EQ(g.slowRun, 0u);
    g.update(true, 100, 1000, true);
    EXPECT_EQ(g.skipped, 1);
    EXPECT_EQ(g.level, 0u);
    g.endSession();
    EXPECT_EQ(g.lastChange, -1000000000.0);
}

TEST(FrameGovernor, FullScaleSamplesPredictThePreemptiveDrop) {
    FrameGovernor g = configured();
    for (double ms : {50.0, 90.0, 70.0}) g.addStillSample(ms);
    EXPECT_EQ(g.stillFrameMs, 70.0);  // the median of three
    g.addStillSample(10);             // the ring overwrites the oldest
    EXPECT_EQ(g.stillFrameMs, 70.0);
    // 70 ms at scale 1 against 33.3 ms: the first rung whose predicted time fits is 0.6 (25.2 ms).
    g.preemptiveDrop(5000);
    EXPECT_EQ(g.level, 3u);
    EXPECT_EQ(g.lastChange, 5000);
}

TEST(FrameGovernor, ScaledTraceExtentRoundsDownToEightAndKeepsTheMinimum) {
    struct Case {
        std::uint32_t full;
        float scale;
        std::uint32_t result;
    };
    for (const Case& c : {Case{1920, 0.71f, 1360}, Case{100, 0.35f, 64}, Case{50, 0.5f, 50}, Case{1080, 0.99995f, 1080},
                          Case{1080, 0.5f, 536}, Case{1080, 0.85f, 912}}) {
        EXPECT_EQ(scaledTraceExtent(c.full, c.scale, 64), c.result) << c.full << " " << c.scale;
    }
}

TEST(FrameGovernor, CoreKernelOptionsAndBlockers) {
    struct Case {
        const char* value;
        bool disabled, alternate, lean;
    };
    for (const Case& c : {Case{nullptr, false, false, false}, Case{"0", true, false, false}, Case{"00", false, false, false},
                          Case{"1", false, false, false}, Case{"lean", false, false, true},
                          Case{"alternate-lean", false, true, true}, Case{"Lean", false, false, false}}) {
        const CoreKernelOptions o = coreKernelOptionsFrom(c.value);
        EXPECT_EQ(o.disabled, c.disabled) << (c.value ? c.value : "unset");
        EXPECT_EQ(o.alternate, c.alternate) << (c.value ? c.value : "unset");
        EXPECT_EQ(o.lean, c.lean) << (c.value ? c.value : "unset");
    }
    EXPECT_EQ(kernelBlockers(0x1, 0x20000, false, false), 0x41u);
    EXPECT_EQ(kernelBlockers(0, 0x20000 | 0x100, true, true), 0x40u | 0x80u | 0x100u | 0x800u);
    EXPECT_EQ(kernelBlockers(0, 0x4, false, false), 0x200u);
    // Denoiser guides keep the full kernel, which is the one that writes them.
    EXPECT_EQ(kernelBlockers(0, 0x1, false, false), 0x80u);
    struct Line {
        std::int32_t variant;
        std::uint32_t blockers;
        bool sobol, fog;
        const char* text;
    };
    for (const Line& l : {Line{-1, 0x800, false, false, "KERNEL regular blockers=disabled"},
                          Line{1, 0x401, true, false, "KERNEL lean blockers=water,anisotropy sampler=sobol"},
                          Line{0, 0, false, true, "KERNEL core blockers=none fog"},
                          Line{-1, 0x2003 | 0x4000, false, false, "KERNEL regular blockers=water,interior,texture-chunks"}})
        EXPECT_EQ(kernelChoiceLine(l.variant, l.blockers, l.sobol, l.fog, false), l.text);
    // Water and anisotropy block core but not lean.
    const std::uint32_t waterAnisotropy = 0x1 | 0x400;
    EXPECT_NE(waterAnisotropy & kCoreKernelCandidates[0].blockerMask, 0u);
    EXPECT_EQ(waterAnisotropy & kCoreKernelCandidates[1].blockerMask, 0u);
}

}  // namespace
