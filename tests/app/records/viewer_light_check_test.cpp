/*
 * Checks which viewer lights and light override ids are accepted, how light types map to words and
 * back, and that light overrides copy and move as values. The default light passes the validity
 * check, and the bounds test builds on that by altering one field of a default light at a time.
 */
#include "app/records/viewer_light_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// The default must be valid because the bounds test starts every row from it. An elevation of -90
// is the lower end of the vertical range, which is why the light aims straight down.
TEST(ViewerLight, DefaultIsAValidPointLightAimingStraightDown) {
    const ViewerLight light;
    EXPECT_TRUE(isValidViewerLight(light));
    EXPECT_EQ(light.type, static_cast<std::int32_t>(ViewerLightType::Point));
    EXPECT_EQ(light.position, Vec3f{});
    EXPECT_EQ(light.elevation, -90.0f);
    EXPECT_TRUE(light.invisible);
    EXPECT_FALSE(light.affectReflections);
    EXPECT_TRUE(light.enabled && light.shadows && light.affectDiffuse && light.affectSpecular);
    EXPECT_EQ(light.power, 100.0f);
    EXPECT_EQ(light.size, 0.1f);
    EXPECT_EQ(light.sizeV, 0.5f);
    EXPECT_EQ(light.cone, 45.0f);
    EXPECT_EQ(light.blend, 0.15f);
    EXPECT_EQ(light.color, (Vec3f{1, 1, 1}));
}

TEST(ViewerLight, ValidityAtEveryBound) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    struct Case { const char* what; std::function<void(ViewerLight&)> change; bool valid; };
    // A temperature is either 0 or between 1000 and 40000, so 500 is refused although it lies
    // between two accepted values. The name limit counts characters and not bytes: 256 two-byte
    // characters take 512 bytes and still pass. A position must stay below 10000000, while a power
    // may equal it. Floats hold whole numbers exactly up to 16777216, so 9999999 and 10000000
    // remain distinct. Azimuth may exceed a full turn but must be finite, and negative zero
    // compares equal to zero, so it passes as a blend.
    const Case cases[] = {
        {"temperature 500", [](ViewerLight& l) { l.temperature = 500; }, false},
        {"temperature 0", [](ViewerLight& l) { l.temperature = 0; }, true},
        {"temperature 1000", [](ViewerLight& l) { l.temperature = 1000; }, true},
        {"temperature 40000", [](ViewerLight& l) { l.temperature = 40000; }, true},
        {"temperature 40001", [](ViewerLight& l) { l.temperature = 40001; }, false},
        {"temperature NaN", [&](ViewerLight& l) { l.temperature = nan; }, false},
        {"name 256", [](ViewerLight& l) { l.name = std::string(256, 'n'); }, true},
        {"name 257", [](ViewerLight& l) { l.name = std::string(257, 'n'); }, false},
        {"name 256 non-ASCII", [](ViewerLight& l) { for (int i = 0; i < 256; ++i) l.name += "\xC3\xA9"; }, true},
        {"ies 4096", [](ViewerLight& l) { l.ies = std::string(4096, 'p'); }, true},
        {"ies 4097", [](ViewerLight& l) { l.ies = std::string(4097, 'p'); }, false},
        {"cone 0.5", [](ViewerLight& l) { l.cone = 0.5f; }, false},
        {"cone 1", [](ViewerLight& l) { l.cone = 1.0f; }, true},
        {"cone 179", [](ViewerLight& l) { l.cone = 179.0f; }, true},
        {"cone 180", [](ViewerLight& l) { l.cone = 180.0f; }, false},
        {"azimuth 720", [](ViewerLight& l) { l.azimuth = 720.0f; }, true},
        {"azimuth inf", [&](ViewerLight& l) { l.azimuth = inf; }, false},
        {"elevation 90", [](ViewerLight& l) { l.elevation = 90.0f; }, true},
        {"elevation 90.5", [](ViewerLight& l) { l.elevation = 90.5f; }, false},
        {"type 6", [](ViewerLight& l) { l.type = 6; }, true},
        {"type 7", [](ViewerLight& l) { l.type = 7; }, false},
        {"type -1", [](ViewerLight& l) { l.type = -1; }, false},
        {"position 9999999", [](ViewerLight& l) { l.position.z = 9999999.0f; }, true},
        {"position 10000000", [](ViewerLight& l) { l.position.x = 10000000.0f; }, false},
        {"position NaN", [&](ViewerLight& l) { l.position.y = nan; }, false},
        {"power 10000000", [](ViewerLight& l) { l.power = 10000000.0f; }, true},
        {"power -1", [](ViewerLight& l) { l.power = -1.0f; }, false},
        {"color 100", [](ViewerLight& l) { l.color = {100, 0, 100}; }, true},
        {"color 101", [](ViewerLight& l) { l.color.y = 101; }, false},
        {"size 1000", [](ViewerLight& l) { l.size = 1000; }, true},
        {"sizeV 1001", [](ViewerLight& l) { l.sizeV = 1001; }, false},
        {"blend 1.01", [](ViewerLight& l) { l.blend = 1.01f; }, false},
        {"blend -0", [](ViewerLight& l) { l.blend = -0.0f; }, true},
    };
    for (const Case& c : cases) {
        // A fresh light for each row keeps changes from adding up, so a refusal can only come from
        // the field that the row names.
        ViewerLight light;
        c.change(light);
        EXPECT_EQ(isValidViewerLight(light), c.valid) << c.what;
    }
}

TEST(ViewerLight, TypeWordsAndOverrideIds) {
    // Converting to a word and back must return the same number for each of the types 0 to 6.
    for (std::int32_t t = 0; t <= 6; ++t) EXPECT_EQ(viewerLightTypeFromWord(viewerLightTypeWord(t)), t);
    EXPECT_EQ(viewerLightTypeWord(5), "directional");
    // A number past the last type gives an empty word and no failure, so a caller has to check for
    // that. In the other direction the capitalised "Point" is not recognised.
    EXPECT_EQ(viewerLightTypeWord(7), "");
    EXPECT_FALSE(viewerLightTypeFromWord("Point"));

    struct Case { std::int32_t id; bool valid; };
    // The rows mark the ends of two separate ranges: 0 to 4095, and 65536 to 196607. The second
    // spans 131072 ids, so 65536 + 131072 = 196608 is the first one refused above it, and the gap
    // between the ranges is refused as well.
    for (const Case& c : {Case{0, true}, Case{4095, true}, Case{4096, false}, Case{65535, false}, Case{65536, true},
                          Case{131072, true}, Case{196607, true}, Case{196608, false}, Case{-1, false}})
        EXPECT_EQ(isValidLightOverrideId(c.id), c.valid) << c.id;

    const LightOverride o;
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.multiplier, 1.0f);
    EXPECT_EQ(o.tint, 16777215u);
    // The sun size is an optional, so here it tests whether a value is present and not whether
    // that value is zero.
    EXPECT_FALSE(o.invisible || o.affectDiffuse || o.affectSpecular || o.affectReflections || o.sunSize);
}

TEST(ViewerLight, CopiesAreIndependent) {
    LightOverride a;
    a.source = "Omni001";
    a.sunSize = 2.0f;
    LightOverride b = a;
    b.source += "x";
    // Clearing the optional in the copy must leave the 2.0 in the source, and the comparison below
    // also fails if the source has no value.
    b.sunSize.reset();
    EXPECT_EQ(a.source, "Omni001");
    EXPECT_EQ(a.sunSize, 2.0f);
    LightOverride moved = std::move(a);
    EXPECT_EQ(moved.source, "Omni001");
    EXPECT_TRUE(a.source.empty());
}

}  // namespace
