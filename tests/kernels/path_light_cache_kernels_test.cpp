// The light-cache trace kernels take the path tracer without render elements and composite
// layers on frames that need neither, and the full one otherwise: both give the same image
// where both apply, and the full one still serves composites and elements.
#include <gtest/gtest.h>

#include "kernels/path/elements.h"
#include "path_fixture.h"

namespace {

using namespace path_test;

class LightCacheKernels : public PathRender {};

TEST_F(LightCacheKernels, ServeCompositesAndElementsAndOtherwiseMatchTheFullBuild) {
    // A quad of layer 1 over a black sky; layer 1 is a composite that lays layer 2 over it
    // with weight 1, and layer 2 glows, so the blend shows without any light.
    Scene s;
    Mesh m;
    m.quad({-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}, 1, 0xFFFFFFFFu);
    s.meshes = {m};
    s.instances = {Instance{}};
    s.emitterSampling = false;
    s.width = s.height = 8;
    s.camera.eye = {0, -2, 0};
    s.rows = {Row{}, Row{}, Row{}.emission({5, 5, 5})};
    s.rows[0].w[27] = shading::floatOf(1u);                    // the scene has composites
    s.rows[1].w[27] = shading::floatOf(std::uint32_t(7 * 3));  // its first entry follows the three rows
    build(s);
    std::vector<std::uint32_t> extension(4 * 8, 0);
    extension[0] = 1, extension[1] = 1;
    extension[4 * 3 + 0] = 2;
    for (int k = 1; k < 4; ++k) extension[4 * 3 + k] = bitsOf(1.0f);
    std::vector<float> words;
    for (const Row& r : s.rows) words.insert(words.end(), r.w, r.w + 28);
    for (std::uint32_t w : extension) words.push_back(shading::floatOf(w));
    rowBuffer = data(words);
    for (const char* file : {"ray-lc.dxil", "ray-lc-ld.dxil", "ray-shadow-lc-ld-oct.dxil"})
        EXPECT_EQ(render(file, 2)[1], 5.0f) << file << " blends the composite";
    scene.features = path::element::kAlpha << 8;
    EXPECT_EQ(render("ray-lc-ld.dxil", 2)[1], 1.0f) << "the selected element";
    scene.features = 0;

    // A diffuse floor and wall under a bright sky, depth 4: with the composites flag set (no
    // layer is a composite) the full build traces it; without, the reduced one. Same image.
    Scene lit;
    Mesh floor;
    floor.quad({-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}, 1);
    Mesh wall;
    wall.quad({0, -4, 0}, {0, 4, 0}, {0, 4, 2}, {0, -4, 2}, 1);
    lit.meshes = {floor, wall};
    lit.instances = {Instance{}, Instance{1}};
    lit.environment.assign(std::size_t(1024) * 512 * 4, 1.0f);
    lit.rows = {Row{}, Row{}};
    lit.settings[lighting::word::pathDepth] = 4;
    lit.lookDownOrthographic({0.5f, 0.3f, 5}, 6);
    build(lit);
    const std::vector<float> reduced = render("ray-lc-ld.dxil", 4);
    lit.rows[0].w[27] = shading::floatOf(1u);
    setRows(lit.rows);
    const std::vector<float> full = render("ray-lc-ld.dxil", 4);
    double sum = 0;
    for (std::size_t k = 0; k < reduced.size(); k += 4) sum += reduced[k];
    EXPECT_GT(sum, 0.0);
    // The builds may round differently where the compiler fuses other operations.
    ASSERT_EQ(reduced.size(), full.size());
    for (std::size_t k = 0; k < reduced.size(); ++k)
        ASSERT_NEAR(reduced[k], full[k], 1e-5f * std::fmax(1.0f, std::fabs(full[k]))) << "value " << k;
}

}  // namespace
