// Which material overrides carry an optional part: every optional member counts by itself;
// the plain members (layer, name, tint, roughness, normal strength) do not.
#include "app/records/material_override.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Each optional member is set alone on a blank override, and its presence by itself must make
// carriesOptionalPart return true.
TEST(MaterialOverride, EveryOptionalMemberIsAnOptionalPart) {
    using Set = std::function<void(MaterialOverride&)>;
    // A row pairs a member's name, which is printed on failure, with a lambda that sets that
    // member and nothing else. Many of the values are zero or None, so a check that looked at the
    // value instead of its presence would fail here. Members are not discovered automatically: a
    // new optional member is covered once it has a row.
    const std::vector<std::pair<std::string, Set>> parts = {
        {"baseCC", [](MaterialOverride& o) { o.baseCC = MaterialColorCorrection{}; }},
        {"baseColor", [](MaterialOverride& o) { o.baseColor = Vec3f{1, 1, 1}; }},
        {"metalness", [](MaterialOverride& o) { o.metalness = 0.0f; }},
        {"ior", [](MaterialOverride& o) { o.ior = 1.5f; }},
        {"reflection", [](MaterialOverride& o) { o.reflection = Vec3f{0, 0, 0}; }},
        {"refraction", [](MaterialOverride& o) { o.refraction = Vec3f{0, 0, 0}; }},
        {"emission", [](MaterialOverride& o) { o.emission = Vec3f{0, 0, 0}; }},
        {"emissionIntensity", [](MaterialOverride& o) { o.emissionIntensity = 0.0f; }},
        {"opacity", [](MaterialOverride& o) { o.opacity = 1.0f; }},
        {"coatAmount", [](MaterialOverride& o) { o.coatAmount = 0.0f; }},
        {"coatGlossiness", [](MaterialOverride& o) { o.coatGlossiness = 0.0f; }},
        {"refractionGlossiness", [](MaterialOverride& o) { o.refractionGlossiness = 1.0f; }},
        {"waveStrength", [](MaterialOverride& o) { o.waveStrength = 0.0f; }},
        {"waveSpeed", [](MaterialOverride& o) { o.waveSpeed = 0.0f; }},
        {"waveSize", [](MaterialOverride& o) { o.waveSize = 1.0f; }},
        {"windDirection", [](MaterialOverride& o) { o.windDirection = 0.0f; }},
        {"waterClarity", [](MaterialOverride& o) { o.waterClarity = 1.0f; }},
        {"caustics", [](MaterialOverride& o) { o.caustics = 0.0f; }},
        {"waterColor", [](MaterialOverride& o) { o.waterColor = Vec3f{0, 0, 0}; }},
        {"waterType", [](MaterialOverride& o) { o.waterType = MaterialWaterType::None; }},
        {"uvTilingU", [](MaterialOverride& o) { o.uvTilingU = 1.0f; }},
        {"uvTilingV", [](MaterialOverride& o) { o.uvTilingV = 1.0f; }},
        {"uvOffsetU", [](MaterialOverride& o) { o.uvOffsetU = 0.0f; }},
        {"uvOffsetV", [](MaterialOverride& o) { o.uvOffsetV = 0.0f; }},
        {"uvRotation", [](MaterialOverride& o) { o.uvRotation = 0.0f; }},
    };
    // A value equal to what the material has already is still a part the override carries.
    for (const auto& [name, set] : parts) {
        // The override is built anew for each row; a shared one would keep the part set by the
        // first row and let the later rows pass untested.
        MaterialOverride o;
        set(o);
        EXPECT_TRUE(carriesOptionalPart(o)) << name;
    }

    // The opposite case shows that the function does not simply return true: a default override
    // carries no optional part.
    MaterialOverride plain;
    EXPECT_FALSE(carriesOptionalPart(plain));
    plain.layer = 3;
    plain.name = "Oak";
    plain.tint = 0x102030;
    plain.roughness = 0.2f;
    plain.normalStrength = 4;
    // The roughness switch is a plain bool, so turning it on beside a changed roughness still adds
    // no optional part.
    plain.overrideRoughness = true;
    EXPECT_FALSE(carriesOptionalPart(plain));
}
