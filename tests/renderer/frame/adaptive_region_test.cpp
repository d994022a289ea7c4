// The render region and adaptive sampling on the software GPU: a region traces exactly
// what the full frame traces inside it and nothing outside; tiles stop where the noise
// estimate falls below the threshold.
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/frame_test_support.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;
namespace fs = std::filesystem;

// Two squares side by side, seen from 3 units: their edges cross the image.
std::unique_ptr<Asset> edges() {
    tiny_scene::Builder s;
    addSquare(s, 1);
    place(s, 0, {-1.2f, 0, -3});
    place(s, 0, {1.3f, 0.4f, -4});
    return s.take();
}

// Frames of the unlit squares against a grey background: their edges are what is noisy.
void finalFrames(Renderer& r, const CameraState& camera, int frames) {
    r.resetAccumulation(true);
    for (int i = 0; i < frames; ++i) r.draw(camera, Vec3f{0, 0, 0}, greyBackground(60, r.width(), r.height()));
}

bool samePixel(const frame_contract::LinearPixel& a, const frame_contract::LinearPixel& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RenderRegion, ARegionTracesTheFullFramesPixelsInsideAndNothingOutside) {
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    Renderer full(0, *edges(), kernelFolder() / "ray.dxil", 64, 40);
    finalFrames(full, camera, 4);
    const auto reference = full.readLinearImage();

    Renderer part(0, *edges(), kernelFolder() / "ray.dxil", 64, 40);
    finalFrames(part, explicitCamera({0.5f, 0.3f, 1}, {0, 0, -1}, {0, 1, 0}), 1);  // something else outside
    const auto before = part.readLinearImage();
    const PixelRegion region{13, 7, 45, 29, true};
    part.setRenderRegion(region, true);
    finalFrames(part, camera, 4);
    const auto traced = part.readLinearImage();
    std::size_t inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::size_t i = y * 64 + x;
            if (x >= region.x0 && x < region.x1 && y >= region.y0 && y < region.y1) {
                inside += samePixel(traced[i], reference[i]);
            } else {
                outside += samePixel(traced[i], before[i]);
            }
        }
    EXPECT_EQ(inside, 32u * 22u);
    EXPECT_EQ(outside, 64u * 40u - 32u * 22u);
}

TEST(RenderRegion, RegionWordsFollowTheTraceSizeAndRestartOnlyOnAChange) {
    Renderer r(0, *edges(), kernelFolder() / "ray.dxil", 1000, 500);
    r.frameState().accumulation.historyValid = true;
    r.setRenderRegion(PixelRegion{100, 50, 301, 151, true}, true);
    EXPECT_FALSE(r.frameState().accumulation.historyValid);
    RegionWords words = r.regionAndAdaptiveFlags(500, 250);  // half the frame size
    EXPECT_EQ(words.flags, 3u);
    EXPECT_EQ(words.word0, 50u | (25u << 16));
    EXPECT_EQ(words.word1, 151u | (76u << 16));
    // The same region again does not restart; the other final flag does (a viewport region: 9).
    r.frameState().accumulation.historyValid = true;
    r.setRenderRegion(PixelRegion{100, 50, 301, 151, true}, true);
    EXPECT_TRUE(r.frameState().accumulation.historyValid);
    r.setRenderRegion(PixelRegion{100, 50, 301, 151, true}, false);
    EXPECT_FALSE(r.frameState().accumulation.historyValid);
    EXPECT_EQ(r.regionAndAdaptiveFlags(1000, 500).flags, 9u);
    // The whole frame, or more, counts as off; turning off what is off does nothing.
    r.setRenderRegion(PixelRegion{0, 0, 1200, 600, true}, true);
    EXPECT_FALSE(r.adaptiveSampling().region.on);
    r.frameState().accumulation.historyValid = true;
    r.setRenderRegion(PixelRegion{5, 5, 2, 9, true}, false);  // x0 past x1: off
    EXPECT_TRUE(r.frameState().accumulation.historyValid);
    // With NRD on the kernels get no region.
    r.setRenderRegion(PixelRegion{100, 50, 301, 151, true}, true);
    r.enableNrd(true);
    words = r.regionAndAdaptiveFlags(1000, 500);
    EXPECT_EQ(words.flags | words.word0 | words.word1, 0u);
}

TEST(AdaptiveSampling, FlatTilesStopAtTheMinimumAndEdgeTilesKeepSampling) {
    struct Case {
        const char* name;
        CameraState camera;
        bool edgesInView;
    };
    const Case cases[] = {{"flat background", explicitCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}), false},
                          {"edges in view", explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), true}};
    for (const Case& c : cases) {
        Renderer r(0, *edges(), kernelFolder() / "ray.dxil", 64, 40);
        AdaptiveSamplingSettings settings;
        settings.threshold = 0.01f;
        r.setAdaptiveSampling(settings);
        EXPECT_EQ(r.adaptiveSampling().nextEvaluation, 16u);
        finalFrames(r, c.camera, 15);
        EXPECT_EQ(r.adaptiveSampling().stopped, 0u) << c.name;
        EXPECT_FALSE(adaptiveSamplingConverged(r));
        r.draw(c.camera, Vec3f{0, 0, 0}, greyBackground(60, 64, 40));  // the 16th sample: the first evaluation
        const std::vector<std::uint32_t> tiles = r.readAdaptiveTiles();
        ASSERT_EQ(tiles.size(), 8u * 5u);
        std::uint32_t stoppedAt16 = 0, running = 0;
        for (std::uint32_t t : tiles) {
            stoppedAt16 += t == 16;
            running += t == 0;
        }
        EXPECT_EQ(stoppedAt16 + running, tiles.size()) << c.name;
        EXPECT_EQ(r.adaptiveSampling().stopped, stoppedAt16) << c.name;  // the counter agrees with the grid
        if (!c.edgesInView) {
            EXPECT_EQ(running, 0u);
            EXPECT_TRUE(adaptiveSamplingConverged(r));
        } else {
            EXPECT_GT(running, 0u);      // tiles across an edge are still noisy
            EXPECT_GT(stoppedAt16, running);  // the flat ones are done
            EXPECT_FALSE(adaptiveSamplingConverged(r));
        }
    }
}

TEST(AdaptiveSampling, EvaluationsFollowTheirScheduleAndAMissingKernelIsNamed) {
    EXPECT_EQ(firstAdaptiveEvaluation(1), 2u);
    EXPECT_EQ(firstAdaptiveEvaluation(2), 2u);
    EXPECT_EQ(firstAdaptiveEvaluation(3), 4u);
    std::vector<std::uint32_t> schedule{16};
    while (schedule.size() < 8) schedule.push_back(nextAdaptiveEvaluation(schedule.back()));
    EXPECT_EQ(schedule, (std::vector<std::uint32_t>{16, 20, 26, 32, 40, 50, 62, 78}));

    const fs::path folder = test_support::freshFolder("adaptive-missing-kernel");
    fs::copy(kernelFolder(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(folder / "adaptive-count.dxil");
    Renderer r(0, *edges(), folder / "ray.dxil", 32, 16);
    AdaptiveSamplingSettings settings;
    settings.threshold = 0.5f;
    r.setAdaptiveSampling(settings);
    try {
        r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, LightingSettings{});
        FAIL() << "the missing kernel was not noticed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Adaptive sampling shader missing: " + (folder / "adaptive-count.dxil").string());
    }
    // A threshold of 0 switches it off and leaves the accumulation running.
    r.frameState().accumulation.historyValid = true;
    r.setAdaptiveSampling(AdaptiveSamplingSettings{});
    EXPECT_EQ(r.adaptiveSampling().state, 0);
    EXPECT_TRUE(r.frameState().accumulation.historyValid);
}

}  // namespace
