/*
 * Drives state switches, their blended transitions and the frame probe on a hand-moved clock, and
 * checks the log lines and blended values they produce. A StateSwitchScope brackets a change of
 * the live look: closing it logs the switch, starts a blend if something changed, and arms the
 * probe. Later probeStateSwitchFrame calls feed the probe until it logs DONE, while
 * driveStateTransition advances the blend. Switch and transition state outlive a scope, so the
 * fixture resets both around each test.
 */
#include "ui/states/state_switch.h"
#include "ui/states/state_transition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process/log_stream.h"

namespace lw = lighting::word;

namespace {

class StateSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        resetStateSwitch();
        resetStateTransition();
        log_stream::setTee([this](std::string_view line) { lines.emplace_back(line); });
        // Both the snapshot and the time come from this fixture, so a test moves a blend by adding
        // seconds to clock.
        setTransitionHooks({[this] { return live; }, [this] { return clock; }, [] { return false; }});
    }
    void TearDown() override {
        log_stream::setTee(nullptr);
        // The hooks and the log tee capture this, so they are removed before the fixture object is
        // destroyed.
        setTransitionHooks({});
        resetStateSwitch();
        resetStateTransition();
    }
    int count(const std::string& prefix) const {
        int n = 0;
        // rfind with position 0 can match only at the start, so this is a prefix test and adds 1
        // or 0.
        for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::string last(const std::string& prefix) const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) return *it;
        // An empty result makes a later find return npos, so a missing log line fails the
        // expectation.
        return {};
    }
    void switchSun(float azimuth) {
        // The scope must open before the write and close after it, as the blend runs from the look
        // at its start to the look at its end.
        StateSwitchScope scope("state", "Day");
        live.lighting[lw::sunAzimuth] = azimuth;
    }

    TransitionSnapshot live;
    double clock = 100;
    std::vector<std::string> lines;
};

TEST_F(StateSwitch, NestedSwitchesWriteOneBeginAndTheProbeSettles) {
    setStateTransition({0, TransitionCurve::Smooth});
    {
        StateSwitchScope outer("state", "Day");
        StateSwitchScope inner("camera", "Cam");
        // 0.0625 s is exact in binary, so the log shows 62.5 ms without rounding noise. The time
        // counts for the outer scope, whose kind and name the single line carries.
        clock += 0.0625;
    }
    EXPECT_EQ(count("STATE SWITCH BEGIN"), 1);
    EXPECT_NE(last("STATE SWITCH BEGIN").find("id=1 kind=state name=Day ui_ms=62.5"), std::string::npos);
    EXPECT_NE(last("STATE SWITCH BEGIN").find("transition_s=0"), std::string::npos);

    FrameWorkStats stats;
    stats.post_ms = 2;  // exactly 2 adds no "post"
    stats.sky = stats.skyCached = true;
    probeStateSwitchFrame(10, 5, stats);
    stats.sky = true;
    stats.skyCached = false;  // "sky" is found inside "sky-cached" and not added
    probeStateSwitchFrame(100, 5, stats);  // 10 → 100 samples: SPP16 and DONE in one frame
    EXPECT_EQ(count("STATE SWITCH FRAME"), 1);
    EXPECT_EQ(count("STATE SWITCH SPP16 id=1"), 1);
    EXPECT_NE(last("STATE SWITCH DONE").find("frames=2 samples=100 work_ms=4 rebuilt=sky-cached"), std::string::npos);
    EXPECT_FALSE(stateSwitchProbeActive());
    // The probe is already done, so this frame adds no line.
    probeStateSwitchFrame(200, 5, stats);
    EXPECT_EQ(count("STATE SWITCH FRAME"), 1);
}

TEST_F(StateSwitch, DoneAfterSixtySecondsAndVerboseFrames) {
    setStateProbeVerbose(true);
    { StateSwitchScope s("pseudo", "ORIGINAL SCENE"); }
    // Fourteen frames give twelve lines, so verbose output is capped. The sample count stays at 4,
    // which leaves the passing of 60 s as the way to DONE.
    for (int i = 0; i < 14; ++i) probeStateSwitchFrame(4, 1, {});
    EXPECT_EQ(count("STATE SWITCH FRAME"), 12);
    clock += 60.001;
    probeStateSwitchFrame(4, 1, {});
    EXPECT_NE(last("STATE SWITCH DONE").find("samples=4"), std::string::npos);
    EXPECT_NE(last("STATE SWITCH DONE").find("rebuilt=none"), std::string::npos);
}

// Curve 0 at 0.25 is 10t³ - 15t⁴ + 6t⁵ = 0.15625 - 0.05859375 + 0.005859375 = 0.103515625. Curve 2
// is t³ and curve 3 is 1 - (1 - t)³. Out-of-range t is clamped, NaN counts as finished, and the
// unknown curve 9 falls back to curve 0.
TEST_F(StateSwitch, EasingTable) {
    struct Case { float t; int curve; float eased; };
    for (const Case c : {Case{0.5f, 0, 0.5f}, Case{0.25f, 0, 0.103515625f}, Case{0.25f, 1, 0.25f},
                         Case{0.5f, 2, 0.125f}, Case{0.5f, 3, 0.875f}, Case{-1, 3, 0}, Case{2, 2, 1},
                         Case{std::nanf(""), 1, 1}, Case{0.25f, 9, 0.103515625f}})
        EXPECT_FLOAT_EQ(easeStateTransition(c.t, c.curve), c.eased) << c.t << " curve " << c.curve;
}

TEST_F(StateSwitch, BlendsClimbAndASecondSwitchStartsFromTheBlendedLook) {
    setStateTransition({2, TransitionCurve::Linear});
    live.lighting[lw::sunAzimuth] = 0;
    {
        StateSwitchScope s("state", "Same");  // changes nothing: a cut
    }
    EXPECT_NE(last("STATE SWITCH BEGIN").find("transition_s=0"), std::string::npos);
    EXPECT_FALSE(isStateTransitionActive());

    switchSun(100);
    EXPECT_NE(last("STATE SWITCH BEGIN").find("transition_s=2"), std::string::npos);
    clock += 1;
    EXPECT_TRUE(driveStateTransition().blending);
    EXPECT_FLOAT_EQ(blendedLightingSettings(live.lighting)[lw::sunAzimuth], 50);
    probeStateSwitchFrame(1, 1, {});
    EXPECT_NE(last("STATE SWITCH FRAME").find("blend=0.5"), std::string::npos);

    switchSun(200);  // from the half-blended 50, over the full 2 s again
    clock += 1;
    driveStateTransition();
    // Halfway through the second blend: 50 + (200 - 50) * 0.5 = 125.
    EXPECT_FLOAT_EQ(blendedLightingSettings(live.lighting)[lw::sunAzimuth], 125);
    clock += 1;
    EXPECT_FALSE(driveStateTransition().blending);  // t reaches 1
    // The call before this one ended the blend; a further call reports no second end, and DONE
    // stays logged once.
    EXPECT_FALSE(driveStateTransition().finished);
    EXPECT_EQ(count("STATE TRANSITION DONE"), 1);
    EXPECT_FLOAT_EQ(blendedLightingSettings(live.lighting)[lw::sunAzimuth], 200);
}

TEST_F(StateSwitch, SettingIsClampedAndNamedOnTheButton) {
    EXPECT_EQ(transitionButtonText(), "Transition: 0.5 s \u00B7 Smooth  \u25BE");
    // The default setting is captured as nothing, and applying nothing restores that default, as
    // the end of this test shows.
    EXPECT_FALSE(captureStateTransitionSetting());
    setStateTransition({15, TransitionCurve::EaseOut});
    EXPECT_EQ(currentStateTransition().seconds, 10);
    EXPECT_EQ(last("STATE TRANSITION"), "STATE TRANSITION seconds=10 curve=easeOut");
    setStateTransition({-1, TransitionCurve::EaseOut});
    EXPECT_EQ(transitionButtonText(), "Transition: cut  \u25BE");
    applyStateTransitionSetting(std::nullopt);
    EXPECT_FALSE(captureStateTransitionSetting());
    EXPECT_EQ(currentStateTransition().seconds, 0.5f);
}

}  // namespace
