/*
 * Checks requests for an FSR context, computes the sub-pixel jitter sequence and formats the kit's
 * errors. create validates its input, stores it and then ends in the backend error, so created_
 * stays false and dispatch stops at its first check. fsrAvailable runs that same creation on a
 * throwaway object and hands the error text back as the reason.
 */
#include "denoise/fsr_upscaler.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The kit's context storage size.
constexpr std::size_t kContextBytes = 524288;

// Mirrors the digits of index in the given base behind the point, giving a value in [0, 1). Index
// 6 in base 2 is 110, so the sum is 0/2 + 1/4 + 1/8 = 0.375. Index 0 skips the loop and gives 0.
float halton(std::int32_t index, std::int32_t base) {
    float f = 1.0f, result = 0.0f;
    for (std::int32_t i = index; i > 0; i /= base) {
        f /= static_cast<float>(base);
        result += f * static_cast<float>(i % base);
    }
    return result;
}

}  // namespace

std::string ffxFailure(const char* call, std::uint32_t code) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed (FfxErrorCode 0x%08x)", call, code);
    return text;
}

std::uint32_t fsrMaxRenderExtent(std::uint32_t display) { return ((display * 181) / 256 + 7) / 8 * 8; }

FsrUpscaler::FsrUpscaler() = default;
FsrUpscaler::~FsrUpscaler() { release(); }

void destroyFsrUpscaler(std::unique_ptr<FsrUpscaler>& upscaler) {
    if (upscaler) upscaler->release();
    upscaler.reset();
}

void FsrUpscaler::release() {
    created_ = false;
    // The storage keeps its size and is zeroed, while the scratch memory is given back. Calling
    // release again changes nothing, which create and the destructor rely on.
    context_.assign(context_.size(), 0);
    scratch_.clear();
    scratch_.shrink_to_fit();
    dilatedDepth_ = nullptr;
    dilatedMotionVectors_ = nullptr;
    reconstructedPrevNearestDepth_ = nullptr;
}

void FsrUpscaler::create(sgpu::Device* device, const FsrCreateParams& p) {
    release();
    if (!device) throw std::runtime_error("FSR: null device");
    if (device->getDeviceRemovedReason() != sgpu::hr::Ok) throw std::runtime_error("FSR: GPU device removed");
    if (!p.maxRenderWidth || !p.maxRenderHeight || !p.displayWidth || !p.displayHeight ||
        p.displayWidth < p.maxRenderWidth || p.displayHeight < p.maxRenderHeight)
        throw std::runtime_error("FSR: invalid render/display size");
    device_ = device;
    params_ = p;
    context_.assign(kContextBytes, 0);
    // The kit's Direct3D 12 backend interface: this build carries no backend for the
    // platform's device, which is the kit's backend API error.
    throw std::runtime_error(ffxFailure("ffxGetInterfaceDX12", kFfxErrorBackendApiError));
}

void FsrUpscaler::dispatch(sgpu::CommandList* list, const FsrDispatchInputs& in) {
    if (!created_) throw std::runtime_error("FSR: dispatch before create");
    if (!list || !in.color || !in.depth || !in.motionVectors || !in.output)
        throw std::runtime_error("FSR: missing color/depth/motion/output");
    if (!in.renderWidth || !in.renderHeight || in.renderWidth > params_.maxRenderWidth ||
        in.renderHeight > params_.maxRenderHeight)
        throw std::runtime_error("FSR: render size outside the context's maximum");
}

std::uint64_t FsrUpscaler::gpuMemoryBytes() const { return 0; }

std::int32_t FsrUpscaler::jitterPhaseCount(std::int32_t renderWidth, std::int32_t displayWidth) {
    const float ratio = static_cast<float>(displayWidth) / static_cast<float>(renderWidth > 0 ? renderWidth : 1);
    // Eight phases at equal size, growing with the area ratio and truncated: 1280 to 1920 gives 8
    // × 1.5² = 18.
    return static_cast<std::int32_t>(8.0f * std::pow(ratio, 2.0f));
}

void FsrUpscaler::jitterOffset(std::int32_t index, std::int32_t phaseCount, float& x, float& y) {
    x = y = 0;
    if (phaseCount <= 0) throw std::runtime_error(ffxFailure("ffxFsr3UpscalerGetJitterOffset", 0x8000000Au));
    // Counting from 1 skips the sequence's zero entry. Index 0 gives x = 1/2 - 0.5 = 0 and y = 1/3
    // - 0.5, about -0.167; index phaseCount starts over.
    const std::int32_t i = (index % phaseCount) + 1;
    x = halton(i, 2) - 0.5f;
    y = halton(i, 3) - 0.5f;
}

bool fsrAvailable(sgpu::Device* device, std::string& reason) {
    FsrUpscaler probe;
    FsrCreateParams p;
    // Equal render and display sizes pass create's size check, so a failure here comes from the
    // device or the backend.
    p.maxRenderWidth = p.displayWidth = 64;
    p.maxRenderHeight = p.displayHeight = 64;
    try {
        probe.create(device, p);
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
    return probe.isCreated();
}
