#pragma once
// The owner of one FSR3 upscaler context with the shared resources FSR3 asks for, its jitter
// helpers and memory report. The FSR3 kit and its Direct3D 12 backend are not part of this
// build: creation fails at the backend step with the kit's own error, and every caller takes
// its bilinear fallback.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"

struct FsrCreateParams {
    std::uint32_t maxRenderWidth = 0, maxRenderHeight = 0, displayWidth = 0, displayHeight = 0;
    bool hdr = true, depthInverted = true, depthInfinite = true, autoExposure = true, dynamicResolution = true,
         debugChecking = false;
};

struct FsrDispatchInputs {
    sgpu::Resource *color = nullptr, *depth = nullptr, *motionVectors = nullptr, *reactive = nullptr,
                   *transparencyAndComposition = nullptr, *exposure = nullptr, *output = nullptr;
    std::uint32_t renderWidth = 0, renderHeight = 0;
    float jitterX = 0, jitterY = 0, motionVectorScaleX = 0, motionVectorScaleY = 0, frameTimeDeltaMs = 16.6f,
          cameraNear = 0.1f, cameraFar = 1e30f, cameraFovAngleVertical = 1, preExposure = 1,
          viewSpaceToMetersFactor = 1;
    bool reset = false, enableSharpening = false;
    float sharpness = 0;
};

// The kit's error code of a missing backend API.
inline constexpr std::uint32_t kFfxErrorBackendApiError = 0x8000000Du;

class FsrUpscaler {
public:
    FsrUpscaler();
    ~FsrUpscaler();
    void create(sgpu::Device* device, const FsrCreateParams& params);
    void dispatch(sgpu::CommandList* list, const FsrDispatchInputs& in);
    void release();
    bool isCreated() const { return created_; }
    std::uint64_t gpuMemoryBytes() const;
    static std::int32_t jitterPhaseCount(std::int32_t renderWidth, std::int32_t displayWidth);
    static void jitterOffset(std::int32_t index, std::int32_t phaseCount, float& x, float& y);

private:
    sgpu::Device* device_ = nullptr;
    FsrCreateParams params_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> context_;  // the kit's context storage, zero while none exists
    bool created_ = false;
    sgpu::Ref<sgpu::Resource> dilatedDepth_, dilatedMotionVectors_, reconstructedPrevNearestDepth_;
};

void destroyFsrUpscaler(std::unique_ptr<FsrUpscaler>& upscaler);

// The context's maximum render size for a display size: ((display × 181) / 256 + 7) rounded
// down to a multiple of 8, per axis (1920 × 1080 gives 1360 × 768).
std::uint32_t fsrMaxRenderExtent(std::uint32_t display);

// "%s failed (FfxErrorCode 0x%08x)".
std::string ffxFailure(const char* call, std::uint32_t code);

// Whether FSR3 can be made on the device; false with the creation error.
bool fsrAvailable(sgpu::Device* device, std::string& reason);
