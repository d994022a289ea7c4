#pragma once
// The GPU renderer of one scene. Its methods are spread over one source file per topic:
// renderer_init (construction, teardown, resize), renderer_present (presentation),
// renderer_commands (command cycle, buffers, barriers), renderer_kernels (kernel loading
// and the optional families), renderer_scene (scene build and camera trace),
// renderer_vram (census, budget policy, BLAS residency), and the texture topics:
// texture_arrays (RGBA8 and half-float arrays, view tables), bc_texture_load (sets from the
// block-compressed cache), reflection_bitmaps, texture_service_start.

#include <optional>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "gpu/vram_accounting.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/renderer_settings.h"
#include "renderer/scene_geometry.h"
#include "renderer/texture_array_upload.h"
#include "renderer/texture_sets.h"

using ResourceRef = sgpu::Ref<sgpu::Resource>;
struct PrecomputedMipChains;
struct ReflectionBitmap;
namespace texture_streaming { class Streamer; }
namespace texsvc { class Service; struct ServiceEntry; }
using PipelineRef = sgpu::Ref<sgpu::PipelineState>;

// A camera for the camera-ray kernels: position, look direction, up and vertical field of view.
struct TraceCamera {
    float position[3] = {0, 0, 0};
    float forward[3] = {0, 0, -1};
    float up[3] = {0, 1, 0};
    float verticalFovDegrees = 60.0f;
    float lightDirection[3] = {0, 1, 0};
    std::uint32_t instanceMask = 0xFF;
};

// One pixel of a camera trace: distance to the first hit (negative on a miss) and what was hit.
struct TracePixel {
    float t = -1;
    std::uint32_t instanceId = 0xFFFFFFFFu;
    std::uint32_t primitiveIndex = 0xFFFFFFFFu;
    std::uint32_t shadowed = 0;
};

struct AdaptiveStatus {
    bool adaptive = false;
    bool overBudget = false;
    std::uint32_t step = 0;
    std::uint64_t budget = 0, usage = 0, nonLocalUsage = 0;
    std::uint64_t hiddenInactive = 0;
    std::uint64_t evictedBlasCount = 0, evictedBlasBytes = 0;
    bool dlssReleased = false, sceneTooLarge = false;
};

// Process-wide present mode: 0 window, 1 composition.
int presentMode();
void setDefaultPresentMode(int mode);

class Renderer {
public:
    // window: the window layer's handle, 0 for batch renders and background builds.
    // kernelPath: the full path of ray.dxil; its folder holds every other kernel file.
    Renderer(std::uint64_t window, const Asset& asset, const std::filesystem::path& kernelPath, int width, int height);
    Renderer(std::uint64_t window, const SceneGeometry& scene, const std::filesystem::path& kernelPath, int width,
             int height);
    Renderer(std::uint64_t window, const SceneGeometryView& scene, const std::filesystem::path& kernelPath, int width,
             int height);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // --- Command cycle and memory -----------------------------------------------------
    ResourceRef createBuffer(std::uint64_t size, sgpu::HeapType heap, sgpu::ResourceStates state, bool unorderedAccess,
                             const char* name = nullptr,
                             std::source_location site = std::source_location::current());
    ResourceRef uploadBuffer(const void* data, std::uint64_t size, const char* name = nullptr,
                             std::source_location site = std::source_location::current());
    static void releaseKeptResources(std::vector<ResourceRef>& list);
    void retireTransientResources();
    void resetCommandList();
    void uavBarrier(sgpu::Resource* resource);
    void transitionBarrier(sgpu::Resource* resource, sgpu::ResourceStates before, sgpu::ResourceStates after);
    void submitAndWait();
    void waitIdle();
    void updateConstantBuffer(sgpu::Resource* buffer, const void* data, std::uint64_t size);
    sgpu::CpuDescriptorHandle uavDescriptor(std::uint32_t slot) const;
    void writeNullBufferUav(std::uint32_t r, std::uint32_t stride);
    void enableProfiling();
    void checkDeviceRemoved(const char* where);

    // --- Queues --------------------------------------------------------------------------
    void releaseAfterDeviceLoss();
    sgpu::Ref<sgpu::CommandQueue> createUpscaleQueue(sgpu::Device* device);

    // --- Kernels ---------------------------------------------------------------------------
    PipelineRef loadKernel(const std::filesystem::path& path);
    PipelineRef loadPostPipeline(const std::filesystem::path& path);
    bool isKernelWarm(const std::filesystem::path& path);
    bool ensureClipperKernels(bool wait);
    bool ensureFogPassKernels(bool wait);
    bool ensureAtmosphereKernels(bool wait);
    bool ensureSamplerKernels(bool wait);
    bool ensureVariantKernel(std::uint64_t tier, int passType, bool wait);
    // The material-records twin of a pipeline, or null; stays owned by the renderer.
    sgpu::PipelineState* ensureHmrTwin(sgpu::PipelineState* pipeline, bool wait);
    void queueHmrTwins();

    // --- Scene and frame -------------------------------------------------------------------
    // Least form of the scene build: geometry upload, one bottom level per mesh, a top
    // level of the instances, and the per-pixel frame buffers.
    void buildScene(const Asset& asset);
    void buildScene(const SceneGeometryView& scene);
    // Casts one camera ray per pixel with the main kernel and reads the hits back.
    std::vector<TracePixel> traceCamera(const TraceCamera& camera);
    // The ray output image read back as RGBA8 rows.
    std::vector<std::uint8_t> readRayOutput();
    bool resizeOutput(int width, int height);

    // --- Textures (texture_arrays, bc_texture_load, reflection_bitmaps, texture_service_start) ---
    // The albedo array that holds a texture reference, or the fallback array.
    ResourceRef textureArrayFor(std::uint32_t reference) const;
    // RGBA8 layers as arrays of at most 2048 slices; later arrays take the set's view-table slots.
    std::vector<ResourceRef> uploadTextureArraySet(std::span<const std::uint32_t> texels, std::uint32_t size,
                                                   std::uint32_t layers, bool srgb, std::uint32_t firstSlot);
    ResourceRef uploadTextureArray(std::span<const std::uint32_t> texels, std::uint32_t size, std::uint32_t layers,
                                   bool srgb, std::uint32_t slot, std::uint32_t setLayers);
    ResourceRef uploadFloatTextureArray(std::span<const std::uint16_t> halves, std::uint32_t size, std::uint32_t layers,
                                        std::uint32_t slot, const PrecomputedMipChains* chains);
    // The 32 views of a set (0 albedo, 1 surface, 2 roughness), from an upload result when given.
    void bindTextureSet(std::uint32_t set, const std::vector<ResourceRef>& arrays, const TextureArrayUpload* upload);
    // Fills the texture sets from the scene's block-compressed cache; false (sets emptied,
    // header table as on entry) when the cache was not used. The cache arrays are uploaded
    // and waited for here; RGBA8 surface layers are recorded on the command list for the
    // caller's submission.
    bool loadBcTextureCache(const Asset& asset, std::vector<std::uint32_t>& layerHeaders);
    std::shared_ptr<texture_streaming::Streamer> takeTextureStreamer();
    // One texture per scene bitmap at slots base + 119 + n.
    void uploadReflectionBitmaps(const std::vector<ReflectionBitmap>& bitmaps);
    // The bitmaps of a scene when no service serves them: payloads the loader left unread
    // (it expected the service) are read first.
    void serveReflectionBitmaps(const Asset& asset);
    void startTextureService(const Asset& asset);
    // Per frame, before the service's frame work; `highQuality` is the final-render mode.
    void updateTextureServiceBudget(bool highQuality);
    std::vector<texsvc::ServiceEntry> textureServiceEntries() const;
    std::uint32_t textureRefinementStep() const;
    bool isTextureStreamingBusy() const;
    std::uint64_t streamingHeapBytes() const;
    std::string textureStreamingSummary() const;
    const TextureSets& textures() const { return textures_; }
    texsvc::Service* textureService() const { return textureService_.get(); }
    texture_streaming::Streamer* textureStreamer() const { return textureStreamer_.get(); }
    std::uint32_t descriptorBase() const { return static_cast<std::uint32_t>(descriptorBase_); }

    // --- Presentation ------------------------------------------------------------------------
    void createPresentation(std::uint64_t window);
    void attachPresentation(std::uint64_t window);
    void releasePresentation();
    bool hasPresentation() const { return static_cast<bool>(swapChain_); }
    bool compositionActive() const { return composition_; }
    // Opacity of the composition visual; false outside composition mode (always here: this
    // platform has no system compositor).
    bool setCompositionOpacity(float opacity);
    int compositionVariant() const { return compositionVariant_; }
    // Copies the ray output image into the back buffer and presents it.
    void present();

    // --- Video memory -------------------------------------------------------------------------
    vram_accounting::Snapshot& collectVramSnapshot(vram_accounting::Snapshot& snapshot);
    vram_accounting::Snapshot& logVramBreakdown(vram_accounting::Snapshot& snapshot, const char* reason);
    void checkVramBreakdown();
    std::string logVramStatus();
    void updateVramBudget();
    void setPendingBreakdownReason(const char* reason) { pendingBreakdownReason_ = reason; }
    void setInteractive(bool on);
    void setAdaptiveSettings(const AdaptiveSettings& settings);
    void adaptiveStatus(AdaptiveStatus& status) const;
    // Hidden instances (adaptive hiding): marks static instances inactive.
    void setHiddenInactive(std::uint32_t instance, bool hidden);
    void updateBlasResidency(bool allowEvict);
    // The clock of the budget policy and the breakdown schedule (tests hand in their own).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }
    bool sceneTooLarge() const { return sceneTooLarge_; }

    // --- Read access --------------------------------------------------------------------------
    int width() const { return width_; }
    int height() const { return height_; }
    sgpu::Device* device() const { return device_.get(); }
    sgpu::CommandQueue* renderQueue() const { return renderQueue_.get(); }
    sgpu::RootSignature* rootSignature() const { return rootSignature_.get(); }
    sgpu::Resource* rayOutput() const { return rayOutput_.get(); }
    sgpu::PipelineState* mainKernel() const { return mainKernel_.get(); }
    const std::filesystem::path& kernelFolder() const { return kernelFolder_; }
    std::uint64_t fenceValue() const { return fenceValue_; }
    std::uint64_t dedicatedVideoMemory() const { return dedicatedVideoMemory_; }
    bool queuesReused() const { return queuesReused_; }
    const TuningSwitches& tuning() const { return tuning_; }
    const NeeVisibilitySettings& neeVisibility() const { return neeVisibility_; }
    const RrEnergySettings& rrEnergy() const { return rrEnergy_; }
    const AdaptiveGovernor& governor() const { return governor_; }
    std::uint64_t evictedBlasCount() const { return evictedCount_; }
    std::size_t keptAliveCount() const { return keptAlive_.size(); }
    std::vector<ResourceRef>& uploadStaging() { return uploadStaging_; }
    std::vector<ResourceRef>& transientResources() { return transient_; }
    std::uint32_t cursorPixel() const { return cursorPixel_; }
    void setCursorPixel(std::uint32_t packed) { cursorPixel_ = packed; }
    bool oct() const { return oct_; }
    bool diffuse() const { return diffuse_; }
    bool shadow() const { return shadow_; }
    void setShadowKernels(bool on) { shadow_ = on; }
    void setDeltaKernelHeld(bool held) { deltaHeld_ = held; }

private:
    struct QueueLease {
        sgpu::Ref<sgpu::CommandQueue> render;
        sgpu::Ref<sgpu::CommandQueue> present;
        bool returnable = false;
        ~QueueLease();
    };
    struct FamilySlot {
        std::vector<PipelineRef> pipelines;
        PipelineRef delta;
        int key = -1;
        bool missing = false;
    };
    // The answer for a family whose slot is loaded (true) or one of whose files is missing
    // (false, logged once); none when its pipelines still have to be loaded from `paths`
    // (the family's variant files, then the delta file when held).
    std::optional<bool> familyDecided(FamilySlot& slot, int key, const std::vector<std::filesystem::path>& files,
                                      const std::filesystem::path& deltaFile, const std::string& missingLine,
                                      bool toStandardError, std::vector<std::filesystem::path>& paths);
    bool ensureFamily(FamilySlot& slot, int key, const std::vector<std::filesystem::path>& files,
                      const std::filesystem::path& deltaFile, const std::string& missingLine, bool toStandardError,
                      const std::string& successTag);
    bool ensureFamilyWaiting(FamilySlot& slot, int key, const std::vector<std::filesystem::path>& files,
                             const std::filesystem::path& deltaFile, const std::string& missingLine,
                             bool toStandardError, const std::string& successTag, bool wait);
    int kernelKey() const;
    void createRayOutput();
    void createFrameBuffers();
    void writeNullDescriptors();
    ResourceRef readbackBuffer(std::uint64_t size);

    // Declared first, so destroyed last.
    QueueLease lease_;
    int width_ = 0;
    int height_ = 0;
    sgpu::Ref<sgpu::Adapter> adapter_;
    sgpu::Ref<sgpu::Device> device_;
    std::uint64_t dedicatedVideoMemory_ = 0;
    sgpu::Ref<sgpu::CommandQueue> renderQueue_;
    sgpu::Ref<sgpu::CommandQueue> presentQueue_;
    sgpu::Ref<sgpu::Fence> presentFence_;
    std::uint64_t presentFenceValue_ = 0;
    sgpu::Ref<sgpu::SwapChain> swapChain_;
    sgpu::Ref<sgpu::CommandAllocator> allocator_;
    sgpu::Ref<sgpu::CommandList> list_;
    sgpu::Ref<sgpu::Fence> fence_;
    sgpu::Ref<sgpu::RootSignature> rootSignature_;
    PipelineRef mainKernel_, filterKernel_, tonemapKernel_;
    PipelineRef bloomDownKernel_, bloomUpKernel_, glareKernel_, compositeKernel_;
    std::int32_t descriptorBase_ = 16;
    PipelineRef exposureKernel_;
    std::filesystem::path kernelFolder_;
    sgpu::Ref<sgpu::DescriptorHeap> heap_;
    ResourceRef backBuffers_[2];
    ResourceRef rayOutput_;
    bool shadow_ = false, oct_ = false, diffuse_ = false;
    bool deltaHeld_ = false;
    std::uint32_t movingInstance_ = 0;
    std::uint64_t fenceValue_ = 0;
    sgpu::Ref<sgpu::Event> fenceEvent_;
    sgpu::Event* frameLatency_ = nullptr;
    std::uint64_t window_ = 0;
    bool composition_ = false;
    int compositionVariant_ = 3;
    std::chrono::steady_clock::time_point constructed_;
    bool queuesReused_ = false;

    // Settings read at construction.
    TuningSwitches tuning_;
    FogPassSettings fogPassActive_;
    NeeVisibilitySettings neeVisibility_;
    RrEnergySettings rrEnergy_, rrEnergyDefaults_;
    std::uint32_t cursorPixel_ = 0xFFFFFFFFu;
    std::uint64_t sizeChanges_ = 0;

    // Command cycle lists.
    std::vector<ResourceRef> uploadStaging_;
    std::vector<ResourceRef> transient_;
    std::vector<ResourceRef> keptAlive_;
    sgpu::Ref<sgpu::QueryHeap> timestampHeap_;
    ResourceRef timestampReadback_;
    std::uint64_t timestampFrequency_ = 0;
    double lastSubmissionWaitMs_ = 0;

    // Kernels.
    std::mutex kernelMapMutex_;
    std::map<const sgpu::PipelineState*, std::filesystem::path> kernelPaths_;
    FamilySlot clipper_, fogPass_, atmosphere_, sampler_;
    FamilySlot variants_[8];
    std::map<const sgpu::PipelineState*, PipelineRef> twins_;
    bool recordsBound_ = false, twinsQueued_ = false, twinsInUse_ = false;

    // Scene.
    ResourceRef vertexBuffer_, indexBuffer_, instanceBuffer_, tlas_, tlasScratch_;
    std::vector<ResourceRef> blas_;
    std::vector<std::uint32_t> instanceMesh_;
    std::vector<SceneInstance> staticInstances_;
    std::vector<std::uint8_t> hiddenInactive_;
    std::vector<std::uint8_t> evicted_;
    std::uint64_t evictedCount_ = 0, evictedBytes_ = 0;
    std::uint32_t meshCount_ = 0;
    ResourceRef auxiliaryBuffer_, linearImage_, constants_;

    // Textures.
    TextureSets textures_;
    std::shared_ptr<texture_streaming::Streamer> textureStreamer_;
    std::shared_ptr<texsvc::Service> textureService_;
    std::chrono::steady_clock::time_point textureServiceStart_{};
    bool textureServiceSettled_ = false;
    void releaseTextureSets();
    void installTextureSet(std::uint32_t set, const TextureArrayUpload& upload);

    // Video memory and adaptive quality.
    const char* pendingBreakdownReason_ = nullptr;
    std::uint32_t lastBreakdownWidth_ = 0, lastBreakdownHeight_ = 0;
    std::int64_t nextFollowUpNs_ = 0;
    std::int64_t lastUpdateNs_ = 0;
    sgpu::QueryVideoMemoryInfo localInfo_{}, nonLocalInfo_{};
    std::uint64_t reserve_ = 0;
    bool overBudget_ = false;
    double overBudgetSince_ = -1;
    bool statusWritten_ = false;
    bool lastStatusOverBudget_ = false;
    std::int64_t lastStatusNs_ = 0;
    bool interactive_ = false;
    AdaptiveSettings adaptive_;
    AdaptiveGovernor governor_;
    bool textureCensusRequested_ = false;
    Clock clock_;
    double overAtFloorSince_ = -1;
    bool sceneTooLarge_ = false;
    double fitsSince_ = -1;
    std::uint64_t textureTarget_ = ~0ull;
    void applyVramPressure(bool active, double nowMs);
    std::chrono::steady_clock::time_point now() const;
};
