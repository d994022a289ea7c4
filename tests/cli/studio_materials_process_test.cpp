// A project's material edits in the running studio: a real studio under Xvfb opens a scene
// whose audit names Mtl_Oak_15_brdf with a project that saved its override as Mtl_Oak_12_brdf,
// made a red material of its own (with an override of its own) and put it on one object. The
// control channel lists the override under the scene's name, the viewport shows the object red
// as the batch render of the project does, and a save writes the materials back. A project
// whose override names nothing in the scene opens without overrides and says why.
#include "studio_session.h"

#include "support/peer_tools.h"
#include "support/scene_writer.h"

#include <fstream>
#include <sstream>

namespace {

using namespace studio_test;

constexpr const char* kOwners =
    R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
    R"({"first":0,"count":1,"export_node":"Box01"},{"first":1,"count":1,"export_node":"Box02"}]})";
constexpr const char* kAudit =
    R"({"surface_maps":[{"material":"Mtl_Oak_15_brdf","layer":1},{"material":"Mtl_Plaster_3_brdf","layer":2}],)"
    R"("source_bitmaps":[{"material":"Mtl_Oak_15_brdf","layer":1,"bitmap":"oak.png"}]})";
constexpr const char* kNotFound = "A saved material could not be found in this scene";

// The mean colour (0..255) of one picture over the pixels where two other pictures differ: the
// pixels an assignment changed.
const char* const kMaskedMean = R"(
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2]).convert('RGB').resize(a.size)
shot = Image.open(sys.argv[3]).convert('RGB').resize(a.size)
diff = ImageChops.difference(a, b).convert('L').point(lambda v: 255 if v > 24 else 0)
pixels = [p for p, m in zip(shot.getdata(), diff.getdata()) if m]
n = max(len(pixels), 1)
print(len(pixels), *['%.1f' % (sum(p[i] for p in pixels) / n) for i in range(3)])
)";

// The largest difference of the regions' mean levels (0..255) of two pictures, each reduced
// to 8 x 4 regions.
const char* const kRegions = R"(
import sys
from PIL import Image
def regions(path):
    return [v for pixel in Image.open(path).convert('RGB').resize((8, 4), Image.BOX).getdata() for v in pixel]
print('%.1f' % max(abs(x - y) for x, y in zip(regions(sys.argv[1]), regions(sys.argv[2]))))
)";

double regionDifference(const fs::path& a, const fs::path& b) {
    return std::stod(peers::python(kRegions, {a.string(), b.string()}));
}

struct MaskedMean {
    long pixels = 0;
    double r = 0, g = 0, b = 0;
    bool red() const { return pixels > 50 && r > 1.6 * g && r > 1.6 * b; }
};

MaskedMean maskedMean(const fs::path& a, const fs::path& b, const fs::path& shot) {
    MaskedMean m;
    std::istringstream(peers::python(kMaskedMean, {a.string(), b.string(), shot.string()})) >> m.pixels >> m.r >> m.g >>
        m.b;
    return m;
}

// Two cubes on meshes of their own, faces alternating the Oak (1) and Plaster (2) layers.
scene_writer::Scene twoMeshScene() {
    scene_writer::Scene s = scene_writer::makeCubeScene();
    s.meshes.push_back(s.meshes[0]);
    s.instances[1].mesh = 1;
    const std::vector<std::uint32_t> faces = s.faceRecords;
    const std::vector<std::uint32_t> normals = s.normals;
    s.faceRecords.insert(s.faceRecords.end(), faces.begin(), faces.end());
    s.normals.insert(s.normals.end(), normals.begin(), normals.end());
    return s;
}

MaterialOverride oak() {
    MaterialOverride o;
    o.layer = 1;
    o.name = "Mtl_Oak_12_brdf";
    o.normalStrength = 0.5f;
    o.overrideRoughness = true;
    o.roughness = 0.3f;
    return o;
}

MaterialOverride redOverride() {
    MaterialOverride o;
    o.layer = 3;
    o.name = "Red";
    o.overrideRoughness = true;
    o.roughness = 0.45f;
    return o;
}

StudioProject materialProject(bool assigned, const std::vector<MaterialOverride>& overrides) {
    StudioProject p;
    p.camera.focus = {1.5f, 0.5f, 0.5f};
    p.camera.distance = 6.0f;
    p.camera.azimuth = 0.5f;
    p.camera.elevation = 0.35f;
    p.viewportDenoiser = false;
    p.finalDenoiserOidn = false;
    material_lister::ViewerMaterial red;
    red.name = "Red";
    red.origin = "preset:plastic";
    red.color = {0.9f, 0.02f, 0.02f};
    red.roughness = 0.5f;
    p.viewerMaterials = {red};
    if (assigned) p.materialAssignments = {{"Box02", "Mtl_Oak_15_brdf", "Red"}, {"Box02", "Mtl_Plaster_3_brdf", "Red"}};
    p.materials = overrides;
    p.clay.keepReflection = true;
    p.clay.albedo = 0.6f;
    return p;
}

fs::path writeProject(const fs::path& folder, const std::string& name, StudioProject p) {
    p.scenePath = folder / "scene" / "scene.pgr";
    const fs::path file = folder / (name + ".pstudio");
    storage::writeStudioProjectFile(file, p);
    return file;
}

fs::path sceneFolder(const std::string& name) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::writeScene(folder / "scene", twoMeshScene());
    std::ofstream(folder / "scene" / "scene.owners.json") << kOwners;
    std::ofstream(folder / "scene" / "material-audit.json") << kAudit;
    return folder;
}

fs::path batchRender(const fs::path& project, const fs::path& output) {
    // At about half the viewport's width and height: the pictures are compared by region and masked means.
    const test_support::ProcessResult r = test_support::runProcess(
        test_support::halcyteBinary(), {"--render", project.string(), output.string(), "64", "--resolution", "480x270"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return output;
}

void open(StudioSession& s, const fs::path& project) {
    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
}

nlohmann::json readJson(const fs::path& file) { return nlohmann::json::parse(cli_test::readFile(file)); }

// The project document of a saved settings file, as Python's zipfile reads it.
nlohmann::json savedStudioProject(StudioSession& s, const fs::path& file) {
    s.result({"studio", "save", file.string()});
    return nlohmann::json::parse(peers::python("import sys, zipfile\n"
                                               "print(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio').decode())\n",
                                               {file.string()}));
}

}  // namespace

TEST(StudioMaterials, TheStudioShowsAndSavesTheProjectsMaterials) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads the assigned object's colour in the view's picture, as a mean over the
    // pixels the assignment changes in the half-size batch renders: a view traced at a quarter
    // of its size shows it within its first samples, and rests after 16 instead of tracing on
    // while the project is saved.
    keepEndlessViewportWithoutIdleDenoise(s.home);
    restViewportAfter(s.home, 16);
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path folder = sceneFolder("studio-materials");
    const fs::path project = writeProject(folder, "materials", materialProject(true, {oak(), redOverride()}));
    const fs::path plain = writeProject(folder, "plain", materialProject(false, {oak(), redOverride()}));
    const fs::path rendered = batchRender(project, folder / "rendered.png");
    const fs::path renderedPlain = batchRender(plain, folder / "rendered-plain.png");
    // The batch render shows the assigned object red.
    ASSERT_TRUE(maskedMean(rendered, renderedPlain, rendered).red());

    open(s, project);
    const json listed = s.result({"studio", "material", "list"});
    ASSERT_EQ(listed["overrides"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["overrides"][0]["layer"], 1);
    EXPECT_EQ(listed["overrides"][0]["name"], "Mtl_Oak_15_brdf");
    EXPECT_EQ(listed["overrides"][1]["name"], "Red");
    EXPECT_GE(listed["overrides"][1]["layer"].get<int>(), 3);

    // The viewport accumulates: looks until the assigned object shows.
    const fs::path shot = folder / "viewport.png";
    MaskedMean viewport;
    s.viewportUntil(shot, [&] {
        viewport = maskedMean(rendered, renderedPlain, shot);
        return viewport.red();
    });
    EXPECT_TRUE(viewport.red()) << viewport.pixels << " pixels of mean " << viewport.r << " " << viewport.g << " "
                                << viewport.b;

    const nlohmann::json before = readJson(project), after = savedStudioProject(s, folder / "saved.halcyte");
    for (const char* key : {"viewerMaterials", "materialAssignments", "clay"})
        EXPECT_EQ(after[key], before[key]) << key << ": " << after[key].dump();
    ASSERT_EQ(after["materials"].size(), 2u) << after["materials"].dump();
    // The Oak override now carries the scene's name; everything else is as it was saved.
    nlohmann::json oakBefore = before["materials"][0], redBefore = before["materials"][1];
    oakBefore["name"] = "Mtl_Oak_15_brdf";
    EXPECT_EQ(after["materials"][0], oakBefore);
    nlohmann::json redAfter = after["materials"][1];
    redAfter.erase("layer");
    redBefore.erase("layer");
    EXPECT_EQ(redAfter, redBefore);
}

TEST(StudioMaterials, AnOverrideNamingNothingInTheSceneOpensWithoutOverrides) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    keepEndlessViewport(s.home);  // the test reads the materials' colours in the view's picture
    const fs::path folder = sceneFolder("studio-materials-missing");
    MaterialOverride missing = oak();
    missing.name = "Mtl_Walnut_4_brdf";
    missing.tint = 0x2020FF;
    const fs::path project = writeProject(folder, "missing", materialProject(false, {missing}));
    const fs::path untouched = writeProject(folder, "untouched", materialProject(false, {}));
    const fs::path renderedUntouched = batchRender(untouched, folder / "rendered-untouched.png");

    open(s, project);
    EXPECT_TRUE(s.waitForLog(std::string("MATERIAL OVERRIDES DROPPED saved=1 reason=") + kNotFound + "\n")) << s.logText();
    EXPECT_TRUE(s.waitForLog(std::string("STATUS MESSAGE text=") + kNotFound + "\n")) << s.logText();
    const json listed = s.result({"studio", "material", "list"});
    EXPECT_TRUE(listed["overrides"].empty()) << listed.dump();
    // The viewport renders the scene as if no override were saved.
    const fs::path shot = folder / "viewport.png";
    double difference = 1e9;
    s.viewportUntil(shot, [&] {
        difference = regionDifference(shot, renderedUntouched);
        return difference <= 16.0;
    });
    EXPECT_LE(difference, 16.0);
    const nlohmann::json after = savedStudioProject(s, folder / "saved.halcyte");
    EXPECT_TRUE(!after.contains("materials") || after["materials"].empty()) << after.dump();
}
