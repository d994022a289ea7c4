/*
 * Checks how a requested factor and method become a render size, a final method and log lines, and
 * how the FSR and frame upscalers refuse or run on a given device. The plan tests go through one
 * helper that captures the log during planning, so the wording is tested together with the
 * returned run. The remaining tests call the size, jitter, quality and parsing helpers or the
 * upscaler objects directly. The log tee and the environment are shared by the whole process, so
 * code that changes either puts it back before the next test.
 */
#include "denoise/upscale_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app/process/log_stream.h"
#include "denoise/fsr_upscaler.h"
#include "denoise/gpu_frame_upscaler.h"
#include "recording_ngx.h"

using namespace denoise_test;

namespace {

// Installs a log tee for the length of one planning call and returns the captured lines in order.
// The plan itself goes to `run` when the caller passes one.
std::vector<std::string> planLines(std::uint32_t w, std::uint32_t h, sgpu::Device* device, const BatchOptions& o,
                                   bool panoramic, UpscaleRun* run = nullptr) {
    std::vector<std::string> lines;
    std::mutex mutex;
    log_stream::setTee([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        // Searching backwards from position 0 makes this a prefix test, so other log output during
        // the call cannot upset the exact comparisons.
        if (line.rfind("UPSCALE", 0) == 0) lines.emplace_back(line);
    });
    UpscaleRun r = planUpscale(w, h, device, o, panoramic);
    // The tee holds references to `lines` and `mutex`, so it has to be gone before they leave
    // scope.
    log_stream::setTee({});
    if (run) *run = r;
    return lines;
}

BatchOptions upscale(float factor, UpscaleMethod method) {
    BatchOptions o;
    o.upscaleFactor = factor;
    o.upscaleMethod = method;
    return o;
}

}  // namespace

TEST(UpscalePlan, SizesMethodsAndLines) {
    sgpu::Ref<sgpu::Device> device = deviceOn("sgpu software GPU (CPU)", 0x5347, 0x2001);
    const std::string fsrFailure = "ffxGetInterfaceDX12 failed (FfxErrorCode 0x8000000d)";
    struct Case {
        std::uint32_t w, h;
        float factor;
        UpscaleMethod method;
        bool panoramic;
        // Expected lines in order: a fallback reason comes before the plan line. An empty list
        // marks a refused factor and switches on the extra checks in the loop.
        std::vector<std::string> lines;
        // The method number after any fallback: in this table 1 is guided, 2 lanczos and 5
        // dlss-rr.
        std::int32_t finalMethod;
    };
    // Render sizes round up: 1920 / 1.7 = 1129.4 gives 1130 and 1080 / 1.7 = 635.3 gives 636. The
    // pixel ratio uses the rounded sizes, 2073600 / 718680 = 2.88529, not 1.7 squared. In the
    // 100x30 case the height stays 30 instead of dropping to 24, so the ratio is 1.25. Auto falls
    // back silently at 1.7, while an explicit dlss-rr request logs why.
    const Case cases[] = {
        {640, 480, 2, UpscaleMethod::Guided, false,
         {"UPSCALE plan output=640x480 render=320x240 factor=2 pixel_ratio=4 method=guided guide_samples=8"}, 1},
        {1920, 1080, 2, UpscaleMethod::Lanczos, false,
         {"UPSCALE plan output=1920x1080 render=960x540 factor=2 pixel_ratio=4 method=lanczos guide_samples=8"}, 2},
        {100, 30, 1.25f, UpscaleMethod::Guided, false,
         {"UPSCALE plan output=100x30 render=80x30 factor=1.25 pixel_ratio=1.25 method=guided guide_samples=8"}, 1},
        {1920, 1080, 5, UpscaleMethod::Guided, false, {}, 1},
        {1920, 1080, 1.2f, UpscaleMethod::Guided, false, {}, 1},
        {1920, 1080, 1.7f, UpscaleMethod::Auto, false,
         {"UPSCALE plan output=1920x1080 render=1130x636 factor=1.7 pixel_ratio=2.88529 method=guided guide_samples=8"}, 1},
        {1920, 1080, 2, UpscaleMethod::Auto, false,
         {"UPSCALE plan output=1920x1080 render=960x540 factor=2 pixel_ratio=4 method=dlss-rr guide_samples=8"}, 5},
        {1920, 1080, 2, UpscaleMethod::Auto, true,
         {"UPSCALE dlss-rr unavailable for panoramic cameras: guided",
          "UPSCALE plan output=1920x1080 render=960x540 factor=2 pixel_ratio=4 method=guided guide_samples=8"}, 1},
        {1920, 1080, 1.7f, UpscaleMethod::DlssRr, false,
         {"UPSCALE dlss-rr unavailable (no DLSS SDK in this build or factor not 1.5/2/3): guided",
          "UPSCALE plan output=1920x1080 render=1130x636 factor=1.7 pixel_ratio=2.88529 method=guided guide_samples=8"}, 1},
        {1920, 1080, 4, UpscaleMethod::Fsr, false,
         {"UPSCALE fsr unavailable (factor outside the upscaler's supported range (<= 3x)): guided",
          "UPSCALE plan output=1920x1080 render=480x270 factor=4 pixel_ratio=16 method=guided guide_samples=8"}, 1},
        {1920, 1080, 3, UpscaleMethod::Fsr, false,
         {"UPSCALE fsr unavailable (" + fsrFailure + "): guided",
          "UPSCALE plan output=1920x1080 render=640x360 factor=3 pixel_ratio=9 method=guided guide_samples=8"}, 1},
        {640, 480, 2, UpscaleMethod::DlssSr, false,
         {"UPSCALE dlss-sr unavailable (DLSS Super Resolution unavailable (not an NVIDIA adapter; nvngx_dlss.dll next "
          "to the program?)): guided",
          "UPSCALE plan output=640x480 render=320x240 factor=2 pixel_ratio=4 method=guided guide_samples=8"}, 1},
    };
    for (const Case& c : cases) {
        UpscaleRun run;
        EXPECT_EQ(planLines(c.w, c.h, device.get(), upscale(c.factor, c.method), c.panoramic, &run), c.lines)
            << c.w << "x" << c.h << " factor " << c.factor;
        EXPECT_EQ(run.method, c.finalMethod);
        // A factor out of range (1.2 or 5 here) leaves a neutral run: factor 0, rendering at
        // output width, ratio 1.
        if (c.lines.empty()) {
            EXPECT_EQ(run.factor, 0.0f);
            EXPECT_EQ(run.renderWidth, c.w);
            EXPECT_EQ(run.pixelRatio, 1.0);
        }
    }
    // Factor 0 means no upscaling was asked for. Unlike a refused factor, it leaves even the
    // output size at 0.
    UpscaleRun off;
    EXPECT_TRUE(planLines(640, 480, device.get(), upscale(0, UpscaleMethod::Guided), false, &off).empty());
    EXPECT_EQ(off.outputWidth, 0u);
}

// With DLSS Super Resolution reported (a recording runtime on the vendor's adapter) the
// plan keeps "dlss-sr" and sets the default phases.
TEST(UpscalePlan, DlssSrKeepsItsPhasesWhereItIsAvailable) {
    RecordingNgxBackend ngx;
    sgpu::Ref<sgpu::Device> rtx = deviceOn("NVIDIA GeForce RTX 4090", kNvidiaVendorId, 0x2002);
    UpscaleRun run;
    auto lines = planLines(1920, 1080, rtx.get(), upscale(1.5f, UpscaleMethod::DlssSr), false, &run);
    ASSERT_EQ(lines.size(), 1u);
    // The 18 phases follow from the sizes: 8 x (1920 / 1280)^2 = 18.
    EXPECT_EQ(lines[0], "UPSCALE plan output=1920x1080 render=1280x720 factor=1.5 pixel_ratio=2.25 method=dlss-sr "
                        "guide_samples=8 phases=18");
    BatchOptions o = upscale(2, UpscaleMethod::DlssSr);
    // An explicit count wins over the default, which would be 32 at factor 2.
    o.upscalePhases = 5;
    lines = planLines(1920, 1080, rtx.get(), o, false, &run);
    EXPECT_EQ(run.phases, 5u);
}

TEST(UpscalePlan, QualityJitterPhasesAndCap) {
    // A factor matches a quality mode only within a small tolerance: 1.51 still counts as 1.5, but
    // 1.53 gives -1, meaning no mode.
    for (auto [factor, quality] : std::vector<std::pair<float, int>>{{1.5f, 1}, {1.51f, 1}, {1.53f, -1}, {2, 3},
                                                                     {3, 4}, {1.7f, -1}, {4, -1}})
        EXPECT_EQ(dlssQualityForFactor(factor), quality) << factor;
    float x = 0, y = 0;
    // The offsets are the Halton sequence in bases 2 and 3, read at phase + 1 and shifted by -0.5.
    // Phase 0 reads index 1: 1/2 - 1/2 = 0 and 1/3 - 1/2 = -1/6. Phase 2 reads index 3: 3/4 - 1/2
    // = 0.25 and 1/9 - 1/2 = -7/18.
    phaseJitter(0, 32, x, y);
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(y, -1.0f / 6);
    phaseJitter(1, 32, x, y);
    EXPECT_FLOAT_EQ(x, -0.25f);
    EXPECT_FLOAT_EQ(y, 1.0f / 6);
    phaseJitter(2, 32, x, y);
    EXPECT_FLOAT_EQ(x, 0.25f);
    EXPECT_FLOAT_EQ(y, -7.0f / 18);
    phaseJitter(34, 32, x, y);  // wraps to phase 2
    EXPECT_FLOAT_EQ(x, 0.25f);
    // A phase count of zero must not fail; index 0 of the sequence is 0, which leaves the bare
    // shift of -0.5.
    phaseJitter(0, 0, x, y);  // k = 0
    EXPECT_EQ(x, -0.5f);
    // The default is 8 x (output / render)^2, capped at 64: 960 gives 8 x 4 = 32, while 640 would
    // give 72 and is cut to 64. Equal sizes give the base of 8.
    EXPECT_EQ(defaultUpscalePhases(960, 1920), 32);
    EXPECT_EQ(defaultUpscalePhases(1280, 1920), 18);
    EXPECT_EQ(defaultUpscalePhases(640, 1920), 64);
    EXPECT_EQ(defaultUpscalePhases(1, 1920), 64);
    EXPECT_EQ(defaultUpscalePhases(1920, 1920), 8);
    // Only an unset value, or text too long to be read, yields the default of 256. Negative
    // numbers and words become 0, and a readable number that is too large is clamped to 1000000.
    EXPECT_EQ(parseRrFrameCap(nullptr), 256u);
    EXPECT_EQ(parseRrFrameCap("0"), 0u);
    EXPECT_EQ(parseRrFrameCap("-4"), 0u);
    EXPECT_EQ(parseRrFrameCap("many"), 0u);
    EXPECT_EQ(parseRrFrameCap("5000000"), 1000000u);
    EXPECT_EQ(parseRrFrameCap("1234567890123456"), 256u);  // does not fit: unset
    EXPECT_EQ(parseRrFrameCap("300"), 300u);
}

TEST(UpscalePlan, LightElementsFromTheBeautyTurnTheUpscaleOff) {
    struct Case { RenderElementList elements; const char* env; float factorAfter; };
    // One listed element of kind 2 or 3 is enough to turn upscaling off; 9 alone is not. The
    // variable set to "1" overrides this, but merely starting with 1 does not suffice, as
    // "1yesyesy" shows.
    const Case cases[] = {{{2}, nullptr, 0}, {{3, 9}, nullptr, 0}, {{9}, nullptr, 2}, {{2}, "1", 2}, {{2}, "0", 0},
                          {{2}, "1yesyesy", 0}};
    for (const Case& c : cases) {
        if (c.env) setenv("HALCYTE_UPSCALE_WITH_ELEMENTS", c.env, 1);
        else unsetenv("HALCYTE_UPSCALE_WITH_ELEMENTS");
        // The options are built afresh for each case because the call below changes the factor in
        // place.
        BatchOptions o = upscale(2, UpscaleMethod::Guided);
        upscaleWithElementsAllowed(o, c.elements);
        EXPECT_EQ(o.upscaleFactor, c.factorAfter) << (c.env ? c.env : "unset");
    }
    unsetenv("HALCYTE_UPSCALE_WITH_ELEMENTS");
}

TEST(FsrUpscaler, CreationFailsAtTheBackendAndChecksSizes) {
    sgpu::Ref<sgpu::Device> device = deviceOn("sgpu software GPU (CPU)", 0x5347, 0x2003);
    FsrUpscaler fsr;
    // Returns the message of a failed creation, or an empty string if it succeeded. All attempts
    // share one `fsr` object, so the later checks also show that failures leave it uncreated and
    // holding no memory.
    auto error = [&](std::uint32_t rw, std::uint32_t rh, std::uint32_t dw, std::uint32_t dh) {
        FsrCreateParams p;
        p.maxRenderWidth = rw;
        p.maxRenderHeight = rh;
        p.displayWidth = dw;
        p.displayHeight = dh;
        try {
            fsr.create(device.get(), p);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error(1360, 768, 1920, 1080), "ffxGetInterfaceDX12 failed (FfxErrorCode 0x8000000d)");
    // A render width one pixel above the display width is refused by the size check, before the
    // backend gets a chance to fail.
    EXPECT_EQ(error(1921, 768, 1920, 1080), "FSR: invalid render/display size");
    EXPECT_EQ(error(0, 768, 1920, 1080), "FSR: invalid render/display size");
    EXPECT_FALSE(fsr.isCreated());
    EXPECT_EQ(fsr.gpuMemoryBytes(), 0u);
    EXPECT_EQ(fsrMaxRenderExtent(1920), 1360u);
    EXPECT_EQ(fsrMaxRenderExtent(1080), 768u);
    EXPECT_EQ(FsrUpscaler::jitterPhaseCount(960, 1920), 32);
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    try {
        // The creation check has to come before any use of the arguments, since the first one is
        // null here.
        fsr.dispatch(nullptr, {});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FSR: dispatch before create");
    }
}

TEST(GpuFrameUpscaler, RefusalsOnThisPlatform) {
    sgpu::Ref<sgpu::Device> device = deviceOn("sgpu software GPU (CPU)", 0x5347, 0x2004);
    struct Case { int method; float factor; bool ok; std::string reason; };
    const Case cases[] = {
        {1, 2, false, "not a phase upscaler"},
        {3, 3.01f, false, "factor outside the upscaler's supported range (<= 3x)"},
        {3, 3, false, "ffxGetInterfaceDX12 failed (FfxErrorCode 0x8000000d)"},
        {4, 2, false, "DLSS Super Resolution unavailable (not an NVIDIA adapter; nvngx_dlss.dll next to the program?)"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(gpuUpscalerSupports(device.get(), c.method, c.factor, reason), c.ok);
        EXPECT_EQ(reason, c.reason);
    }
    // Creation throws the same text that the support query gives as its reason for methods 3 and
    // 4.
    for (int method : {3, 4, 2}) {
        try {
            GpuFrameUpscaler::create(device.get(), method, 64, 32, 128, 64, 1.0f);
            ADD_FAILURE() << method;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), method == 3   ? "ffxGetInterfaceDX12 failed (FfxErrorCode 0x8000000d)"
                                   : method == 4 ? "DLSS Super Resolution unavailable (not an NVIDIA adapter; "
                                                   "nvngx_dlss.dll next to the program?)"
                                                 : "Upscale GPU: unsupported method");
        }
    }
    // Here the nearest mode is taken, so 1.7 gives 2, while `dlssQualityForFactor` rejects that
    // factor with -1.
    for (auto [ratio, quality] : std::vector<std::pair<double, int>>{{1.5, 1}, {1.6, 1}, {1.7, 2}, {2.0, 3}, {3.0, 4}})
        EXPECT_EQ(dlssSuperResolutionQuality(ratio), quality) << ratio;
    // Input values are limited to 0 through 65000, and NaN becomes 0.
    EXPECT_EQ(upscalerInputValue(1e6f), 65000.0f);
    EXPECT_EQ(upscalerInputValue(std::nanf("")), 0.0f);
    EXPECT_EQ(upscalerInputValue(-1), 0.0f);
    EXPECT_EQ(upscalerInputValue(2.5f), 2.5f);
}

// With a recording runtime on the vendor's adapter, dlss-sr runs phase by phase on sgpu.
TEST(GpuFrameUpscaler, DlssSrPhasesOnTheSoftwareGpu) {
    // Declared first so that it is destroyed last, after the upscaler and the device.
    RecordingNgxBackend ngx;
    sgpu::Ref<sgpu::Device> rtx = deviceOn("NVIDIA GeForce RTX 4090", kNvidiaVendorId, 0x2005);
    auto upscaler = GpuFrameUpscaler::create(rtx.get(), 4, 64, 32, 128, 64, 0.8f);
    ASSERT_EQ(ngx.created.size(), 1u);
    // The program's own quality numbers differ from those of NGX: ratio 2 is quality 3 in
    // `dlssSuperResolutionQuality` but reaches the runtime as 0.
    EXPECT_EQ(valueOf<std::int32_t>(ngx.created[0], "PerfQualityValue"), 0);  // ratio 2: Performance
    try {
        upscaler->resolve();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Upscale GPU: no phases");
    }
    UpscaleImage wrong;
    wrong.width = 32;
    wrong.height = 32;
    wrong.pixels.assign(32 * 32 * 4, 1.0f);
    // A phase must match the 64x32 render size. The refused image never reaches the runtime, as
    // the count of two evaluations below confirms.
    EXPECT_THROW(upscaler->addPhase(wrong, 0, 0), std::runtime_error);
    UpscaleImage phase;
    phase.width = 64;
    phase.height = 32;
    phase.pixels.assign(64 * 32 * 4, 0.5f);
    upscaler->addPhase(phase, 0.25f, -0.125f);
    upscaler->addPhase(phase, -0.25f, 0.125f);
    ASSERT_EQ(ngx.evaluated.size(), 2u);
    // Only the first accepted phase resets the history; a reset on the second would throw away
    // what the first contributed.
    EXPECT_EQ(valueOf<std::int32_t>(ngx.evaluated[0], "Reset"), 1);
    EXPECT_EQ(valueOf<std::int32_t>(ngx.evaluated[1], "Reset"), 0);
    // The runtime receives the jitter with its sign flipped: 0.25 goes in as -0.25.
    EXPECT_EQ(valueOf<float>(ngx.evaluated[0], "Jitter.Offset.X"), -0.25f);
    EXPECT_EQ(valueOf<float>(ngx.evaluated[0], "MV.Scale.X"), 64.0f);
    const UpscaleImage out = upscaler->resolve();
    EXPECT_EQ(out.width, 128);
    EXPECT_EQ(out.height, 64);
    // Alpha comes out opaque although the phases carried 0.5 in all four channels.
    EXPECT_EQ(out.pixels[3], 1.0f);
    EXPECT_EQ(upscaler->phaseCount(), 2);
}
