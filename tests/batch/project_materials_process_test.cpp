// A project with material overrides, a studio-made material and clay renders through
// `halcyte --render`: the viewer layer lands after the scene's layers and clay says its word.
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/records/clay_flags.h"
#include "image/imaging_codecs.h"
#include "storage/project_file.h"

namespace fs = std::filesystem;

TEST(BatchProjectMaterials, OverridesViewerMaterialsAndClayRender) {
    const fs::path folder = test_support::freshFolder("batch-project-materials");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    const fs::path project = folder / "materials.pstudio";
    StudioProject p;
    p.scenePath = folder / "scene.pgr";
    p.outputWidth = 32;
    p.outputHeight = 18;
    material_lister::ViewerMaterial studio;
    studio.name = "Studio red";
    studio.color = {0.8f, 0.1f, 0.1f};
    studio.roughness = 0.3f;
    p.viewerMaterials.push_back(studio);
    MaterialOverride rough, named;
    rough.layer = 1;
    rough.overrideRoughness = true;
    rough.roughness = 0.8f;
    named.layer = 2;  // moved onto the studio material's layer by its name
    named.name = "Studio red";
    named.tint = 0x8080FF;
    p.materials = {rough, named};
    p.clay.enabled = true;
    p.clay.albedo = 0.6f;
    std::ofstream(project) << storage::serializeStudioProject(p, project);

    const fs::path out = folder / "out.png";
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    options.setEnv = {{"HOME", folder.string()}};
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS"};
    const auto r = test_support::runProcess(test_support::halcyteBinary(),
                                            {"--render", project.string(), out.string(), "4"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("VIEWER MATERIALS BATCH layers=1 base="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CLAY flags=" + std::to_string(clayFlagsWord(p.clay))), std::string::npos) << r.out;
    const FloatImage image = readImageWic(out);
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 18u);
}
