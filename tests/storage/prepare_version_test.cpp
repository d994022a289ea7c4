// The prepared folder's stage versions: stale stages through their dependencies, products of
// the materials stage, files that are missing, and stamps that are not stamps.
#include "storage/prepare_version.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Creates the file or replaces its content. Stage files hold just "x", so the results below rest
// on which files exist and on the stamp.
void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }

// The stages are pasted in as raw JSON, which lets a row supply values of the wrong type.
std::string stamp(const std::string& stages) {
    return R"({"format":"HalcytePrepareVersion","stages":)" + stages + R"(,"texture_size":2048,"rgba8_dropped":true})";
}

// These versions are also the right-hand numbers in the descriptions expected below, such as
// "materials v2 -> 4". Raising a stage's version in the build means changing both.
const char* kCurrent =
    R"({"geometry":{"version":1},"materials":{"version":4,"products":{"material-compiler":1,"texture-service":1}},
        "textures":{"version":1},"lights":{"version":4},"environment":{"version":2},"bindings":{"version":1}})";

// What the converter stamped before it translated reflections, bitmaps, lights and the dome.
const char* kFlatMaterials =
    R"({"geometry":{"version":1},"materials":{"version":3,"products":{"material-compiler":1,"texture-service":1}},
        "textures":{"version":1},"lights":{"version":3},"environment":{"version":1},"bindings":{"version":1}})";

}  // namespace

TEST(PrepareVersion, StaleStagesFollowTheirDependenciesAndTheirFiles) {
    struct Case {
        std::string stamp;  // empty: no stamp file
        std::vector<const char*> files;
        std::vector<std::string> stale;
        bool stamped;
        const char* description;
    };
    // One file or more for every stage. Rows with a shorter list show that a stage without its
    // file is not reported: with no stamp, "scene.pgr" and "materials.bin" give geometry and
    // materials but not textures.
    const std::vector<const char*> all = {"scene.pgr",  "materials.bin",   "materials.k4bc",      "lights.bin",
                                          "environment.bin", "bindings.json", "material-records.bin"};
    std::string noCompiler = kCurrent;
    // The length must cover exactly the text searched for, here 21 characters. If the text is not
    // found, replace throws, so a changed kCurrent stops the test instead of running it on an
    // unaltered stamp.
    noCompiler.replace(noCompiler.find("\"material-compiler\":1"), 21, "\"material-compiler\":0");
    std::string oldGeometry = kCurrent;
    oldGeometry.replace(oldGeometry.find("\"geometry\":{\"version\":1}"), 24, "\"geometry\":{\"version\":0}");
    std::string oldMaterials = kCurrent;
    // The search includes "products" because lights has version 4 too; the 11 characters replaced
    // are only the version pair, so the products stay.
    oldMaterials.replace(oldMaterials.find("\"version\":4,\"products\""), 11, "\"version\":2");
    const Case cases[] = {
        {stamp(kCurrent), all, {}, true, ""},
        {stamp(noCompiler), all, {"materials", "textures"}, true, "materials v4 -> 4, textures v1 -> 1"},
        {stamp(noCompiler), {"scene.pgr", "materials.bin", "materials.k4bc"}, {}, true, ""},
        {stamp(oldGeometry), all, {"geometry", "materials", "textures", "lights", "bindings"}, true,
         "geometry v0 -> 1, materials v4 -> 4, textures v1 -> 1, lights v4 -> 4, bindings v1 -> 1"},
        {stamp(oldMaterials), all, {"materials", "textures"}, true, "materials v2 -> 4, textures v1 -> 1"},
        {stamp(kFlatMaterials), all, {"materials", "textures", "lights", "environment"}, true,
         "materials v3 -> 4, textures v1 -> 1, lights v3 -> 4, environment v1 -> 2"},
        {"", {"scene.pgr", "materials.bin"}, {"geometry", "materials"}, false, "geometry v0 -> 1, materials v0 -> 4"},
        {R"({"format":"Other"})", {"scene.pgr"}, {"geometry"}, false, "geometry v0 -> 1"},
        {"not json", {"scene.pgr"}, {"geometry"}, false, "geometry v0 -> 1"},
        {stamp(R"({"geometry":{"version":"1"}})"), {"scene.pgr"}, {"geometry"}, false, "geometry v0 -> 1"},
    };
    // A stale stage pulls in those that depend on it: old geometry brings materials, textures,
    // lights and bindings but not environment, and old materials bring textures. The outdated
    // compiler product counts only in the row that has all files.
    for (const Case& c : cases) {
        const fs::path folder = test_support::freshFolder("prepare-version");
        for (const char* f : c.files) touch(folder / f);
        if (!c.stamp.empty()) touch(folder / "prepare-version.json", c.stamp);
        const PrepareVersion v = PrepareVersion::read(folder);
        EXPECT_EQ(v.staleStages, c.stale) << c.stamp;
        EXPECT_EQ(v.stamped, c.stamped) << c.stamp;
        // A stage that is stale only through a dependency or a product shows equal numbers, as in
        // "textures v1 -> 1".
        EXPECT_EQ(v.describeChanges(), c.description) << c.stamp;
    }
    const fs::path folder = test_support::freshFolder("prepare-version-foreign");
    touch(folder / "prepare-version.json", R"({"format":"Other"})");
    // A foreign stamp has a flag of its own, because stamped is just as false when there is no
    // stamp file at all.
    EXPECT_FALSE(PrepareVersion::read(folder).noForeignStamp);
}

// A stamp larger than any the preparation writes is read as no stamp, without reading it whole.
TEST(PrepareVersion, AnOversizedStampIsNotAStamp) {
    const fs::path folder = test_support::freshFolder("prepare-version-big");
    touch(folder / "scene.pgr");
    std::string text = stamp(kCurrent);
    // Trailing spaces leave the JSON valid, so size alone decides: one byte over the cap is
    // refused, and the same text cut to the cap is accepted below.
    text.resize(PrepareVersion::kStampFileCap + 1, ' ');
    touch(folder / "prepare-version.json", text);
    const PrepareVersion v = PrepareVersion::read(folder);
    EXPECT_FALSE(v.stamped);
    // Only geometry is listed because "scene.pgr" is the only stage file in the folder.
    EXPECT_EQ(v.staleStages, std::vector<std::string>{"geometry"});
    text.resize(PrepareVersion::kStampFileCap);
    touch(folder / "prepare-version.json", text);
    EXPECT_TRUE(PrepareVersion::read(folder).stamped);
}

// The stamp this build writes reads back as current in a folder holding every stage's file, and
// the sample scene the build writes carries it, so nothing takes the sample for a stale scene.
TEST(PrepareVersion, TheCurrentStampAndTheSampleSceneReadAsCurrent) {
    const fs::path folder = test_support::freshFolder("prepare-version-current");
    for (const char* f : {"scene.pgr", "materials.bin", "materials.k4bc", "lights.bin", "environment.bin",
                          "bindings.json", "material-records.bin"})
        touch(folder / f);
    // 512 and true must come back as textureSize and rgba8Dropped, which ties the writer of the
    // stamp to its reader.
    touch(folder / "prepare-version.json", PrepareVersion::currentStamp(512, true));
    const PrepareVersion v = PrepareVersion::read(folder);
    EXPECT_TRUE(v.stamped);
    EXPECT_EQ(v.staleStages, std::vector<std::string>{});
    EXPECT_EQ(v.textureSize, 512);
    EXPECT_TRUE(v.rgba8Dropped);

    // Goes two levels up from the program: /build/bin/halcyte leads to /build/samples/interior.
    const fs::path sample = fs::path(HALCYTE_BIN).parent_path().parent_path() / "samples" / "interior";
    // Stops the test if the sample is absent, since a folder without stage files has no stage to
    // report as stale.
    ASSERT_TRUE(fs::exists(sample / "scene.pgr")) << sample;
    const PrepareVersion s = PrepareVersion::read(sample);
    EXPECT_TRUE(s.stamped);
    EXPECT_EQ(s.describeChanges(), "");
    EXPECT_EQ(s.textureSize, 512);
    EXPECT_FALSE(s.rgba8Dropped) << "the sample's materials keep their 8-bit images";
}
