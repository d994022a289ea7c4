// The spatial filter of early frames streams each range's rows once; its picture and the HDR
// input it writes (seen through the first bloom level, the block means of that input) are the
// ones the filter working pixel by pixel gives (shown through the tone map's display road),
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

// Radiance within a few stops, so that neighbours blend and every rounding of the blur can
// show in the halves and 8-bit codes, with bright, black and negative pixels among it.
std::vector<float> stops(int w, int h) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> stop(-1.5f, 1.5f);
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = i % 37 == 0 ? 0.0f : i % 41 == 0 ? -1.0f : i % 53 == 0 ? 40.0f : std::exp2(stop(rng));
    return rgb;
}

// A copy of the kernel folder whose spatial filter is the pixel-by-pixel reference.
std::filesystem::path referenceKernels() {
    namespace fs = std::filesystem;
    const fs::path folder = kernelFolderWithout("filter-pixels", {});
    fs::copy_file(kernelFolder() / "test-post-filter-pixels.dxil", folder / "ray-filter.dxil", fs::copy_options::overwrite_existing);
    return folder;
}

struct Picture {
    std::vector<float> display;
    std::vector<std::uint8_t> bloom;
};

// The display after `frames` traced samples and the filter; with `bloom`, the bloom buffer
// instead (the composite then rewrites the display from the linear image).
Picture filtered(const std::filesystem::path& kernels, int w, int h, int frames, LightingSettings s, bool filter, bool bloom) {
    Renderer r(0, *quadAhead(), kernels / "ray.dxil", w, h);
    LightingSettings trace = verticalFov(60, w, h);
    trace[lw::spatialFilter] = filter ? 1.0f : 0.0f;  // the post stage keeps the frame's switch
    for (int i = 0; i < frames; ++i) traceFrame(r, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 60, &trace);
    s[lw::spatialFilter] = trace[lw::spatialFilter];
    s[lw::bloomEnabled] = bloom ? 1.0f : 0.0f;
    s[lw::bloomSize] = 1;  // one level: the block means of the HDR input
    s[lw::bloomMode] = 1;  // no threshold
    r.replaceLinearHistory(stops(w, h), s);
    if (bloom) r.replaceLinearHistory(stops(w, h), s);  // the HDR input exists from the first
    if (bloom) return {{}, gpu_buffer_io::read(r, r.postResources().bloom.get(), sgpu::ResourceStates::UnorderedAccess)};
    return {r.readDisplayFloatPixels(), {}};
}

TEST(PostFilter, StreamedRowsGiveThePixelByPixelPictureBitForBit) {
    struct Case {
        const char* name;
        int w, h, frames;
        float exposure, filmic;
    };
    // Odd sides end in part groups and part runs; the smallest image clamps a share of the
    // taps; a later sample count weakens the blur.
    const Case cases[] = {{"odd sides", 37, 21, 1, 0, 0},
                          {"narrow, filmic", 17, 16, 1, -1, 1},
                          {"wide rows, third sample", 203, 18, 3, -0.5f, 1},
                          {"many pixels", 256, 96, 1, 0, 0}};
    const std::filesystem::path reference = referenceKernels();
    for (const Case& c : cases) {
        LightingSettings look;
        look[lw::exposure] = c.exposure;
        look[lw::filmicEnabled] = c.filmic;
        const Picture streamed = filtered(kernelFolder(), c.w, c.h, c.frames, look, true, false);
        ASSERT_FALSE(streamed.display.empty()) << c.name;
        EXPECT_EQ(streamed.display, filtered(reference, c.w, c.h, c.frames, look, true, false).display) << c.name;
        EXPECT_NE(streamed.display, filtered(kernelFolder(), c.w, c.h, c.frames, look, false, false).display)
            << c.name << ": the filter changes the picture";
        const Picture streamedBloom = filtered(kernelFolder(), c.w, c.h, c.frames, look, true, true);
        EXPECT_EQ(streamedBloom.bloom, filtered(reference, c.w, c.h, c.frames, look, true, true).bloom) << c.name;
        EXPECT_NE(streamedBloom.bloom, filtered(kernelFolder(), c.w, c.h, c.frames, look, false, true).bloom)
            << c.name << ": the filter changes the HDR input";
    }
}

}  // namespace
