// The in-between moment of two scene states, by tables of words, lights and materials.
#include <gtest/gtest.h>

#include <cmath>

#include "batch/state_interpolation.h"

namespace lw = lighting::word;

// Each case sets one word in two otherwise default settings, so only that word's blend rule
// decides the result.
TEST(StateInterpolation, LightingWordsFollowTheirBlendClass) {
    struct Case {
        int word;
        float a, b, t, expected;
    };
    // Azimuth takes the short way round and is not wrapped: 350 to 10 goes up 20 degrees, so
    // halfway is 360. Sun intensity blends geometrically, sqrt(1 * 100) = 10, but linearly when an
    // end is 0, giving 50. Word 28 switches at t = 0.5, field of view has the target's value even
    // at t = 0, and t outside 0 to 1 acts as the nearer end.
    const std::vector<Case> cases = {
        {lw::sunAzimuth, 350, 10, 0.5f, 360},  {lw::sunAzimuth, 10, 350, 0.5f, 0},
        {lw::sunAzimuth, 0, 180, 0.5f, 90},    {lw::sunIntensity, 1, 100, 0.5f, 10},
        {lw::sunIntensity, 0, 100, 0.5f, 50},  {28, 0, 2, 0.49f, 0},
        {28, 0, 2, 0.5f, 2},                   {lw::fieldOfView, 30, 60, 0.25f, 60},
        {lw::fieldOfView, 30, 60, 0.0f, 60},   {lw::sunIntensity, 1, 100, 0.0f, 1},
        {lw::sunIntensity, 1, 100, -2.0f, 1},  {lw::sunIntensity, 1, 100, 3.0f, 100},
        {lw::exposure, -2, 2, 0.25f, -1},
    };
    for (const Case& c : cases) {
        LightingSettings from, to;
        from[c.word] = c.a;
        to[c.word] = c.b;
        EXPECT_NEAR(batch::interpolateLightingSettings(from, to, c.t)[c.word], c.expected, 1e-3)
            << "word " << c.word << " t " << c.t;
    }
    EXPECT_EQ(batch::wordBlendClass(173), batch::WordBlend::Target);
    EXPECT_EQ(batch::wordBlendClass(14), batch::WordBlend::Geometric);
    // Channels blend as stored bytes: half of 255 is 127.5, rounded up to 0x80.
    EXPECT_EQ(batch::blendPackedColour(0xFF0000, 0x0000FF, 0.5f), 0x800080u);
}

TEST(StateInterpolation, LightsPairByIdAndBlend) {
    LightOverride onlySource;
    onlySource.id = 4;
    onlySource.source = "lamp";
    onlySource.multiplier = 3;
    LightOverride off;
    off.id = 2;
    off.enabled = false;
    off.multiplier = 5;
    LightOverride onBefore = off;
    onBefore.enabled = true;
    onBefore.multiplier = 4;
    // Light 2 fades from 4 to 0 because the target has it off, and the target's stored 5 plays no
    // part; light 4, absent from the target, goes from 3 to 1.
    const auto out = batch::interpolateLightOverrides({onlySource, onBefore}, {off}, 0.5f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, 2);  // sorted by id
    EXPECT_TRUE(out[0].enabled);
    EXPECT_FLOAT_EQ(out[0].multiplier, 2);  // towards 0: switched off in the target
    EXPECT_EQ(out[1].id, 4);
    EXPECT_TRUE(out[1].enabled);
    EXPECT_FLOAT_EQ(out[1].multiplier, 2);  // towards the default 1
    EXPECT_EQ(out[1].source, "lamp");
    // The ends return the exact lists: at t = 1 light 4 is gone and light 2 has its stored 5
    // again, not the faded 0.
    EXPECT_EQ(batch::interpolateLightOverrides({onlySource, onBefore}, {off}, 1.0f), std::vector<LightOverride>{off});
    EXPECT_EQ(batch::interpolateLightOverrides({onlySource}, {off}, 0.0f), std::vector<LightOverride>{onlySource});
    EXPECT_EQ(batch::interpolateLightOverrides({onBefore, onlySource}, {onBefore, onlySource}, 0.3f).size(), 2u);
}

TEST(StateInterpolation, MaterialsSwitchAtTheMidpointAndBlendWhatBothHold) {
    MaterialOverride target;
    target.layer = 7;
    target.name = "Oak";
    target.roughness = 0.3f;
    target.overrideRoughness = true;
    target.tint = 0x000000;
    target.opacity = 0.5f;
    // With no source entry for layer 7, the name and tint already respond at 0.25, while the
    // roughness flag and opacity wait for the midpoint.
    const auto quarter = batch::interpolateMaterialOverrides({}, {target}, 0.25f);
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_FALSE(quarter[0].overrideRoughness);
    EXPECT_FLOAT_EQ(quarter[0].roughness, 0.65f);
    EXPECT_EQ(quarter[0].name, "Oak");
    EXPECT_EQ(quarter[0].tint, batch::blendPackedColour(0xFFFFFF, 0, 0.25f));
    EXPECT_FALSE(quarter[0].opacity.has_value());
    const auto late = batch::interpolateMaterialOverrides({}, {target}, 0.75f);
    EXPECT_EQ(late[0].opacity, 0.5f);
    // Copied before the edits below, so both sides share layer 7 and the roughness flag.
    MaterialOverride source = target;
    source.roughness = 0.5f;
    source.emissionIntensity = 1;
    target.emissionIntensity = 100;
    source.baseColor = Vec3f{0, 0, 0};
    target.baseColor = Vec3f{1, 1, 1};
    const auto both = batch::interpolateMaterialOverrides({source}, {target}, 0.5f);
    EXPECT_TRUE(both[0].overrideRoughness);
    EXPECT_FLOAT_EQ(both[0].roughness, 0.4f);
    // Geometric, sqrt(1 * 100) = 10; a linear blend would give 50.5.
    EXPECT_NEAR(*both[0].emissionIntensity, 10, 1e-4);
    EXPECT_FLOAT_EQ(both[0].baseColor->x, 0.5f);
}
