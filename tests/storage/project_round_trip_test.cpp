/*
 * Saves generated and default projects to text, loads them back and saves them again, to show that
 * no value is lost or rewritten on the way. Generated projects go through a shared helper that
 * compares both texts and then both records; the default project is used to pin which top-level
 * keys are written when nothing has been set. Each project is serialized against the path it would
 * be saved under, and the same path must be given when parsing, because the scene path is stored
 * relative to it.
 */
#include "project_generator.h"
#include "storage/project_file.h"
#include "storage/project_json.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// Save, load and save again: the two texts are the same bytes and the loaded record is
// the one that was generated.
void expectStableRoundTrip(const StudioProject& generated, const fs::path& projectPath) {
    std::vector<std::string> warnings;
    const std::string first = storage::serializeStudioProject(generated, projectPath, warnings);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    const StudioProject loaded = storage::parseStudioProject(first, projectPath);
    const std::string second = storage::serializeStudioProject(loaded, projectPath, warnings);
    // ASSERT_EQ returns from this helper alone; the caller's loop still goes on to the next seed.
    ASSERT_EQ(first, second);
    EXPECT_TRUE(loaded == storage::parseStudioProject(second, projectPath));
    // Section by section, so that a difference names its place.
    EXPECT_EQ(loaded.camera, generated.camera);
    EXPECT_TRUE(loaded.lighting == generated.lighting);
    EXPECT_EQ(loaded.cameras, generated.cameras);
    EXPECT_EQ(loaded.cameraGroups, generated.cameraGroups);
    EXPECT_EQ(loaded.renderCameras, generated.renderCameras);
    EXPECT_EQ(loaded.materials, generated.materials);
    EXPECT_EQ(loaded.viewerMaterials, generated.viewerMaterials);
    EXPECT_EQ(loaded.transforms, generated.transforms);
    EXPECT_EQ(loaded.lightOverrides, generated.lightOverrides);
    EXPECT_EQ(loaded.userLights, generated.userLights);
    EXPECT_EQ(loaded.sceneStates, generated.sceneStates);
    EXPECT_EQ(loaded.stateSets, generated.stateSets);
    EXPECT_EQ(loaded.clippers, generated.clippers);
    EXPECT_EQ(loaded.sectionPlane, generated.sectionPlane);
    EXPECT_EQ(loaded.renderQueue, generated.renderQueue);
    EXPECT_EQ(loaded.animation, generated.animation);
    // Also covers members without a line of their own above, as far as the record's operator==
    // compares them.
    EXPECT_TRUE(loaded == generated);
}

}  // namespace

TEST(ProjectRoundTrip, GeneratedProjectsSaveLoadAndSaveToTheSameBytes) {
    const fs::path folder = test_support::freshFolder("project-round-trip");
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        test_support::ProjectShape shape;
        // Seeds 1 to 12 pair each camera count (0 to 3) with each scene state count (0 to 2) once.
        // Seed 7 gives 3 cameras, 1 state and 1 job; seed 12 gives none of them, so empty lists
        // are saved too.
        shape.cameras = seed % 4;
        shape.sceneStates = seed % 3;
        shape.queueJobs = seed % 3;
        const fs::path projectFolder = folder / ("p" + std::to_string(seed));
        expectStableRoundTrip(test_support::generateProject(seed, projectFolder, shape), projectFolder / "project.pstudio");
    }
}

TEST(ProjectRoundTrip, DefaultProjectRoundTripsAndWritesOnlyTheAlwaysKeys) {
    const fs::path folder = test_support::freshFolder("project-default");
    std::ofstream(folder / "scene.pgr") << "x";
    StudioProject project;
    project.scenePath = folder / "scene.pgr";
    std::vector<std::string> warnings;
    const std::string text = storage::serializeStudioProject(project, folder / "a.pstudio", warnings);
    const storage::Json json = storage::Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The expected names are in alphabetical order and the comparison is exact, so a new key that
    // is written even for a default project has to be added here.
    EXPECT_EQ(keys, (std::vector<std::string>{"autoExposure", "camera", "cameras", "finalDenoiser", "format", "lighting",
                                              "lights", "materials", "renderQueue", "scene", "sceneStates", "sunLocation",
                                              "version", "viewportDenoiser", "viewportDenoiserMode", "viewportPerformance",
                                              "viewportUpscaler", "viewportVsync"}));
    EXPECT_EQ(json["scene"], "scene.pgr");
    const StudioProject loaded = storage::parseStudioProject(text, folder / "a.pstudio");
    EXPECT_EQ(storage::serializeStudioProject(loaded, folder / "a.pstudio", warnings), text);
}
