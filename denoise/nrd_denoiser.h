#pragma once
// The viewport's real-time denoiser on the GPU: one instance of the denoiser library running
// RELAX_DIFFUSE_SPECULAR, with all GPU work done here: the nine textures the trace kernels write
// and the compose kernel reads, the library's permanent and transient texture pools, one root
// signature and pipeline per library pipeline, a shader-visible descriptor heap and a mapped
// constant arena. Per frame it hands the library the camera and records its dispatches. It can
// release its pools (standby) and restore them, report its memory, and capture its textures
// with a JSON manifest.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "denoise/nrd_library.h"
#include "platform/sgpu/sgpu.h"

struct NrdTexture {
    sgpu::Ref<sgpu::Resource> resource;
    std::uint32_t format = 0;  // DXGI format number
    std::uint32_t state = 0;   // the state the wrapper last put it in
};

struct NrdCaptureReadback {
    sgpu::Ref<sgpu::Resource> buffer;
    sgpu::PlacedSubresourceFootprint footprint{};
    std::uint32_t rowCount = 0;
    std::uint64_t rowBytes = 0, totalBytes = 0;
};

// The nine texture slots, in order.
enum NrdSlot : std::uint32_t {
    kNrdMotion, kNrdNormalRoughness, kNrdViewZ, kNrdNoisyDiffuse, kNrdNoisySpecular, kNrdOutputDiffuse,
    kNrdOutputSpecular, kNrdDiffuseFactor, kNrdSpecularFactor, kNrdSlotCount
};

class NrdDenoiser {
public:
    // Throws a runtime error with the step's text (Direct3D results: " HRESULT=" and the value
    // as an unsigned decimal; library results: " NRD=" and the code).
    static std::unique_ptr<NrdDenoiser> create(sgpu::Device* device, std::uint32_t width, std::uint32_t height,
                                               float fixedFrameDurationMs);
    ~NrdDenoiser();

    // Slots 0, 1, 2, 3, 4, 7 and 8 to UNORDERED_ACCESS, before the trace kernels write them.
    void prepareInputs(sgpu::CommandList* list);
    // Four SRVs from srvStart (slots 3, 4, 7, 8 when raw, else 5, 6, 7, 8) and seven UAVs from
    // uavStart (slots 0, 1, 2, 3, 4, 7, 8), in the caller's heap.
    void writeViewDescriptors(sgpu::CpuDescriptorHandle srvStart, sgpu::CpuDescriptorHandle uavStart, bool raw);
    // Records the frame's dispatches; a rectangle of 0 × 0 is the whole resource. The previous
    // frame's work must have finished on the GPU (the arena and heap are refilled from their start).
    void dispatch(sgpu::CommandList* list, const float worldToView[16], const float viewToClip[16],
                  const float jitter[2], bool restart, std::uint32_t rectWidth, std::uint32_t rectHeight);
    void requestHistoryReset() { historyResetRequested_ = true; }
    void releasePools();
    bool poolsReleased() const { return poolsReleased_; }
    // Recreates released pools (history reset); answers the milliseconds it took, 0 when none.
    double ensureTextures();
    std::uint64_t gpuMemoryBytes() const;
    void readbackCapture(sgpu::CommandList* list);
    // Writes the recorded copies and "capture.json"; call after the GPU ran readbackCapture's copies.
    void writeCapture(const std::filesystem::path& directory);

    // Read access for the frame renderer and tests.
    sgpu::Resource* texture(NrdSlot slot) const { return textures_[slot].resource.get(); }
    std::uint32_t textureState(NrdSlot slot) const { return textures_[slot].state; }
    std::uint32_t frameIndex() const { return frameIndex_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const nrd_lib::CommonSettings& lastCommonSettings() const { return lastCommonSettings_; }
    const nrd_lib::RelaxSettings& relaxSettings() const { return relaxSettings_; }
    std::size_t pipelineCount() const { return pipelines_.size(); }
    std::size_t permanentCount() const { return permanentPool_.size(); }
    std::size_t transientCount() const { return transientPool_.size(); }

private:
    NrdDenoiser() = default;
    void createPools();
    sgpu::Ref<sgpu::Resource> createTexture(std::uint32_t width, std::uint32_t height, sgpu::Format format);
    void transition(sgpu::CommandList* list, NrdTexture& texture, std::uint32_t state);
    NrdTexture& resourceFor(const nrd_lib::ResourceDesc& resource);

    struct Pipeline {
        sgpu::Ref<sgpu::RootSignature> rootSignature;
        sgpu::Ref<sgpu::PipelineState> pipeline;
    };
    sgpu::Ref<sgpu::Device> device_;
    nrd_lib::Instance* instance_ = nullptr;
    nrd_lib::RelaxSettings relaxSettings_;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t descriptorIncrement_ = 0;
    std::uint32_t previousRectWidth_ = 0, previousRectHeight_ = 0;
    float fixedFrameDurationMs_ = 0;
    NrdTexture textures_[kNrdSlotCount];
    std::vector<NrdTexture> permanentPool_, transientPool_;
    std::vector<Pipeline> pipelines_;
    sgpu::Ref<sgpu::DescriptorHeap> descriptorHeap_;
    sgpu::Ref<sgpu::Resource> constants_;
    std::uint8_t* mappedConstants_ = nullptr;
    std::uint32_t frameIndex_ = 0;
    bool historyResetRequested_ = false;
    bool poolsReleased_ = false;
    float worldToViewPrevious_[16] = {}, viewToClipPrevious_[16] = {};
    nrd_lib::CommonSettings lastCommonSettings_;
    NrdCaptureReadback capture_[kNrdSlotCount];
};

// The capture name of a slot ("motion", "normal-roughness" …).
const char* nrdCaptureName(NrdSlot slot);

// Text of a number for capture.json: integers plainly, other values with six significant
// digits; a value that is not finite is written as null, so the file stays JSON.
std::string nrdJsonNumber(double value);
