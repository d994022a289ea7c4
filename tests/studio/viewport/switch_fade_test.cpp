// The kept frame and the switch fade, against a renderer stand-in with a clock of the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

class FakeSource : public FadeSource {
public:
    std::vector<std::uint8_t> readPixels(std::uint32_t& width, std::uint32_t& height) override {
        width = w;
        height = h;
        // Every byte has the same value, so checking the first byte of a kept picture is enough.
        // The cast comes before the product, which is then computed in size_t.
        return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, value);
    }
    bool setCompositionOpacity(float opacity) override {
        // The call is recorded even when the answer is false.
        opacities.push_back(opacity);
        return composition;
    }
    std::uint32_t samples() const override { return sampleCount; }
    std::optional<CameraState> lastDrawnCamera() const override { return drawn; }

    std::uint32_t w = 4, h = 2, sampleCount = 16;
    std::uint8_t value = 200;
    bool composition = true;
    std::optional<CameraState> drawn;
    std::vector<float> opacities;
};

class SwitchFadeTest : public ::testing::Test {
protected:
    // The environment is cleared before the switches are reset, so that a value set outside cannot
    // change the 2000 ms the tests count on.
    void SetUp() override {
        ::unsetenv("HALCYTE_SWITCH_FADE_MS");
        ::unsetenv("HALCYTE_KEPT_FRAME_GUARD");
        switch_fade::resetSwitchesForTests();
        switch_fade::setClock([this] { return now; });
        switch_fade::releaseKeptFrame();
        switch_fade::fade() = SwitchFade{};
        session_state::liveCamera() = CameraState{};
    }
    // The installed clock captures this fixture, so it has to go before the fixture is destroyed.
    void TearDown() override { switch_fade::setClock(nullptr); }
    void advance(int ms) { now += std::chrono::milliseconds(ms); }

    // An hour past the epoch, so the test's times differ from a default-constructed time point.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    FakeSource source;
    test_support::LogCapture log;
};

}  // namespace

TEST_F(SwitchFadeTest, TheFadeRaisesTheOpacityAndReleasesTheKeptFrameAtTheEnd) {
    switch_fade::startSwitchFade(source, 7, "fog-kernels");
    ASSERT_TRUE(switch_fade::keptFrame().shown);
    EXPECT_EQ(source.opacities, std::vector<float>{0.0f});
    EXPECT_EQ(log.lines().back(), "FL SWITCH FADE start ms=2000 reason=fog-kernels kept_old_view=0");
    switch_fade::logSwitchStep("loop");
    EXPECT_EQ(log.lines().back(), "FL SWITCH STEP loop ms=0");
    // Each call adds at most 1/48; with 10 ms frames the time (2 s) rules.
    advance(500);
    // 500 ms of 2000 would be a step of 0.25, and the cap cuts it to 1/48.
    switch_fade::updateSwitchFade(&source, false);
    EXPECT_NEAR(switch_fade::fade().progress, 1.0 / 48, 1e-12);
    // 10 ms of 2000 is 0.005 a call, below the cap, so the remaining 47/48 takes about 196 calls.
    // The limit of 400 only keeps a fade that never ends from hanging the test.
    for (int i = 0; i < 400 && switch_fade::fade().active; ++i) {
        advance(10);
        switch_fade::updateSwitchFade(&source, false);
    }
    EXPECT_FALSE(switch_fade::fade().active);
    EXPECT_FALSE(switch_fade::keptFrame().shown);
    EXPECT_EQ(source.opacities.back(), 1.0f);
    EXPECT_TRUE(log.lines().back().starts_with("FL KEPT FRAME released ms=")) << log.lines().back();
}

// A change of the scene's light in a running session fades from the session's own picture;
// with no session there is nothing to fade.
TEST_F(SwitchFadeTest, TheSessionFadeStartsFromTheSessionsPictureOnlyWhileItRuns) {
    session_state::currentFadeSource() = nullptr;
    // The viewport is already set here, so the missing source alone keeps the fade from starting.
    session_state::currentViewport() = 7;
    switch_fade::startSessionFade("scene-kind");
    EXPECT_FALSE(switch_fade::fade().active);
    EXPECT_FALSE(switch_fade::keptFrame().shown);

    session_state::currentFadeSource() = &source;
    switch_fade::startSessionFade("scene-kind");
    // Cleared before the checks: the global points at a member of this fixture, and a failing
    // ASSERT would return with it still set.
    session_state::currentFadeSource() = nullptr;
    session_state::currentViewport() = 0;
    EXPECT_TRUE(switch_fade::fade().active);
    ASSERT_TRUE(switch_fade::keptFrame().shown);
    EXPECT_EQ(switch_fade::keptFrame().window, 7u);
    EXPECT_EQ(source.opacities, std::vector<float>{0.0f});
    EXPECT_EQ(log.lines().back(), "FL SWITCH FADE start ms=2000 reason=scene-kind kept_old_view=0");
}

TEST_F(SwitchFadeTest, ARestartedFadeBlendsTheNewPictureByItsProgress) {
    source.value = 200;
    switch_fade::startSwitchFade(source, 7, "first");
    // Progress is set by hand, so the blend weight does not depend on the clock.
    switch_fade::fade().progress = 0.25;
    source.value = 100;
    switch_fade::startSwitchFade(source, 7, "second");
    // 0.25 × 100 + 0.75 × 200.
    EXPECT_EQ(switch_fade::keptFrame().pixels.front(), 175);
    // A picture of another size cannot be blended: it replaces the kept one.
    switch_fade::fade().progress = 0.25;
    // Now 2 x 2 against the kept 4 x 2. A blend would have given 0.25 × 10 + 0.75 × 175, about
    // 134, so a first byte of 10 shows the replacement.
    source.w = 2;
    source.value = 10;
    switch_fade::startSwitchFade(source, 7, "third");
    EXPECT_EQ(switch_fade::keptFrame().width, 2u);
    EXPECT_EQ(switch_fade::keptFrame().pixels.front(), 10);
}

TEST_F(SwitchFadeTest, ACameraMoveDropsTheFadeAndACameraCutSkipsIt) {
    switch_fade::startSwitchFade(source, 7, "first");
    // The fade started with the camera at its defaults, so this turn is the change that drops it.
    // The clock has not moved, hence t=0.000 and kept_ms=0 in the log.
    session_state::liveCamera().azimuth += 0.1f;
    switch_fade::dropSwitchFadeOnCameraChange(source);
    EXPECT_FALSE(switch_fade::fade().active);
    EXPECT_FALSE(switch_fade::keptFrame().shown);
    EXPECT_TRUE(log.lines().back().starts_with("FL SWITCH FADE dropped reason=camera t=0.000 kept_ms=0"));
    // The live camera still has the 0.1 turn, so a last drawn camera at the defaults differs from
    // it and the new start counts as a cut.
    source.drawn = CameraState{};
    switch_fade::startSwitchFade(source, 7, "cut");
    EXPECT_EQ(log.lines().back(), "FL SWITCH FADE skipped reason=cut camera-cut");
    EXPECT_FALSE(switch_fade::keptFrame().shown);
}

TEST_F(SwitchFadeTest, TheSampleGateHoldsUntilEightSamplesOrItsTimeLimit) {
    // Below the gate's eight samples for the whole test, so only the time limit can open it.
    source.sampleCount = 2;
    switch_fade::startSwitchFade(source, 7, "gate");
    // The gate's time runs from its first held call.
    advance(1000);
    switch_fade::updateSwitchFade(&source, false);
    // Held for 1400 ms now, not 2400, since the first held call came 1000 ms after the start.
    advance(1400);
    switch_fade::updateSwitchFade(&source, false);
    EXPECT_EQ(switch_fade::fade().progress, 0.0);
    advance(100);
    switch_fade::updateSwitchFade(&source, false);
    // The releasing call and this one together add a single capped step: 100 ms would be 0.05,
    // more than 1/48.
    advance(100);
    switch_fade::updateSwitchFade(&source, false);
    EXPECT_NEAR(switch_fade::fade().progress, 1.0 / 48, 1e-12);
    bool released = false;
    for (const auto& line : log.lines()) released |= line == "FL SWITCH FADE gate released samples=2 held_ms=1500";
    EXPECT_TRUE(released);
}

TEST_F(SwitchFadeTest, WithoutACompositionLayerOrWithAZeroDurationNoFadeRuns) {
    source.composition = false;
    switch_fade::startSwitchFade(source, 7, "window");
    EXPECT_FALSE(switch_fade::keptFrame().shown);
    EXPECT_FALSE(switch_fade::fade().active);
    ::setenv("HALCYTE_SWITCH_FADE_MS", "0", 1);
    // The switches are reset after each change of the variable, so that the next start works with
    // the new value.
    switch_fade::resetSwitchesForTests();
    source.composition = true;
    switch_fade::startSwitchFade(source, 7, "off");
    EXPECT_FALSE(switch_fade::keptFrame().shown);
    ::unsetenv("HALCYTE_SWITCH_FADE_MS");
    switch_fade::resetSwitchesForTests();
}
