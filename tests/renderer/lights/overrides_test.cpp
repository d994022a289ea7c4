// Light overrides, emission scales and light transforms: the cases of the light mix, the
// transform checks, and a refused list that changes nothing.
#include "renderer/lights/overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "renderer/light_fixtures.h"
#include "renderer/lights/affine_transform.h"
#include "renderer/renderer.h"
#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace {

using namespace light_fixtures;
namespace fs = std::filesystem;

using scene_build_test::kRay;

float luminance(const Vec3f& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

LightOverride entry(std::int32_t id) {
    LightOverride o;
    o.id = id;
    return o;
}

// A renderer whose scene holds `lights` (one quad instance).
struct LitRenderer {
    std::vector<SceneLight> lights;
    std::unique_ptr<Renderer> renderer;

    explicit LitRenderer(std::vector<SceneLight> list) : lights(std::move(list)) {
        tiny_scene::Builder scene;
        scene.place(scene.mesh({-1, -1, 0, 1, -1, 0, 1, 1, 0}, {0, 1, 2}));
        scene.asset().lights = lights;
        renderer = std::make_unique<Renderer>(0, scene.asset(), kRay, 16, 16);
    }
    Renderer& operator*() { return *renderer; }
    Renderer* operator->() { return renderer.get(); }
};

using scene_build_test::failure;

Transform3x4 scale(float s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0}; }
Transform3x4 translate(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

}  // namespace

TEST(LightOverrides, LightMixCases) {
    const std::vector<SceneLight> scene{sphereLight({0, 0, 0}), directionalLight({0, 0, -1}), spotLight({1, 1, 1}, 0.5f)};
    auto apply = [&](const LightOverride& o) { return effectiveSceneLights(scene, {o}, {}); };

    // Defaults change nothing, byte for byte.
    const auto same = effectiveSceneLights(scene, {entry(0), entry(1), entry(2)}, {});
    EXPECT_EQ(std::memcmp(same.data(), scene.data(), sizeof(SceneLight) * scene.size()), 0);

    LightOverride doubled = entry(0);
    doubled.multiplier = 2;
    EXPECT_EQ(apply(doubled)[0].radiance, 2 * scene[0].radiance);
    EXPECT_EQ(apply(doubled)[0].color, scene[0].color);

    LightOverride red = entry(0);
    red.tint = 0x0000FF;
    const SceneLight tinted = apply(red)[0];
    EXPECT_NEAR(luminance(tinted.color), luminance(scene[0].color), 1e-6f);
    EXPECT_GT(tinted.color.x, 0);
    EXPECT_EQ(tinted.color.y, 0);
    EXPECT_EQ(tinted.color.z, 0);

    LightOverride sun = entry(1);
    sun.sunSize = 0.5f;
    EXPECT_NEAR(apply(sun)[1].radius, 0.004363f, 1e-6f);
    sun.sunSize = 57;
    EXPECT_NEAR(apply(sun)[1].radius, 0.4974f, 1e-4f);
    sun.id = 2;  // a spot ignores the sun size
    EXPECT_EQ(apply(sun)[2].radius, scene[2].radius);

    LightOverride flags = entry(0);
    flags.enabled = false;
    flags.invisible = true;
    flags.affectReflections = true;
    flags.affectDiffuse = false;
    const SceneLight changed = apply(flags)[0];
    EXPECT_EQ(changed.flags, scene[0].flags | kOff | kCameraInvisible | kAffectsReflections);
    EXPECT_EQ(changed.diffuse, 0.0f);
    // Switching a contribution back on restores 1 where it was 0.
    std::vector<SceneLight> dark = scene;
    dark[0].specular = 0;
    dark[0].flags |= kOff | kCameraInvisible;
    LightOverride back = entry(0);
    back.affectSpecular = true;
    back.invisible = false;
    const SceneLight restored = effectiveSceneLights(dark, {back}, {})[0];
    EXPECT_EQ(restored.specular, 1.0f);
    EXPECT_EQ(restored.flags & (kOff | kCameraInvisible), 0u);

    // Refused entries.
    LightOverride twice = entry(0);
    LightOverride wideTint = entry(0);
    wideTint.tint = 0x1000000;
    LightOverride tooBright = entry(0);
    tooBright.multiplier = 101;
    LightOverride notANumber = entry(0);
    notANumber.multiplier = std::numeric_limits<float>::quiet_NaN();
    LightOverride hugeSun = entry(1);
    hugeSun.sunSize = 58;
    LightOverride layerTint = entry(0x10005);
    layerTint.tint = 0xFF000000;
    for (const auto& list : std::vector<std::vector<LightOverride>>{
             {twice, twice}, {entry(3)}, {entry(-1)}, {wideTint}, {tooBright}, {notANumber}, {hugeSun}, {layerTint}})
        EXPECT_EQ(failure([&] { effectiveSceneLights(scene, list, {}); }), "Invalid light override");
}

TEST(LightOverrides, EmissionScalesKeepTheGroupCode) {
    LightOverride same = entry(0x10000 + 3);
    LightOverride off = entry(0x20000 + 7);
    off.enabled = false;
    LightOverride tinted = entry(0x10000 + 9);
    tinted.tint = 0x00FF00;
    tinted.multiplier = 3;
    LightOverride later = entry(0x10000 + 9);
    later.multiplier = 0.5f;
    const EmissionScales scales = emissionScalesFromOverrides({same, off, tinted, entry(0), later});
    EXPECT_EQ(scales.size(), 2u);
    EXPECT_EQ(scales.count(3), 0u);  // all four values 1: left out
    EXPECT_EQ(scales.at(0x10007), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(scales.at(9), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));  // the later entry wins
    EXPECT_EQ(emissionScalesFromOverrides({tinted}).at(9), (std::array<float, 4>{0, 3, 0, 3}));
}

TEST(LightOverrides, RendererKeepsChangesAndRefusesWholeLists) {
    LitRenderer r({sphereLight({0, 0, 0}), pointLight({2, 0, 0})});
    EXPECT_FALSE(r->lightBufferDirty());

    // An unchanged result sets no flag.
    r->applyLightOverrides({entry(0), entry(1)}, true);
    EXPECT_FALSE(r->lightBufferDirty());

    LightOverride dim = entry(1);
    dim.multiplier = 0.5f;
    LightOverride layer = entry(0x10002);
    layer.multiplier = 2;
    r->applyLightOverrides({dim, layer}, true);
    EXPECT_TRUE(r->lightBufferDirty());
    EXPECT_TRUE(r->softLightEdit());
    EXPECT_EQ(r->lights().effectiveLights[1].radiance, 1.0f);
    EXPECT_EQ(r->lights().emissionScales.size(), 1u);
    r->clearLightEditFlags();

    // A refused list changes nothing: not the scales, not the stored list, not the lights.
    LightOverride layerOff = entry(0x10002);
    layerOff.enabled = false;
    EXPECT_EQ(failure([&] { r->applyLightOverrides({layerOff, entry(5)}, false); }), "Invalid light override");
    EXPECT_EQ(r->lights().emissionScales.at(2)[3], 2.0f);
    EXPECT_EQ(r->lights().overrides.size(), 2u);
    EXPECT_FALSE(r->lightBufferDirty());
    // ... so later transforms still re-apply the good list.
    r->applyLightTransforms({{0, translate(0, 0, 3)}});
    EXPECT_EQ(r->lights().effectiveLights[0].position, (Vec3f{0, 0, 3}));
    EXPECT_EQ(r->lights().effectiveLights[1].radiance, 1.0f);

    // The emission scales are kept only when they differ.
    EXPECT_FALSE(r->setEmissionScales(r->lights().emissionScales));
    EXPECT_TRUE(r->setEmissionScales({}));
}

TEST(LightTransforms, ChecksAndTheStoredSet) {
    LitRenderer r({sphereLight({0, 0, 0}), rectLight({1, 0, 0}, {0, 0, -1}), directionalLight({0, 0, -1})});
    struct Refused {
        const char* what;
        LightTransformSet set;
        const char* message;
    };
    Transform3x4 huge = translate(1.5e7f, 0, 0);
    Transform3x4 nan = translate(0, 0, 0);
    nan[5] = std::numeric_limits<float>::quiet_NaN();
    const Refused refused[] = {
        {"mirror", {{0, scale(-1)}}, "Invalid light transform"},
        {"collapse", {{0, scale(1e-4f)}}, "Invalid light transform"},
        {"element above 1e7", {{0, huge}}, "Invalid light transform"},
        {"not a number", {{0, nan}}, "Invalid light transform"},
        {"index at the light count", {{3, translate(1, 0, 0)}}, "Light transform names a light the scene does not have"},
        {"good entry, then a bad one", {{0, translate(1, 0, 0)}, {2, scale(-1)}}, "Invalid light transform"},
    };
    for (const Refused& c : refused) {
        EXPECT_EQ(failure([&] { r->applyLightTransforms(c.set); }), c.message) << c.what;
        EXPECT_TRUE(r->lights().transforms.empty());
        EXPECT_FALSE(r->lightBufferDirty());
    }

    r->applyLightTransforms({{1, translate(0, 5, 0)}, {0, translate(0.000001f, 0, 0)}});
    ASSERT_EQ(r->lights().transforms.size(), 1u);  // the tiny translation counts as identity
    EXPECT_EQ(r->lights().effectiveLights[1].position, (Vec3f{1, 5, 0}));
    EXPECT_TRUE(r->lightBufferDirty());
    r->clearLightEditFlags();
    r->applyLightTransforms({{1, translate(0, 5, 0)}});  // the same set again
    EXPECT_FALSE(r->lightBufferDirty());

    // Only identities: the stored set empties and the lights go back.
    r->applyLightTransforms({{1, translate(0, 0, 0)}});
    EXPECT_TRUE(r->lights().transforms.empty());
    EXPECT_EQ(r->lights().effectiveLights[1].position, (Vec3f{1, 0, 0}));
    EXPECT_TRUE(r->lightBufferDirty());
    EXPECT_FALSE(r->softLightEdit());
}

TEST(LightTransforms, TransformedRecordsByKind) {
    // A sphere scaled down keeps a radius of at least 1e-4.
    const SceneLight small = transformSceneLight(sphereLight({1, 0, 0}, 0.05f), scale(0.001f));
    EXPECT_FLOAT_EQ(small.radius, 1e-4f);
    EXPECT_FLOAT_EQ(small.area, float(4 * M_PI * 1e-8));
    EXPECT_FLOAT_EQ(small.position.x, 0.001f);

    // A rect through a mirror keeps the side the inverse transpose of its normal gives.
    const SceneLight rect = rectLight({0, 0, 0}, {0, 0, 1});
    const Transform3x4 mirror{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const SceneLight mirrored = transformSceneLight(rect, mirror);
    EXPECT_EQ(mirrored.normal, (Vec3f{0, 0, 1}));
    EXPECT_FLOAT_EQ(mirrored.area, rect.area);
    EXPECT_FLOAT_EQ(mirrored.axisV.x, -rect.axisV.x);

    // A quarter turn about x carries the rect's normal and the spot's axis; the spot's
    // across vector stays a unit vector across its axis.
    const Transform3x4 turn{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0};
    const SceneLight turned = transformSceneLight(rect, turn);
    EXPECT_NEAR(turned.normal.y, -1, 1e-6f);
    const SceneLight spot = transformSceneLight(spotLight({0, 0, 2}, 0.5f), turn);
    EXPECT_NEAR(spot.normal.y, 1, 1e-6f);
    EXPECT_NEAR(spot.position.y, -2, 1e-6f);
    EXPECT_NEAR(vec3::length(spot.axisU), 1, 1e-6f);
    EXPECT_NEAR(vec3::dot(spot.axisU, spot.normal), 0, 1e-6f);

    // A directional light turns but does not move.
    const SceneLight sun = transformSceneLight(directionalLight({0, 0, -1}), translate(5, 5, 5));
    EXPECT_EQ(sun.normal, (Vec3f{0, 0, -1}));
    EXPECT_EQ(sun.position, (Vec3f{0, 0, 0}));

    // A cylinder stretched along its axis doubles its length and area.
    const SceneLight tube = cylinderLight({0, 0, 0});
    const Transform3x4 stretch{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0};
    const SceneLight longer = transformSceneLight(tube, stretch);
    EXPECT_FLOAT_EQ(longer.axisU.z, 3.0f);
    EXPECT_FLOAT_EQ(longer.radius, tube.radius);
    EXPECT_NEAR(longer.area, 3.0 * tube.radius * 4 * M_PI, 1e-5);

    // The inverse-transpose helper.
    EXPECT_EQ(transformNormalByInverse(scale(0), Vec3f{0, 1, 0}), (Vec3d{0, 1, 0}));  // not invertible: unchanged
    const Vec3d n = transformNormalByInverse({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, Vec3f{1, 1, 0});
    EXPECT_NEAR(n.x, 0.5 / std::sqrt(1.25), 1e-12);
}
