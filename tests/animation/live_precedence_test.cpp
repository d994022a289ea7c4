/*
 * Checks how live host lighting and camera input yields to timeline keys. Parsing returns the
 * members that may be applied now and stores those held back in a LivePrecedenceState; releasing
 * hands them out once their keys are gone. That state passes through all calls of a test, so their
 * order matters.
 */
#include "animation/live_precedence.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using test_support::messageOf;

constexpr std::size_t kExposure = 20;

TEST(LivePrecedence, TimelineKeysHoldHostValuesBackUntilReleased) {
    AnimationTimeline t;
    LivePrecedenceState state = anim::resetLivePrecedence();
    EXPECT_EQ(state.hostValues[kExposure], 0.0f);
    EXPECT_EQ(state.hostValues[anim::kSunDayOfYear], 172.0f);

    EXPECT_EQ(parseHostLighting(t, R"({"exposure":2,"name":"x"})", state), R"({"exposure":2,"name":"x"})");
    EXPECT_EQ(state.hostValues[kExposure], 2.0f);
    EXPECT_FALSE(state.isHeld(kExposure));

    t.channels[kExposure].push_back({0.0, 1.0f});
    EXPECT_EQ(parseHostLighting(t, R"({"exposure":0.1,"name":"x"})", state), R"({"name":"x"})");
    EXPECT_TRUE(state.isHeld(kExposure));
    // While the key exists, a release returns an empty object and the value stays held.
    EXPECT_EQ(releaseHeldHostLighting(t, state), "{}");
    t.channels[kExposure].clear();
    // Released values are the stored single-precision numbers.
    EXPECT_EQ(releaseHeldHostLighting(t, state), "{\"exposure\":" + nlohmann::json(double(0.1f)).dump() + "}");
    EXPECT_FALSE(state.isHeld(kExposure));
}

TEST(LivePrecedence, DateAndTimeChannelsPassAndTheDateSunHoldsItsAngles) {
    AnimationTimeline t;
    LivePrecedenceState state = anim::resetLivePrecedence();
    t.channels[anim::kSunHour].push_back({0.0, 12.0f});
    EXPECT_EQ(parseHostLighting(t, R"({"sunAzimuth":20})", state), R"({"sunAzimuth":20})");
    t.sun.enabled = true;
    EXPECT_EQ(parseHostLighting(t, R"({"sunAzimuth":30,"sunHour":5,"exposure":40})", state),
              R"({"sunHour":5,"exposure":40})");
    EXPECT_TRUE(state.isHeld(anim::kSunAzimuth));
    // The hour passed through in the JSON, but the state does not take over the 5 that was sent.
    EXPECT_EQ(state.hostValues[anim::kSunHour], 10.5f);
    EXPECT_EQ(state.hostValues[kExposure], 40.0f);  // stored as sent, unclamped
}

TEST(LivePrecedence, RefusalsAndTheSizeCap) {
    AnimationTimeline t;
    LivePrecedenceState state = anim::resetLivePrecedence();
    EXPECT_EQ(messageOf([&] { parseHostLighting(t, "[1]", state); }), "Host lighting JSON is malformed");
    EXPECT_EQ(messageOf([&] { parseHostLighting(t, R"({"exposure":"2"})", state); }),
              "Host lighting member \"exposure\" must be a number");
    // Only members that name a channel are type-checked; others may hold any type.
    EXPECT_EQ(messageOf([&] { parseHostLighting(t, R"({"other":"2"})", state); }), "(no error)");
    // The name alone fills the cap, so the JSON around it pushes the text over.
    std::string huge = R"({"name":")" + std::string(anim::kHostLightingSizeCap, 'x') + "\"}";
    EXPECT_EQ(messageOf([&] { parseHostLighting(t, huge, state); }), "Host lighting JSON is too large");
}

TEST(LivePrecedence, HeldHostCameraReturnsOnceThePathIsGone) {
    AnimationTimeline t;
    t.shots.resize(1);
    LivePrecedenceState state = anim::resetLivePrecedence();
    state.hostCamera = CameraView{};
    state.cameraHeld = true;
    EXPECT_FALSE(takeHeldHostCamera(t, state).has_value());
    t.shots.clear();
    EXPECT_TRUE(takeHeldHostCamera(t, state).has_value());
    // The view is handed out once, yet the state still remembers it.
    EXPECT_FALSE(takeHeldHostCamera(t, state).has_value());
    EXPECT_TRUE(state.hostCamera.has_value());
}

}  // namespace
