// The host's environment values: the studio's post-processing look stays the studio's, and a
// delta the lighting reader refuses is refused before anything changes.
#include "live/host_environment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"

TEST(HostEnvironment, ThePostProcessingKeysStayTheStudios) {
    struct Case {
        const char* delta;
        const char* rest;   // as JSON; the delta itself when nothing was taken out
        const char* line;   // empty: no line
    };
    const Case cases[] = {
        {R"({"exposure":1.5,"sunIntensity":2})", R"({"sunIntensity":2})", "LIVE HOST POST kept in Halcyte keys=exposure"},
        {R"({"contrast":0.2,"saturation":1.1})", "{}", "LIVE HOST POST kept in Halcyte keys=contrast,saturation"},
        {R"({"Exposure":1.5})", R"({"Exposure":1.5})", ""},
        {"[1,2]", "[1,2]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        test_support::LogCapture log;
        EXPECT_EQ(nlohmann::json::parse(dropHostPostKeys(c.delta)), nlohmann::json::parse(c.rest));
        EXPECT_EQ(log.lines(), *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

TEST(HostEnvironment, ARefusedDeltaLeavesTheSettingsAsTheyWere) {
    LightingSettings live;
    const LightingSettings copy = lightingWithHostDelta(R"({"sunIntensity":2.5})", live);
    EXPECT_EQ(copy[lighting::word::sunIntensity], 2.5f);
    EXPECT_NE(live[lighting::word::sunIntensity], 2.5f) << "the live settings are only read";
    EXPECT_THROW(lightingWithHostDelta(R"({"sunIntensity":2.5,"sunElevation":-30})", live), std::exception);
    EXPECT_THROW(lightingWithHostDelta("[1]", live), std::exception);
}
