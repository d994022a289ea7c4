// Exposure metering: the meter kernel's histogram of log luminance, its evaluation into
// an exposure value that puts the middle of the distribution at 18 % grey, the one-shot
// measurement of final renders and the studio's switch.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "kernels/post/post_contract.h"
#include "renderer/core/frame_settings.h"
#include "renderer/renderer.h"

namespace {

constexpr std::uint64_t kHistogramBytes = post_contract::kHistogramWords * 4;  // 520

}  // namespace

// Both buffers are made once, on first use. The histogram rests in UnorderedAccess and the
// readback in CopyDest, the states recordExposureMeter expects to find.
void Renderer::ensureExposureMeter() {
    if (post_.exposure.histogram) return;
    post_.exposure.histogram = createBuffer(kHistogramBytes, sgpu::HeapType::Default, sgpu::ResourceStates::UnorderedAccess, true,
                                       "exposure histogram");
    post_.exposure.readback = createBuffer(kHistogramBytes, sgpu::HeapType::Readback, sgpu::ResourceStates::CopyDest, false,
                                      "exposure histogram readback");
    sgpu::UnorderedAccessViewDesc d;
    d.format = sgpu::Format::UNKNOWN;
    d.viewDimension = sgpu::UavDimension::Buffer;
    d.numElements = post_contract::kHistogramWords;
    d.structureByteStride = 4;
    core_.device->createUnorderedAccessView(post_.exposure.histogram.get(), nullptr, &d,
                                       uavDescriptor(static_cast<std::uint32_t>(core_.descriptorBase) + post_contract::kHistogramSlot));
}

// Only records work: clear, meter, copy to the readback buffer. The words can be read once the
// list has been submitted and has finished. The last barrier returns the histogram to its resting
// state for the next recording.
void Renderer::recordExposureMeter(std::uint32_t width, std::uint32_t height, bool flag) {
    using sgpu::ResourceStates;
    recordPostDispatch(post_.exposureKernel.get(), post_contract::kMeterClear, 1, 1);
    // The clear must finish before the meter dispatch adds to the same buffer.
    uavBarrier(post_.exposure.histogram.get());
    core_.list->setComputeRoot32BitConstant(frame_contract::kRootFogPassOptions, post_contract::kMeterLinear + (flag ? 1 : 0), 0);
    // One group per 16 by 16 block, rounded up so edge pixels count: 1920 by 1080 gives 120 by 68
    // groups.
    dispatchLogged(post_.exposureKernel.get(), (width + 15) / 16, (height + 15) / 16, 1);
    uavBarrier(post_.exposure.histogram.get());
    transitionBarrier(post_.exposure.histogram.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(post_.exposure.readback.get(), 0, post_.exposure.histogram.get(), 0, kHistogramBytes);
    transitionBarrier(post_.exposure.histogram.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
}

// Returns NaN when there is nothing usable to measure, so callers test with std::isfinite.
float Renderer::readExposureHistogram() {
    std::uint32_t words[post_contract::kHistogramWords];
    void* mapped = nullptr;
    const sgpu::Range all{0, kHistogramBytes};
    gpu::throwIfFailed(post_.exposure.readback->map(0, &all, &mapped), "Exposure histogram readback");
    std::memcpy(words, mapped, sizeof words);
    const sgpu::Range none{0, 0};
    post_.exposure.readback->unmap(0, &none);
    const double total = words[post_contract::kHistogramTotalWord];
    if (total < 64) return std::numeric_limits<float>::quiet_NaN();
    // The samples between the 10th and 90th percentile; the darker-than-range samples
    // count towards the lower tail.
    const double lo = 0.1 * total, hi = 0.9 * total;
    // Starting at the dark count puts those samples below bin 0. With 1000 samples and 150 dark
    // ones, the lower cut of 100 is already passed when bin 0 begins.
    double count = words[post_contract::kHistogramDarkWord], sum = 0, weight = 0;
    for (std::uint32_t i = 0; i < post_contract::kHistogramBins; ++i) {
        const double n = count + words[i];
        // The part of this bin inside the kept range. With a cut at 100, a bin covering samples 80
        // to 130 counts for 30.
        const double overlap = std::min(hi, n) - std::max(lo, count);
        if (overlap > 0) {
            // Bins are a quarter stop wide and start at -16; the centre is used, so bin 64 stands
            // for 0.125.
            sum += ((i + 0.5) * 0.25 - 16.0) * overlap;
            weight += overlap;
        }
        count = n;
    }
    // Happens when, for instance, 950 of 1000 samples are dark: each bin then lies above the upper
    // cut of 900.
    if (weight <= 0) return std::numeric_limits<float>::quiet_NaN();
    // log2(0.18) is about -2.47, so a mean of -4 gives an exposure of about +1.53.
    return static_cast<float>(std::clamp(std::log2(0.18) - sum / weight, -20.0, 20.0));
}

float Renderer::meterExposure() {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered image to meter");
    ensureExposureMeter();
    resetCommandList();
    bindPostRoot();
    recordExposureMeter(frame_.quality.traceWidth, frame_.quality.traceHeight, false);
    // The wait is what makes the readback contents complete before they are mapped.
    submitAndWait();
    return readExposureHistogram();
}

void Renderer::setAutoExposure(bool on) {
    if (on) {
        ensureExposureMeter();
        // Only the change from off to on drops the old measurement; switching on again keeps it.
        if (!post_.exposure.on) post_.exposure.ready = false;
    }
    post_.exposure.on = on;
}

void Renderer::measureAutoExposure(const LightingSettings& settings) {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered image to meter");
    ensureExposureMeter();
    if (!post_.exposure.on) post_.exposure.ready = false;
    post_.exposure.on = true;
    const float ev = meterExposure();
    // A failed measurement keeps the former ev, and ready stays false if metering was off before.
    // The log line below then shows that former value.
    if (std::isfinite(ev)) {
        post_.exposure.ev = ev;
        post_.exposure.ready = true;
    }
    std::ostringstream line;
    line << "AUTO EXPOSURE ev=" << post_.exposure.ev << " compensation=" << settings[lighting::word::exposure];
    log_stream::writeLine(line.str());
    LightingSettings copy = post_.currentSettings;
    copyPostOnlySettings(copy, settings);
    postProcessAndPresent(copy);
}
