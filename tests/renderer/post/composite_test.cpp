// The bloom and glare taps of the post stage on the software GPU: the first bloom level
// against the block means of the HDR input worked out here, and the composite's runs of
// eight pixels against its pixel-by-pixel road (the 16-bit capture takes that road).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/sgpu/texel.h"
#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

// Noise on a 1/64 grid.
std::vector<float> noise(int w, int h, float top) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> steps(0, static_cast<int>(top * 64));
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    for (float& v : rgb) v = static_cast<float>(steps(rng)) / 64.0f;
    return rgb;
}

TEST(PostComposite, TheFirstBloomLevelIsTheClampedBlockMeanOfTheHdrInput) {
    // Odd sides: the last column and row of blocks repeat the image's edge.
    const int w = 37, h = 21, hw = 19, hh = 11;
    for (const float mode : {0.0f, 1.0f}) {
        Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", w, h);
        traceQuiet(r);
        LightingSettings s = quiet();
        s[lw::bloomEnabled] = 1;
        s[lw::bloomSize] = 1;  // one level: no up pass adds to it
        s[lw::bloomMode] = mode;
        s[lw::bloomThreshold] = 0.75f;
        const std::vector<float> rgb = noise(w, h, 2);
        r.replaceLinearHistory(rgb, s);
        // The HDR input the tone map wrote: the linear image (exposure 0, no white balance) as halves.
        const std::vector<float> linear = r.readLinearPixels();
        const std::vector<std::uint8_t> bytes =
            gpu_buffer_io::read(r, r.postResources().bloom.get(), sgpu::ResourceStates::UnorderedAccess);
        ASSERT_GE(bytes.size(), static_cast<std::size_t>(hw) * hh * 16);
        std::vector<float> level(static_cast<std::size_t>(hw) * hh * 4);
        std::memcpy(level.data(), bytes.data(), level.size() * 4);
        auto at = [&](int x, int y, int c) {
            const float v = linear[(static_cast<std::size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 4 + c];
            return sgpu::texel::halfToFloat(sgpu::texel::floatToHalf(v));
        };
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < hw; ++x)
                for (int c = 0; c < 4; ++c) {
                    float want = 1.0f;
                    if (c < 3) {
                        want = (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c)) * 0.25f;
                        if (mode == 0.0f) want = std::max(want - 0.75f, 0.0f);
                    }
                    ASSERT_EQ(level[(static_cast<std::size_t>(y) * hw + x) * 4 + c], want)
                        << "mode " << mode << " texel " << x << "," << y << " channel " << c;
                }
    }
}

TEST(PostComposite, RunsOfEightMatchThePixelByPixelRoad) {
    struct Case {
        const char* name;
        int w, h;
        float glareMode, bloomMode;
    };
    // The FFT glare's plane is full size up to 1024 pixels and a third beyond 2048.
    const Case cases[] = {{"classic bloom, FFT glare at full size", 61, 37, 2, 0},
                          {"physical bloom, streak glare", 45, 26, 0, 1},
                          {"physical bloom, FFT glare at a third", 2050, 16, 2, 1}};
    for (const Case& c : cases) {
        Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", c.w, c.h);
        r.setGlareQualityOverride(1);
        traceQuiet(r);
        LightingSettings s = quiet();
        s[lw::exposure] = -1;
        s[lw::filmicEnabled] = 1;
        s[lw::bloomEnabled] = 1;
        s[lw::bloomMode] = c.bloomMode;
        s[lw::bloomIntensity] = 0.3f;
        s[lw::bloomThreshold] = 0.5f;
        s[lw::glareEnabled] = 1;
        s[lw::glareMode] = c.glareMode;
        s[lw::glareIntensity] = 0.8f;
        s[lw::vignetteAmount] = 0.2f;
        r.replaceLinearHistory(noise(c.w, c.h, 12), s);
        const std::vector<float> eight = r.readDisplayFloatPixels();
        const std::vector<float> sixteen = r.captureDisplay16(s);
        ASSERT_EQ(eight.size(), sixteen.size()) << c.name;
        double worst = 0, sum = 0;
        for (std::size_t i = 0; i < eight.size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(eight[i]) - sixteen[i]));
            sum += sixteen[i];
        }
        // Only the 8-bit rounding between them; a displaced tap moves pixels by many codes.
        EXPECT_LE(worst * 255, 0.5 + 3e-3) << c.name;
        EXPECT_GT(sum / static_cast<double>(sixteen.size()), 0.2) << c.name << ": the picture is not black";
    }
}

}  // namespace
