#pragma once
// The renderer's sky members and what the sky code needs from the renderer. The sky code
// (environment update, cloud backdrop, cloud alias jobs, GPU cloud bake) works on this
// record; the renderer owns one and hands in its GPU side and its frame hooks.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/sky/alias.h"
#include "renderer/sky/params.h"

struct LightingSettings;

namespace cloud_gpu {
class Baker;
}

namespace sky {

using BufferRef = sgpu::Ref<sgpu::Resource>;
struct SkyWork;

// The 24 floats that identify an environment bake.
using SkyKey = std::array<float, 24>;

SkyKey makeSkyKey(const LightingSettings& settings);
// Float by float; a NaN equals nothing, so a key holding one never matches.
bool sameSkyKey(const SkyKey& a, const SkyKey& b);

struct SkyCacheEntry {
    SkyKey key{};
    BufferRef table;
    BufferRef alias;
    std::int32_t sampling = 0;
    Rgb groundColor{};  // the ground colour the cloud backdrop bakes with for this environment
    std::uint32_t constant = 0;  // the frame environment flags of constantEnvironmentFlags
};

using TableAndAlias = std::pair<std::vector<float>, AliasWords>;

struct TransientSkyJob {
    SkyKey key{};
    std::future<TableAndAlias> result;
};

struct CloudBackdropJob {
    SkyKey key{};
    std::future<std::vector<std::uint32_t>> result;
};

struct CloudAliasJob {
    SkyKey key{};
    std::future<AliasWords> result;
};

// State of the GPU cloud bake.
struct CloudGpuState {
    std::shared_ptr<cloud_gpu::Baker> baker;
    bool unavailable = false;  // set once, for good
    bool active = false;
    std::uint32_t backdropRowsDone = 0;
    std::int32_t backdropQuality = 0;
    bool mapsValid = false;
    std::array<float, 4> cloudMapParameters{};
    std::array<float, 4> cloudGapParameters{};  // the sun's gap in the clouds, with the map
    SkyKey bakedKey{};
};

struct SkyState {
    // Environment table and alias table on the GPU, and the key of what they hold.
    SkyKey skyKey{};
    BufferRef environmentTable;
    BufferRef environmentAlias;
    std::int32_t environmentSampling = 0;
    // What the kernels may take as known about them (constantEnvironmentFlags), kept with them.
    std::uint32_t environmentConstant = 0;
    std::deque<SkyCacheEntry> skyCache;  // most recently used first, at most kSkyCacheSize
    std::shared_ptr<TransientSkyJob> transientSkyJob;
    bool transientEnvironment = false;  // set by the studio while a timed scene-state blend runs
    // The loaded environment map in CPU memory.
    std::vector<float> hdriTable;
    std::vector<std::uint32_t> hdriAlias;
    std::int32_t hdriSampling = 0;
    Rgb skyGroundColor{};
    // Frame results, cleared by the frame driver at the start of every frame.
    bool skyChanged = false;
    bool skyFromCache = false;

    // Cloud backdrop.
    std::shared_ptr<CloudBackdropJob> cloudBackdropJob;
    BufferRef cloudBackdrop;
    bool cloudBackdropValid = false;

    // Cloud alias jobs of the GPU cloud bake.
    std::shared_ptr<CloudAliasJob> cloudAliasJob;
    SkyKey cloudAliasKey{};

    CloudGpuState gpu;

    // The background work the frames hand out; none: defaultSkyWork().
    std::shared_ptr<const SkyWork> work;
};

inline constexpr std::size_t kSkyCacheSize = 6;

// The renderer's GPU side the sky code records into.
struct SkyGpu {
    sgpu::Device* device = nullptr;
    sgpu::CommandList* list = nullptr;  // the frame's command list
    sgpu::CommandQueue* queue = nullptr;         // the render queue (timestamp frequency)
    sgpu::DescriptorHeap* heap = nullptr;        // the renderer's shader-visible heap
    std::uint32_t descriptorBase = 16;           // slot of the renderer's descriptor base
    std::vector<BufferRef>* keptAlive = nullptr;  // released once the frame's work has completed
    std::filesystem::path kernelFolder;
    // Uploads bytes into a new default-heap buffer (recorded on the frame's list).
    std::function<BufferRef(const void* data, std::uint64_t bytes, const char* name)> uploadBuffer;
    // Submits the frame's list and waits; then resets it for more recording.
    std::function<void()> submitAndWait;
    std::function<void()> resetCommandList;
};

// The frame driver's side: restarts and modes.
struct SkyFrame {
    // The restart of an environment change (soft during a blend, host motion or settling,
    // else the history is dropped).
    std::function<void()> noteEnvironmentChange;
    // Drops the accumulated history (the next frame restarts).
    std::function<void()> invalidateHistory;
    bool highQuality = false;  // final-render mode
    // Scene bounds (minimum and maximum corners) for the GPU cloud bake's shadow map.
    std::array<float, 3> sceneMin{0, 0, 0}, sceneMax{0, 0, 0};
};

// Background work of the sky (tests hand in their own to control timing).
struct SkyWork {
    // Transient bake: the table of a clear physical sky and its alias table.
    std::function<TableAndAlias(const SkyBakeParams&)> transientBake;
    // Cloud backdrop: the packed backdrop of `width` columns.
    std::function<std::vector<std::uint32_t>(const SkyBakeParams&, std::uint32_t width, const Rgb& ground)> backdropBake;
    std::uint32_t backdropWidth = 4096;
    // Alias table of a read-back environment (the cloud alias jobs).
    std::function<AliasWords(const std::vector<float>&)> aliasTable;
};

// The defaults: bakeSkyTable with buildEnvironmentAliasTable, packRgb9e5 of bakeCloudBackdrop
// at 4096 columns, and buildEnvironmentAliasTable.
SkyWork defaultSkyWork();

}  // namespace sky
