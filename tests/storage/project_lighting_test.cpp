/*
 * Checks how lighting settings turn into JSON and back. readLightingJson lays a text over existing
 * settings, readLightingObject builds a whole set from one object, and writeLightingJson decides
 * which members to emit. The two readers treat some left-out members differently, so a rule seen
 * with one need not hold for the other.
 */
#include "storage/project_json.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

using namespace storage_test;
namespace word = lighting::word;

TEST(ProjectLighting, AppliedTextChangesOnlyWhatItNamesAndNothingWhenItFails) {
    const LightingSettings defaults;
    LightingSettings settings;
    storage::readLightingJson(R"({"physicalIso":100,"physicalShutter":125,"physicalFNumber":8,"exposureMode":1})", settings);
    // The text names no exposure, so it is derived from the ISO, shutter and f-number. The next
    // text adds exposure 2, and the named value wins over the derived one.
    EXPECT_NEAR(settings[word::exposure], -3.8131f, 1e-4);
    settings = defaults;
    storage::readLightingJson(R"({"physicalIso":100,"physicalShutter":125,"physicalFNumber":8,"exposureMode":1,"exposure":2})", settings);
    EXPECT_EQ(settings[word::exposure], 2.0f);
    settings = defaults;
    storage::readLightingJson("{}", settings);
    EXPECT_TRUE(settings == defaults);
    // Starts from the defaults without a reset, because the empty object above changed nothing.
    storage::readLightingJson(R"({"physicalSunSky":1})", settings);
    EXPECT_EQ(settings[word::sunColorMode], 0.0f);
    settings = defaults;
    storage::readLightingJson(R"({"glareEnabled":1})", settings);
    EXPECT_EQ(settings[word::glareMode], 2.0f);  // the older-file rule belongs to whole objects only

    // A fault after some members were taken leaves the settings exactly as they were.
    settings = defaults;
    EXPECT_THROW(storage::readLightingJson(R"({"exposure":3,"sunAzimuth":100,"fogDistance":-5})", settings), std::runtime_error);
    EXPECT_TRUE(settings == defaults);
    EXPECT_ANY_THROW(storage::readLightingJson("[1]", settings));
    EXPECT_TRUE(settings == defaults);
}

TEST(ProjectLighting, WriterEmitsGroupsOnlyUnderTheirConditions) {
    LightingSettings settings;
    storage::Json object = storage::writeLightingJson(settings);
    // 51 core, 12 lens and 10 quality members, the light sampler and the sun colour mode.
    EXPECT_EQ(object.size(), 51u + 12u + 10u + 2u);
    EXPECT_FALSE(object.contains("glareMode"));
    EXPECT_FALSE(object.contains("cloudCoverage"));
    EXPECT_FALSE(object.contains("panoramaMode"));

    settings[word::cloudCoverage] = 0.9f;
    settings[word::cloudTime] = 5.0f;  // left out: the wind does not blow
    settings[word::glareEnabled] = 1.0f;
    // A mode is written as a whole number: 1.4 comes out as 1.
    settings[word::sunColorMode] = 1.4f;
    settings[word::domeFiniteRadius] = 0.0f;
    // The centre is set but must not be written, because a radius of 0 leaves it without effect in
    // the file.
    lighting::setDomeCentre(settings, 10.0f, -20.0f);
    object = storage::writeLightingJson(settings);
    EXPECT_TRUE(object.contains("cloudShadows"));
    EXPECT_FALSE(object.contains("cloudTime"));
    EXPECT_EQ(object["glareMode"], 2.0);
    EXPECT_EQ(object["sunColorMode"], 1.0);
    EXPECT_FALSE(object.contains("domeFiniteCentreX"));

    // A radius without a centre is a complete dome: the centre falls back to 0.
    storage::Json dome = storage::Json::parse(R"({"domeFiniteRadius":50})");
    const LightingSettings read = storage::readLightingObject(dome);
    EXPECT_EQ(read[word::domeFiniteRadius], 50.0f);
    EXPECT_EQ(lighting::domeCentre(read).x, 0.0f);

    // A stereo layout does not survive a round trip while the panorama mode is 0: 1 goes in and 0
    // comes back.
    settings[word::panoramaMode] = 0.0f;
    settings[word::stereoLayout] = 1.0f;
    EXPECT_EQ(storage::readLightingObject(storage::writeLightingJson(settings))[word::stereoLayout], 0.0f);
}
