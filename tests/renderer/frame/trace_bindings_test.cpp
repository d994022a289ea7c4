// The trace bindings' own words: light candidates, the traced path depth, and the frame
// environment words a frame uploads for its kernels.
#include "renderer/frame/trace_bindings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;
using namespace frame_contract;

std::uint32_t word(const FrameEnvironmentBytes& env, std::uint32_t offset) {
    std::uint32_t v;
    std::memcpy(&v, env.data() + offset, 4);
    return v;
}
float real(const FrameEnvironmentBytes& env, std::uint32_t offset) {
    float v;
    std::memcpy(&v, env.data() + offset, 4);
    return v;
}

TEST(TraceBindings, CandidateCountsAndTheTracedPathDepth) {
    struct Candidates {
        const char* value;
        int option;
    };
    for (const Candidates& c : {Candidates{nullptr, -1}, Candidates{"-3", -1}, Candidates{"0", 0}, Candidates{"100", 32},
                                Candidates{"7", 7}, Candidates{"123456789", 0}})
        EXPECT_EQ(lightCandidatesFrom(c.value), c.option) << (c.value ? c.value : "unset");
    float first = 0, second = 0;
    lightCandidates(false, first, second);  // this process has no HALCYTE_LIGHT_CANDIDATES
    EXPECT_EQ(first, 16);
    EXPECT_EQ(second, 8);
    lightCandidates(true, first, second);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 2);

    struct Depth {
        float depth;
        std::uint32_t cap;
        bool idle, final, cache;
        float traced;
        std::uint32_t word;
    };
    for (const Depth& d : {Depth{3, 2, false, true, false, 2, 2},  // the cap applies first
                           Depth{3, 0, false, true, false, 8, 8},  // a final-depth frame
                           Depth{3, 0, true, false, false, 8, 8},  // an idle-depth frame
                           Depth{5, 0, false, true, false, 5, 5},  // only exactly 3 becomes 8
                           Depth{6, 0, false, false, true, 8, 0}}) {  // the light cache traces its depth, word 0
        std::uint32_t word = 99;
        EXPECT_EQ(tracedPathDepth(d.depth, d.cap, d.idle, d.final, d.cache, 8, word), d.traced) << d.depth << " " << d.cap;
        EXPECT_EQ(word, d.word);
    }
}

TEST(TraceBindings, AFrameUploadsItsKernelWordsAndSamplingWords) {
    tiny_scene::Builder scene;
    addSquare(scene, 1);
    place(scene, 0, {0, 0, -3});
    Renderer r(0, scene.asset(), kernelFolder() / "ray.dxil", 64, 32);
    r.setRenderRegion(PixelRegion{8, 4, 40, 20, true}, false);
    LightingSettings s;
    s[lighting::word::fogEnabled] = 1;  // fog is asked for, but its kernels are not here
    s[lighting::word::horizontalTilt] = 12;
    testing::internal::CaptureStderr();
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.frameState().results.kernelSetMissing);
    const FrameEnvironmentBytes& env = r.frameState().lastEnvironment;
    EXPECT_EQ(word(env, environment_offset::kKernelWord1), kPixelRange | kViewportRegion);
    EXPECT_EQ(word(env, environment_offset::kKernelWord2), packPixelCorner(8, 4));
    EXPECT_EQ(word(env, environment_offset::kKernelWord3), packPixelCorner(40, 20));
    EXPECT_EQ(real(env, environment_offset::kLightCandidates), 16.0f);
    EXPECT_EQ(real(env, environment_offset::kSecondLightCandidates), 8.0f);
    EXPECT_EQ(real(env, environment_offset::kFogLevel), 2.0f * 3 + 1);  // interactive level 3, multiple scattering on
    EXPECT_EQ(real(env, 4 * kEnvironmentHorizontalTiltSlot), 12.0f);
    EXPECT_EQ(word(env, environment_offset::kSelectionCount), 0u);  // no cursor pixel
}

TEST(TraceBindings, TheCloudStateAndTheCloudMapParametersReachTheKernels) {
    tiny_scene::Builder scene;
    addSquare(scene, 1);
    place(scene, 0, {0, 0, -3});
    Renderer r(0, scene.asset(), kernelFolder() / "ray.dxil", 32, 16);
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    LightingSettings s;
    r.draw(camera, Vec3f{0, 0, 0}, s);
    EXPECT_EQ(real(r.frameState().lastEnvironment, environment_offset::kCloudState), 0.0f);  // no clouds

    // Clouds that shadow the sun: the device bakes them with its cloud-shadow map, and the
    // frame tells the kernels where the map lies in place of the cloud words.
    s[lighting::word::skyMode] = 1;
    s[lighting::word::physicalSunSky] = 1;
    s[lighting::word::cloudsEnabled] = 1;
    s[lighting::word::cloudShadows] = 1;
    r.draw(camera, Vec3f{0, 0, 0}, s);
    const sky::SkyState& sky = r.skyState();
    ASSERT_TRUE(sky.gpu.active && sky.gpu.mapsValid);
    const FrameEnvironmentBytes& env = r.frameState().lastEnvironment;
    EXPECT_EQ(real(env, environment_offset::kCloudState), sky.cloudBackdropValid ? 3.0f : 2.0f);
    for (std::uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(real(env, environment_offset::kCloudMapParameters + 4 * k), sky.gpu.cloudMapParameters[k]) << k;
    EXPECT_GT(sky.gpu.cloudMapParameters[2], 0.0f);  // 1 / the map's extent
}

}  // namespace
