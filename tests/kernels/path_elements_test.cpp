// Render elements of the trace kernels: the light-split elements add up to the beauty
// sample for sample, the specular and shadow elements keep their order, the utility
// elements show what the first hit is, the -diffuse kernels keep the light-split elements
// beside the beauty, and the raw primary pass reports identifiers and depth.
#include <gtest/gtest.h>

#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

constexpr std::uint32_t kSelect = 8;  // feature word: the selected element in bits 8-15

class Elements : public PathRender {
protected:
    // A glossy ball, a glass ball and a glowing panel in a grey room lit by a sphere light.
    Scene scene_() {
        Scene s;
        Mesh walls, ball, glassBall, panel;
        box(walls, {-2, -2, -1}, {2, 2, 2}, 0, true);
        for (auto& c : walls.faceColours) c = 0xFFBCBCBCu;
        sphere(ball, {-0.6f, 0.4f, -0.4f}, 0.6f, 1, 12, 24);
        for (auto& c : ball.faceColours) c = 0xFF6080C0u;
        sphere(glassBall, {0.8f, 0.2f, -0.5f}, 0.5f, 2 | kFaceGlass, 12, 24);
        panel.quad({-0.5f, 1.99f, 0.5f}, {0.5f, 1.99f, 0.5f}, {0.5f, 1.99f, 1.2f}, {-0.5f, 1.99f, 1.2f}, 3);
        s.meshes = {walls, ball, glassBall, panel};
        s.instances = {Instance{0}, Instance{1}, Instance{2}, Instance{3}};
        s.rows.push_back(Row{}.reflection(kReflectionOn | kReflectionFresnel | kReflectionGlossy));
        s.rows.push_back(Row{}.optics(1.5f, {0.9f, 1, 0.9f}));
        s.rows.push_back(Row{}.emission({3, 3, 3}));
        s.layerRoughness.assign(4, {0, 0, 0, 0.3f});
        SceneLight l;
        l.type = light_layout::kSphere;
        l.position = {0.2f, -0.6f, 1.6f};
        l.radius = 0.25f;
        l.area = 0.785f;
        l.color = {1, 1, 1};
        l.radiance = 20;
        l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections;
        s.lights.push_back(l);
        s.width = s.height = 16;
        s.camera.eye = {0, -1.8f, 0.3f};
        s.settings[lighting::word::pathDepth] = 4;
        return s;
    }
    std::vector<float> element(Scene s, std::uint32_t e, const char* kernel = "ray-ld.dxil", std::uint32_t samples = 4) {
        s.features = e << kSelect;
        build(s);
        return render(kernel, samples);
    }
};

TEST_F(Elements, LightSplitElementsAddUpToTheBeauty) {
    const Scene s = scene_();
    build(s);
    const std::vector<float> beauty = render("ray-ld.dxil", 4);
    std::vector<float> sum(beauty.size(), 0.0f);
    for (std::uint32_t e : {2u, 3u, 4u, 5u, 6u}) {
        const std::vector<float> img = element(s, e);
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += img[k];
    }
    double total = 0;
    for (std::size_t p = 0; p < beauty.size() / 4; ++p)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(sum[4 * p + c], beauty[4 * p + c], 1e-4f * std::fmax(1.0f, beauty[4 * p + c])) << p;
            total += beauty[4 * p + c];
        }
    EXPECT_GT(total, 1.0);
    // Specular within lighting, lighting within lighting without shadows.
    const std::vector<float> lightingImg = element(s, 2), specular = element(s, 12), unshadowed = element(s, 25);
    double specularSum = 0, shadowSum = 0;
    for (std::size_t k = 0; k < lightingImg.size(); ++k) {
        if (k % 4 == 3) continue;
        EXPECT_LE(specular[k], lightingImg[k] + 1e-5f);
        EXPECT_GE(unshadowed[k], lightingImg[k] - 1e-5f);
        specularSum += specular[k];
        shadowSum += unshadowed[k] - lightingImg[k];
    }
    EXPECT_GT(specularSum, 0.0);
    EXPECT_GT(shadowSum, 0.0);  // the balls cast shadows
}

TEST_F(Elements, UtilityElementsShowTheFirstHit) {
    // A plane z = 0 seen straight down, a ball on it: normals, depth, alpha, ids, occlusion.
    Scene s;
    Mesh ground, ball;
    ground.quad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, 0, 0xFF808080u);
    sphere(ball, {0.5f, 0.5f, 0.2f}, 0.2f, 1, 12, 24);
    s.meshes = {ground, ball};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{});
    s.width = s.height = 16;
    s.lookDownOrthographic({0, 0, 5}, 2.4f);  // a frame of sky around the plane
    const auto px = [](std::uint32_t x, std::uint32_t y) { return 4 * (y * 16 + x); };
    const std::size_t plane = px(3, 12), sky = px(0, 0), ballPixel = px(11, 4);

    const std::vector<float> normals = element(s, 7);
    EXPECT_NEAR(normals[plane + 2], 1.0f, 1e-5f);
    EXPECT_NEAR(normals[plane + 0], 0.0f, 1e-5f);

    s.elementParameter = bitsOf(10.0f);  // the far end of the depth range
    const std::vector<float> depth = element(s, 8);
    EXPECT_NEAR(depth[plane + 3], 5.0f, 1e-4f);  // alpha: metres along the forward axis
    EXPECT_NEAR(depth[plane], 0.5f, 1e-4f);      // 1 - 5 / 10
    EXPECT_EQ(depth[sky], 0.0f);

    const std::vector<float> alpha = element(s, 9);
    EXPECT_EQ(alpha[plane], 1.0f);
    EXPECT_EQ(alpha[sky], 0.0f);

    const std::vector<float> ids = element(s, 10);
    EXPECT_NE(ids[plane], ids[ballPixel]);
    EXPECT_EQ(ids[plane], ids[px(2, 13)]);  // the same object, the same colour
    const std::vector<float> materials = element(s, 11);
    EXPECT_NE(materials[plane], materials[ballPixel]);

    // Occlusion within 0.5 around the ball's foot, none in the open.
    s.elementParameter = bitsOf(0.5f);
    const std::vector<float> ao = element(s, 13, "ray-ld.dxil", 64);
    EXPECT_EQ(ao[plane], 1.0f);
    EXPECT_LT(ao[px(9, 6)], 0.95f);  // beside the ball
    EXPECT_EQ(ao[sky], 0.0f);

    const std::vector<float> albedo = element(s, 1);
    EXPECT_NEAR(albedo[plane], shading::srgbToLinear(128.0f / 255.0f), 1e-5f);
}

TEST_F(Elements, TheDiffuseKernelsKeepTheLightSplitBesideTheBeauty) {
    Scene s = scene_();
    s.features = 0x800000u;           // beauty-pass elements
    s.elementParameter = 0x0Cu;       // lighting and GI
    build(s);
    const std::vector<float> beauty = render("ray-ld-oct-diffuse.dxil", 4);
    const std::size_t n = std::size_t(16) * 16 * 4;
    const std::vector<float> slices = readBack<float>(elements.get(), 2 * n);
    Scene plain = scene_();
    const std::vector<float> lightingImg = element(plain, 2, "ray-ld-oct-diffuse.dxil");
    const std::vector<float> gi = element(plain, 3, "ray-ld-oct-diffuse.dxil");
    for (std::size_t k = 0; k < n; ++k) {
        if (k % 4 == 3) continue;
        EXPECT_NEAR(slices[k], lightingImg[k], 1e-5f * std::fmax(1.0f, lightingImg[k]));
        EXPECT_NEAR(slices[n + k], gi[k], 1e-5f * std::fmax(1.0f, gi[k]));
    }
    (void)beauty;
}

TEST_F(Elements, RawPrimaryReportsIdentifiersAndDepth) {
    Scene s = scene_();
    s.features = 63u << kSelect;
    build(s);
    const std::vector<float> raw = render("ray-ld.dxil", 1);
    const std::vector<frame_contract::HitRecord> records = hitRecords();
    for (std::size_t p = 0; p < raw.size() / 4; ++p) {
        EXPECT_EQ(raw[4 * p], static_cast<float>(records[p].instance + 1));
        EXPECT_EQ(raw[4 * p + 1], static_cast<float>(records[p].word));  // row + 1
        EXPECT_GT(raw[4 * p + 2], 0.0f);
    }
}

}  // namespace
