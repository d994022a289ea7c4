// A project's material override shows in the picture `halcyte --render` saves: with a black
// background (camera rays that miss see nothing; the sky still lights the cubes), a tint that
// keeps red and dims green and blue on both cube layers leaves the cubes' red light as it was
// and scales their green and blue by the tint's (a little more where light bounced off the
// other cube too). An override's metalness, opacity and UV placement change the scene's faces:
// the picture is that of the same scene exported with those faces.
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "app/records/lighting_words.h"
#include "renderer/live/uv_placement.h"
#include "storage/project_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 48, kHeight = 27;

// RGB of a PFM, bottom row first as stored.
std::vector<float> readPfm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    double scale = 0;
    in >> magic >> w >> h >> scale;
    in.get();
    EXPECT_EQ(magic, "PF");
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size() * 4));
    return rgb;
}

constexpr char kCamera[] = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":6,"focus":[1.5,0.5,0.5],"roll":0})";

// A project of the scene in `folder` with a black background and `overrides`.
fs::path writeProject(const fs::path& folder, const std::string& name, const std::vector<MaterialOverride>& overrides) {
    const fs::path path = folder / name;
    std::ofstream(path) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":48,"height":27,)"
                        << kCamera << "}";
    StudioProject p = storage::loadStudioProject(path);
    p.lighting[lighting::word::backgroundOverride] = 1;
    p.lighting[lighting::word::backgroundIntensity] = 0;
    p.materials = overrides;
    std::ofstream(path) << storage::serializeStudioProject(p, path);
    return path;
}

}  // namespace

TEST(BatchOverridePicture, ATintOverrideScalesTheCubesLight) {
    const fs::path folder = test_support::freshFolder("batch-override-picture");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    const fs::path base = folder / "base.pstudio";
    std::ofstream(base) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":48,"height":27,)"
                        << R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":6,"focus":[1.5,0.5,0.5],"roll":0}})";
    StudioProject p = storage::loadStudioProject(base);
    p.lighting[lighting::word::backgroundOverride] = 1;
    p.lighting[lighting::word::backgroundIntensity] = 0;
    std::ofstream(base) << storage::serializeStudioProject(p, base);
    MaterialOverride first, second;
    first.layer = 1;
    first.tint = 0xFF8080;
    second = first;
    second.layer = 2;
    p.materials = {first, second};
    const fs::path tinted = folder / "tinted.pstudio";
    std::ofstream(tinted) << storage::serializeStudioProject(p, tinted);

    const test_support::ProcessOptions options =
        batch_test::renderOptions(test_support::freshFolder("batch-override-picture-home"));
    for (const auto& [project, out] : {std::pair{base, "plain.pfm"}, std::pair{tinted, "tinted.pfm"}}) {
        const auto r = test_support::runProcess(test_support::halcyteBinary(),
                                                {"--render", project.string(), (folder / out).string(), "8"}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    }
    const std::vector<float> plain = readPfm(folder / "plain.pfm"), tint = readPfm(folder / "tinted.pfm");
    ASSERT_EQ(plain.size(), tint.size());

    // The cubes are the pixels the tint changed; the rest (background, the light itself) is
    // bit-identical.
    double plainSum[3] = {}, tintSum[3] = {};
    std::size_t cube = 0;
    for (std::size_t p = 0; p < plain.size(); p += 3) {
        if (plain[p] == tint[p] && plain[p + 1] == tint[p + 1] && plain[p + 2] == tint[p + 2]) continue;
        ++cube;
        for (int c = 0; c < 3; ++c) plainSum[c] += plain[p + c], tintSum[c] += tint[p + c];
    }
    ASSERT_GT(cube, plain.size() / 3 / 10) << "the cubes cover too little of the picture";
    const double half = std::pow((128 / 255.0 + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(tintSum[0] / plainSum[0], 1.0, 0.05);
    for (int c : {1, 2}) {
        EXPECT_LE(tintSum[c] / plainSum[c], half * 1.05) << c;
        EXPECT_GE(tintSum[c] / plainSum[c], half * half) << c;
    }
}

// Each face-changing part of a project's override gives, bit for bit, the picture of the same
// scene exported with the faces it describes (without a Live Link snapshot on the command line).
TEST(BatchOverridePicture, FaceChangingPartsRenderAsTheExportedScene) {
    const scene_writer::Scene cubes = scene_writer::makeCubeScene();
    auto onLayer = [&](const scene_writer::Scene& s, std::size_t face, std::uint32_t layer) {
        return (s.faceRecords[face * 4 + 3] & 0xFFFFu) == layer;
    };
    struct Case {
        std::string name;
        MaterialOverride override;
        std::function<void(scene_writer::Scene&)> export_;  // the exported scene's faces
        std::string line;                                    // a line the render prints, or empty
    };
    std::vector<Case> cases;
    {
        Case metal{"metalness", {}, {}, ""};
        metal.override.layer = 1;
        metal.override.metalness = 1.0f;
        metal.export_ = [&](scene_writer::Scene& s) {
            for (std::size_t f = 0; f < s.faceRecords.size() / 4; ++f)
                if (onLayer(s, f, 1)) s.faceRecords[f * 4 + 3] |= 0x20000000u;  // the face's metal flag
        };
        cases.push_back(metal);
    }
    {
        Case uv{"uv", {}, {}, "UV PLACEMENT layer=1 faces=6"};
        uv.override.layer = 1;
        uv.override.uvTilingU = 2.0f;
        uv.override.uvOffsetV = 0.25f;
        uv.override.uvRotation = 30.0f;
        uv.export_ = [&](scene_writer::Scene& s) {
            for (std::size_t f = 0; f < s.faceRecords.size() / 4; ++f)
                if (onLayer(s, f, 1)) transformFaceUvs({2, 1, 0, 0.25f, 30}, &s.faceRecords[f * 4], &s.faceRecords[f * 4]);
        };
        cases.push_back(uv);
    }
    {
        Case hidden{"opacity", {}, {}, ""};
        hidden.override.layer = 2;
        hidden.override.opacity = 0.0f;
        hidden.export_ = [&](scene_writer::Scene& s) {
            // The layer's faces leave the mesh.
            scene_writer::Scene kept = s;
            scene_writer::Mesh& mesh = kept.meshes[0];
            mesh.indices.clear();
            mesh.colours.clear();
            kept.faceRecords.clear();
            kept.normals.clear();
            for (std::size_t f = 0; f < s.faceRecords.size() / 4; ++f) {
                if (onLayer(s, f, 2)) continue;
                mesh.indices.insert(mesh.indices.end(), &s.meshes[0].indices[f * 3], &s.meshes[0].indices[f * 3 + 3]);
                mesh.colours.push_back(s.meshes[0].colours[f]);
                kept.faceRecords.insert(kept.faceRecords.end(), &s.faceRecords[f * 4], &s.faceRecords[f * 4 + 4]);
                kept.normals.insert(kept.normals.end(), &s.normals[f * 3], &s.normals[f * 3 + 3]);
            }
            s = kept;
        };
        cases.push_back(hidden);
    }

    const fs::path root = test_support::freshFolder("batch-override-parts");
    const test_support::ProcessOptions options =
        batch_test::renderOptions(test_support::freshFolder("batch-override-parts-home"));
    auto render = [&](const fs::path& project, const fs::path& out) {
        const auto r = test_support::runProcess(test_support::halcyteBinary(),
                                                {"--render", project.string(), out.string(), "4"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        return r;
    };
    scene_writer::writeScene(root / "plain", cubes);
    render(writeProject(root / "plain", "plain.pstudio", {}), root / "plain.pfm");
    const std::vector<float> plain = readPfm(root / "plain.pfm");
    for (const Case& c : cases) {
        scene_writer::writeScene(root / c.name, cubes);
        const auto overridden = render(writeProject(root / c.name, "p.pstudio", {c.override}), root / (c.name + ".pfm"));
        scene_writer::Scene exported = cubes;
        c.export_(exported);
        scene_writer::writeScene(root / (c.name + "-exported"), exported);
        render(writeProject(root / (c.name + "-exported"), "p.pstudio", {}), root / (c.name + "-exported.pfm"));
        const std::vector<float> picture = readPfm(root / (c.name + ".pfm"));
        EXPECT_NE(picture, plain) << c.name << ": the override changed nothing";
        EXPECT_EQ(picture, readPfm(root / (c.name + "-exported.pfm"))) << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(test_support::linesStarting(overridden.out, c.line).size(), 1u) << c.name << "\n" << overridden.out;
        }
    }
}

// An opacity override between 0 and 1 blends the layer with what lies behind it: where the
// second cube's layer shows, the picture at opacity 0.3 and at 0.7 lies between the picture
// with the layer gone (opacity 0 hides it) and with it whole (1), well clear of both, and 0.7
// is nearer the whole layer than 0.3 is. (A cube met twice along a ray is not a plain blend:
// the kernel tests check the exact share one sheet passes.)
TEST(BatchOverridePicture, APartialOpacityBlendsTheLayerWithWhatLiesBehind) {
    const fs::path folder = test_support::freshFolder("batch-override-opacity");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    const test_support::ProcessOptions options =
        batch_test::renderOptions(test_support::freshFolder("batch-override-opacity-home"));
    auto render = [&](float opacity) {
        MaterialOverride o;
        o.layer = 2;
        o.opacity = opacity;
        const std::string name = "opacity-" + std::to_string(static_cast<int>(opacity * 100));
        const fs::path project = writeProject(folder, name + ".pstudio", {o});
        const fs::path out = folder / (name + ".pfm");
        const auto r = test_support::runProcess(test_support::halcyteBinary(),
                                                {"--render", project.string(), out.string(), "64"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        return readPfm(out);
    };
    const std::vector<float> whole = render(1.0f), gone = render(0.0f), third = render(0.3f), most = render(0.7f);
    ASSERT_EQ(whole.size(), gone.size());
    ASSERT_EQ(third.size(), whole.size());
    ASSERT_EQ(most.size(), whole.size());
    // The share of the way from `gone` to `whole` that a picture lies, over the pixels where
    // the layer makes a clear difference (luminance-like sum of the channels).
    double toWhole = 0, toThird = 0, toMost = 0;
    std::size_t changed = 0;
    for (std::size_t p = 0; p < whole.size(); p += 3) {
        const double w = whole[p] + whole[p + 1] + whole[p + 2], g = gone[p] + gone[p + 1] + gone[p + 2];
        if (std::fabs(w - g) < 0.2 * (w + g) + 1e-3) continue;
        ++changed;
        const double sign = w > g ? 1 : -1;
        toWhole += sign * (w - g);
        toThird += sign * (third[p] + third[p + 1] + third[p + 2] - g);
        toMost += sign * (most[p] + most[p + 1] + most[p + 2] - g);
    }
    ASSERT_GT(changed, whole.size() / 3 / 20) << "the layer covers too little of the picture";
    const double a = toThird / toWhole, b = toMost / toWhole;
    EXPECT_GT(a, 0.1);
    EXPECT_LT(a, 0.9);
    EXPECT_GT(b, 0.1);
    EXPECT_LT(b, 0.9);
    EXPECT_GT(b, a + 0.15);
}
