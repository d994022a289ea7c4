// A project's material override shows in the picture `halcyte --render` saves: with a black
// background (camera rays that miss see nothing; the sky still lights the cubes), a tint that
// keeps red and dims green and blue on both cube layers leaves the cubes' red light as it was
// and scales their green and blue by the tint's (a little more where light bounced off the
// other cube too).
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/records/lighting_words.h"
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
