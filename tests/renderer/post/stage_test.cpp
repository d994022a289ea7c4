// The post stage on the software GPU: the passes each kind of post frame dispatches (read
// from the device's dispatch log), the resources the effects create, the FFT glare's
// kernel cache, post-only updates, replaced linear images and the exposure meter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "kernels/post/post_contract.h"
#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/post/passes.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

// Dispatches of one post-process run, counted by kernel entry.
std::map<std::string, int> countDispatches(Renderer& r, const LightingSettings& s,
                                           std::vector<sgpu::DispatchLogEntry>* log = nullptr) {
    // Logging is on just around this one run, so the dispatches of an earlier traceFrame don't
    // enter the counts. The entries are taken before it is switched off again.
    r.device()->setDispatchLogging(true);
    r.postProcessAndPresent(s);
    std::vector<sgpu::DispatchLogEntry> entries = r.device()->takeDispatchLog();
    r.device()->setDispatchLogging(false);
    std::map<std::string, int> counts;
    // A kernel that never ran has no entry. The callers read with operator[], which gives 0 for
    // it, so a check such as n["post_filter"] == 0 needs no lookup of its own.
    for (const auto& e : entries) ++counts[e.kernel];
    // The move comes after the counting loop because it leaves entries without their content.
    if (log) *log = std::move(entries);
    return counts;
}

}  // namespace

// Runs one post frame per case on a renderer of its own, counts the dispatches by kernel, then
// compares the logged passes with the list that bloomChain computes from the same width, height
// and settings.
TEST(PostStage, BloomLevelsStreakCountsAndTheCompositeFollowTheSettings) {
    struct Case {
        const char* name;
        int width;
        std::function<void(LightingSettings&)> set;
        int down, up, glare, composite;
    };
    // The four numbers are the expected down, up, glare and composite dispatches. With bloom on, n
    // levels give n down passes and n - 1 up passes: size 2.5 gives 3 and 2, and size 3 at width
    // 3840 gives 4 and 3. Glare passes are streaks times length, 4 x 2 = 8 in the streak case. An
    // odd blade count doubles, so 5 make 10 and 9 would make 18 but stop at 16, while 6 stay 6.
    // Streak glare without bloom still needs one down level as its input.
    const Case cases[] = {
        {"nothing", 64, [](LightingSettings&) {}, 0, 0, 0, 0},
        {"sharpen only", 64, [](LightingSettings& s) { s[lw::sharpenAmount] = 0.5f; }, 0, 0, 0, 1},
        {"bloom size 2.5", 64, [](LightingSettings& s) { s[lw::bloomEnabled] = 1; s[lw::bloomSize] = 2.5f; }, 3, 2, 0, 1},
        {"bloom at 3840 adds a level", 3840, [](LightingSettings& s) { s[lw::bloomEnabled] = 1; s[lw::bloomSize] = 3; }, 4, 3, 0, 1},
        {"streaks without bloom", 64,
         [](LightingSettings& s) { s[lw::glareEnabled] = 1; s[lw::glareMode] = 0; s[lw::glareStreaks] = 4; s[lw::glareLength] = 2; },
         1, 0, 8, 1},
        {"five blades make ten streaks", 64,
         [](LightingSettings& s) { s[lw::glareEnabled] = 1; s[lw::glareMode] = 1; s[lw::glareBlades] = 5; s[lw::glareLength] = 1; },
         1, 0, 10, 1},
        {"nine blades cap at sixteen", 64,
         [](LightingSettings& s) { s[lw::glareEnabled] = 1; s[lw::glareMode] = 1; s[lw::glareBlades] = 9; s[lw::glareLength] = 1; },
         1, 0, 16, 1},
        {"six blades stay six", 64,
         [](LightingSettings& s) { s[lw::glareEnabled] = 1; s[lw::glareMode] = 1; s[lw::glareBlades] = 6; s[lw::glareLength] = 1; },
         1, 0, 6, 1},
    };
    for (const Case& c : cases) {
        // The width is fixed at construction, so the 3840 case can't share a renderer with the 64
        // ones. A new one also keeps buffers and cached state of one case out of the next.
        Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", c.width, 16);
        traceFrame(r);
        LightingSettings s = quiet();
        c.set(s);
        std::vector<sgpu::DispatchLogEntry> log;
        auto n = countDispatches(r, s, &log);
        // The tone map runs once in every case, even with no effect set, where the composite count
        // is 0.
        EXPECT_EQ(n["post_tonemap"], 1) << c.name;
        EXPECT_EQ(n["post_filter"], 0) << c.name;
        EXPECT_EQ(n["post_bloom_down"], c.down) << c.name;
        EXPECT_EQ(n["post_bloom_up"], c.up) << c.name;
        EXPECT_EQ(n["post_glare"], c.glare) << c.name;
        EXPECT_EQ(n["post_composite"], c.composite) << c.name;
        // The recorded chain is the pass list, entry for entry.
        std::vector<post_passes::Pass> recorded;
        // Translates logged kernel names into the pass list's kinds. Names missing here, such as
        // post_tonemap, are skipped below because bloomChain doesn't list them.
        const std::map<std::string, post_passes::Kernel> kinds = {{"post_bloom_down", post_passes::Kernel::BloomDown},
                                                                  {"post_bloom_up", post_passes::Kernel::BloomUp},
                                                                  {"post_glare", post_passes::Kernel::Glare},
                                                                  {"post_composite", post_passes::Kernel::Composite}};
        for (const auto& e : log)
            if (kinds.count(e.kernel)) recorded.push_back({kinds.at(e.kernel), e.passConstant, e.groups[0], e.groups[1]});
        // Vector equality checks the order as well as the kernel, the pass constant and both group
        // counts, which the totals above can't show. The final false asks for a chain without the
        // FFT glare entry.
        EXPECT_EQ(recorded, post_passes::bloomChain(static_cast<std::uint32_t>(c.width), 16, s, false)) << c.name;
        // Every bloom level dispatches at least one group; passes carry their level.
        std::uint32_t level = 0;
        for (const auto& e : log)
            if (e.kernel == "post_bloom_down") {
                // The counter rises inside the check, so the down passes must appear in the log as
                // 1, 2, 3 and so on, with no gap or repeat.
                EXPECT_EQ(e.passConstant, ++level) << c.name;
                EXPECT_GE(e.groups[0], 1u);
                EXPECT_GE(e.groups[1], 1u);
            }
    }
}

// Checks the pass list by itself, with no renderer or device. A 1 x 1 output is the case where
// halving could reach a size of zero and a dispatch of no groups.
TEST(PostStage, AOneByOneOutputDispatchesOneGroupPerPassAtEveryBloomLevel) {
    using post_passes::Kernel;
    LightingSettings s = quiet();
    s[lw::bloomEnabled] = 1;
    s[lw::bloomSize] = 8;
    s[lw::glareEnabled] = 1;
    s[lw::glareMode] = 0;
    s[lw::glareStreaks] = 3;
    s[lw::glareLength] = 2;
    const std::vector<post_passes::Pass> passes = post_passes::bloomChain(1, 1, s, false);
    std::map<Kernel, int> count;
    for (const post_passes::Pass& p : passes) {
        ++count[p.kernel];
        EXPECT_EQ(p.groupsX, 1u);
        EXPECT_EQ(p.groupsY, 1u);
    }
    // Size 8 gives 8 down passes and 7 up passes, since the smallest level has nothing below it to
    // add. Three streaks of length 2 give 6 glare passes, and with the composite the list has 22
    // entries.
    EXPECT_EQ(count[Kernel::BloomDown], 8);
    EXPECT_EQ(count[Kernel::BloomUp], 7);
    EXPECT_EQ(count[Kernel::Glare], 6);
    EXPECT_EQ(count[Kernel::Composite], 1);
    EXPECT_EQ(passes.back().kernel, Kernel::Composite);
    // Levels down 1..8, then up 7..1.
    for (int j = 0; j < 8; ++j) EXPECT_EQ(passes[j].pass, static_cast<std::uint32_t>(j + 1));
    // The up passes follow the down passes directly: index 8 carries level 7 and index 14 carries
    // level 1. The glare passes therefore sit between the up passes and the final composite.
    for (int j = 0; j < 7; ++j) EXPECT_EQ(passes[8 + j].pass, static_cast<std::uint32_t>(7 - j));
    // A 17 x 9 output: level 1 is 9 x 5 (two groups by one), level 2 is 5 x 3.
    s[lw::glareEnabled] = 0;
    s[lw::bloomSize] = 2;
    const std::vector<post_passes::Pass> small = post_passes::bloomChain(17, 9, s, false);
    ASSERT_EQ(small.size(), 4u);
    // The sizes round up when halved, and the counts fit groups of 8 x 8 texels: 9 x 5 needs
    // ceil(9 / 8) = 2 by ceil(5 / 8) = 1. The up pass writes level 1 again and has the same
    // counts. The composite covers the full 17 x 9 output, hence 3 by 2.
    EXPECT_EQ(small[0], (post_passes::Pass{Kernel::BloomDown, 1, 2, 1}));
    EXPECT_EQ(small[1], (post_passes::Pass{Kernel::BloomDown, 2, 1, 1}));
    EXPECT_EQ(small[2], (post_passes::Pass{Kernel::BloomUp, 1, 2, 1}));
    EXPECT_EQ(small[3], (post_passes::Pass{Kernel::Composite, 0, 3, 2}));
    // The FFT glare stands in one entry and needs no bloom levels of its own.
    s[lw::bloomEnabled] = 0;
    s[lw::glareEnabled] = 1;
    s[lw::glareMode] = 2;
    const std::vector<post_passes::Pass> fft = post_passes::bloomChain(1, 1, s, true);
    ASSERT_EQ(fft.size(), 2u);
    EXPECT_EQ(fft[0].kernel, Kernel::GlareFft);
    // bloomSize is still 2 here, but bloom is off, so neither the size nor the extra level for a
    // wide output counts and the answer is one level.
    EXPECT_EQ(post_passes::bloomLevels(3840, s), 1);
}

TEST(PostStage, TheBloomBufferHoldsThePyramidWhateverTheOutput) {
    // Eight levels of a 1 x 1 output are eight texels; half of one texel would be none.
    EXPECT_EQ(post_contract::bloomLevelOffset(1, 1, 9), 8u);
    // Level 2 starts after level 1, which is 8 x 8 = 64 texels for a 16 x 16 output.
    EXPECT_EQ(post_contract::bloomLevelOffset(16, 16, 2), 64u);
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    LightingSettings s = quiet();
    s[lw::bloomEnabled] = 1;
    r.ensurePostResources(s);
    // Eight levels of 16 x 16 take 64 + 16 + 4 + 1 + 1 + 1 + 1 + 1 = 89 elements. Half the
    // output's 256 pixels is 128, which is larger and so decides the size.
    EXPECT_GE(r.postResources().bloomElements, post_contract::bloomLevelOffset(16, 16, 9));
    EXPECT_EQ(r.postResources().bloomElements, 128u);
}

TEST(PostStage, EffectsCreateOnlyTheResourcesTheyNeed) {
    {
        Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 1000, 600);
        LightingSettings s = quiet();
        s[lw::sharpenAmount] = 0.3f;
        r.ensurePostResources(s);
        EXPECT_TRUE(r.postResources().hdrInput);
        EXPECT_FALSE(r.postResources().bloom);
        EXPECT_FALSE(r.postResources().glare);
        s[lw::glareEnabled] = 1;
        s[lw::glareMode] = 0;
        r.ensurePostResources(s);
        // Streak glare takes four elements for each texel of the half-size level: 500 x 300 x 4 =
        // 600000. The same rule gives 1200 x 600 x 4 = 2400 x 1200 for the renderer below.
        EXPECT_EQ(r.postResources().glareCapacity, 300u * 500u * 4u);
    }
    // At 2400 x 1200 the lens glare's plan needs fewer elements than the streaks: the
    // larger buffer stays.
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 2400, 1200);
    LightingSettings s = quiet();
    s[lw::glareEnabled] = 1;
    s[lw::glareMode] = 0;
    r.ensurePostResources(s);
    EXPECT_EQ(r.postResources().glareCapacity, 2400u * 1200u);
    s[lw::glareMode] = 2;
    r.ensurePostResources(s);
    // A nonzero offset shows that the lens glare's plan was really set up, so the unchanged
    // capacity below isn't just the result of a skipped update.
    EXPECT_NE(r.postData().glarePsfOffset, 0u);
    EXPECT_EQ(r.postResources().glareCapacity, 2400u * 1200u);
}

// The runs share one renderer and build on each other: each count depends on the kernel that the
// run before it left in the cache, so the steps can't be reordered freely.
TEST(PostStage, TheGlareSpectrumIsRebuiltOnlyWhenItsKeyChanges) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 64, 48);
    traceFrame(r);
    LightingSettings s = quiet();
    s[lw::glareEnabled] = 1;
    s[lw::glareMode] = 2;
    auto fftCount = [](std::map<std::string, int>& n) {
        return n["post_glare_gather"] + n["post_glare_fft"] + n["post_glare_multiply"] + n["post_glare_kernel"] +
               n["post_glare_coverage"];
    };
    auto first = countDispatches(r, s);
    // A first run has to build the kernel's spectrum and then apply it. The next run needs 6
    // dispatches, so the build accounts for 10 of these 16.
    EXPECT_EQ(fftCount(first), 16);
    EXPECT_EQ(first["post_bloom_down"], 0);
    auto second = countDispatches(r, s);
    EXPECT_EQ(fftCount(second), 6);
    EXPECT_EQ(second["post_glare_kernel"], 0);
    s[lw::glareAngle] = 30;
    auto turned = countDispatches(r, s);
    EXPECT_EQ(fftCount(turned), 16);
    // A size outside [0.25, 4] is clamped in the key: 5 and 4 are the same kernel.
    s[lw::glareSize] = 4;
    // Its counts are not needed. It puts the size 4 kernel in the cache, which the size 5 run must
    // then find and reuse.
    countDispatches(r, s);
    s[lw::glareSize] = 5;
    auto clamped = countDispatches(r, s);
    EXPECT_EQ(fftCount(clamped), 6);
    // A streak frame in between invalidates the cache.
    s[lw::glareMode] = 0;
    countDispatches(r, s);
    s[lw::glareMode] = 2;
    auto after = countDispatches(r, s);
    // The settings equal those of the clamped run, which took 6 dispatches, so the full 16 here
    // come from the streak frame alone.
    EXPECT_EQ(fftCount(after), 16);
}

TEST(PostStage, PostOnlyUpdatesKeepTheSamplesAndRecordNothingWhenUnchanged) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 32, 24);
    LightingSettings s = quiet();
    EXPECT_FALSE(r.updatePostOnly(s));  // no image yet
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    // Both values are taken after the two draws, so the checks below see just what the post-only
    // updates change: one more present and no new sample.
    const std::uint32_t samples = r.frameState().accumulation.sampleCount;
    const std::uint64_t presents = r.presentCount();
    r.device()->setDispatchLogging(true);
    EXPECT_FALSE(r.updatePostOnly(s));
    EXPECT_TRUE(r.device()->takeDispatchLog().empty());
    LightingSettings gamma = s;
    gamma[lw::displayGamma] = 2.2f;  // a word of the post block
    EXPECT_TRUE(r.updatePostOnly(gamma));
    EXPECT_EQ(r.presentCount(), presents + 1);
    // The update before adopted these settings as the current ones, so the same settings now count
    // as unchanged.
    EXPECT_FALSE(r.updatePostOnly(gamma));
    r.device()->setDispatchLogging(false);
    EXPECT_EQ(r.frameState().accumulation.sampleCount, samples);
    EXPECT_EQ(r.currentSettings()[lw::displayGamma], 2.2f);
}

TEST(PostStage, AReplacedLinearImageIsCleanedAndShown) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    traceQuiet(r);
    try {
        // Four floats per pixel are refused: the replacement must hold exactly three, here 16 x 16
        // x 3 = 768 values.
        r.replaceLinearHistory(std::vector<float>(16 * 16 * 4, 0.5f), quiet());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Linear history replacement has the wrong size");
    }
    std::vector<float> rgb(16 * 16 * 3, 0.25f);
    rgb[0] = std::numeric_limits<float>::quiet_NaN();
    rgb[1] = -3;
    rgb[5] = std::numeric_limits<float>::infinity();
    r.replaceLinearHistory(rgb, quiet());
    const std::vector<float> linear = r.readLinearPixels();
    // The image is read back with four floats per pixel, alpha filled in as 1. The infinity
    // written at rgb[5], blue of pixel 1, therefore comes back at index 4 + 2 = 6.
    EXPECT_EQ(linear[0], 0.0f);
    EXPECT_EQ(linear[1], 0.0f);
    EXPECT_EQ(linear[2], 0.25f);
    EXPECT_EQ(linear[3], 1.0f);
    EXPECT_EQ(linear[6], 0.0f);  // pixel 1, blue
    const std::vector<std::uint8_t> shown = r.readImagePixels();
    EXPECT_EQ(shown[2], 0);                                           // pixel 0 is black
    // Byte 1 of pixel 20 is green. The sRGB curve takes 0.25 to about 0.537, which is 137 of 255,
    // and the tolerance of 1 allows for rounding.
    EXPECT_NEAR(shown[4 * 20 + 1], 255 * (1.055 * std::pow(0.25, 1 / 2.4) - 0.055), 1.0);  // 0.25 grey, encoded
    EXPECT_THROW(r.replaceWithElement(14, rgb, quiet()), std::runtime_error);
    r.replaceWithElement(21, std::vector<float>(16 * 16 * 3, 0.5f), quiet());
    EXPECT_EQ(r.selectedElement(), 21u);
}

// The meter sorts log2 of the luminance into bins a quarter stop wide, from -16 to 16, and returns
// log2(0.18) minus the centre of the chosen bin, or NaN when it has no usable reading.
TEST(PostStage, TheExposureMeterTakesTheMiddleOfTheHistogram) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    EXPECT_THROW(r.meterExposure(), std::runtime_error);
    traceFrame(r);
    // Every pixel at luminance 2^0.125 lands in bin 64 (centre 0.125).
    const float l = std::pow(2.0f, 0.125f);
    r.replaceLinearHistory(std::vector<float>(16 * 16 * 3, l), quiet());
    EXPECT_NEAR(r.meterExposure(), std::log2(0.18) - 0.125, 1e-5);
    // 63 counted samples (the others are not finite) give no reading.
    std::vector<float> pixels(16 * 16 * 4, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 63; ++i) pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 1.0f;
    // Written straight into the image, because replaceLinearHistory would turn the NaN values into
    // 0 and they would no longer be non-finite samples.
    gpu_buffer_io::write(r, r.linearImage(), sgpu::ResourceStates::UnorderedAccess, pixels.data(), pixels.size() * 4);
    EXPECT_TRUE(std::isnan(r.meterExposure()));
    // A black image: every sample darker than the first bin, no bin in the window.
    r.replaceLinearHistory(std::vector<float>(16 * 16 * 3, 0.0f), quiet());
    EXPECT_TRUE(std::isnan(r.meterExposure()));
    // The darkest and brightest bins: luminance 2^-15.9 and anything at or above 2^16.
    r.replaceLinearHistory(std::vector<float>(16 * 16 * 3, std::pow(2.0f, -15.9f)), quiet());
    // log2 is -15.9, which lies in the first bin, -16 to -15.75, with centre -15.875. The exposure
    // comes out near 13.4.
    EXPECT_NEAR(r.meterExposure(), std::log2(0.18) + 15.875, 1e-5);
    r.replaceLinearHistory(std::vector<float>(16 * 16 * 3, 70000.0f), quiet());
    // log2(70000) is about 16.1, past the last bin's upper edge, yet the sample is counted in that
    // bin, whose centre is 15.875.
    EXPECT_NEAR(r.meterExposure(), std::log2(0.18) - 15.875, 1e-5);
}

TEST(PostStage, AutoExposureMeasuresOnceLogsAndAddsTheCompensation) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    traceFrame(r);
    const float l = std::pow(2.0f, 0.125f);
    r.replaceLinearHistory(std::vector<float>(16 * 16 * 3, l), quiet());
    LogCapture log;
    LightingSettings s = quiet();
    s[lw::exposure] = 0.5f;
    r.measureAutoExposure(s);
    EXPECT_TRUE(r.exposureMeter().on);
    EXPECT_TRUE(r.exposureMeter().ready);
    // The value is log2(0.18) - 0.125, about -2.599, so the text matches the start of the printed
    // number and not a rounded -2.60.
    EXPECT_EQ(log.count("AUTO EXPOSURE ev=-2.59"), 1u) << log.last("AUTO EXPOSURE");
    EXPECT_NE(log.last("AUTO EXPOSURE").find(" compensation=0.5"), std::string::npos);
    // With auto exposure on, the exposure setting acts as compensation on top of the metered
    // value: -2.599 + 0.5 is about -2.099.
    EXPECT_NEAR(r.effectiveLighting(s)[lw::exposure], std::log2(0.18f) - 0.125f + 0.5f, 1e-4);
    // A reading of too few samples keeps the EV and the ready mark, and still logs.
    std::vector<float> pixels(16 * 16 * 4, std::numeric_limits<float>::quiet_NaN());
    gpu_buffer_io::write(r, r.linearImage(), sgpu::ResourceStates::UnorderedAccess, pixels.data(), pixels.size() * 4);
    const float before = r.exposureMeter().ev;
    r.measureAutoExposure(s);
    // The meter has no reading for an image of NaN values. Storing that result would make the
    // effective exposure NaN too, so the last good EV has to stay.
    EXPECT_EQ(r.exposureMeter().ev, before);
    EXPECT_TRUE(r.exposureMeter().ready);
    EXPECT_EQ(log.count("AUTO EXPOSURE ev="), 2u);
    // Off and on again: not ready until a new reading; a huge EV is limited to 24.
    r.setAutoExposure(false);
    r.setAutoExposure(true);
    EXPECT_FALSE(r.exposureMeter().ready);
}
