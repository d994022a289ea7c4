// An environment the frame marks as one colour and one density: the kernels take both once
// per dispatch and skip the texel lookups, and every image keeps its bits.
#include <gtest/gtest.h>

#include <cstring>

#include "kernels/sky/sky_layout.h"
#include "path_fixture.h"
#include "renderer/sky/constant_environment.h"

namespace {

using namespace path_test;

class ConstantEnvironment : public PathRender {
protected:
    // A grey ground, a diffuse ball and a glossy one under a one-colour sky.
    static Scene openScene() {
        Scene s;
        Mesh ground, ball, shiny;
        ground.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
        sphere(ball, {-0.8f, 1, 0.7f}, 0.7f, 0, 16, 32);
        sphere(shiny, {0.8f, 1, 0.7f}, 0.7f, 1, 16, 32);
        s.meshes = {ground, ball, shiny};
        s.instances = {Instance{0}, Instance{1}, Instance{2}};
        s.rows.push_back(Row{}.reflection(0x1 | 0x2 | 0x10));  // a rough layer over the base
        s.layerRoughness.resize(2);
        s.layerRoughness[1] = {0, 0, 0, 0.3f};
        s.width = s.height = 24;
        s.camera.eye = {0, -3, 1.2f};
        s.camera.forward = shading::normalize(V3{0, 1, -0.3f});
        s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
        s.uniformEnvironment({0.2f, 0.3f, 0.5f});
        return s;
    }
};

TEST_F(ConstantEnvironment, KnownColourAndDensityKeepEveryBit) {
    using namespace lighting::word;
    constexpr std::uint32_t kBoth = sky_layout::kFrameEnvironmentOneColour | sky_layout::kFrameEnvironmentOneDensity;
    const Scene base = openScene();
    ASSERT_EQ(sky::constantEnvironmentFlags(base.environment, aliasTable(base.environment)), kBoth);

    struct Case {
        const char* name;
        const char* kernel;
        bool sampling;
        float intensity, rotation;
    };
    const Case cases[] = {
        {"sampled", "ray.dxil", true, 1, 0},
        {"sampled, bright and turned", "ray-ld.dxil", true, 2.5f, 40},
        {"not sampled", "ray-ld.dxil", false, 1, 0},
        {"shadow kernel", "ray-shadow-ld.dxil", true, 0.7f, 0},
    };
    for (const Case& c : cases) {
        Scene s = base;
        s.environmentSampling = c.sampling;
        s.settings[environmentIntensity] = c.intensity;
        s.settings[environmentRotation] = c.rotation;
        build(s);
        const std::vector<float> looked = render(c.kernel, 8);
        s.environmentFlags = kBoth;
        build(s);
        const std::vector<float> known = render(c.kernel, 8);
        ASSERT_EQ(looked.size(), known.size());
        EXPECT_EQ(0, std::memcmp(looked.data(), known.data(), looked.size() * sizeof(float))) << c.name;
    }

    // The kernels do take the flags at their word: a sky whose first texel alone is red,
    // marked as one colour, is red everywhere.
    Scene s = base;
    s.environment[0] = 4.0f;
    s.environmentFlags = sky_layout::kFrameEnvironmentOneColour;
    build(s);
    const std::vector<float> marked = render("ray-ld.dxil", 8);
    s.environmentFlags = 0;
    build(s);
    const std::vector<float> looked = render("ray-ld.dxil", 8);
    EXPECT_NE(0, std::memcmp(looked.data(), marked.data(), looked.size() * sizeof(float)));
}

}  // namespace
