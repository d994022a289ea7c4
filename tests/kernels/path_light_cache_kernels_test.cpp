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
    buildGlowingComposite();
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
