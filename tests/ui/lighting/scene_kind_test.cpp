// The scene kind's default daylight balance by environment, and the switch of the kind: the
// balance, the status line and the log line.

#include "ui/lighting/scene_kind.h"

#include <gtest/gtest.h>

#include "ui/lighting/environment_host.h"
#include "support/log_capture.h"

namespace {

// Sets the three words that the cases below vary; the other settings keep their defaults.
LightingSettings settings(float skyMode, float physical, float sun) {
    LightingSettings s;
    s[lighting::word::skyMode] = skyMode;
    s[lighting::word::physicalSunSky] = physical;
    s[lighting::word::sunIntensity] = sun;
    return s;
}

}  // namespace

TEST(SceneKind, TheDefaultDaylightBalanceFollowsTheEnvironmentAndTheKind) {
    struct Row {
        const char* what;
        LightingSettings s;
        float interior, exterior;
    };
    // The mode is rounded and then held at 0 or above, so 1.6 reads as 2 and -3 as 0. The two
    // kinds differ, 0 inside against -5 outside, in two cases: the physical sky, even with the sun
    // at 0, and an HDRI with a sun intensity above 0. In the other cases the kind makes no
    // difference.
    const Row rows[] = {
        {"colour", settings(2, 1, 1), 0, 0},
        {"colour, 1.6 rounds to 2", settings(1.6f, 1, 0), 0, 0},
        {"viewer units", settings(1, 0, 1), -0.11728859f, -0.11728859f},
        {"physical sky", settings(1, 1, 0), 0, -5},
        {"HDRI with a sun", settings(0, 1, 2), 0, -5},
        {"HDRI without a sun", settings(0, 1, 0), -0.11728859f, -0.11728859f},
        {"a mode word below 0 reads as HDRI", settings(-3, 1, 0), -0.11728859f, -0.11728859f},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(environment_tab::daylightBalanceEv(r.s, true), r.interior) << r.what;
        EXPECT_FLOAT_EQ(environment_tab::daylightBalanceEv(r.s, false), r.exterior) << r.what;
    }
}

TEST(SceneKind, ADetectedKindSetsTheBalanceAndSaysWhy) {
    test_support::LogCapture log;
    std::string status;
    environment_tab::environmentHost() = EnvironmentHost{};
    environment_tab::environmentHost().setStatus = [&](const std::string& text) { status = text; };
    LightingSettings s = settings(1, 1, 1);
    // Starts from the exterior's value, so the 0 expected below can only come from the switch.
    s[lighting::word::daylightBalance] = -5;
    bool interiorScene = false;
    // The last argument says that the kind was detected. It adds the reason in brackets to the
    // status line and detected=1 to the log; the balance doesn't depend on it.
    environment_tab::setSceneKind(s, interiorScene, true, true);
    EXPECT_TRUE(interiorScene);
    EXPECT_FLOAT_EQ(s[lighting::word::daylightBalance], 0);
    EXPECT_EQ(status,
              "Scene: Interior (the camera is under a roof). Daylight balance +0.0 EV (physically true daylight); lamps "
              "unchanged. Environment > Sky > Scene switches it.");
    EXPECT_EQ(log.count("SCENE KIND set interior=1 detected=1 balance=0"), 1u);
    // Chosen by hand: the same sky now gives -5, and the status line names no reason.
    environment_tab::setSceneKind(s, interiorScene, false, false);
    EXPECT_FALSE(interiorScene);
    EXPECT_FLOAT_EQ(s[lighting::word::daylightBalance], -5);
    EXPECT_EQ(status,
              "Scene: Exterior. Daylight balance -5.0 EV (sun and sky balanced for the reference exposure); lamps "
              "unchanged. Environment > Sky > Scene switches it.");
    EXPECT_EQ(log.count("SCENE KIND set interior=0 detected=0 balance=-5"), 1u);
}
