// The settings records a renderer reads at construction, and the adaptive quality ladder.
#include "renderer/core/renderer_settings.h"
#include "renderer/frame/governor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// Sets variables for one scope and removes them again.
struct Env {
    std::vector<std::string> names;
    // Each name is recorded as it is set, so the destructor removes exactly these variables at the
    // end of the scope.
    explicit Env(const std::map<std::string, std::string>& values) {
        for (const auto& [k, v] : values) {
            ::setenv(k.c_str(), v.c_str(), 1);
            names.push_back(k);
        }
    }
    ~Env() {
        for (const auto& n : names) ::unsetenv(n.c_str());
    }
};

}  // namespace

TEST(RendererSettings, TuningSwitchesReadTheirFirstCharacterOrNumber) {
    {
        // No Env is alive here, so these are the values without variables; they hold only if the
        // process starts with none of these set.
        const TuningSwitches t = readTuningSwitches();
        EXPECT_TRUE(t.dlssGlassGuides);
        EXPECT_EQ(t.fogInteractive, 3);
        EXPECT_EQ(t.fogPassEnvironment, FogPassSettings{});
    }
    struct Case { std::map<std::string, std::string> env; bool glass; bool fog; int interactive; };
    // Glass guides go off for "0" but stay on for "false". The fog pass needs exactly "1": "1x",
    // "yes" and "11" all leave it off. An interactive value of 7 gives 3, which is also the unset
    // value.
    const Case cases[] = {{{{"HALCYTE_DLSS_GLASS_GUIDES", "false"}, {"HALCYTE_FOG_PASS", "1"}}, true, true, 3},
                          {{{"HALCYTE_DLSS_GLASS_GUIDES", "0"}, {"HALCYTE_FOG_PASS", "1x"}}, false, false, 3},
                          {{{"HALCYTE_FOG_PASS", "yes"}, {"HALCYTE_FOG_INTERACTIVE", "7"}}, true, false, 3},
                          {{{"HALCYTE_FOG_PASS", "11"}, {"HALCYTE_FOG_INTERACTIVE", "2"}}, true, false, 2}};
    for (const Case& c : cases) {
        // Env ends with each pass of the loop, so the "0" of the second case can't reach the
        // third, which expects glass guides on again.
        Env env(c.env);
        const TuningSwitches t = readTuningSwitches();
        EXPECT_EQ(t.dlssGlassGuides, c.glass);
        EXPECT_EQ(t.fogPass, c.fog);
        EXPECT_EQ(t.fogInteractive, c.interactive);
    }
    Env env({{"HALCYTE_FOG_PASS_BLOCK", "5"}, {"HALCYTE_FOG_PASS_SAMPLES", "9"}, {"HALCYTE_FOG_PASS_DEPTH", "-1"},
             {"HALCYTE_IDLE_FRAME_MS", "abc"}, {"HALCYTE_HQ_BANDS", "2"}, {"HALCYTE_FOG_PASS_COARSE", "200"}});
    const TuningSwitches t = readTuningSwitches();
    // The exponents are the base-2 logarithm rounded down, then held in a range: 5 gives 2, 9
    // gives 3, 200 gives 7 (128 is the power below it), and -1 gives the lower bound 0.
    EXPECT_EQ(t.fogPassEnvironment.blockExponent, 2);
    EXPECT_EQ(t.fogPassEnvironment.samples, 3);
    EXPECT_EQ(t.fogPassEnvironment.depth, 0);
    EXPECT_EQ(t.fogPassEnvironment.coarseExponent, 7);
    // Text that is no number reads as 0 here, while the value 2 for the HQ bands turns on both the
    // bands and their timing.
    EXPECT_EQ(t.idleFrameMs, 0.0);
    EXPECT_TRUE(t.hqBands && t.hqBandTiming);
    EXPECT_EQ(fogExponent(-3, 0, 3), 0);
    EXPECT_EQ(fogExponent(1, 0, 3), 0);
    EXPECT_EQ(fogExponent(3, 0, 3), 1);
    // The lower bound wins over the logarithm: 0 with the range 1 to 7 gives 1.
    EXPECT_EQ(fogExponent(0, 1, 7), 1);
}

TEST(RendererSettings, NeeVisibilityAndRrEnergyClampTheirValues) {
    {
        // Only "0" disables, so "00" stays enabled. Tries stop at 60000 and the mask at 31; "0.5x"
        // is read up to the x.
        Env env({{"HALCYTE_NEE_VISIBILITY", "00"}, {"HALCYTE_NEE_VISIBILITY_MIN_TRIES", "100000"},
                 {"HALCYTE_NEE_VISIBILITY_MASK", "40"}, {"HALCYTE_NEE_VISIBILITY_PMIN", "0.5x"}});
        const NeeVisibilitySettings s = readNeeVisibilitySettings(NeeVisibilitySettings{});
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.minTries, 60000);
        EXPECT_EQ(s.mask, 31);
        EXPECT_FLOAT_EQ(s.minProbability, 0.5f);
    }
    {
        Env env({{"HALCYTE_NEE_VISIBILITY", "0"}, {"HALCYTE_NEE_VISIBILITY_MIN_TRIES", "-4"},
                 {"HALCYTE_NEE_VISIBILITY_MASK", "-3"}});
        const NeeVisibilitySettings s = readNeeVisibilitySettings(NeeVisibilitySettings{});
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.minTries, 1);
        EXPECT_EQ(s.mask, 0);
    }
    struct Case { const char* grid; std::uint32_t w, h; };
    // 64x40 is cut to 32x18. A zero width or an absent height discards the whole text: "0x5" gives
    // 4x3 although a height of 5 would be in range, and "8" loses its width too.
    for (const Case& c : {Case{"64x40", 32, 18}, Case{"0x5", 4, 3}, Case{"8", 4, 3}, Case{"8x6", 8, 6}}) {
        Env env({{"HALCYTE_RR_ENERGY_GRID", c.grid}, {"HALCYTE_RR_ENERGY_ALPHA", "5"}, {"HALCYTE_RR_ENERGY_MAX", "junk"}});
        const RrEnergySettings s = readRrEnergySettings();
        EXPECT_EQ(s.gridWidth, c.w) << c.grid;
        EXPECT_EQ(s.gridHeight, c.h) << c.grid;
        EXPECT_FLOAT_EQ(s.alpha, 1.0f);
        EXPECT_FLOAT_EQ(s.maximum, 1.0f);
    }
    // The map type is spelled out because bare nested braces around a single pair could also match
    // other constructors.
    Env env(std::map<std::string, std::string>{{"HALCYTE_RR_ENERGY_ALPHA", "0.001"}});
    EXPECT_FLOAT_EQ(readRrEnergySettings().alpha, 0.01f);
}

TEST(RendererSettings, AdaptiveQualitySwitchesAreReadOnceIntoTheirRecord) {
    // One record serves both reads: the second overwrites the first, and the governor below is
    // configured from what it left.
    AdaptiveSettings s;
    {
        Env env({{"HALCYTE_ADAPTIVE", "false"}, {"HALCYTE_TEXTURE_LIMIT", "32"}, {"HALCYTE_ADAPTIVE_FPS", "4"}});
        readAdaptiveSettings(s);
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.textureLimit, 0u);
        EXPECT_FLOAT_EQ(s.targetFps, 30);
    }
    {
        Env env({{"HALCYTE_ADAPTIVE", "0"}, {"HALCYTE_TEXTURE_LIMIT", "2048"}, {"HALCYTE_ADAPTIVE_FPS", "60"}});
        readAdaptiveSettings(s);
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.textureLimit, 2048u);
        EXPECT_FLOAT_EQ(s.targetFps, 60);
    }
    FrameGovernor g;
    // The switch is off in the record by now, so the ladder has a single step and level 0 is the
    // highest.
    g.configure(s);
    EXPECT_EQ(g.maxLevel, 0u);
    EXPECT_EQ(g.ladderCount, 1u);
}
