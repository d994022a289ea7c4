// A real `halcyte --render` of a plane whose material record names a Pillow-made bitmap: the
// plane fills the frame, and its albedo (the diffuse filter element, linear) has the bitmap's
// mean colour per channel within the block-compression error, and its pattern. Without the
// record the plane keeps the layer's own texture. Frames traced by the section-plane,
// light-cache and caustic kernels, and scenes of octahedral normals and diffuse sources,
// show the bitmap too (through their record twins).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/exr.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "texsvc_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sw = scene_writer;

// A 100 x 100 plane at y = 0 facing the camera (which looks along +y), 200 texture repeats
// across (binary16 200.0 = 0x5A40), on row 1, in a materials.bin of `materialVersion` (from 5
// octahedral normals, from 8 the diffuse-source kernels, with the reflection table they need).
sw::Scene planeScene(std::uint32_t materialVersion = 2) {
    sw::Scene s = sw::makeCubeScene();
    s.materialVersion = materialVersion;
    sw::Mesh plane;
    plane.positions = {-50, 0, -50, 50, 0, -50, 50, 0, 50, -50, 0, 50};
    plane.indices = {0, 1, 2, 0, 2, 3};
    plane.colours = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // A small mirror behind the camera (y = -10), out of sight: the scene's caustic generator.
    sw::Mesh mirror;
    mirror.positions = {-1, -10, -1, 1, -10, -1, 1, -10, 1, -1, -10, 1};
    mirror.indices = {0, 1, 2, 0, 2, 3};
    mirror.colours = {0xFFFFFFFFu, 0xFFFFFFFFu};
    s.meshes = {plane, mirror};
    s.instances = {sw::Instance{}, sw::Instance{1}};
    s.movingInstance = 0;
    s.layerCount = 1;
    const std::uint32_t u0v0 = 0x00000000u, u1v0 = 0x00005A40u, u1v1 = 0x5A405A40u, u0v1 = 0x5A400000u;
    const std::uint32_t metal = 1u | 0x20000000u;
    s.faceRecords = {u0v0, u1v0, u1v1, 1u, u0v0, u1v1, u0v1, 1u, 0, 0, 0, metal, 0, 0, 0, metal};
    s.normals.assign(12, 0u);
    s.textureTexels.resize(std::size_t(s.textureSize) * s.textureSize);
    s.lights->front()[1] = sw::floatBits(-1.5f);  // the point light in front of the plane
    if (materialVersion >= 4) {  // the surface-maps companion, with no map switched on
        s.surfaceSettings.assign(s.layerCount, {0u, 0u, sw::floatBits(1.0f), sw::floatBits(0.5f)});
        s.surfaceTexels.assign(std::size_t(s.textureSize) * s.textureSize * s.layerCount, 0xFFFF8080u);
    }
    if (materialVersion >= 6) s.reflection.assign(s.layerCount + 1, {0, 0, 0, sw::floatBits(1.5f), 0, 0, 0, 0});
    return s;
}

// Mean and spread of the R, G, B channels of an OpenEXR image.
struct Stats {
    double mean[3] = {}, spread[3] = {};
};
Stats statsOf(const fs::path& exr) {
    const ExrImage image = readExr(exr);
    Stats s;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
        const std::vector<float>* plane = image.channel(names[c]);
        if (!plane || plane->empty()) return Stats{};
        double sum = 0, squares = 0;
        for (float v : *plane) sum += v, squares += double(v) * v;
        const double n = static_cast<double>(plane->size());
        s.mean[c] = sum / n;
        s.spread[c] = std::sqrt(std::max(0.0, squares / n - s.mean[c] * s.mean[c]));
    }
    return s;
}

// The plane scene in a fresh folder with a Pillow-made 128 x 128 checker of 16-texel squares
// in two colours (whole 4 x 4 blocks, so block compression keeps each colour to its 5:6:5
// rounding), the records that name it for row 1 (written by writeRecords), and a project.
struct RecordScene {
    fs::path folder;
    double want[3] = {-1, -1, -1};  // the checker's mean in linear light
    sw::RecordsFile records;
    test_support::ProcessOptions options;

    explicit RecordScene(const std::string& name, const std::string& projectExtra = "", std::uint32_t materialVersion = 2) {
        folder = test_support::freshFolder(name);
        const sw::Scene s = planeScene(materialVersion);
        sw::writeScene(folder, s);
        fs::create_directories(folder / "maps");
        const std::string pillowMean = peers::python(R"(
import sys
from PIL import Image
a, b = (176, 120, 64), (128, 88, 40)
img = Image.new('RGB', (128, 128))
img.putdata([a if ((x // 16) + (y // 16)) % 2 == 0 else b for y in range(128) for x in range(128)])
img.save(sys.argv[1])
lin = lambda v: v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
px = list(Image.open(sys.argv[1]).convert('RGB').getdata())
print(' '.join('%.6f' % (sum(lin(p[c] / 255.0) for p in px) / len(px)) for c in range(3)))
)",
                                                     {(folder / "maps" / "checker.png").string()});
        std::istringstream in(pillowMean);
        in >> want[0] >> want[1] >> want[2];
        EXPECT_GT(want[0], 0.0) << pillowMean;

        records.faceChecksum = sw::faceChecksum(s);
        records.layers.assign(2, sw::emptyRecordLayer());
        const std::uint32_t slot0 = 0;
        std::memcpy(&records.layers[1][4], &slot0, 4);  // row 1: its base colour from slot 0
        std::array<std::uint8_t, 64> slot{};
        std::memcpy(slot.data(), &slot0, 4);  // slot 0 samples bitmap 0
        records.slots = {slot};
        records.strings = std::string("\0maps/checker.png\0", 18);
        records.bitmaps = {texsvc_test::albedoBitmapRecord(folder / "maps" / "checker.png", 1)};
        std::ofstream(folder / "p.pstudio")
            << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":160,"height":120,)"
            << R"("camera":{"azimuth":0,"elevation":0,"distance":2,"focus":[0,0,0],"roll":0})" << projectExtra << "}";

        test_support::isolateUserFolders(options, (folder / "home").string());
        options.unsetEnv = {"HALCYTE_SGPU_TILED_TIER", "HALCYTE_SGPU_FAULTS", "HALCYTE_SGPU_ADAPTERS", "HALCYTE_LOAD_MODEL",
                            "HALCYTE_TEXTURE_SERVICE", "HALCYTE_ELEMENT_PASSES", "HALCYTE_LIGHT_CACHE",
                            "HALCYTE_FINAL_LIGHT_CACHE"};
        options.setEnv["HALCYTE_CONTENT_STORE"] = (folder / "store").string();
    }
    void writeRecords() const { sw::writeFile(folder / "material-records.bin", sw::recordsBytes(records)); }
    // `halcyte --render` of two samples into `name`; returns its log and standard error.
    std::string render(const std::string& name, std::vector<std::string> extra = {"--elements", "diffuse"}) const {
        std::vector<std::string> args{"--render", (folder / "p.pstudio").string(), (folder / name).string(), "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test_support::ProcessResult r = test_support::runProcess(test_support::halcyteBinary(), args, options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out + r.err;
    }
};

}  // namespace

TEST(TextureServiceRecordPicture, APlaneShowsTheBitmapItsMaterialRecordNames) {
    const RecordScene scene("texsvc-record-picture");
    const fs::path& folder = scene.folder;
    const double* want = scene.want;
    auto render = [&](const std::string& name) { return scene.render(name); };

    // Without the records the plane shows the layer's own (grey noise) texture.
    render("layer.exr");
    const Stats layer = statsOf(folder / "layer.diffuse.exr");

    scene.writeRecords();
    const std::string out = render("record.exr");
    EXPECT_NE(out.find("MATERIAL RECORDS bound layers=2 bitmaps=1 registered=1 slots=1"), std::string::npos) << out;
    EXPECT_NE(out.find("KERNEL hmr on"), std::string::npos) << out;
    EXPECT_EQ(out.find("TEXSVC issue"), std::string::npos) << out;
    const Stats shown = statsOf(folder / "record.diffuse.exr");
    double layerOff = 0;
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        // 5:6:5 rounding moves an sRGB level by at most 4 (of 255): about 0.01 in linear light here.
        EXPECT_NEAR(shown.mean[c], want[c], 0.01);
        layerOff = std::max(layerOff, std::fabs(layer.mean[c] - want[c]));
    }
    EXPECT_GT(layerOff, 0.1);  // the layer's texture is far from the bitmap (in blue)
    // The checker's two colours, not the flat mean colour: half their difference in red.
    EXPECT_GT(shown.spread[0], 0.03) << shown.spread[0];
}

// The section-plane, light-cache and caustic kernels each trace with their record twin: the
// frame logs the family's kernels and "KERNEL hmr on", finds the family's twin, and the plane
// shows the bitmap's colour as the default kernels' frame does (the ratio of blue to red in
// the beauty picture; the layer's grey texture gives a ratio several times larger).
TEST(TextureServiceRecordPicture, SectionPlaneLightCacheAndCausticFramesShowTheBitmapToo) {
    struct Case {
        const char* name;
        const char* folder;
        std::string project;  // added to the project
        std::vector<std::string> args;
        const char* familyLine;  // the log line that shows the family traced
        const char* twin;        // the family's twin
    };
    const Case cases[] = {
        {"section plane", "clip", R"(,"clippers":[{"origin":[0,0,100],"normal":[0,0,1]}])", {}, "CLIPPER kernels ",
         "ray-ld-clip-hmr.dxil"},
        {"light cache", "lc", "", {"--light-cache"}, "LIGHT CACHE allocated ", "ray-lc-ld-hmr.dxil"},
        {"caustics", "caus", "", {"--caustics", "on"}, "CAUSTICS kernels ", "ray-ld-caus-hmr.dxil"},
    };
    auto blueOverRed = [](const fs::path& exr) {
        const Stats s = statsOf(exr);
        EXPECT_GT(s.mean[0], 0.0) << exr;
        return s.mean[2] / std::max(s.mean[0], 1e-12);
    };
    // The default kernels' frame of the records, the reference.
    const RecordScene reference("texsvc-record-family");
    reference.writeRecords();
    reference.render("record.exr", {});
    const double want = blueOverRed(reference.folder / "record.exr");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordScene scene(std::string("texsvc-record-family-") + c.folder, c.project);
        scene.render("layer.exr", c.args);
        scene.writeRecords();
        const std::string out = scene.render("record.exr", c.args);
        EXPECT_NE(out.find(c.familyLine), std::string::npos) << out;
        EXPECT_NE(out.find("KERNEL hmr on"), std::string::npos) << out;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.starts_with("KERNEL hmr twin missing") && line.ends_with(c.twin)) << line;
        EXPECT_NEAR(blueOverRed(scene.folder / "record.exr"), want, 0.05 * want);
        EXPECT_GT(blueOverRed(scene.folder / "layer.exr"), 3 * want);
    }
}

// Scenes of octahedral normals (PGM5) and of diffuse sources (PGM8) trace with the records'
// twins of their own kernels, never without them: the plane shows the bitmap's colours as in
// a PGM2 scene, and no twin of theirs is missing.
TEST(TextureServiceRecordPicture, OctahedralAndDiffuseSourceScenesShowTheBitmap) {
    for (std::uint32_t version : {5u, 8u}) {
        SCOPED_TRACE("PGM" + std::to_string(version));
        const RecordScene scene("texsvc-record-pgm" + std::to_string(version), "", version);
        scene.render("layer.exr");
        const Stats layer = statsOf(scene.folder / "layer.diffuse.exr");
        scene.writeRecords();
        const std::string out = scene.render("record.exr");
        EXPECT_NE(out.find("KERNEL hmr on"), std::string::npos) << out;
        EXPECT_EQ(out.find("KERNEL hmr twin missing"), std::string::npos) << out;
        const Stats shown = statsOf(scene.folder / "record.diffuse.exr");
        double layerOff = 0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(shown.mean[c], scene.want[c], 0.01) << "channel " << c;
            layerOff = std::max(layerOff, std::fabs(layer.mean[c] - scene.want[c]));
        }
        EXPECT_GT(layerOff, 0.1);
        EXPECT_GT(shown.spread[0], 0.03) << shown.spread[0];
    }
}
