// A project's studio material assignments in `halcyte --render`: an assignment on one object
// gives the picture of the scene exported with that material on it; unknown objects and
// materials are only counted; a studio-made material can be the target.
#include "support/peer_tools.h"
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/project_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCamera = R"({"azimuth":0.3,"elevation":0.35,"distance":11,"focus":[3,0.5,0.5],"roll":0})";
constexpr const char* kOwners =
    R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
    R"({"first":0,"count":1,"export_node":"Box01"},{"first":1,"count":1,"export_node":"Box02"}]})";
constexpr const char* kAudit =
    R"({"surface_maps":[{"material":"Brick","layer":1},{"material":"Plaster","layer":2}]})";

// Two cubes on meshes of their own, faces alternating Brick (1) and Plaster (2); with
// `secondAllPlaster` the second cube's faces are all Plaster.
scene_writer::Scene twoMeshScene(bool secondAllPlaster) {
    scene_writer::Scene s = scene_writer::makeCubeScene();
    s.meshes.push_back(s.meshes[0]);
    s.instances[1].mesh = 1;
    const std::vector<std::uint32_t> first = s.faceRecords;
    const std::vector<std::uint32_t> normals = s.normals;
    s.faceRecords.insert(s.faceRecords.end(), first.begin(), first.end());
    s.normals.insert(s.normals.end(), normals.begin(), normals.end());
    if (secondAllPlaster)
        for (std::size_t f = 12; f < 24; ++f) s.faceRecords[f * 4 + 3] = 2;
    return s;
}

fs::path writeCase(const std::string& name, bool secondAllPlaster, const StudioProject& base) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::writeScene(folder, twoMeshScene(secondAllPlaster));
    std::ofstream(folder / "scene.owners.json") << kOwners;
    std::ofstream(folder / "material-audit.json") << kAudit;
    StudioProject p = base;
    p.scenePath = folder / "scene.pgr";
    p.outputWidth = 64;
    p.outputHeight = 36;
    const fs::path project = folder / "p.pstudio";
    nlohmann::json json = nlohmann::json::parse(storage::serializeStudioProject(p, project));
    json["camera"] = nlohmann::json::parse(kCamera);
    std::ofstream(project) << json.dump();
    return project;
}

test_support::ProcessResult render(const fs::path& project) {
    static const std::string home = test_support::freshFolder("assignments-home");
    return test_support::runProcess(test_support::halcyteBinary(),
                                    {"--render", project.string(), project.parent_path().string() + "/out.png", "8"},
                                    batch_test::renderOptions(home));
}

fs::path out(const fs::path& project) { return project.parent_path() / "out.png"; }

}  // namespace

TEST(MaterialAssignments, AssignmentOnOneObjectMatchesTheSceneExportedThatWay) {
    StudioProject assigned;
    assigned.materialAssignments = {{"Box02", "Brick", "Plaster"},   // six faces of the second cube
                                    {"Ghost", "Brick", "Plaster"},   // unknown object
                                    {"*", "Marble", "Plaster"},      // unknown material
                                    {"Box01", "Brick", "Granite"}};  // unknown target
    const fs::path base = writeCase("assign-base", false, {});
    const fs::path moved = writeCase("assign-moved", false, assigned);
    const fs::path exported = writeCase("assign-exported", true, {});
    for (const fs::path& p : {base, moved, exported}) {
        const auto r = render(p);
        ASSERT_EQ(r.exitCode, 0) << p << "\n" << r.err << r.out;
        EXPECT_EQ(test_support::firstLineStarting(r.out, "MATERIAL ASSIGNMENTS"),
                  p == moved ? "MATERIAL ASSIGNMENTS applied=1 skipped=3 meshes=1 faces=6 shared_instances=0" : "")
            << r.out;
    }
    // The fixture's two layers differ only in a few pixels, so the frames are compared
    // exactly: the assigned render is the exported scene's, and unlike the untouched one.
    EXPECT_GT(peers::meanImageDifference(out(base), out(exported)), 0.0);
    EXPECT_EQ(peers::meanImageDifference(out(moved), out(exported)), 0.0);
}

TEST(MaterialAssignments, StudioMaterialOnEveryObject) {
    StudioProject p;
    material_lister::ViewerMaterial studio;
    studio.name = "Studio red";
    studio.parent = "Plaster";
    studio.color = {0.1f, 0.1f, 0.9f};
    p.viewerMaterials.push_back(studio);
    p.materialAssignments = {{"*", "Plaster", "Studio red"}};
    const fs::path base = writeCase("assign-studio-base", false, {});
    const fs::path red = writeCase("assign-studio-red", false, p);
    ASSERT_EQ(render(base).exitCode, 0);
    const auto r = render(red);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(test_support::firstLineStarting(r.out, "MATERIAL ASSIGNMENTS"),
              "MATERIAL ASSIGNMENTS applied=1 skipped=0 meshes=2 faces=12 shared_instances=0")
        << r.out;
    EXPECT_GT(peers::meanImageDifference(out(base), out(red)), 0.5);
}
