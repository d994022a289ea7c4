// The still road's remaining features through `halcyte --render` on the two-cube scene:
// light elements taken from the beauty pass, identity elements named from the scene's owners
// and audit, automatic exposure, the sample sequence start, and a sequence view state that
// changes materials.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "storage/project_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCamera = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":11,"focus":[3,0.5,0.5],"roll":0})";

test_support::ProcessResult render(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env = {}) {
    static const std::string home = test_support::freshFolder("still-features-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    for (const auto& [key, value] : env) options.setEnv[key] = value;
    options.unsetEnv = {"HALCYTE_GPU",           "HALCYTE_SGPU_FAULTS",   "HALCYTE_SAMPLE_PARITY",
                        "HALCYTE_ELEMENT_PASSES", "HALCYTE_OIDN_PRESTART", "HALCYTE_SAMPLE_PARITY_CURVE"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

// The two-cube scene in a material version whose diffuse trace kernels keep the beauty-pass
// elements (with the surface and reflection companions that version needs).
scene_writer::Scene cubeScene(std::uint32_t materialVersion) {
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.materialVersion = materialVersion;
    if (materialVersion >= 4) {
        scene.surfaceSettings.assign(scene.layerCount, {1u, 0u, scene_writer::floatBits(1.0f), scene_writer::floatBits(0.5f)});
        scene.surfaceTexels.assign(std::size_t(scene.textureSize) * scene.textureSize * scene.layerCount, 0xFFFF8080u);
    }
    if (materialVersion >= 6)
        scene.reflection.assign(scene.layerCount + 1, {0, 0, 0, scene_writer::floatBits(1.5f), 0, 0, 0, 0});
    return scene;
}

// Two cubes owned by Box01 (red wire) and Box02 (blue wire), materials named by the audit.
struct TwoCubes {
    fs::path folder, project;
    explicit TwoCubes(const std::string& name, std::uint32_t materialVersion = 2)
        : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, cubeScene(materialVersion));
        std::ofstream(folder / "scene.owners.json")
            << R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
            << R"({"first":0,"count":1,"export_node":"Box01","wire":[255,0,0]},)"
            << R"({"first":1,"count":1,"export_node":"Box02","wire":[0,0,255]}]})";
        std::ofstream(folder / "material-audit.json")
            << R"({"surface_maps":[{"layer":0,"material":"Oak floor"},{"layer":1,"material":"Brass trim"}]})";
        project = folder / "p.pstudio";
        std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36,)"
                               << kCamera << "}";
    }
    std::string out(const std::string& name) const { return (folder / name).string(); }
};

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mean colour of an 8-bit picture's pixels (R, G, B in levels), and its mean absolute
// difference from another.
std::string python(const std::string& body, const std::vector<std::string>& args) {
    return peers::python("import sys, numpy\nfrom PIL import Image\n"
                         "img = lambda p: numpy.asarray(Image.open(p).convert('RGB'), dtype=float)\n" +
                             body,
                         args);
}

// Mean of the colour channels of an OpenEXR image.
double meanLevel(const fs::path& exr) {
    const ExrImage image = readExr(exr);
    double sum = 0;
    std::size_t n = 0;
    for (const char* name : {"R", "G", "B"})
        if (const std::vector<float>* plane = image.channel(name))
            for (float v : *plane) sum += v, ++n;
    return n ? sum / static_cast<double>(n) : -1;
}

double meanDifference(const std::string& a, const std::string& b) {
    return std::stod(python("print(abs(img(sys.argv[1]) - img(sys.argv[2])).mean())\n", {a, b}));
}

}  // namespace

// Lighting and GI ride in the beauty pass of the diffuse kernels; the same elements traced in
// their own passes agree with them on average. Older scenes trace them in their own passes.
TEST(BatchStillFeatures, LightElementsComeFromTheBeautyPass) {
    TwoCubes s("still-beauty-elements", 8);
    const auto joint = render({s.project.string(), s.out("joint.png"), "8", "--elements", "lighting,gi", "--progress"});
    ASSERT_EQ(joint.exitCode, 0) << joint.err;
    EXPECT_EQ(test_support::linesStarting(joint.out, "ELEMENT FROM BEAUTY ").size(), 2u) << joint.out;
    EXPECT_EQ(test_support::linesStarting(joint.out, "BEAUTY ELEMENTS samples=").size(), 1u) << joint.out;
    // The beauty is a third of the work with its two element passes, all of it without them.
    const auto separate = render({s.project.string(), s.out("separate.png"), "8", "--elements", "lighting,gi",
                                  "--progress"},
                                 {{"HALCYTE_ELEMENT_PASSES", "separate"}});
    ASSERT_EQ(separate.exitCode, 0) << separate.err;
    EXPECT_TRUE(test_support::linesStarting(separate.out, "ELEMENT FROM BEAUTY ").empty());
    const std::string last = test_support::linesStarting(joint.out, "SAMPLES ").back();
    const std::string traced = last.substr(last.find('/') + 1);
    EXPECT_EQ(test_support::linesStarting(joint.out, "PROGRESS 1 samples=" + traced + " ").size(), 1u) << joint.out;
    EXPECT_EQ(test_support::linesStarting(separate.out, "PROGRESS 0.333333 samples=" + traced + " ").size(), 1u)
        << separate.out;
    EXPECT_EQ(test_support::linesStarting(joint.out, "ELEMENT SAVED lighting samples=" + traced + " ").size(), 1u);
    const double joined = meanLevel(s.folder / "joint.lighting.exr");
    const double own = meanLevel(s.folder / "separate.lighting.exr");
    EXPECT_GT(own, 0.001);
    EXPECT_NEAR(joined, own, 0.15 * own);
    EXPECT_GT(meanLevel(s.folder / "joint.gi.exr"), 0.0);
    TwoCubes older("still-beauty-elements-older");
    const auto passes = render({older.project.string(), older.out("out.png"), "2", "--elements", "lighting"});
    ASSERT_EQ(passes.exitCode, 0) << passes.err;
    EXPECT_TRUE(test_support::linesStarting(passes.out, "ELEMENT FROM BEAUTY ").empty());
    EXPECT_GT(meanLevel(older.folder / "out.lighting.exr"), 0.001);
}

// Cryptomatte manifests name the owners' objects and the audit's materials; the wire colour
// pass paints each cube in its owner's colour.
TEST(BatchStillFeatures, IdentityElementsAreNamedFromOwnersAndAudit) {
    TwoCubes s("still-element-scene");
    const auto r = render({s.project.string(), s.out("out.png"), "4", "--elements",
                           "cryptoobject,cryptomaterial,wirecolor"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "ELEMENT SCENE "),
              std::vector<std::string>{"ELEMENT SCENE objects=2 assets=1 materials=2 wire=2 source=scene.owners.json"});
    const std::string objects = fileBytes(s.folder / "out.cryptoobject.exr");
    EXPECT_NE(objects.find("Box01"), std::string::npos);
    EXPECT_NE(objects.find("Box02"), std::string::npos);
    const std::string materials = fileBytes(s.folder / "out.cryptomaterial.exr");
    EXPECT_TRUE(materials.find("Oak floor") != std::string::npos || materials.find("Brass trim") != std::string::npos);
    // Pure red and pure blue pixels, nothing else coloured.
    const std::string counts = python("w = img(sys.argv[1])\n"
                                      "red = ((w[..., 0] > 250) & (w[..., 1] < 5) & (w[..., 2] < 5)).sum()\n"
                                      "blue = ((w[..., 2] > 250) & (w[..., 0] < 5) & (w[..., 1] < 5)).sum()\n"
                                      "print(int(red > 20), int(blue > 20))\n",
                                      {s.out("out.wirecolor.png")});
    EXPECT_EQ(counts, "1 1\n");

    // Without the owners file each instance is its own object in one "ungrouped" asset.
    fs::remove(s.folder / "scene.owners.json");
    const auto bare = render({s.project.string(), s.out("bare.png"), "2", "--elements", "cryptoasset"});
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    EXPECT_EQ(test_support::linesStarting(bare.out, "ELEMENT SCENE "),
              std::vector<std::string>{"ELEMENT SCENE objects=2 assets=1 materials=2 wire=0 source=meshes"});
    EXPECT_NE(fileBytes(s.folder / "bare.cryptoasset.exr").find("ungrouped"), std::string::npos);
}

// Automatic exposure meters the image before it is saved, on the plain and the full save path.
TEST(BatchStillFeatures, AutomaticExposureMetersBeforeSaving) {
    TwoCubes s("still-auto-exposure");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--elements", "zdepth"}}) {
        std::vector<std::string> args = {s.project.string(), s.out("out.png"), "4", "--auto-exposure"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = render(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test_support::linesStarting(r.out, "AUTO EXPOSURE ev=").size(), 1u) << r.out;
        EXPECT_EQ(readImageWic(s.folder / "out.png").width, 64u);
    }
}

// The sample sequence diagnostic traces one chosen sample: another start gives another
// picture; more than one sample is refused after the scene loads, leaving nothing.
TEST(BatchStillFeatures, SampleSequenceStartTracesTheChosenSample) {
    TwoCubes s("still-sample-start");
    const auto refused = render({s.project.string(), s.out("many.png"), "4", "--sample-sequence-start", "3"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Sample sequence diagnostic requires one static ordinary frame"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(s.folder / "many.png"));
    for (const char* start : {"1", "2", "1"}) {
        const auto r = render({s.project.string(), s.out(std::string("s") + start + ".png"), "1",
                               "--sample-sequence-start", start});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_GT(meanDifference(s.out("s1.png"), s.out("s2.png")), 0.5);
}

// A view state whose materials part overrides a layer hands its overrides to the renderer for
// the frames that select it (one the scene lacks fails that frame and keeps the earlier ones),
// and going back to the project applies the project's own (none) again.
TEST(BatchStillFeatures, SequenceViewStatesApplyTheirMaterials) {
    const fs::path folder = test_support::freshFolder("sequence-view-materials");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    StudioProject p = storage::loadStudioProject([&] {
        const fs::path first = folder / "base.pstudio";
        std::ofstream(first) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36,)"
                             << kCamera << "}";
        return first;
    }());
    auto state = [&](const char* name, std::uint32_t layer) {
        SceneState s;
        s.name = name;
        s.lighting = p.lighting;
        s.environment = s.lightsPart = s.post = false;
        s.materialsPart = true;
        MaterialOverride shiny;
        shiny.layer = layer;
        shiny.overrideRoughness = true;
        shiny.roughness = 0.04f;
        s.materials.push_back(shiny);
        return s;
    };
    p.sceneStates = {state("Shiny", 1), state("Elsewhere", 60000)};  // the scene has layers 1 and 2
    const fs::path project = folder / "p.pstudio";
    std::ofstream(project) << storage::serializeStudioProject(p, project);
    std::ofstream(folder / "seq.json")
        << R"({"format": "PentraxSequence", "version": 1, "samples": 2, "output": "f_#.png",
               "viewStates": [{"materialsState": "Shiny"}, {"materialsState": "Elsewhere"}],
               "frames": [{}, {"viewState": 0}, {}, {"viewState": 1}]})";
    const auto r = render({project.string(), (folder / "x.png").string(), "2", "--sequence", (folder / "seq.json").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Invalid material override"), std::string::npos) << r.err;
    const auto lines = test_support::linesStarting(r.out, "SEQUENCE VIEW STATE ");
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[1].find(" label=Shiny parts=16 hidden=0 materials=1 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" label=(project) parts=0 hidden=0 materials=0 "), std::string::npos) << lines[2];
    for (const char* frame : {"f_0.png", "f_1.png", "f_2.png"}) EXPECT_TRUE(fs::exists(folder / frame)) << frame;
    EXPECT_FALSE(fs::exists(folder / "f_3.png"));
}

// The experimental wavefront kernels trace the still frame (a full-HD frame: the mode takes no
// custom size).
TEST(BatchStillFeatures, WavefrontKernelsTraceTheFrame) {
    TwoCubes s("still-wavefront");
    const auto r = render({(s.folder / "scene.pgr").string(), s.out("out.png"), "1", "--wavefront"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "EXPERIMENTAL wavefront enabled; reference renderer remains the "
                                                 "viewer default.")
                  .size(),
              1u);
    EXPECT_EQ(readImageWic(s.folder / "out.png").width, 1920u);
}

// A still traces one top-level structure over every instance (its picture is the pair's, as
// the renderer's tests show); a motion mode that may move the moving instance keeps the pair.
TEST(BatchStillFeatures, AStillTracesOneTopLevelAndTheMotionModesKeepThePair) {
    TwoCubes s("still-one-top-level");
    const struct {
        std::vector<std::string> extra;
        std::size_t joined;
    } cases[] = {{{}, 1}, {{"--move-tree", "--profile", s.out("move.csv")}, 0}, {{"--orbit", "--profile", s.out("orbit.csv")}, 0}};
    for (const auto& c : cases) {
        // The bare scene: the motion modes need the full-size frame.
        std::vector<std::string> args = {(s.folder / "scene.pgr").string(), s.out("top.png"), "2"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = render(args);
        const std::string what = c.extra.empty() ? "still" : c.extra[0];
        ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.err;
        EXPECT_EQ(test_support::linesStarting(r.out, "TOP LEVEL one_structure=1").size(), c.joined) << what;
        EXPECT_EQ(test_support::linesStarting(r.out, "TOP LEVEL one_structure=0").size(), 0u) << what;
    }
}

// A view state that hides an object (through the scene owners) gives the picture of the scene
// exported without it, and the next frame on the project shows it again.
TEST(BatchStillFeatures, SequenceViewStatesHideTheirObjects) {
    TwoCubes s("sequence-view-hidden");
    StudioProject p = storage::loadStudioProject(s.project);
    SceneState bare;
    bare.name = "Bare";
    bare.lighting = p.lighting;
    bare.environment = bare.lightsPart = bare.post = false;
    bare.objectsPart = true;
    bare.hiddenObjects = {"Box02", "Ghost"};
    p.sceneStates = {bare};
    std::ofstream(s.project) << storage::serializeStudioProject(p, s.project);
    std::ofstream(s.folder / "seq.json")
        << R"({"format": "PentraxSequence", "version": 1, "samples": 4, "output": "f_#.png",
               "viewStates": [{"layoutState": "Bare"}], "frames": [{}, {"viewState": 0}, {}]})";
    const auto r = render({s.project.string(), s.out("x.png"), "4", "--sequence", (s.folder / "seq.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = test_support::linesStarting(r.out, "SEQUENCE VIEW STATE ");
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[1].find(" label=Bare parts=8 hidden=2 "), std::string::npos) << lines[1];

    // The same scene exported with the first cube only.
    const fs::path alone = test_support::freshFolder("sequence-view-hidden-alone");
    scene_writer::Scene one = scene_writer::makeCubeScene();
    one.instances.resize(1);
    one.movingInstance = 0;
    scene_writer::writeScene(alone, one);
    std::ofstream(alone / "p.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,)"
                                       << R"("height":36,)" << kCamera << "}";
    std::ofstream(alone / "seq.json")
        << R"({"format": "PentraxSequence", "version": 1, "samples": 4, "output": "f_#.png", "frames": [{}]})";
    ASSERT_EQ(render({(alone / "p.pstudio").string(), (alone / "x.png").string(), "4", "--sequence",
                      (alone / "seq.json").string()})
                  .exitCode,
              0);
    const double change = meanDifference(s.out("f_0.png"), (alone / "f_0.png").string());
    EXPECT_GT(change, 2.0);
    EXPECT_LT(meanDifference(s.out("f_1.png"), (alone / "f_0.png").string()), change / 10) << change;
    EXPECT_LT(meanDifference(s.out("f_2.png"), s.out("f_0.png")), change / 10) << change;
}
