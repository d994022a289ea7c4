// Light behind glass that the -shadow kernels' shadow rays pass is counted once: the light
// sample through the pane takes it whole, and a scattered ray refracted through the same
// pane that meets the light adds nothing. A pane of index 1 and white shadow colour hides
// nothing, so the -shadow kernel must agree with the plain kernel, where glass blocks
// shadow rays and only the refracted rays bring the light. A light that casts no shadows
// is sampled through any glass, so in both kernels its refracted rays add nothing either;
// its sample takes it whole past any blocker, so a floor under a slab is lit as if the
// slab were not there.
#include <gtest/gtest.h>

#include <cstring>

#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

constexpr std::uint32_t kSuppressedEmitter = 11, kSuppressedEnvironment = 12;

// z score of the mean of per-pixel differences of two independent images (the scene's own
// variation across the image cancels).
double meanZ(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0, sum2 = 0;
    const std::size_t n = a.size() / 4;
    for (std::size_t p = 0; p < n; ++p) {
        const double d = static_cast<double>(a[4 * p + 1]) - b[4 * p + 1];
        sum += d;
        sum2 += d * d;
    }
    const double mean = sum / n, sd = std::sqrt(std::max(1e-30, sum2 / n - mean * mean));
    return mean / (sd / std::sqrt(static_cast<double>(n)));
}

class ShadowGlass : public PathRender {
protected:
    static Row clearPane() { return Row{}.optics(1.0f, {1, 1, 1}).shadowColour({1, 1, 1}); }

    // A square rect light of side 2 * half centred above the origin at height z, facing
    // down, seen in reflections, not by the camera, casting no shadows.
    static SceneLight lampFacingDown(float z, float half, float radiance) {
        SceneLight l;
        l.type = light_layout::kRect;
        l.position = {0, 0, z};
        l.color = {1, 1, 1};
        l.radiance = radiance;
        l.axisU = {half, 0, 0};
        l.axisV = {0, half, 0};
        l.normal = {0, 0, -1};
        l.area = 4 * half * half;
        l.flags = light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        return l;
    }

    // A grey floor under a thin pane, an emissive quad above the pane facing down.
    static Scene lampAbovePane() {
        Scene s;
        Mesh floor, pane, lamp;
        floor.quad({-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}, 0, 0xFFBCBCBCu);
        box(pane, {-3, -3, 1}, {3, 3, 1.02f}, 1 | kFaceGlass, false);
        lamp.quad({-0.5f, -0.5f, 2}, {-0.5f, 0.5f, 2}, {0.5f, 0.5f, 2}, {0.5f, -0.5f, 2}, 2, 0xFF000000u);
        s.meshes = {floor, pane, lamp};
        s.instances = {Instance{0}, Instance{1}, Instance{2}};
        s.rows.push_back(clearPane());
        s.rows.push_back(Row{}.emission({4, 4, 4}));
        s.camera.eye = {0, -2.2f, 0.8f};
        s.camera.forward = shading::normalize(V3{0, 1, -0.45f});
        s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
        return s;
    }
    // A grey floor, a rect light above it that casts no shadows, and with `pane` a clear
    // pane between them.
    static Scene unshadowedLampOverFloor(bool pane) {
        Scene s;
        Mesh floor, glass;
        floor.quad({-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}, 0, 0xFFBCBCBCu);
        box(glass, {-3, -3, 1}, {3, 3, 1.02f}, 1 | kFaceGlass, false);
        s.meshes = {floor};
        s.instances = {Instance{0}};
        if (pane) {
            s.meshes.push_back(glass);
            s.instances.push_back(Instance{1});
        }
        s.rows.push_back(clearPane());
        s.lights.push_back(lampFacingDown(2, 0.5f, 3.0f));
        s.camera.eye = {0, -2.2f, 0.8f};
        s.camera.forward = shading::normalize(V3{0, 1, -0.45f});
        s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
        return s;
    }
    // A grey floor seen from below a 5 x 5 m rect light at 1.3 m, with `between` (an opaque
    // black slab, a clear pane or a rough pane whose shadow colour is white) at 1 m; with
    // `oneFace` the pane is a single face towards the floor.
    enum Between { kNothing, kSlab, kClearPane, kRoughPane };
    static Scene wideLampOverFloor(Between between, bool castsShadows, bool oneFace = false) {
        Scene s;
        Mesh floor, sheet;
        floor.quad({-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}, 0, 0xFFBCBCBCu);
        if (oneFace) sheet.quad({-4, -4, 1}, {-4, 4, 1}, {4, 4, 1}, {4, -4, 1}, 1 | kFaceGlass);
        else box(sheet, {-4, -4, 1}, {4, 4, 1.02f}, between == kSlab ? 0u : 1 | kFaceGlass, false);
        if (between == kSlab)
            for (auto& c : sheet.faceColours) c = 0xFF000000u;
        s.meshes = {floor};
        s.instances = {Instance{0}};
        if (between != kNothing) {
            s.meshes.push_back(sheet);
            s.instances.push_back(Instance{1});
        }
        s.rows.push_back(between == kRoughPane ? Row{}.optics(1.5f, {1, 1, 1}).shadowColour({1, 1, 1}) : clearPane());
        if (between == kRoughPane) s.roughenGlass(1, 0.6f);  // the pane's interface
        SceneLight l = lampFacingDown(1.3f, 2.5f, 0.5f);
        if (castsShadows) l.flags |= light_layout::kCastsShadows;
        s.lights.push_back(l);
        s.lookDownOrthographic({0, 0, 0.5f}, 1.0f);
        s.width = s.height = 16;
        s.settings[lighting::word::pathDepth] = 6;  // a ray through a pane meets the light at the fourth vertex
        return s;
    }
    // A closed box with black walls and a grey floor whose whole ceiling is a window.
    static Scene windowInABox() {
        Scene s;
        Mesh walls, pane;
        box(walls, {-2, -2, 0}, {2, 2, 2}, 0, true);
        for (auto& c : walls.faceColours) c = 0xFF000000u;
        walls.faceColours[0] = walls.faceColours[1] = 0xFFBCBCBCu;  // the floor
        // Take the ceiling out (the second quad) and close the box with the pane.
        walls.indices.erase(walls.indices.begin() + 6, walls.indices.begin() + 12);
        walls.layerWords.erase(walls.layerWords.begin() + 2, walls.layerWords.begin() + 4);
        walls.uvWords.erase(walls.uvWords.begin() + 6, walls.uvWords.begin() + 12);
        walls.faceColours.erase(walls.faceColours.begin() + 2, walls.faceColours.begin() + 4);
        box(pane, {-2, -2, 2}, {2, 2, 2.02f}, 1 | kFaceGlass, false);
        // An emitter under the box facing away, so that the kernels keep their counts.
        Mesh lamp;
        lamp.quad({-0.5f, -0.5f, -1}, {-0.5f, 0.5f, -1}, {0.5f, 0.5f, -1}, {0.5f, -0.5f, -1}, 2, 0xFF000000u);
        s.meshes = {walls, pane, lamp};
        s.instances = {Instance{0}, Instance{1}, Instance{2}};
        s.rows.push_back(clearPane());
        s.rows.push_back(Row{}.emission({1, 1, 1}));
        // A dim sky with a bright patch high up: light sampling finds the patch, so its
        // sample carries most of the weight there.
        s.uniformEnvironment({0.2f, 0.2f, 0.2f});
        for (std::uint32_t r = 40; r < 80; ++r)
            for (std::uint32_t c = 300; c < 360; ++c)
                for (int k = 0; k < 3; ++k) s.environment[4 * (r * 1024 + c) + k] = 40.0f;
        s.camera.eye = {0, -1.8f, 1.2f};
        s.camera.forward = shading::normalize(V3{0, 1, -0.6f});
        s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
        return s;
    }
};

TEST_F(ShadowGlass, LightThroughAClearPaneIsCountedOnce) {
    struct Case {
        const char* name;
        Scene scene;
        std::uint32_t counter;
    };
    for (Case c : {Case{"lamp above a pane", lampAbovePane(), kSuppressedEmitter},
                   Case{"window in a box", windowInABox(), kSuppressedEnvironment}}) {
        SCOPED_TRACE(c.name);
        Scene& s = c.scene;
        s.width = s.height = 24;
        s.settings[lighting::word::pathDepth] = 5;  // a refracted ray meets the light at the fourth vertex
        s.diagnosticsCounters = true;
        build(s);
        const std::vector<float> plain = render("ray.dxil", 96);
        EXPECT_EQ(diagnosticCounter(kSuppressedEmitter) + diagnosticCounter(kSuppressedEnvironment), 0u);
        build(s);
        const std::vector<float> shadow = render("ray-shadow.dxil", 96, 1000);
        EXPECT_GT(diagnosticCounter(c.counter), 0u);
        const auto all = [](std::uint32_t, std::uint32_t) { return true; };
        EXPECT_GT(pixelStats(plain, 24, 1, all).mean, 0.05);
        EXPECT_LT(std::fabs(meanZ(shadow, plain)), 3.0)
            << pixelStats(shadow, 24, 1, all).mean << " against " << pixelStats(plain, 24, 1, all).mean;
    }
}

TEST_F(ShadowGlass, LightThatCastsNoShadowsIsCountedOnceThroughAPane) {
    for (const char* kernel : {"ray.dxil", "ray-shadow.dxil"}) {
        SCOPED_TRACE(kernel);
        const auto all = [](std::uint32_t, std::uint32_t) { return true; };
        std::vector<float> images[2];
        for (bool pane : {false, true}) {
            Scene s = unshadowedLampOverFloor(pane);
            s.width = s.height = 24;
            s.settings[lighting::word::pathDepth] = 5;  // a refracted ray meets the light at the fourth vertex
            build(s);
            images[pane] = render(kernel, 96, pane ? 1000 : 0);
        }
        EXPECT_GT(pixelStats(images[0], 24, 1, all).mean, 0.05);
        EXPECT_LT(std::fabs(meanZ(images[1], images[0])), 3.0)
            << pixelStats(images[1], 24, 1, all).mean << " against " << pixelStats(images[0], 24, 1, all).mean;
    }
}

TEST_F(ShadowGlass, LightThatCastsNoShadowsLightsAFloorAsIfNothingWereInBetween) {
    // The reference: the same light casting shadows over the open floor, estimated by both
    // strategies; the light that casts no shadows is estimated by its light sample alone.
    // A black slab adds no light, and a pane of index 1 reflects none.
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    for (const char* kernel : {"ray.dxil", "ray-shadow.dxil", "ray-ld.dxil"}) {
        SCOPED_TRACE(kernel);
        build(wideLampOverFloor(kNothing, true));
        const std::vector<float> reference = render(kernel, 128);
        const double open = pixelStats(reference, 16, 1, all).mean;
        EXPECT_GT(open, 0.1);
        for (Between b : {kNothing, kSlab, kClearPane}) {
            SCOPED_TRACE(b);
            build(wideLampOverFloor(b, false));
            const std::vector<float> image = render(kernel, 64, 1000);
            EXPECT_LT(std::fabs(meanZ(image, reference)), 4.0) << pixelStats(image, 16, 1, all).mean << " against " << open;
        }
    }
}

TEST_F(ShadowGlass, LightThroughAPaneIsCountedOnceHoweverItReflectsInside) {
    // Shadow rays pass the pane (white shadow colour) and take the light whole. A light
    // that scattered rays cannot meet is found by those light samples alone; one they can
    // meet must give the same floor: rays through the pane, also after reflecting inside
    // it in pairs (often, when the pane is rough), add nothing. The two renders draw the
    // same numbers, so they differ only by what the scattered rays add.
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    for (Between b : {kClearPane, kRoughPane}) {
        SCOPED_TRACE(b);
        double mean[2];
        for (bool reflected : {false, true}) {
            Scene s = wideLampOverFloor(b, true);
            s.rows[1].w[0] = 1.5f;  // the index: light reflects inside
            s.settings[lighting::word::pathDepth] = 8;
            if (!reflected) s.lights[0].flags &= ~light_layout::kAffectsReflections;
            build(s);
            mean[reflected] = pixelStats(render("ray-shadow.dxil", 128), 16, 1, all).mean;
        }
        EXPECT_GT(mean[0], 0.1);
        EXPECT_NEAR(mean[1], mean[0], 1e-3 * mean[0]);
    }
}

TEST_F(ShadowGlass, ARoughPaneCountsTheLightItsFloorsSampleTookAsASmoothOneDoes) {
    // The floor's light sample takes the light through the pane whole: a light that casts no
    // shadows through any glass, one that does through glass whose shadow colour is white in
    // the -shadow kernels. The rough pane's own light samples through its interface then
    // leave that light out, and the rays refracted through it add nothing when they meet it,
    // as through a smooth pane of the same index: the floors agree (rough or smooth, the
    // light the pane sends back to the floor differs by little). Taken again by the pane's
    // samples (or met by a ray past a single face with the weight of the pane's), the light
    // would brighten the floor by most of itself.
    struct Case {
        const char* kernel;
        bool castsShadows, oneFace;
    };
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    for (const Case c : {Case{"ray.dxil", false, false}, Case{"ray-shadow.dxil", false, false},
                         Case{"ray-shadow.dxil", true, false}, Case{"ray-shadow.dxil", true, true},
                         Case{"ray.dxil", false, true}}) {
        SCOPED_TRACE(std::string(c.kernel) + (c.castsShadows ? " casting shadows" : " casting none") +
                     (c.oneFace ? ", one face" : ", a pane"));
        double mean[2];
        for (Between b : {kClearPane, kRoughPane}) {
            Scene s = wideLampOverFloor(b, c.castsShadows, c.oneFace);
            s.rows[1].w[0] = 1.5f;  // the index, both panes
            build(s);
            mean[b == kRoughPane] = pixelStats(render(c.kernel, 128, b == kRoughPane ? 1000 : 0), 16, 1, all).mean;
        }
        EXPECT_GT(mean[0], 0.1);
        EXPECT_NEAR(mean[1], mean[0], 0.02 * mean[0]);
    }
}

}  // namespace

// The renderer traces its moving instance through a top level of its own, after the static
// one; a shadow ray the static part blocked is not traced again there. With a tinting pane
// as the moving instance and a slab under it in the static part, a batch holds rays the slab
// blocks, rays the pane tints and (plain kernel) rays the pane blocks: the image is the one
// traced through a single top level, bit for bit.
TEST_F(ShadowGlass, TheMovingInstanceTakesTheShadowRaysTheRestLeftOpen) {
    for (const char* kernel : {"ray.dxil", "ray-shadow.dxil"}) {
        SCOPED_TRACE(kernel);
        std::vector<float> images[2];
        for (int moving : {-1, 1}) {
            Scene s = lampAbovePane();
            s.rows[1].shadowColour({0.4f, 0.5f, 0.6f});
            Mesh slab;
            box(slab, {-1.5f, -1.5f, 0.4f}, {0.2f, 0.2f, 0.45f}, 0, false);
            s.meshes.push_back(slab);
            s.instances.push_back(Instance{3});
            s.movingInstance = moving;
            s.width = s.height = 24;
            s.settings[lighting::word::pathDepth] = 5;  // the plain kernel sees the lamp through the pane
            build(s);
            images[moving > 0] = render(kernel, 8);
        }
        const auto all = [](std::uint32_t, std::uint32_t) { return true; };
        EXPECT_GT(pixelStats(images[0], 24, 1, all).mean, 0.01);
        ASSERT_EQ(images[0].size(), images[1].size());
        EXPECT_EQ(std::memcmp(images[0].data(), images[1].data(), images[0].size() * sizeof(float)), 0);
    }
}
