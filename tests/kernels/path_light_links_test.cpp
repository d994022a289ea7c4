// Per-light controls in the trace kernels, on two planes side by side under a directional
// light (direct light only, so each pixel is exact): light links choose which instances a
// light lights and which cast its shadows, and the diffuse and specular multipliers scale
// what the light gives through each part of the surface.
#include <gtest/gtest.h>

#include "path_fixture.h"

namespace {

using namespace path_test;
namespace ll = light_layout;

constexpr std::uint32_t kSide = 16;
const float kRho = shading::srgbToLinear(188.0f / 255.0f);

class LightLinks : public PathRender {
protected:
    // Plane A (instance 0) over x < 0, plane B (instance 1) over x > 0, seen straight down over
    // [-2, 2]^2; a blocker (instance 2) above A whose shadow, under light from 45 degrees, falls
    // on x in [-0.5, 0]; a black sky.
    Scene planes(const SceneLight& light) {
        Scene s;
        Mesh a, b, blocker;
        a.quad({-20, -20, 0}, {0, -20, 0}, {0, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
        b.quad({0, -20, 0}, {20, -20, 0}, {20, 20, 0}, {0, 20, 0}, 0, 0xFFBCBCBCu);
        blocker.quad({-1.5f, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {-1.5f, 1, 1}, 0);
        s.meshes = {a, b, blocker};
        s.instances = {Instance{0}, Instance{1}, Instance{2}};
        s.lights = {light};
        s.width = s.height = kSide;
        s.lookDownOrthographic({0, 0, 10}, 4);
        s.settings[lighting::word::pathDepth] = 2;
        s.environmentSampling = false;
        return s;
    }
    static SceneLight slanted(std::uint32_t flags) {
        SceneLight l;
        l.type = ll::kDirectional;
        l.normal = {0.70710678f, 0, -0.70710678f};  // travelling towards +x and down
        l.color = {1, 1, 1};
        l.radiance = 2;
        l.area = 1;
        l.flags = ll::kCastsShadows | flags;
        return l;
    }
    // The lit value of a plane pixel, and pixels of A in the open, of A in the shadow, of B.
    static float lit() { return static_cast<float>(kRho * 2 * 0.70710678 / M_PI); }
    static constexpr std::uint32_t kOpenA = 8 * kSide + 5, kShadowA = 8 * kSide + 7, kOnB = 8 * kSide + 12;
};

TEST_F(LightLinks, GroupsChooseTheLitAndTheShadowingInstances) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::vector<std::uint32_t> masks;  // per instance
        float openA, shadowA, onB;         // in units of lit()
    };
    const std::uint32_t lightBit3 = ll::kLinkGroupA | (3u << 12), shadowBit5 = ll::kLinkGroupB | (5u << 17);
    const Case cases[] = {
        {"no links", 0, {}, 1, 0, 1},
        {"lights the members", lightBit3, {1u << 3, 0, 0}, 1, 0, 0},
        {"lights all but the members", lightBit3 | 0x200u, {1u << 3, 0, 0}, 0, 0, 1},
        {"a member casts the shadow", shadowBit5, {0, 0, 1u << 5}, 1, 0, 1},
        {"a non-member casts none", shadowBit5, {0, 0, 1u << 4}, 1, 1, 1},
        {"all but the members cast", shadowBit5 | 0x800u, {0, 0, 1u << 5}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Scene s = planes(slanted(c.flags));
        s.linkMasks = c.masks;
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 2);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(image[4 * kOpenA + ch], c.openA * lit(), 1e-4f) << c.what;
            EXPECT_NEAR(image[4 * kShadowA + ch], c.shadowA * lit(), 1e-4f) << c.what;
            EXPECT_NEAR(image[4 * kOnB + ch], c.onB * lit(), 1e-4f) << c.what;
        }
    }
}

TEST_F(LightLinks, DiffuseAndSpecularMultipliersScaleTheirParts) {
    // A Lambert surface takes the diffuse multiplier alone; a mirror-like glossy one (black
    // diffuse under a GGX layer) the specular multiplier alone, seen in its reflection of a
    // sphere light.
    struct Case {
        float diffuse, specular;
    };
    const Case cases[] = {{1, 1}, {0.5f, 1}, {0, 1}, {1, 0}, {1, 0.25f}};
    std::vector<float> lambert, glossy;
    for (const Case& c : cases) {
        SceneLight l = slanted(0);
        l.diffuse = c.diffuse;
        l.specular = c.specular;
        Scene s = planes(l);
        build(s);
        lambert.push_back(render("ray-ld.dxil", 2)[4 * kOpenA + 1]);

        // The glossy plane under a sphere light it reflects towards the camera.
        Scene g = planes(l);
        g.instances.pop_back();  // no blocker
        g.meshes[0].layerWords.assign(2, 1);
        g.meshes[0].faceColours.assign(2, 0xFF000000u);
        g.rows.push_back(Row{}.reflection(trace_layout::kReflectionOn | trace_layout::kReflectionGlossy, {1, 1, 1}, 1.5f));
        g.layerRoughness = {{0, 0, 0, 0}, {0, 0, 0, 0.3f}};
        SceneLight sphere;
        sphere.type = ll::kSphere;
        sphere.position = {-1, 0, 3};
        sphere.color = {1, 1, 1};
        sphere.radiance = 20;
        sphere.radius = 0.5f;
        sphere.area = 4 * shading::kPi * 0.25f;
        sphere.flags = ll::kCastsShadows | ll::kCameraInvisible | ll::kAffectsReflections;
        sphere.diffuse = c.diffuse;
        sphere.specular = c.specular;
        g.lights = {sphere};
        build(g);
        const std::vector<float> image = render("ray-ld.dxil", 64);
        double sum = 0;
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide / 2; ++x) sum += image[4 * (y * kSide + x) + 1];
        glossy.push_back(static_cast<float>(sum));
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_NEAR(lambert[k], cases[k].diffuse * lit(), 1e-4f) << k;
        EXPECT_NEAR(glossy[k], cases[k].specular * glossy[0], 0.02f * glossy[0] + 1e-6f) << k;
    }
    EXPECT_GT(glossy[0], 0.1f);
}

}  // namespace
