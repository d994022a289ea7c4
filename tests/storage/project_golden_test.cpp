/*
 * Pins the text that storage::serializeStudioProject produces by comparing it with stored copies,
 * byte for byte. Two projects are built in memory, one with little more than a scene path and one
 * with values in many sections, and both are written as if saved in the same folder. A changed
 * key, number format or line ending therefore fails here, even where a reader would still accept
 * it.
 */
#include "storage/project_file.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

const fs::path kGoldenFolder = fs::path(HALCYTE_SOURCE_DIR) / "tests" / "storage" / "golden";

// A small project with one value in most sections, none of them depending on where the
// test runs (paths are relative to the project folder).
StudioProject smallProject(const fs::path& folder) {
    StudioProject p;
    p.scenePath = folder / "scenes" / "lobby.pgr";
    p.camera.azimuth = 0.5f;
    p.camera.focus = {1.0f, 2.0f, 3.0f};
    p.lighting[lighting::word::exposure] = 1.5f;
    p.lighting[lighting::word::gradeHue] = 20.0f;
    p.lighting[lighting::word::cloudCoverage] = 0.5f;
    CameraBookmark camera;
    camera.name = "Entrance";
    camera.group = "Ground floor";
    camera.outputWidth = 1280;
    camera.outputHeight = 720;
    p.cameras = {camera};
    RenderQueueEntry job;
    job.name = "Entrance final";
    job.job.output = folder / "renders" / "entrance.exr";
    job.job.samples = 2048;
    job.job.camera = camera.camera;
    job.job.lighting = LightingSettings();
    p.renderQueue = {job};
    p.materials = {MaterialOverride{}};
    p.materials[0].layer = 4;
    p.materials[0].name = "Oak";
    p.lightOverrides = {LightOverride{}};
    p.lightOverrides[0].id = 12;
    p.lightOverrides[0].multiplier = 2.0f;
    p.hiddenObjects = {"crane"};
    // Read as three rows of four, the numbers are the identity with 5 at the end of the first row.
    p.transforms.objects = {{"chair", {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0}}};
    SectionPlane clipper;
    clipper.present = true;
    clipper.normal = {1, 0, 0};
    p.clippers = {clipper};
    p.sceneStates = {SceneState{}};
    p.sceneStates[0].name = "Day";
    p.activeSceneState = 0;
    p.motionBlur.enabled = true;
    return p;
}

}  // namespace

TEST(ProjectGolden, WrittenLayoutMatchesTheStoredFilesByteForByte) {
    // A fixed path, not a temporary one: the scene and render paths are built from it, so the
    // expected text stays the same on each run.
    const fs::path folder = "/work/Lobby project";
    struct Case {
        const char* file;
        StudioProject project;
    };
    StudioProject empty;
    empty.scenePath = folder / "scene.pgr";
    const Case cases[] = {{"default.pstudio", empty}, {"small.pstudio", smallProject(folder)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> warnings;
        const std::string text = storage::serializeStudioProject(c.project, folder / "lobby.pstudio", warnings);
        // With the variable set, the stored file is replaced first and the check below compares
        // the text with itself. The temporary stream closes at the end of this statement, so the
        // file is complete before it is read.
        if (std::getenv("HALCYTE_UPDATE_GOLDEN")) std::ofstream(kGoldenFolder / c.file, std::ios::binary) << text;
        EXPECT_EQ(text, readText(kGoldenFolder / c.file));
        EXPECT_TRUE(warnings.empty());
    }
}
