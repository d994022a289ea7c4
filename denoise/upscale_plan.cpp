/*
 * Turns the batch options into an UpscaleRun holding the sizes, the method and the jitter phase
 * count. upscaleWithElementsAllowed may zero the factor in the options, so it has to run before
 * planUpscale reads them. planUpscale settles the render size first, then drops the method to
 * guided where factor, camera or device rules it out. The only state kept between calls is the
 * frame cap.
 */
#include "denoise/upscale_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/process/log_stream.h"
#include "denoise/gpu_frame_upscaler.h"
#include "renderer/renderer.h"

namespace {

constexpr std::int32_t kAuto = 0, kGuided = 1, kFsr = 3, kDlssSr = 4, kDlssRr = 5;

// Mirrors the base digits of k behind the point: k = 6 in base 2 is 110, which gives 0.011, or
// 0.375. Zero gives 0.
float radicalInverse(std::int32_t k, std::int32_t base) {
    float f = 1.0f, result = 0.0f;
    for (std::int32_t i = k; i > 0; i /= base) {
        f /= static_cast<float>(base);
        result += f * static_cast<float>(i % base);
    }
    return result;
}

}  // namespace

const char* upscaleMethodWord(std::int32_t method) {
    switch (method) {
    case 1: return "guided";
    case 2: return "lanczos";
    case 3: return "fsr";
    case 4: return "dlss-sr";
    case 5: return "dlss-rr";
    default: return "auto";
    }
}

std::int32_t dlssQualityForFactor(float f) {
    if (std::fabs(f - 1.5f) < 0.02f) return 1;
    if (std::fabs(f - 2.0f) < 0.02f) return 3;
    if (std::fabs(f - 3.0f) < 0.02f) return 4;
    return -1;
}

void phaseJitter(std::int32_t phase, std::int32_t phases, float& jitterX, float& jitterY) {
    // The + 1 skips index 0, whose point would be the pixel corner (-0.5, -0.5). With 8 phases,
    // phases 0 and 8 both use k = 1: x = 0, y = -0.167. Without a phase count, phase is the index
    // itself.
    const std::int32_t k = phases > 0 ? (phase % phases) + 1 : phase;
    if (k <= 0) {
        jitterX = jitterY = -0.5f;
        return;
    }
    jitterX = radicalInverse(k, 2) - 0.5f;
    jitterY = radicalInverse(k, 3) - 0.5f;
}

std::int32_t defaultUpscalePhases(std::int32_t renderWidth, std::int32_t outputWidth) {
    // A render width below 2 counts as 1, so the division is never by zero. 1920 from 960 gives 32
    // phases; from 640 it gives 72, cut to 64.
    const double x = static_cast<double>(outputWidth) / std::max(renderWidth < 2 ? 1 : renderWidth, 1);
    return std::clamp(static_cast<std::int32_t>(std::ceil(8.0 * x * x)), 8, 64);
}

void upscaleRenderSize(std::uint32_t W, std::uint32_t H, float factor, std::uint32_t& width, std::uint32_t& height) {
    auto extent = [&](std::uint32_t output, std::uint32_t floor) {
        // Rounding half the extent and doubling it makes it even: 1000 / 3 gives 167, then 334.
        const long rounded = std::lround(static_cast<float>(output) / std::max(factor, 1.0f) * 0.5);
        const std::uint32_t v = static_cast<std::uint32_t>(2 * std::max(rounded, 0L));
        // min(output, floor) keeps the lower bound from passing the upper one, which std::clamp
        // requires. An odd output that becomes the bound stays odd.
        return std::clamp(v, std::min(output, floor), output);
    };
    width = extent(W, 64);
    height = extent(H, 32);
}

UpscaleRun planUpscale(std::uint32_t W, std::uint32_t H, sgpu::Device* device, const BatchOptions& options,
                       bool panoramic) {
    UpscaleRun run;
    float factor = options.upscaleFactor;
    if (factor == 0) return run;
    std::uint32_t rw = W, rh = H;
    double ratio = 1.0;
    // A factor outside 1.25 to 4, or not finite, turns the upscale off, but the run still carries
    // the output size as its render size.
    if (W != 0 && H != 0 && std::isfinite(factor) && factor >= 1.25f && factor <= 4.0f) {
        upscaleRenderSize(W, H, factor, rw, rh);
        ratio = static_cast<double>(W) * H / (static_cast<double>(rw) * rh);
    } else {
        factor = 0;
    }
    run.outputWidth = W;
    run.outputHeight = H;
    run.renderWidth = rw;
    run.renderHeight = rh;
    run.factor = factor;
    run.pixelRatio = ratio;
    if (factor == 0) return run;

    std::int32_t method = static_cast<std::int32_t>(options.upscaleMethod);
    if (method == kAuto) method = dlssQualityForFactor(factor) != -1 ? kDlssRr : kGuided;
    if (method == kDlssRr && dlssQualityForFactor(factor) == -1) {
        log_stream::writeLine("UPSCALE dlss-rr unavailable (no DLSS SDK in this build or factor not 1.5/2/3): guided");
        method = kGuided;
    }
    // This also replaces lanczos, and it comes before the device query, so a panoramic job never
    // asks for GPU support.
    if (panoramic && method != kGuided) {
        log_stream::writeLine(std::string("UPSCALE ") + upscaleMethodWord(method) + " unavailable for panoramic cameras: guided");
        method = kGuided;
    }
    run.guideSamples = static_cast<std::uint32_t>(options.upscaleGuideSamples);
    run.phases = static_cast<std::uint32_t>(std::max(options.upscalePhases, 0));
    run.temporal = options.upscaleTemporal;
    if (method == kFsr || method == kDlssSr) {
        std::string reason;
        if (!gpuUpscalerSupports(device, method, factor, reason)) {
            log_stream::writeLine(std::string("UPSCALE ") + upscaleMethodWord(method) + " unavailable (" + reason +
                                  "): guided");
            // phases keeps the requested count here; only a supported method with a count of 0
            // gets the default.
            method = kGuided;
        } else if (run.phases == 0) {
            run.phases = static_cast<std::uint32_t>(
                defaultUpscalePhases(static_cast<std::int32_t>(rw), static_cast<std::int32_t>(W)));
        }
    }
    run.method = method;
    std::string line = "UPSCALE plan output=" + std::to_string(W) + "x" + std::to_string(H) +
                       " render=" + std::to_string(rw) + "x" + std::to_string(rh) +
                       " factor=" + log_stream::formatDefault(factor) +
                       " pixel_ratio=" + log_stream::formatDefault(ratio) + " method=" + upscaleMethodWord(method) +
                       " guide_samples=" + std::to_string(run.guideSamples);
    if (method == kFsr || method == kDlssSr) line += " phases=" + std::to_string(run.phases);
    log_stream::writeLine(line);
    return run;
}

// The renderer's size at the time of the call is taken as the output size.
UpscaleRun planUpscale(const Renderer& renderer, const BatchOptions& options, bool panoramic) {
    return planUpscale(static_cast<std::uint32_t>(renderer.width()), static_cast<std::uint32_t>(renderer.height()),
                       renderer.device(), options, panoramic);
}

void upscaleWithElementsAllowed(BatchOptions& options, const RenderElementList& elements) {
    if (!(options.upscaleFactor > 0)) return;
    const bool lightInBeauty = std::any_of(elements.begin(), elements.end(), [](std::uint32_t id) {
        return isLightComponentElement(id) && elementsShareBeautyPass({id});
    });
    if (!lightInBeauty) return;
    const char* value = std::getenv("HALCYTE_UPSCALE_WITH_ELEMENTS");
    // A value longer than 7 characters is ignored even when it begins with "1".
    if (value && std::strlen(value) <= 7 && value[0] == '1') return;
    options.upscaleFactor = 0;
    log_stream::writeLine(
        "UPSCALE skipped: light render elements come from the native beauty (faster, and they add up to it)");
}

std::uint32_t parseRrFrameCap(const char* value) {
    if (!value || std::strlen(value) > 15) return 256u;
    long long v = 0;
    // Parsing stops at the first non-digit, so "12abc" gives 12, while "abc" or "+5" gives 0. At
    // most 15 characters always fit a long long.
    auto [end, ec] = std::from_chars(value, value + std::strlen(value), v);
    if (ec != std::errc() || end == value || v <= 0) return 0u;
    return static_cast<std::uint32_t>(std::min<long long>(v, 1000000));
}

std::uint32_t upscaleRrFrameCap() {
    // Later changes to the environment have no effect after the first call.
    static const std::uint32_t cap = parseRrFrameCap(std::getenv("HALCYTE_UPSCALE_RR_FRAME_CAP"));
    return cap;
}
