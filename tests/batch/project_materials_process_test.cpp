// A project with material overrides, a studio-made material and clay renders through
// `halcyte --render`: the viewer layer lands after the scene's layers and clay says its word.
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/records/clay_flags.h"
#include "image/imaging_codecs.h"
#include "storage/project_file.h"
#include "ui/materials/material_presets.h"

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

// A cube given the studio's Gold renders gold in a batch render: warm (red over green over
// blue by clear margins), neither grey nor dark.
TEST(BatchProjectMaterials, GoldCubeRendersGold) {
    const fs::path folder = test_support::freshFolder("batch-gold");
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    for (std::size_t f = 0; f < 12; ++f) scene.faceRecords[f * 4 + 3] = 1;  // every face layer 1
    scene_writer::writeScene(folder, scene);
    std::ofstream(folder / "scene.owners.json")
        << R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
           R"({"first":0,"count":1,"export_node":"Box01"},{"first":1,"count":1,"export_node":"Box02"}]})";
    std::ofstream(folder / "material-audit.json") << R"({"surface_maps":[{"material":"Brass fitting","layer":1}]})";
    const fs::path project = folder / "gold.pstudio";
    StudioProject p;
    p.scenePath = folder / "scene.pgr";
    p.outputWidth = 48;
    p.outputHeight = 48;
    p.camera.focus = {0.5f, 0.5f, 0.5f};
    p.camera.distance = 2.5f;
    p.camera.azimuth = 0.5f;
    p.camera.elevation = 0.35f;
    p.finalDenoiserOidn = false;
    const auto gold = std::find_if(materials::materialPresets().begin(), materials::materialPresets().end(),
                                   [](const materials::MaterialPreset& m) { return std::string(m.id) == "gold"; });
    ASSERT_NE(gold, materials::materialPresets().end());
    p.viewerMaterials.push_back(materials::presetMaterial(*gold));
    p.materialAssignments = {{"*", "Brass fitting", p.viewerMaterials[0].name}};
    std::ofstream(project) << storage::serializeStudioProject(p, project);

    const fs::path out = folder / "gold.png";
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    options.setEnv = {{"HOME", folder.string()}};
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS"};
    const auto r = test_support::runProcess(test_support::halcyteBinary(),
                                            {"--render", project.string(), out.string(), "16"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    ASSERT_NE(r.out.find("VIEWER MATERIALS BATCH layers=1 "), std::string::npos) << r.out;
    const FloatImage image = readImageWic(out);
    ASSERT_EQ(image.width, 48u);
    // Gold pixels, in 8-bit steps: warm (red over green over blue by clear margins) and
    // bright. The background is grey and the cube fills about a third of the picture.
    int goldPixels = 0;
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += image.channels) {
        const double red = 255 * image.pixels[i], green = 255 * image.pixels[i + 1], blue = 255 * image.pixels[i + 2];
        if (red > 60 && red > 1.1 * green && green > 1.2 * blue) ++goldPixels;
    }
    EXPECT_GT(goldPixels, 48 * 48 / 8);
}
