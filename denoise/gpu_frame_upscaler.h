#pragma once
// The "fsr" and "dlss-sr" reconstructions of an upscaled final frame: a temporal upscaler on
// the GPU fed with one static frame traced in jittered phases. One GpuFrameUpscaler owns a
// run: the upscaler, its own command allocator, list and fence on the upscale queue, the
// input and output textures, and the upload and readback buffers.

#include <cstdint>
#include <memory>
#include <string>

#include "denoise/fsr_upscaler.h"
#include "denoise/ngx_runtime.h"
#include "denoise/upscale_cpu.h"
#include "platform/sgpu/sgpu.h"

class GpuFrameUpscaler {
public:
    // method 3 fsr, 4 dlss-sr. Throws on any failure, after destroying what was built.
    static std::unique_ptr<GpuFrameUpscaler> create(sgpu::Device* device, int method, int renderWidth, int renderHeight,
                                                    int outputWidth, int outputHeight, float verticalFov);
    ~GpuFrameUpscaler();
    // One render-size phase with its jitter in pixels.
    void addPhase(const UpscaleImage& image, float jitterX, float jitterY);
    UpscaleImage resolve();
    int phaseCount() const { return phaseCount_; }

private:
    GpuFrameUpscaler() = default;
    void submitAndWait();
    void fillTexture(sgpu::Resource* texture, sgpu::Format format, std::uint32_t bytesPerPixel, const void* value);
    void uploadTexture(sgpu::Resource* texture, const std::uint16_t* halves, int width, int height,
                       sgpu::ResourceStates resting);
    sgpu::Ref<sgpu::Resource> createTexture(const char* name, int width, int height, sgpu::Format format,
                                            bool unorderedAccess, sgpu::ResourceStates initial);
    sgpu::Ref<sgpu::Resource> createBuffer(std::uint64_t bytes, sgpu::HeapType heap, sgpu::ResourceStates initial);
    void recordUploadCopy(sgpu::Resource* texture, sgpu::Format format, int width, int height,
                          sgpu::ResourceStates resting);

    sgpu::Ref<sgpu::Device> device_;
    int method_ = 0;
    int renderWidth_ = 0, renderHeight_ = 0, outputWidth_ = 0, outputHeight_ = 0;
    float verticalFov_ = 0;
    int phaseCount_ = 0;
    sgpu::Ref<sgpu::CommandQueue> queue_;
    sgpu::Ref<sgpu::CommandAllocator> allocator_;
    sgpu::Ref<sgpu::CommandList> list_;
    sgpu::Ref<sgpu::Fence> fence_;
    std::uint64_t fenceValue_ = 0;
    sgpu::Ref<sgpu::Event> event_;
    sgpu::Ref<sgpu::Resource> colour_, depth_, motion_, output_, upload_, readback_;
    std::uint32_t uploadPitch_ = 0, readbackPitch_ = 0;
    std::unique_ptr<FsrUpscaler> fsr_;
    std::unique_ptr<DlssFeature> dlss_;
};

void destroyGpuFrameUpscaler(std::unique_ptr<GpuFrameUpscaler>& upscaler);

// Whether "fsr" (3) or "dlss-sr" (4) can upscale by `factor` on the device; false with why.
bool gpuUpscalerSupports(sgpu::Device* device, int method, float factor, std::string& reason);
bool dlssSuperResolutionAvailable(sgpu::Device* device, std::string& reason);
// DLSS quality of a Super Resolution ratio output / render width: ≤ 1.6 Quality (1),
// ≤ 1.86 Balanced (2), ≤ 2.5 Performance (3), else Ultra Performance (4).
int dlssSuperResolutionQuality(double ratio);
// A value as the upscaler receives it: not finite or negative gives 0, above 65000 gives 65000.
float upscalerInputValue(float value);
