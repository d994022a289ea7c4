// The NEE visibility cache: its switches and pass constants, the probability a cell's counts
// give its shadow rays, the allocation line, the reset at an accumulation's first sample
// only, missing pass kernels, and its effect on a floor whose lamp a wall hides from half
// the view (most shadow rays there are skipped, at the camera's hits only; neither half's
// mean moves).
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/cache_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "support/process_driver.h"

namespace {

using namespace cache_test;
namespace fs = std::filesystem;

TEST(NeeVisibility, SwitchesAndPassConstants) {
    struct Case {
        std::map<std::string, std::string> env;
        std::function<bool(const NeeVisibilitySettings&)> holds;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{{"HALCYTE_NEE_VISIBILITY_CELL", "1000"}}, [](const NeeVisibilitySettings& s) { return s.cellSize == 256; }, "cell 1000"},
        {{{"HALCYTE_NEE_VISIBILITY_CELL", "0.5"}}, [](const NeeVisibilitySettings& s) { return s.cellSize == 1; }, "cell 0.5"},
        {{{"HALCYTE_NEE_VISIBILITY_CELL", "nan"}, {"HALCYTE_NEE_VISIBILITY_PMIN", "nan"}},
         [](const NeeVisibilitySettings& s) { return s.cellSize == 16 && s.minProbability == 0.25f; }, "nan"},
        {{{"HALCYTE_NEE_VISIBILITY_MIN_TRIES", "0"}}, [](const NeeVisibilitySettings& s) { return s.minTries == 1; }, "tries 0"},
        {{{"HALCYTE_NEE_VISIBILITY_MIN_TRIES", "70000"}}, [](const NeeVisibilitySettings& s) { return s.minTries == 60000; }, "tries 70000"},
        {{{"HALCYTE_NEE_VISIBILITY_MASK", "40"}}, [](const NeeVisibilitySettings& s) { return s.mask == 31; }, "mask 40"},
        {{{"HALCYTE_NEE_VISIBILITY_MASK", "-3"}}, [](const NeeVisibilitySettings& s) { return s.mask == 0; }, "mask -3"},
        {{{"HALCYTE_NEE_VISIBILITY", "0"}}, [](const NeeVisibilitySettings& s) { return !s.enabled; }, "0"},
        {{{"HALCYTE_NEE_VISIBILITY", "00"}}, [](const NeeVisibilitySettings& s) { return s.enabled; }, "00"},
    };
    for (const Case& c : cases) {
        Env env(c.env);
        EXPECT_TRUE(c.holds(readNeeVisibilitySettings(NeeVisibilitySettings{}))) << c.what;
    }
    NeeVisibilitySettings s;
    nee_visibility::Constants c = makeNeeVisibilityConstants(s, true);
    const std::uint32_t* w = reinterpret_cast<const std::uint32_t*>(&c);
    EXPECT_EQ(w[0], 3u);
    EXPECT_EQ(w[1], 0xFFFFFu);
    EXPECT_EQ(c.cellPixels, 16.0f);
    EXPECT_EQ(c.floor, 0.01f);
    EXPECT_EQ(w[4], 64u);
    EXPECT_EQ(c.pmin, 0.25f);
    EXPECT_EQ(w[6], 4096u);
    EXPECT_EQ(w[7], 1u);
    EXPECT_EQ(w[8], 31u);
    EXPECT_EQ(w[9] | w[10] | w[11], 0u);
    s.lane = true;
    EXPECT_EQ(makeNeeVisibilityConstants(s, false).flags, 7u);
    EXPECT_EQ(makeNeeVisibilityConstants(s, false).reset, 0u);
    EXPECT_EQ(neeVisibilityBytes(s), 67109120u);
}

// Cells below the threshold trace with the square root of their visibility over the
// threshold: a half-lit cell keeps most of its rays (weighting the few it traced by 1 / p cost
// it a variance of 1 / p times), a dark one traces at the floor.
TEST(NeeVisibility, TraceProbabilityFollowsTheRootOfACellsVisibility) {
    const nee_visibility::Constants c = makeNeeVisibilityConstants(NeeVisibilitySettings{}, false);
    struct Case {
        std::uint32_t tries, clear;
        float probability;
    };
    const Case cases[] = {
        {63, 0, 1.0f},        // too few tries to judge
        {64, 16, 1.0f},       // at the threshold
        {100, 90, 1.0f},      // well lit
        {64, 4, 0.5f},        // a sixteenth lit: sqrt(1/16 / 0.25)
        {100, 1, 0.2f},       // sqrt(0.01 / 0.25)
        {64, 0, 0.01f},       // never lit: the floor
        {4096, 0, 0.01f},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(nee_visibility::traceProbability(k.tries, k.clear, c), k.probability, 1e-6f) << k.tries << " " << k.clear;
}

// A grey floor under a lamp; a tall wall at x = 0.53 hides the lamp from the floor beyond it.
// From straight above, the dark floor and the wall's dark face fill the image up to about
// column 35 of 48; the lit floor fills the rest.
std::unique_ptr<Asset> hiddenLamp() {
    tiny_scene::Builder s;
    s.place(s.rectangle(1, 0, -4, 4, -4, 4));     // the floor (z, x)
    s.place(s.rectangle(0, 0.53f, 0, 2, -4, 4));  // the wall (y, z)
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    addPointLight(a, {1.3f, 1.0f, 0.0f}, 6.0f);
    return s.take();
}

const CameraState kAbove = explicitCamera({0, 4, 0}, {0, -1, 0}, {0, 0, -1});

LightingSettings floorSettings(int side) {
    LightingSettings settings = verticalFov(60, side, side);
    settings[lighting::word::sunIntensity] = 0;
    settings[lighting::word::pathDepth] = 3;
    return settings;
}

TEST(NeeVisibility, AllocatesOnceAndResetsOnlyAtAnAccumulationsFirstSample) {
    LogCapture log;
    Renderer r(0, *hiddenLamp(), kernelFolder() / "ray.dxil", 16, 16);
    std::vector<std::string> commands;
    r.setCommandLog(&commands);
    auto count = [&](const std::string& kernel) {
        std::size_t n = 0;
        for (const auto& c : commands) n += c == "dispatch " + kernel + " 4096x1x1";
        return n;
    };
    finalRender(r, kAbove, floorSettings(16), 4);
    EXPECT_EQ(count("nee-visibility-begin.dxil"), 1u);
    EXPECT_EQ(count("nee-visibility-resolve.dxil"), 4u);
    finalRender(r, kAbove, floorSettings(16), 2);
    EXPECT_EQ(count("nee-visibility-begin.dxil"), 2u);
    EXPECT_EQ(count("nee-visibility-resolve.dxil"), 6u);
    EXPECT_EQ(log.count("NEE VISIBILITY allocated"), 1u);
    EXPECT_EQ(log.last("NEE VISIBILITY allocated"),
              "NEE VISIBILITY allocated cells=1048576 mb=64 cell_pixels=16 min_tries=64 pmin=0.25");
    // Viewport frames that are not idle leave it alone.
    commands.clear();
    r.restartAtReducedSize();
    r.draw(kAbove, Vec3f{0, 0, 0}, floorSettings(16));
    EXPECT_EQ(count("nee-visibility-resolve.dxil"), 0u);
}

TEST(NeeVisibility, MissingPassesAreReportedOnceAndEveryEstimatorIsTraced) {
    const fs::path folder = test_support::freshFolder("kernels-no-nee-passes");
    for (const auto& e : fs::directory_iterator(kernelFolder()))
        if (e.is_regular_file() && e.path().filename() != "nee-visibility-begin.dxil")
            fs::copy_file(e.path(), folder / e.path().filename());
    Renderer r(0, *hiddenLamp(), folder / "ray.dxil", 16, 16);
    testing::internal::CaptureStderr();
    finalRender(r, kAbove, floorSettings(16), 2);
    finalRender(r, kAbove, floorSettings(16), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NEE VISIBILITY passes missing: final renders trace every estimator\n");
    EXPECT_FALSE(r.neeVisibilityState().active);
}

TEST(NeeVisibility, SkipsShadowRaysTowardAHiddenLampWithoutMovingTheMean) {
    const int side = 48, frames = 32;
    std::vector<float> cached, plain;
    std::vector<std::uint32_t> head(64);
    {
        // A threshold of 0.9 also thins the lit screen cell beside the wall's shadow (about 80 %
        // lit): there what gets through is divided by the probability it was traced with.
        Env env(Vars{{"HALCYTE_NEE_VISIBILITY_PMIN", "0.9"}});
        Renderer r(0, *hiddenLamp(), kernelFolder() / "ray.dxil", side, side);
        cached = finalRender(r, kAbove, floorSettings(side), frames);
        ASSERT_TRUE(r.neeVisibilityState().active);
        const auto bytes = gpu_buffer_io::read(r, r.neeVisibilityState().buffer.get(), sgpu::ResourceStates::UnorderedAccess);
        std::memcpy(head.data(), bytes.data(), 256);
    }
    {
        Env env(Vars{{"HALCYTE_NEE_VISIBILITY", "0"}});
        Renderer r(0, *hiddenLamp(), kernelFolder() / "ray.dxil", side, side);
        plain = finalRender(r, kAbove, floorSettings(side), frames);
        EXPECT_FALSE(r.neeVisibilityState().active);
    }
    using namespace nee_visibility::head;
    const double tests = head[kTests], skipped = head[kSkipped], traced = head[kTraced];
    ASSERT_GT(tests, 1000);
    EXPECT_EQ(tests, skipped + traced);
    // Only the camera's hits ask (at most one light sample per pixel and frame): scattered
    // vertices, which a screen cell's counts say nothing about, trace every shadow ray.
    EXPECT_LE(tests, double(side) * side * frames);
    // The dark half skips nearly all its rays after the first frame, the lit half few.
    EXPECT_GT(skipped / tests, 0.45) << skipped << " of " << tests;
    EXPECT_LT(skipped / tests, 0.9) << skipped << " of " << tests;
    for (int half = 0; half < 2; ++half) {
        double sum = 0, sum2 = 0, base = 0;
        int n = 0;
        for (int y = 0; y < side; ++y)
            for (int x = half * side / 2; x < (half + 1) * side / 2; ++x) {
                const double d = cached[y * side + x] - plain[y * side + x];
                sum += d, sum2 += d * d, base += plain[y * side + x], ++n;
            }
        const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
        if (half == 1) {
            EXPECT_GT(base / n, 0.01);  // the lit half (the dark one is black)
        }
        EXPECT_LE(std::fabs(mean), 3 * sd / std::sqrt(double(n)) + 1e-6 * base / n) << "half " << half << " mean " << base / n;
    }
}

}  // namespace
