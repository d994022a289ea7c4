// The clouds' shadow on a sunlit ground plane, rendered through the trace kernels: with the
// device cloud bake the kernels read its cloud-shadow map at each sun sample, so the ground
// is dark where the cloud model says a cloud stands between it and the sun and lit where
// none does; on the CPU cloud bake the sun is dimmed evenly by the model's estimate at the
// scene centre, and over a small scene both bakes light it alike. While the sun stays clear
// of the clouds the device bake's clouds open a gap over the scene. The sky itself is off
// (intensity 0), so each pixel holds the sun's light alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include "app/records/lighting_settings.h"
#include "renderer/frame_test_support.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/sky/clouds.h"
#include "renderer/sky/params.h"
#include "renderer/sky/state.h"

namespace {

using namespace frame_test;
using namespace lighting::word;

constexpr int kSide = 40;

// Cloud shadow modes: bit 0 the clouds shadow the sun, bit 1 they may cover it (else the sun
// stays clear of them, the default 1).
constexpr float kCloudsMayCoverTheSun = 3;

LightingSettings sunUnderClouds(float offsetX) {
    LightingSettings s = verticalFov(60, kSide, kSide);
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[environmentIntensity] = 0;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0.55f;
    s[cloudDensity] = 1.5f;
    s[cloudOffsetX] = offsetX;
    s[cloudShadows] = kCloudsMayCoverTheSun;
    s[sunElevation] = 55;
    s[sunAzimuth] = 200;
    s[spatialFilter] = 0;
    return s;
}

// The share of sunlight the CPU cloud model lets through to ground point (x, y).
double modelTransmittance(const LightingSettings& s, double x, double y) {
    const sky::CloudField field(sky::makeSkyBakeParams(s, 1));
    const sky::Vec3d toSun = sky::directionFromAngles(s[sunAzimuth], s[sunElevation]);
    return std::clamp(field.sunTransmittance(toSun, s[skyTurbidity], x, y), 0.0, 1.0);
}

struct GroundPixel {
    double x = 0, y = 0;  // where the pixel's ray meets the ground
    float lit = 0;        // its green channel
};

// One frame from `eye` looking straight down at the ground: each pixel that meets it.
std::vector<GroundPixel> lookDown(Renderer& r, Vec3f eye, const LightingSettings& s) {
    const std::vector<Pixel> hits = traceFrame(r, eye, {0, 0, -1}, {0, 1, 0}, 60, &s);
    const auto image = r.readLinearImage();
    const auto& cam = r.frameState().accumulation.previousCameraBlock;
    std::vector<GroundPixel> out;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (hits[i].t < 0) continue;
        const float x = (static_cast<float>(i % cam.width) + 0.5f) / cam.width * 2 - 1;
        const float y = (static_cast<float>(i / cam.width) + 0.5f) / cam.height * 2 - 1;
        const camera_rays::V3 d = camera_rays::pinholeDirection(camera_rays::v3(cam.forward), camera_rays::v3(cam.right),
                                                                camera_rays::v3(cam.up), cam.lensScale, cam.aspect, x, y);
        const float g = camera_rays::length(d);
        out.push_back({eye.x + d.x / g * hits[i].t, eye.y + d.y / g * hits[i].t, image[i].rgba[1]});
    }
    return out;
}

std::unique_ptr<Asset> ground(float half) {
    tiny_scene::Builder s;
    addSquare(s, half);
    place(s, 0, {0, 0, 0});
    return s.take();
}

double meanLit(const std::vector<GroundPixel>& pixels) {
    double sum = 0;
    for (const GroundPixel& p : pixels) sum += p.lit;
    return pixels.empty() ? 0 : sum / pixels.size();
}

// The cloud offset of 16 that puts the thickest cloud before the sun over the scene centre
// (settings `s` but for the offset), and the model's share of sunlight there.
std::pair<float, double> darkestOffset(LightingSettings s) {
    std::pair<float, double> darkest{0.0f, 1.0};
    for (int k = 0; k < 16; ++k) {
        s[cloudOffsetX] = 400.0f * k;
        const double t = modelTransmittance(s, 0, 0);
        if (t < darkest.second) darkest = {s[cloudOffsetX], t};
    }
    return darkest;
}

// A cloud backdrop job that runs until the test lets it end, for a CPU-bake renderer whose
// frames see no sky: they take the table while it runs, as they would while the real 4096-column
// backdrop marched on (for longer than the rest of the test), and nothing reads what it gives.
struct HeldBackdrop {
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    sky::SkyWork work() const {
        sky::SkyWork w = sky::defaultSkyWork();
        w.backdropBake = [gate = release](const sky::SkyBakeParams&, std::uint32_t width, const sky::Rgb&) {
            gate.wait_for(std::chrono::minutes(10));
            return std::vector<std::uint32_t>(std::size_t(width) * sky_layout::backdropRows(width), 0u);
        };
        return w;
    }
    // Before the renderer goes (it waits for its job on the way out).
    ~HeldBackdrop() { released.set_value(); }
};

}  // namespace

// A ground 6 km across seen from 2 km up: with the device bake each pixel's share of the
// clear-sky sunlight follows the cloud model at its own ground point, shadowed and lit parts
// alike (an even dimming would give every pixel one share).
TEST(CloudShadowRender, TheDeviceMapShadowsTheGroundWhereTheCloudModelPutsCloudsBeforeTheSun) {
    LegacySamplerPin sampler;
    const std::unique_ptr<Asset> scene = ground(3000);
    const Vec3f eye{0, 0, 2000};
    LightingSettings shadowed = sunUnderClouds(0);
    LightingSettings clear = shadowed;
    clear[cloudShadows] = 0;  // clouds that do not shadow the sun

    Renderer r(0, *scene, kernelFolder() / "ray.dxil", kSide, kSide);
    const std::vector<GroundPixel> open = lookDown(r, eye, clear);
    const std::vector<GroundPixel> under = lookDown(r, eye, shadowed);
    ASSERT_TRUE(r.skyState().gpu.active && r.skyState().gpu.mapsValid) << "the device bake did not make its map";
    ASSERT_EQ(open.size(), std::size_t(kSide) * kSide);
    ASSERT_EQ(under.size(), open.size());

    // Each pixel against the model at its own ground point; at a cloud's edge, where the
    // share changes from lit to dark within a few metres, the map's texels (about 15 m here)
    // and the sun disc's width blur it, so single pixels may stray there.
    std::size_t close = 0, darkCount = 0, litCount = 0;
    double darkGot = 0, darkWant = 0, litGot = 0, litWant = 0;
    for (std::size_t i = 0; i < under.size(); ++i) {
        ASSERT_GT(open[i].lit, 0.0f);
        const double want = modelTransmittance(shadowed, under[i].x, under[i].y);
        const double got = under[i].lit / open[i].lit;
        if (std::fabs(got - want) < 0.1) ++close;
        if (want < 0.3) ++darkCount, darkGot += got, darkWant += want;
        if (want > 0.9) ++litCount, litGot += got, litWant += want;
    }
    ASSERT_GT(darkCount, under.size() / 10) << "the settings put too little cloud before the sun";
    ASSERT_GT(litCount, under.size() / 10) << "the settings leave too little ground in the sun";
    EXPECT_GT(close, under.size() * 9 / 10);
    EXPECT_NEAR(darkGot / darkCount, darkWant / darkCount, 0.05) << "where the model's clouds stand before the sun";
    EXPECT_NEAR(litGot / litCount, litWant / litCount, 0.05) << "where the model leaves the sun clear";
}

// A room-sized ground under a cloud: the device bake's map and the CPU bake's even dimming
// take the same share of the sun, neither both nor none.
TEST(CloudShadowRender, TheDeviceAndTheCpuBakeDimASmallScenesSunAlike) {
    LegacySamplerPin sampler;
    const std::unique_ptr<Asset> scene = ground(10);
    const Vec3f eye{0, 0, 15};
    // The cloud offset that puts the thickest cloud before the sun over the scene.
    const auto [offset, darkest] = darkestOffset(sunUnderClouds(0));
    ASSERT_LT(darkest, 0.6);
    const LightingSettings s = sunUnderClouds(offset);
    LightingSettings clear = s;
    clear[cloudShadows] = 0;

    Renderer device(0, *scene, kernelFolder() / "ray.dxil", kSide, kSide);
    const double deviceOpen = meanLit(lookDown(device, eye, clear));
    const double deviceLit = meanLit(lookDown(device, eye, s));
    ASSERT_TRUE(device.skyState().gpu.active && device.skyState().gpu.mapsValid);

    Renderer cpu(0, *scene, kernelFolderWithoutCloudKernels() / "ray.dxil", kSide, kSide);
    const HeldBackdrop backdrop;  // the sky is off and every pixel meets the ground
    cpu.setSkyWork(backdrop.work());
    const double cpuOpen = meanLit(lookDown(cpu, eye, clear));
    const double cpuLit = meanLit(lookDown(cpu, eye, s));
    ASSERT_FALSE(cpu.skyState().gpu.active);
    ASSERT_FALSE(cpu.skyState().cloudBackdropValid);

    ASSERT_GT(deviceOpen, 0.0);
    EXPECT_NEAR(deviceOpen / cpuOpen, 1.0, 0.01) << "the sun without a cloud shadow";
    EXPECT_NEAR(cpuLit / cpuOpen, darkest, 0.01);
    EXPECT_NEAR(deviceLit / deviceOpen, cpuLit / cpuOpen, 0.03);
}

// A room-sized ground under the thickest cloud of its sky: while the sun stays clear of the
// clouds they open a gap over the scene and it is sunlit; clouds that may cover the sun, a
// wind that has moved the gap away (with the clouds) and thick clouds at full shadow
// strength (which close it) shadow it as the cloud model says.
TEST(CloudShadowRender, TheSunStaysClearOfTheCloudsOverTheSceneUnlessTheyMayCoverIt) {
    LegacySamplerPin sampler;
    const std::unique_ptr<Asset> scene = ground(10);
    const Vec3f eye{0, 0, 15};
    Renderer r(0, *scene, kernelFolder() / "ray.dxil", kSide, kSide);
    struct Case {
        const char* name;
        float mode, windTravel, thickness;
        bool sunlit;
    };
    for (const Case& c : {Case{"the sun stays clear", 1, 0, 1100, true},
                          Case{"the clouds may cover the sun", kCloudsMayCoverTheSun, 0, 1100, false},
                          Case{"the wind moved the gap 3 km away", 1, 3000, 1100, false},
                          Case{"thick clouds at full strength", 1, 0, 6500, false}}) {
        SCOPED_TRACE(c.name);
        LightingSettings s = sunUnderClouds(0);
        s[cloudShadows] = c.mode;
        s[cloudThickness] = c.thickness;
        s[cloudWindDirection] = 90;
        s[cloudWindSpeed] = 10;
        s[cloudTime] = c.windTravel / 10;
        const auto [offset, darkest] = darkestOffset(s);
        ASSERT_LT(darkest, 0.6) << "the settings put too little cloud before the sun";
        s[cloudOffsetX] = offset;
        LightingSettings clear = s;
        clear[cloudShadows] = 0;
        const double open = meanLit(lookDown(r, eye, clear));
        const double lit = meanLit(lookDown(r, eye, s));
        ASSERT_TRUE(r.skyState().gpu.active && r.skyState().gpu.mapsValid);
        ASSERT_GT(open, 0.0);
        if (c.sunlit)
            EXPECT_GT(lit / open, 0.98);
        else
            EXPECT_NEAR(lit / open, darkest, 0.05);
    }
}
