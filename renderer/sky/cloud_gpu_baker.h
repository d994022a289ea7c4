#pragma once
// The GPU cloud bake's own objects: a root signature, seven compute kernels, a descriptor
// heap of ten views, the noise textures, the cloudy environment table, the high-resolution
// backdrop and the cloud-shadow map, and the readbacks. Used on the drawing thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/sky/cloud_gpu_constants.h"

namespace log_stream {
class Line;
}

namespace cloud_gpu {

using ResourceRef = sgpu::Ref<sgpu::Resource>;

// A failed result throws "Cloud GPU bake: <what> HRESULT=<unsigned decimal>".
void check(sgpu::HRESULT result, const std::string& what);

// Pass times of the last bake in milliseconds.
struct Timings {
    double noise = 0, map = 0, ground = 0, backdrop = 0, shadow = 0, total = 0;
};
// Adds the pass times to a log line as map_ms= ground_ms= backdrop_ms= shadow_ms= noise_ms=
// total_ms=.
log_stream::Line& timingFields(log_stream::Line& line, const Timings& t);

class Baker {
public:
    // Creates everything; on failure stores the error text and returns false.
    bool init(sgpu::Device* device, const std::filesystem::path& kernelFolder, std::string& error);
    // Records one bake on the list; the constant upload joins the kept-alive list.
    void bake(sgpu::CommandList* list, const CloudBakeParams& params, std::vector<ResourceRef>& keptAlive);
    // The read-back environment table (2,097,152 floats) when a new one is pending.
    bool readEnvironment(std::vector<float>& table);
    Timings readTimings();
    sgpu::Ref<sgpu::PipelineState> loadKernel(const std::string& name);
    void writeDescriptors();

    // Members in declaration order; they are released in the reverse order.
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::RootSignature> rootSignature;
    std::array<sgpu::Ref<sgpu::PipelineState>, 7> kernels;  // noise-base, noise-detail, map, ground-sum, ground-fill, backdrop, shadow
    sgpu::Ref<sgpu::DescriptorHeap> heap;
    ResourceRef cloudNoiseBase, cloudNoiseDetail, cloudBroadNoise;
    ResourceRef cloudEnvironment;
    ResourceRef cloudBackdrop;
    ResourceRef cloudShadow;
    ResourceRef groundSum;
    ResourceRef environmentReadback;
    ResourceRef timestampReadback;
    sgpu::Ref<sgpu::QueryHeap> timestampHeap;
    std::uint64_t timestampFrequency = 0;
    std::uint32_t backdropWidth = 0;
    bool noiseReady = false;
    bool readbackPending = false;
    bool timingsPending = false;
    std::array<float, 4> cloudMapParameters{};
    std::array<float, 4> cloudGapParameters{};  // the sun's gap (CloudConstants)
    std::uint32_t descriptorIncrement = 0;
    std::filesystem::path kernelFolder;
};

// Leaving GPU cloud mode: the backdrop texture goes, so the next bake that wants one creates it.
void releaseBackdrop(Baker& baker);

}  // namespace cloud_gpu
