#pragma once
// The GPU renderer of one scene. Its methods are spread over one source file per topic, in
// one folder per room (renderer_<topic>.cpp holds the Renderer's own members); each room's
// state is one record the Renderer holds, declared in the room's own header:
//   core/         construction, teardown, resize, command cycle, queues, kernels, VRAM, readbacks, present (CoreState)
//   scene_build/  the scene build driver and its steps, BLAS, TLAS, records, textures on the GPU (RendererScene)
//   frame/        the frame driver, bands, accumulation, governor, quality, trace, camera, adaptive sampling (FrameDriverState)
//   lights/       light buffer, tree, IES, transforms, overrides, viewer lights, emitters, live light edits (LightState)
//   sky/          solar position, presets, Preetham, sun, clouds, backdrop, environment and its maps (sky::SkyState)
//   passes/       light cache, NEE visibility, caustics, RR energy, the real-time denoiser's hooks (PassesState)
//   post/         post stage, plates, LUTs, curves, glare, exposure, outline, elements, captures (PostState)
//   idle/         the idle denoise and frame generation (IdleState)
//   live/         live edits, additions, deformations, motion steps, proxy frames, selection (LiveState)
// The records callers hand the Renderer (live edits, host deformations, proxy frames) sit
// beside this header.

#include <algorithm>
#include <array>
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
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process/scene_statistics.h"
#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "gpu/vram_accounting.h"
#include "kernels/frame/adaptive_contract.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/core/instance_transform.h"
#include "renderer/core/present_log.h"
#include "renderer/core/present_watch.h"
#include "renderer/core/renderer_settings.h"
#include "renderer/core/state.h"
#include "renderer/frame/adaptive_sampling.h"
#include "renderer/frame/clippers.h"
#include "renderer/frame/frame_work_stats.h"
#include "renderer/frame/governor.h"
#include "renderer/frame/services.h"
#include "renderer/frame/state.h"
#include "renderer/frame/surface_probe.h"
#include "renderer/frame/texture_prepass.h"
#include "renderer/frame/wavefront_state.h"
#include "renderer/idle/state.h"
#include "renderer/host_mesh_deform.h"
#include "renderer/lights/state.h"
#include "renderer/live/add_bundle.h"
#include "renderer/live/additions.h"
#include "renderer/live/deform_state.h"
#include "renderer/live/motion_step_state.h"
#include "renderer/live/scene_state.h"
#include "renderer/live/surface_info.h"
#include "renderer/live/view_edits.h"
#include "renderer/live_material_edit.h"
#include "renderer/live_scene_edits.h"
#include "renderer/passes/caustic_state.h"
#include "renderer/passes/light_cache.h"
#include "renderer/passes/nee_visibility.h"
#include "renderer/passes/nrd_hooks.h"
#include "renderer/passes/rr_energy.h"
#include "renderer/passes/state.h"
#include "renderer/post/state.h"
#include "renderer/proxy_frame.h"
#include "renderer/scene_build/live_material_helpers.h"
#include "renderer/scene_build/material_table_state.h"
#include "renderer/scene_build/state.h"
#include "renderer/scene_build/stream_state.h"
#include "renderer/scene_build/texture_array_upload.h"
#include "renderer/scene_build/texture_sets.h"
#include "renderer/scene_build/viewer_material_updates.h"
#include "renderer/sky/state.h"

using ResourceRef = sgpu::Ref<sgpu::Resource>;
struct PrecomputedMipChains;
struct ReflectionBitmap;
namespace texture_streaming { class Streamer; }
namespace texsvc { class Service; struct Issue; }
using PipelineRef = sgpu::Ref<sgpu::PipelineState>;

struct AdaptiveStatus {
    bool adaptive = false;
    bool overBudget = false;
    std::uint32_t step = 0;
    // The last frame as drawn: in adaptive moving mode, its render scale and path depth cap
    // (0: none), and the governor's last moving frame time.
    bool movingFrame = false;
    float scale = 1;
    std::uint32_t depthCap = 0;
    double frameMs = 0;
    std::uint64_t budget = 0, usage = 0, nonLocalUsage = 0;
    std::uint64_t hiddenInactive = 0;
    std::uint64_t evictedBlasCount = 0, evictedBlasBytes = 0;
    bool dlssReleased = false, sceneTooLarge = false;
    // The texture streamer's figures (set only while `streaming`).
    bool streaming = false;
    std::int64_t textureBudget = -1;  // the streamer's texture budget, -1: its own
    std::uint64_t streamerHeapBytes = 0, residentTextureBytes = 0;
    std::uint32_t textureMaxPx = 0, textureTypicalPx = 0, textureBias = 0;
};

// The tiled texture streamer's figures that the video-memory census, status line, budget
// policy and adaptive status read; all zero (budget -1) without a streamer.
struct StreamerVramFigures {
    bool streaming = false;
    std::uint64_t heapBytes = 0, residentBytes = 0;
    std::int64_t textureBudget = -1;
    std::uint64_t albedoBytes = 0, surfaceBytes = 0, localBufferBytes = 0, otherBufferBytes = 0, fullBytes = 0;
    std::uint32_t layers = 0, largestPx = 0, typicalPx = 0, bias = 0;
};
// The bitmap texture service's figures for the same; none while the service reports none.
struct ServiceVramFigures {
    bool present = false;
    std::uint64_t heapBytes = 0, albedoBytes = 0, surfaceBytes = 0, reflectionBytes = 0;
};

class Renderer;
// Caustic generator flags of a scene's meshes (the caustics pass); the scene build calls it once.
void buildCausticGenerators(Renderer& renderer, const Asset& scene);

// Number of set bits (the processor's population count where it has one).
std::uint32_t bitCount(std::uint32_t mask);

// Process-wide present mode: 0 window, 1 composition.
int presentMode();
void setDefaultPresentMode(int mode);
// Forgets the frame-generation capture's job count and queued images. Tests only.
void resetFrameGenerationCaptureForTests();

struct FrameWork;
namespace live_slice {
struct SliceImage;
}
struct TraceBindings;

class Renderer {
public:
    // window: the window layer's handle, 0 for batch renders and background builds.
    // kernelPath: the full path of ray.dxil; its folder holds every other kernel file.
    Renderer(std::uint64_t window, const Asset& asset, const std::filesystem::path& kernelPath, int width, int height);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // ===== Core (core/): construction, command cycle, queues, kernels, VRAM, readbacks, present =====
    // --- Command cycle and memory -----------------------------------------------------
    ResourceRef createBuffer(std::uint64_t size, sgpu::HeapType heap, sgpu::ResourceStates state, bool unorderedAccess,
                             const char* name = nullptr,
                             std::source_location site = std::source_location::current());
    ResourceRef uploadBuffer(const void* data, std::uint64_t size, const char* name = nullptr,
                             std::source_location site = std::source_location::current());
    // A buffer whose memory may come from a freed one without being zeroed: for buffers of
    // which every byte read is written first (upload staging, whole-copy destinations).
    ResourceRef createOverwrittenBuffer(std::uint64_t size, sgpu::HeapType heap, sgpu::ResourceStates state,
                                        const char* name = nullptr,
                                        std::source_location site = std::source_location::current());
    static void releaseKeptResources(std::vector<ResourceRef>& list);
    void retireTransientResources();
    void resetCommandList();
    void uavBarrier(sgpu::Resource* resource);
    void transitionBarrier(sgpu::Resource* resource, sgpu::ResourceStates before, sgpu::ResourceStates after);
    void submitAndWait();
    // Waits until the render queue has run everything submitted to it (`stagedBytes` of
    // uploads in flight only shape the time-out's message).
    void waitForRenderQueue(std::uint64_t stagedBytes = 0);
    // Closes `list`, runs it on the render queue and signals the fence; returns the value.
    std::uint64_t submitToRenderQueue(sgpu::CommandList* list);
    // The same on any queue: signals `fence` with `signalled` + 1 and returns that value.
    static std::uint64_t submitList(sgpu::CommandQueue* queue, sgpu::Fence* fence, std::uint64_t& signalled,
                                    sgpu::CommandList* list);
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
    bool isKernelWarm(const std::filesystem::path& path);
    bool ensureClipperKernels(bool wait);
    bool ensureFogPassKernels(bool wait);
    bool ensureAtmosphereKernels(bool wait);
    bool ensureSamplerKernels(bool wait);
    bool ensureVariantKernel(std::uint64_t tier, int passType, bool wait);
    // The material-records twin of a pipeline, or null; stays owned by the renderer.
    sgpu::PipelineState* ensureHmrTwin(sgpu::PipelineState* pipeline, bool wait);
    void queueHmrTwins();

    // --- Present target and present list (renderer_present_list) ---------------------------------
    // The staging texture of the current present slot (null without a swap chain).
    sgpu::Resource* ensurePresentTarget();
    // Copies the display image (or `source`) into the present target.
    void recordPresentCopy(sgpu::Resource* target, bool forceMask, sgpu::Resource* source);
    void submitPresentList(const char* text);
    std::uint64_t presentCount() const { return core_.presentCount; }
    // A cross-fade's record for the next present (consumed once).
    void setFadeRecord(std::uint64_t from, std::uint64_t to, float blendT);
    // The camera generation of the image the next present shows.
    void setPresentedGeneration(std::uint64_t generation) { core_.presentedGeneration = generation; }
    // The stored incident report of a stale or stalled presentation (emptied by taking it).
    std::string takePresentReport();
    const PresentLog& presentLog() const { return core_.presentLog; }
    // Whether the presentation window is visible (its root not minimised); visible when unset.
    void setWindowVisibilityQuery(std::function<bool(std::uint64_t)> query) { core_.windowVisible = std::move(query); }
    // Lays the presentation window out again (the watch's recovery); the studio hands it in.
    void setPresentationLayout(std::function<void(int)> layout) { core_.presentationLayout = std::move(layout); }
    void layoutPresentationWindow(int attempt);
    void setVerticalSync(bool on) { core_.verticalSync = on; }
    bool verticalSync() const { return core_.verticalSync; }
    bool tearingAllowed() const { return core_.allowTearing; }
    sgpu::CommandQueue* presentQueue() const { return core_.presentQueue.get(); }
    // Presents a texture of the back buffers' description directly (COMMON state), labelled.
    void presentTexture(sgpu::Resource* texture, const char* text);
    // Before the presenter takes a job of generated frames (generated first, rendered last, in
    // the COMMON state): the diagnostic capture, the periodic alpha check of every frame and the
    // pose check of what is about to be shown.
    void checkFrameGenerationJob(std::span<sgpu::Resource* const> frames);
    // HALCYTE_FG_CAPTURE: jobs 120 and 121 of the process read back and written as PNG files
    // once job 121 has been read.
    void captureFrameGenerationJob(std::span<sgpu::Resource* const> frames);
    // What the presenter last presented, handed to the present watch when it is on.
    void watchPresenterPresents(std::uint32_t lastPresentCount, std::uint32_t statisticsPresentCount, bool valid);
    void setFrameGenerationActive(bool on) { core_.frameGenerationActive = on; }
    void setIdleImageShown(bool on) { idle_.idleImageShown = on; }

    // --- Readbacks and snapshot pixels (renderer_readback) ------------------------------------
    // The display image as blue, green, red, 255 bytes, output size, rows top to bottom.
    std::vector<std::uint8_t> readImagePixels();
    // The linear image as it lies: output width x height RGBA floats, pixel (x, y) of the
    // trace at y x trace width + x. Throws "No rendered linear image available".
    std::vector<float> readLinearPixels();
    // The upscaler's output as RGBA floats; throws "No upscaled output available".
    std::vector<float> readUpscaledOutput();
    // The display image as PNG bytes (no logo).
    std::vector<std::uint8_t> readSnapshotPng();
    // The mean linear colour of the (2 radius + 1)^2 window around a view position; false
    // without an image, with an empty view or when no sample in it is finite.
    bool sampleLinearColor(int x, int y, int viewWidth, int viewHeight, int radius, float rgb[3]);

    // --- Presentation ------------------------------------------------------------------------
    void createPresentation(std::uint64_t window);
    void attachPresentation(std::uint64_t window);
    void releasePresentation();
    bool hasPresentation() const { return static_cast<bool>(core_.swapChain); }
    sgpu::SwapChain* swapChain() const { return core_.swapChain.get(); }
    bool compositionActive() const { return core_.composition; }
    // Opacity of the composition visual; false outside composition mode (always here: this
    // platform has no system compositor).
    bool setCompositionOpacity(float opacity);
    int compositionVariant() const { return core_.compositionVariant; }

    // --- Studio session (renderer_studio) ------------------------------------------------------
    // The frame time the loop paces with: `loopMs` for a one-pass frame; for a banded trace, 0
    // while a sample is partly traced, else the measured time of one full sample.
    double pacingFrameTime(double loopMs) const;
    // A camera move was drawn fewer than `ms` milliseconds ago.
    bool recentlyNavigated(double ms) const;
    // Once per presented frame, with vsync on and recent frames under 12 ms: waits up to
    // 100 ms until the swap chain can take another frame.
    void waitForFrameLatency(bool vsync, double recentFrameMs);
    // The video-memory budget is unknown or leaves at least `bytes` beside what is used.
    bool hasVramHeadroom(std::uint64_t bytes) const;
    // The view has rested (idle) for at least `ms` milliseconds.
    bool idleDelayElapsed(double ms) const;
    // The camera of the most recent frame; none before the first.
    std::optional<CameraState> lastDrawnCamera() const;
    // Forgets the cursor pixel, the picked object and the probe values.
    void clearPick();
    // Scales the composition layer to the window's client size.
    void fitCompositionToWindow(int clientWidth, int clientHeight);
    float compositionOpacity() const { return core_.composition ? core_.compositionOpacity : 1.0f; }
    // Removes the device for a fault drill of `phase` (the recovery paths run for real).
    void qaRemoveDevice(const char* phase);
    // Samples accumulated in the current image.
    std::uint32_t accumulatedSamples() const;
    // The work of the last drawn frame besides tracing (read-only).
    FrameWorkStats frameWorkStats() const;
    std::uint64_t blendCount() const { return frame_.accumulation.blendCount; }

    // --- Video memory -------------------------------------------------------------------------
    vram_accounting::Snapshot& collectVramSnapshot(vram_accounting::Snapshot& snapshot);
    vram_accounting::Snapshot& logVramBreakdown(vram_accounting::Snapshot& snapshot, const char* reason);
    void checkVramBreakdown();
    std::string logVramStatus();
    void updateVramBudget();
    // Idle maintenance of the texture streamer (stale mips, heap compaction, empty heaps), at
    // most every 500 ms; when it freed something it asks for releaseIdleTextures, which runs
    // the budget update at once (the streamer's cap and the "TEXTURE IDLE" line).
    void maintainVram(), releaseIdleTextures();
    bool idleTexturesRequested() const { return core_.idleTexturesRequested; }
    void setPendingBreakdownReason(const char* reason) { core_.pendingBreakdownReason = reason; }
    void setInteractive(bool on);
    void setAdaptiveSettings(const AdaptiveSettings& settings);
    const AdaptiveSettings& adaptiveSettings() const { return core_.adaptive; }
    void adaptiveStatus(AdaptiveStatus& status) const;
    // Evicts the BLAS that only hidden instances use (afterSubmit) and makes resident again
    // the ones a shown instance needs (always).
    void updateBlasResidency(bool afterSubmit);
    bool adaptiveHiddenEvictionActive() const;
    const std::vector<std::uint8_t>& evictedMarks() const { return core_.evicted; }
    // The clock of the budget policy and the breakdown schedule (tests hand in their own).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) {
        core_.clock = std::move(clock);
        core_.constructed = core_.clock();
    }
    bool sceneTooLarge() const { return core_.sceneTooLarge; }
    // The camera moved in a frame drawn less than `ms` ago (by the clock above).
    bool navigatedWithin(double ms) const { return elapsedMs() - frame_.quality.lastCameraMoveMs < ms; }
    // The size the last frame was traced at (the output size before the first frame).
    std::uint32_t traceWidth() const { return frame_.quality.traceWidth; }
    std::uint32_t traceHeight() const { return frame_.quality.traceHeight; }

    // --- Read access --------------------------------------------------------------------------
    int width() const { return core_.width; }
    int height() const { return core_.height; }
    sgpu::Device* device() const { return core_.device.get(); }
    sgpu::CommandQueue* renderQueue() const { return core_.renderQueue.get(); }
    sgpu::RootSignature* rootSignature() const { return core_.rootSignature.get(); }
    sgpu::CommandList* commandList() const { return core_.list.get(); }
    sgpu::DescriptorHeap* descriptorHeap() const { return core_.heap.get(); }
    sgpu::Resource* rayOutput() const { return core_.rayOutput.get(); }
    sgpu::Resource* linearImage() const { return frame_.linearImage.get(); }
    sgpu::PipelineState* mainKernel() const { return core_.mainKernel.get(); }
    const std::filesystem::path& kernelFolder() const { return core_.kernelFolder; }
    std::uint64_t fenceValue() const { return core_.fenceValue; }
    std::uint64_t dedicatedVideoMemory() const { return core_.dedicatedVideoMemory; }
    bool queuesReused() const { return core_.queuesReused; }
    const TuningSwitches& tuning() const { return core_.tuning; }
    const NeeVisibilitySettings& neeVisibility() const { return passes_.neeVisibility; }

    // ===== Scene build (scene_build/): the build, BLAS, TLAS, records, shadow scenes, textures =====
    // --- Scene build (renderer_scene, scene_build_*) -----------------------------------------
    using BlasDonor = ::BlasDonor;
    // Turns the scene into everything the trace kernels read; the constructor's last step.
    void buildScene(const Asset& scene);
    // Swaps a preview for the final scene of the same geometry; throws the refusal otherwise.
    void refineInPlace(const Asset& scene, bool handOverTextureStreamer, bool keepAttributes);
    // The scene pieces: a new default buffer, or the kept one refreshed in refine mode.
    ResourceRef uploadScenePiece(const void* data, std::uint64_t bytes, const char* name);
    void refreshScenePiece(ResourceRef& buffer, const void* data, std::uint64_t bytes, const char* name);
    void updateSceneFeatures();
    // Sets the delta kernel flag by the scene's faces and logs a change ("KERNEL delta=").
    void noteDeltaSurfaces(const Asset& scene);
    std::uint32_t sceneFeatures() const { return scene_.build.sceneFeatures; }
    const SceneBuildState& sceneBuild() const { return scene_.build; }
    const sky::SkyState& skyState() const { return sky_; }
    // The sky's background work from now on (a test hands in its own to watch or time it).
    void setSkyWork(sky::SkyWork work) { sky_.work = std::make_shared<const sky::SkyWork>(std::move(work)); }
    sgpu::Resource* vertexPositions() const { return scene_.vertexBuffer.get(); }
    sgpu::Resource* triangleIndices() const { return scene_.indexBuffer.get(); }
    sgpu::Resource* faceColours() const { return scene_.faceColours.get(); }
    sgpu::Resource* materialFaceRecords() const { return scene_.materialFaces.get(); }
    sgpu::Resource* shadingNormals() const { return scene_.shadingNormals.get(); }

    // --- Streamed scenes (scene_build/stream_*): begin, batches, commits, the end; progressive faces ---
    void beginStream(const StreamHints& hints);
    void appendStreamMeshes(std::span<const StreamMesh> meshes);
    void appendStreamInstances(std::uint32_t first, std::span<const StreamInstance> instances);
    void replaceStreamInstance(std::uint32_t index, const StreamInstance& instance);
    bool commitStreamBatch();
    void applyStreamTables(const Asset& tables, std::uint32_t revision);
    void applyStreamFacePatch(std::span<const StreamFacePatch> patches);
    void checkStreamEnd(Asset& scene);
    void finishStreamScene(const Asset& scene);
    StreamSceneStats streamSceneStats() const;
    std::vector<std::uint32_t> movingStreamInstances() const;
    // Used (which 0) or capacity (which 1) of the stream slot whose resource `buffer` is; 0 otherwise.
    std::uint64_t streamGeometryCapacity(const sgpu::Resource* buffer, bool* found, std::uint8_t which) const;
    void releaseStaleStreamGeometry();
    const StreamRoom& streamRoom() const { return stream_; }
    void updateProgressiveFaces(std::uint64_t firstFace, std::uint64_t faceCount, const std::uint32_t* colours,
                                const std::uint32_t* faceRecords, const std::uint32_t* normals);

    // Bottom levels and their hand-off.
    std::shared_ptr<BlasDonor> offerBlasDonor();
    std::uint64_t blasHandoffBytes() const;
    const std::vector<ResourceRef>& blasList() const { return scene_.blas; }
    const BlasBookkeeping& blasBookkeeping() const { return scene_.blasBook; }
    // Replaces the BLAS of a mesh (live mesh rebuilds); the old one is kept alive for the GPU.
    void replaceMeshBlas(std::uint32_t mesh, ResourceRef blas);

    // Top levels.
    const RaytracingInstanceDesc& instanceDescFor(std::uint32_t instance) const;
    void rebuildTopLevel(const std::vector<std::uint32_t>& excluded,
                         const std::vector<RaytracingInstanceDesc>& dynamicDescs, std::uint32_t* staticCount = nullptr);
    void makeStaticUpdatable();
    sgpu::GpuVirtualAddress writeDynamicDescriptors();
    void recordDynamicTlasBuild(bool refit);
    void markStaticInstanceDirty(std::uint32_t instance);
    RaytracingInstanceDesc patchedStaticDesc(std::uint32_t instance) const;
    void recordLiveAccelerationUpdates();
    // For frames that will not move the moving instance (a still's samples): one top-level
    // structure over every instance, bound in both slots, so that each ray is traced once.
    // False, with nothing changed, unless the scene holds its first pair (the moving instance
    // alone in the dynamic structure, the static structure built once, no stream open).
    bool joinMovingInstance();
    const TopLevelState& topLevel() const { return scene_.top; }
    const std::vector<RaytracingInstanceDesc>& staticDescriptors() const { return scene_.staticInstances; }
    const std::vector<std::uint32_t>& instanceToMesh() const { return scene_.instanceMesh; }
    sgpu::Resource* staticTlas() const { return scene_.tlas.get(); }
    sgpu::Resource* dynamicTlas() const { return scene_.top.dynamicTlas.get(); }
    void setMovingOffset(const float offset[3]);

    // Live instance transforms.
    void applyInstanceTransforms(const std::vector<InstanceTransform>& batch);
    void bindInstanceTransforms(const std::vector<InstanceTransform>& batch);
    void refreshLiveDependents(std::uint8_t flags, bool restart);
    // The check every batch of live transforms passes before anything moves; changes nothing.
    void checkLiveTransforms(const std::vector<InstanceTransform>& batch);
    // Live visibility: the instance's mask follows the hidden set.
    void setInstanceHidden(std::uint32_t instance, bool hidden);
    void refreshInstanceMasks(const std::vector<std::uint32_t>& instances);
    // Glass instances take the glass mask while the opaque occluder is on.
    void maskGlassInstances();
    // Every instance's current descriptor: the dynamic one where it moved, else the static one.
    std::vector<RaytracingInstanceDesc> currentDescriptors() const;
    // After a frame's submission: the residency the last updates asked for.
    void refreshResidencyAfterSubmit();
    const LiveMotionState& liveMotion() const { return scene_.motion; }
    LiveMotionState& liveMotion() { return scene_.motion; }

    // --- Material record tables (scene_build_records) ---------------------------------------------
    // The bitmap texture service, given directly (the scene build starts its own).
    void setTextureService(std::shared_ptr<texsvc::Service> service) { scene_.textureService = std::move(service); }
    void bindMaterialRecords(const Asset& scene);
    void uploadRecordTables(const material_records::Container& container);
    void bindRecordTables(bool on);
    const RecordTables& recordTables() const { return scene_.records; }
    bool wavefrontKernels() const { return frame_.wavefront; }
    // Loads the experimental wavefront kernels and creates their path states and queues;
    // the mode stays on (renderer_wavefront).
    void enableWavefront();
    // The sample sequence of the next frame starts at index start (1 or more); only before the
    // first draw (renderer_sample_start).
    void setSampleSequenceStart(std::uint32_t start);
    const WavefrontState& wavefrontState() const { return frame_.wave; }

    // --- Shadow scenes (scene_build_shadow) ---------------------------------------------------
    std::uint32_t buildShadowCullScene(const Asset& scene, bool enabled, bool faceCull);
    void buildOpaqueOccluderRest(const Asset& scene);
    void rebuildShadowGlassScene();
    void selectShadowKernels(bool transparent);
    void setWaterShadows();
    void applyWaterShadowPolicy(bool studioWaterShadows);
    // Keeps the map unless it equals the kept one; true when it was taken.
    bool setWaterHints(WaterHints hints);
    const ShadowScenes& shadowScenes() const { return scene_.shadowScenes; }
    const WaterShadowState& waterShadows() const { return scene_.water; }
    // The kernel file a loaded pipeline came from (empty when unknown).
    std::filesystem::path kernelPathOf(const sgpu::PipelineState* pipeline);

    // --- Textures (texture_arrays, bc_texture_load, reflection_bitmaps, texture_service_start) ---
    // The albedo array that holds a texture reference, or the fallback array.
    ResourceRef textureArrayFor(std::uint32_t reference) const;
    // RGBA8 layers as arrays of at most 2048 slices; later arrays take the set's view-table slots.
    // `uniform`, when given, receives per layer whether it holds one colour on every uploaded mip.
    std::vector<ResourceRef> uploadTextureArraySet(std::span<const std::uint32_t> texels, std::uint32_t size,
                                                   std::uint32_t layers, bool srgb, std::uint32_t firstSlot,
                                                   std::vector<bool>* uniform = nullptr);
    ResourceRef uploadTextureArray(std::span<const std::uint32_t> texels, std::uint32_t size, std::uint32_t layers,
                                   bool srgb, std::uint32_t slot, std::uint32_t setLayers, std::vector<bool>* uniform = nullptr);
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
    std::vector<texsvc::Issue> textureServiceEntries() const;
    std::uint32_t textureRefinementStep() const;
    bool isTextureStreamingBusy() const;
    std::uint64_t streamingHeapBytes() const;
    std::string textureStreamingSummary() const;
    const TextureSets& textures() const { return scene_.textures; }
    texsvc::Service* textureService() const { return scene_.textureService.get(); }
    texture_streaming::Streamer* textureStreamer() const { return scene_.textureStreamer.get(); }
    std::uint32_t descriptorBase() const { return static_cast<std::uint32_t>(core_.descriptorBase); }

    // --- Scene statistics (renderer_statistics) ---------------------------------------------
    // The renderer's part of the record; the studio's members stay at their defaults.
    SceneStatistics& sceneStatistics(SceneStatistics& out) const;

    // ===== Frame (frame/): the frame driver, adaptive sampling, probe, clippers, features, hooks =====
    // --- Frame -----------------------------------------------------------------------------
    // Renders and submits one frame of the progressive path tracer and waits for the GPU.
    // `movingOffset` moves the scene's moving instance from its base position.
    void draw(const CameraState& camera, Vec3f movingOffset, const LightingSettings& settings);
    // A final frame from scratch (full: from frame index 0), and back to viewport frames.
    void resetAccumulation(bool full);
    // An edit changed what the view shows: the next frame starts a new accumulation in the
    // mode the renderer is in (a viewport stays a viewport, a final render stays final).
    void restartAfterEdit();
    // Motion blur: while set, each drawn sample adds to the running image even though the
    // camera or instances moved since the previous one. Setting it forgets the last draw's state.
    void setShutterActive(bool on);
    bool shutterActive() const { return frame_.shutterActive; }
    void restartAtReducedSize();
    // The pixel (x, y) of a view of viewWidth x viewHeight queried by the next frame.
    void setCursorPixel(int x, int y, int viewWidth, int viewHeight);
    void clearSelection();
    double elapsedMs() const;

    // --- Adaptive sampling and the render region (renderer_adaptive) ----------------------
    void setAdaptiveSampling(const AdaptiveSamplingSettings& settings);
    void clearAdaptiveSampling();
    void markAdaptiveStopped();
    void setRenderRegion(const PixelRegion& region, bool final);
    RegionWords regionAndAdaptiveFlags(std::uint32_t traceWidth, std::uint32_t traceHeight) const;
    void ensureAdaptiveResources();
    void recordAdaptiveBegin(const RegionWords& region);
    void recordAdaptiveResolve(const LightingSettings& lighting, const RegionWords& region);
    void readAdaptiveCounters();
    // A blocking readback of the tile grid (never while a frame is recorded).
    std::vector<std::uint32_t> readAdaptiveTiles();
    const AdaptiveSamplingState& adaptiveSampling() const { return frame_.adaptiveSampling; }

    // --- Surface probe (renderer_gizmo) ----------------------------------------------------
    // One ray on the GPU against the frame's scene, skipping instance ranges; the direction
    // need not be of unit length. Synchronous, between frames.
    SurfaceProbeHit castSurfaceProbe(Vec3f origin, Vec3f direction, const std::vector<SkipRange>& skip, float maxDistance);

    // --- Section-plane clippers (clippers.cpp) ----------------------------------------------
    void setClipperList(const std::vector<Clipper>& list, bool loadNow);
    void setSectionPlane(const Clipper& record);
    const std::vector<Clipper>& clipperList() const { return frame_.clipperList; }
    const Clipper& sectionPlane() const { return frame_.sectionPlane; }
    // The linear image and the hit records of the last frame, at its trace size.
    std::vector<frame_contract::LinearPixel> readLinearImage();
    std::vector<frame_contract::HitRecord> readHitRecords();
    bool resizeOutput(int width, int height);

    // --- Frame feature flags and effective settings (renderer_features) ------------------------
    std::uint32_t traceFeatureFlags() const;
    // The settings as applied: clip words cleared without camera clipping, the auto-exposure
    // EV added to the exposure while it is on and ready (limited to +-24).
    LightingSettings effectiveLighting(const LightingSettings& settings) const;
    void requestDlssHistoryReset() { frame_.dlssHistoryReset = true; }
    bool dlssHistoryResetRequested() const { return frame_.dlssHistoryReset; }
    // Keeps bits 17-22 and 25-31 of a clay settings word (0 without bit 17); a change restarts
    // accumulation and history.
    void setClayFlags(std::uint32_t flags);
    std::uint32_t clayFlags() const { return post_.clayFlags; }

    // --- Frame driver state and the hooks that steer it ------------------------------------------
    const FrameGovernor& governor() const { return frame_.governor; }
    std::uint64_t evictedBlasCount() const { return core_.evictedCount; }
    std::size_t keptAliveCount() const { return core_.keptAlive.size(); }
    std::vector<ResourceRef>& uploadStaging() { return core_.uploadStaging; }
    std::vector<ResourceRef>& transientResources() { return core_.transient; }
    std::uint32_t cursorPixel() const { return frame_.cursorPixel; }
    // Frame driver state and the hooks tests and the studio steer it with.
    FrameDriverState& frameState() { return frame_; }
    const FrameDriverState& frameState() const { return frame_; }
    // Every command the frame driver records, as a line ("dispatch ray.dxil 8x4x1"); none when null.
    void setCommandLog(std::vector<std::string>* log) { frame_.commandLog = log; }
    // Whether the rendering thread's queue holds input or a sent message (idle band merging).
    void setInputPending(std::function<bool()> pending) { frame_.inputPending = std::move(pending); }
    // Called after each band but the last of a banded final-frame trace with the share of the
    // sample's rows traced so far (a batch reports progress inside a long sample with it; the
    // sample's end is its own report); empty: none.
    void setBandProgress(std::function<void(double share)> progress) { frame_.bandProgress = std::move(progress); }
    void setFrameBackends(FrameBackends* backends) { frame_.backends = backends; }
    void enableNrd(bool on) {
        if (on && frame_.wavefront) throw std::runtime_error("NRD and experimental wavefront cannot be combined");
        passes_.nrdOn = on;
    }
    // FSR3 is the upscaler of reduced-size viewport frames (asked of the frame backends).
    void setFsrUpscaler(bool on) { frame_.fsrOption = on; }
    // The texture streamer and service a final frame's pre-pass waits for (none: no pre-pass),
    // and whether the first sample of a final frame goes before it (the studio's option).
    void setTextureSources(PrepassStreamer* streamer, PrepassService* service) {
        frame_.prepassStreamer = streamer;
        frame_.prepassService = service;
    }
    void setProgressiveFinalTextures(bool on) { frame_.progressiveFinalTextures = on; }
    // The tiled streamer's steps of a frame, and the streamer as the pre-pass sees it (renderer_texture_frame).
    void beginTextureStreamingFrame(bool highQuality, std::uint64_t byteLimit), recordTextureStreamingFeedback(), endTextureStreamingFrame(bool highQuality);
    void beginTextureStreamerFrame(bool highQuality, std::uint64_t byteLimit), endTextureStreamerFrame(bool highQuality);
    PrepassStreamer* streamerPrepass();
    PrepassService* servicePrepass();
    // Without post-processing a frame ends after the trace: no tone mapping, no present copy.
    void setPostProcessing(bool on) { post_.postProcessing = on; }
    bool nrdOn() const { return passes_.nrdOn; }
    // The idle-denoise controller's flag and its last leave reason.
    void setIdleDue(bool due, std::string leaveReason = "camera");
    void setReducedSizeMode(std::uint32_t mode) { frame_.quality.reducedSizeMode = mode > 2 ? 2 : mode; }
    void setFixedTraceSize(std::uint32_t width, std::uint32_t height);
    // The size final frames trace (0 x 0, or the output size: the whole output). Throws
    // "Final trace size exceeds the output" for a pair larger than the output or with one side 0.
    void setFinalTraceSize(std::uint32_t width, std::uint32_t height);
    // The accumulated image starts afresh with the next draw (the sample sequence goes on).
    void startFreshFrame() { resetAccumulation(false); }
    void setViewportSession(bool on) { setInteractive(on); }
    bool viewportSession() const { return core_.interactive; }
    void setViewportPerformance(const ViewportPerformance& p) { setAdaptiveSettings(p); }
    // Seen by tests after the six timestamps are read, before their order is checked.
    void setTimestampCheck(std::function<void(std::uint64_t*)> check) { core_.timestampCheck = std::move(check); }
    bool oct() const { return frame_.oct; }
    bool diffuse() const { return frame_.diffuse; }
    bool shadow() const { return frame_.shadow; }
    void setShadowKernels(bool on) { frame_.shadow = on; }
    // Whether the frame uses the delta kernels (the denoiser's secondary pass and each
    // family's delta twin). The scene build sets it when the scene has smooth metal or smooth
    // glass (scene_build/delta_surfaces.h); with the denoiser on, its delta kernel is loaded
    // or released at once.
    void setDeltaKernelHeld(bool held);
    bool deltaKernelHeld() const { return frame_.deltaHeld; }

    // ===== Lights (lights/): light buffer, viewer lights, transforms, overrides, emitters =====
    // --- Lights (renderer_lights) ----------------------------------------------------------
    // Rebuilds the light buffer from the effective scene lights, the viewer lights, the
    // two light data tables and the link masks, and replaces the uploaded buffer.
    void rebuildLightBuffer();
    // Scene lights as loaded, off ones included and viewer lights not.
    std::uint32_t lightCount() const { return static_cast<std::uint32_t>(lights_.lights.sceneLights.size()); }
    void setViewerLights(const std::vector<ViewerLight>& lights, bool softEdit);
    void setLightLinks(std::vector<std::uint32_t> masks, bool checkOnly);
    void applyLightTransforms(LightTransformSet transforms);
    void applyLightOverrides(const std::vector<LightOverride>& overrides, bool softRestart);
    // Keeps the map unless it equals the kept one; true when it was taken.
    bool setEmissionScales(EmissionScales scales);
    const RendererLights& lights() const { return lights_.lights; }
    bool lightBufferDirty() const { return lights_.lights.dirty; }
    bool softLightEdit() const { return lights_.lights.softEdit; }
    void clearLightEditFlags() { lights_.lights.dirty = lights_.lights.softEdit = false; }
    // A frame's light step: rebuilds a dirty buffer into the frame's command list, decides
    // how the accumulation restarts and consumes both flags; true when it rebuilt.
    bool rebuildDirtyLightBuffer(AccumulationFrame& frame);

    // --- Emitter sampling and shadow scenes (renderer_emitters) --------------------------
    void enableEmitterSampling(const Asset& scene, bool collectDiagnostics, bool transparentShadows, bool shadowCull,
                               bool faceCull);
    EmitterRecords rebuildEmitterTable(const std::vector<InstanceTransform>* batch, bool live, double& totalArea,
                                       double* skippedArea);
    void uploadEmitterHeader();
    // The counter buffer read back (kDiagnosticCounterWords words).
    std::vector<std::uint32_t> readEmitterDiagnostics();
    // The diagnostics file text of the counters now on the GPU.
    std::string emitterDiagnosticsText();
    const RendererEmitters& emitters() const { return lights_.emitters; }

    // ===== Passes (passes/): light cache, NEE visibility, caustics, RR energy, NRD hooks =====
    // --- Caustic photons (renderer_caustics) ---------------------------------------------
    // Stores new per-material water flags; false when they equal the stored ones.
    bool setCausticLayerFlags(const std::vector<std::uint8_t>& waterFlags);
    bool causticsWanted();
    bool ensureCausticKernels(bool loadNow);
    void recordCausticPhotons(const LightingSettings& lighting, std::uint32_t sampleIndex, std::uint32_t frameCounter);
    CausticState& causticState() { return passes_.caustics; }
    const CausticState& causticState() const { return passes_.caustics; }

    // --- Light cache (renderer_light_cache) ------------------------------------------------
    void setLightCacheSettings(const LightCacheSettings& settings);
    bool lightCacheWanted(bool idle) const;
    // index 0 the "-lc" family, 1 "-lc-ld"; blocking on final renders.
    bool ensureLightCacheKernels(int index, bool blocking);
    bool ensureLightCacheResources();
    PipelineRef loadLightCachePipeline(const char* file);
    void recordLightCacheBegin(float exposure);
    void recordLightCacheResolve(float exposure);
    void readLightCacheStatistics();
    const LightCacheState& lightCacheState() const { return passes_.lightCache; }
    sgpu::Resource* lightCacheBuffer() const { return passes_.lightCache.buffer.get(); }

    // --- NEE visibility cache (renderer_nee_visibility) -------------------------------------
    bool ensureNeeVisibilityResources();
    // pass 0 begin, 1 resolve.
    void recordNeeVisibility(bool reset, int pass);
    PipelineRef loadNeeVisibilityPipeline(const char* file);
    const NeeVisibilityState& neeVisibilityState() const { return passes_.neeCache; }
    const RrEnergySettings& rrEnergy() const { return passes_.rrEnergy; }

    // --- Ray Reconstruction energy correction (renderer_rr_energy) ----------------------------
    // The three passes after the evaluation; false when nothing was recorded.
    bool recordRrEnergy(std::uint32_t traceWidth, std::uint32_t traceHeight, bool reset, std::uint32_t depth,
                        bool statisticsReset);
    // Consumes a pending cells readback into the depth statistics.
    void readRrEnergyStats();
    const RrEnergyState& rrEnergyState() const { return passes_.rrEnergyState; }
    RrDepthGains& rrEnergyGains() { return passes_.rrEnergyState.gains; }
    void setRrEnergySettings(const RrEnergySettings& s) { passes_.rrEnergy = s; }

    // --- Real-time denoiser hooks (renderer_nrd) ---------------------------------------------
    // Creates or adopts the instance, loads the compose kernel and creates its buffers; with an
    // instance already there it only switches the denoiser on.
    void enableNrd(bool raw, float fixedFrameMs, bool temporalResolve);
    void setNrdActive(bool on);
    bool isNrdActive() const { return passes_.nrdOn; }
    bool nrdKernelsReady();
    void denoiserMemoryBytes(std::uint64_t& nrd, std::uint64_t& fsr) const;
    void setDenoiserStartup(std::shared_ptr<NrdStartupPort> startup) { passes_.nrdStartup = std::move(startup); }
    bool hasDenoiserStartup() const { return passes_.nrdStartup != nullptr; }
    bool denoiserStartupPending() const;
    bool nrdStartupPending() const;
    void joinDenoiserStartup();
    // Writes the denoiser inputs of the last frame into the folder.
    void saveNrdCapture(const std::filesystem::path& folder);
    NrdInstance* nrdInstance() const { return passes_.nrd.get(); }
    // The denoiser's part of a frame on the renderer's list: its pools back after a standby
    // ("STANDBY NRD pools restored ms="), then its passes over the trace rectangle.
    void recordNrdPasses(const NrdDispatch& dispatch);
    bool nrdRaw() const { return passes_.nrdRaw; }
    float nrdFixedFrameMs() const { return passes_.nrdFixedFrameMs; }
    bool temporalResolve() const { return passes_.temporalResolve; }
    bool dlssStartupBlocked() const { return passes_.dlssStartupBlocked; }
    sgpu::Resource* nrdPrimarySun() const { return passes_.nrdPrimarySun.get(); }
    sgpu::Resource* nrdResolvedHistory() const { return passes_.nrdResolvedHistory.get(); }
    sgpu::Resource* nrdLinearHistory() const { return passes_.nrdLinearHistory.get(); }
    sgpu::PipelineState* nrdCompose() const { return passes_.nrdCompose.get(); }

    // ===== Post (post/): post stage, exposure, outline, captures, elements, OIDN guides =====
    // --- Post stage (renderer_post, renderer_post_data, renderer_glare_fft) ---------------------
    // Post kernels on the global root signature, outside the pipeline cache.
    PipelineRef loadPostPipeline(const std::string& name);
    // The post data buffer, then the HDR input, bloom and glare buffers the enabled effects need.
    void ensurePostResources(const LightingSettings& settings);
    void createStructuredView(sgpu::Resource* buffer, std::uint64_t elements, std::uint32_t slotIndex);
    // Keeps the post data buffer current: blocks on key changes, constants when they differ.
    void ensurePostLut(const LightingSettings& settings);
    // Loads and binds the background plate the settings name (slot 28); never throws for a
    // plate that cannot be loaded.
    void ensureBackplate(const LightingSettings& settings);
    const BackplateState& backplate() const { return post_.backplate; }
    // Bloom, streak or FFT glare and the composite on the command list (no submit).
    void recordBloomChain(const LightingSettings& settings);
    void recordGlareFft(const LightingSettings& settings);
    // The whole post stage on the current linear image, and its present.
    void postProcessAndPresent(const LightingSettings& settings);
    // Re-presents with the post-only words of `settings` when any differ; false otherwise.
    bool updatePostOnly(const LightingSettings& settings);
    // Replaces the linear image by an RGB image (output size) and shows it.
    void replaceLinearHistory(const std::vector<float>& rgb, const LightingSettings& settings);
    void replaceWithElement(std::uint32_t id, const std::vector<float>& image, const LightingSettings& settings);
    const PostDataState& postData() const { return post_.postData; }
    const PostResources& postResources() const { return post_.resources; }
    // The batch renderer's flags: a final render, and its glare quality (-1 automatic, 0, 1).
    void setFinalRender(bool on) { post_.finalRender = on; }
    bool finalRender() const { return post_.finalRender; }
    void setGlareQualityOverride(int quality) { post_.glareQualityOverride = quality; }
    bool glareQuality() const;
    // The settings the renderer shows: the last drawn ones with the post words applied since.
    const LightingSettings& currentSettings() const { return post_.currentSettings; }

    // --- Exposure metering (renderer_exposure) ----------------------------------------------------
    void ensureExposureMeter();
    void recordExposureMeter(std::uint32_t width, std::uint32_t height, bool flag);
    float readExposureHistogram();
    float meterExposure();
    void setAutoExposure(bool on);
    void measureAutoExposure(const LightingSettings& settings);
    const ExposureMeterState& exposureMeter() const { return post_.exposure; }

    // --- Selection outline (renderer_outline) -----------------------------------------------------
    // The camera of the traced frame for the outline (valid for perspective views only).
    void setOutlineCamera(const LightingSettings& settings, const PickCamera& camera, std::uint32_t width,
                          std::uint32_t height, bool nonPerspective);
    bool isOutlineReady() const;
    void loadOutlinePipeline(const std::string& file, sgpu::Ref<sgpu::PipelineState>& slot);
    // Re-presents when only the outline changed since the last present; false otherwise.
    bool presentSelectionOutline();
    // What was presented (the outline included), blue-green-red-255 bytes.
    std::vector<std::uint8_t> readPresentedPixels();
    void savePresentedFramePng(const std::filesystem::path& path);
    void setOutlineStrength(float strength) { post_.outline.strength = std::clamp(strength, 0.0f, 1.0f); }
    void setSelectionTint(bool on) { post_.outline.selectionTint = on; }
    // The selected instances: a primary range (first -1 for none) and further ranges.
    void setOutlineSelection(std::int64_t primaryFirst, std::uint32_t primaryCount, std::vector<OutlineRange> further);
    const OutlineState& outline() const { return post_.outline; }
    // World bounds (min xyz, max xyz) of the visible instances of the ranges (with `countHidden`
    // also of the hidden ones, not of retired ones): each mesh's box through the instance's
    // current transform; none when no such instance is in the ranges.
    std::optional<std::array<float, 6>> instanceBounds(const std::vector<OutlineRange>& ranges,
                                                       bool countHidden = false) const;
    // The bounds of many instance sets in one pass: instance i (below slotOf.size()) belongs to
    // set slotOf[i], to none when that is `slots` or more. Answers `slots` boxes, then the box
    // of all the instances below slotOf.size(); each as instanceBounds gives it.
    std::vector<std::optional<std::array<float, 6>>> instanceBoundsBySlot(const std::vector<std::uint32_t>& slotOf,
                                                                          std::uint32_t slots,
                                                                          bool countHidden = false) const;

    // --- Captures and snapshot files (renderer_captures) ---------------------------------------
    // The display rendered again at 16 bits with the given post words, floats in [0, 1],
    // logo composited; "No rendered image available" before the first frame.
    std::vector<float> captureDisplay16(const LightingSettings& post);
    // The 8-bit display as floats (R, G, B / 255, 1), logo composited.
    std::vector<float> readDisplayFloatPixels();
    // The linear image with exposure applied (none for utility elements), alpha 1.
    std::vector<float> readExposedLinearPixels(const LightingSettings& settings);
    // The display's blue-green-red-alpha bytes with the logo composited.
    std::vector<std::uint8_t> readSnapshotPixels();
    // An EXR of the exposed linear image (other extensions go to saveImageFile).
    void saveExr(const std::filesystem::path& path, const LightingSettings& settings, bool replaceExisting);
    // The linear image as a colour PFM, bottom row first; "Raw linear output requires a .pfm filename".
    void saveRawLinearPfm(const std::filesystem::path& path, bool replaceExisting);
    // The display (with the logo) as a JPEG (.jpg, .jpeg) or PNG (.png); other names are refused.
    void saveImageFile(const std::filesystem::path& path, bool replaceExisting);
    // Composites the logo of final renders onto read-back bytes and/or floats.
    void applyWatermark(std::uint8_t* bytes, float* floats);

    // --- Card thumbnail (renderer_card_thumbnail) -----------------------------------------------
    // The displayed image (readImagePixels) as a saved camera's 150 x 84 thumbnail PNG; a
    // failed encoding throws a text that begins with "Thumbnail".
    std::vector<std::uint8_t> cardThumbnailPng();

    // --- Render elements (renderer_elements) ----------------------------------------------
    // Selects the element the trace renders: 0..13, 21, 22, 25 or 63 (the raw primary view).
    // Throws "Unknown render element", or "Render elements are not available with the
    // experimental wavefront kernels" for an element other than 0 while those kernels run.
    void selectRenderElement(std::uint32_t id);
    std::uint32_t selectedElement() const { return frame_.displayedElement; }
    // The selected element's kernel parameter (float bits or the beauty element mask).
    std::uint32_t elementParameter() const;
    // The element part of the frame feature word: bits 8..15 and 1, 16 and 23.
    std::uint32_t elementFeatureBits() const;
    // Throws "Ambient occlusion radius must be positive".
    void setAoRadius(float radius);
    float aoRadius() const { return post_.aoRadius; }
    // The settings to present with: a utility element is never bloomed, glared, fringed or sharpened.
    LightingSettings elementDisplaySettings(const LightingSettings& settings);
    // The far end of the Z-depth element from the depths of the first Z-depth frame.
    void refreshAutoDepthRange();
    void setZDepthFarRange(float range) { post_.zDepthFarRange = range; }
    float autoDepthRange() const { return post_.autoDepthRange; }
    // The scene's diagonal when the scene build measured one above 0.01 m, else 100.
    float zDepthDefaultRange() const;
    // Light-split elements (bits 2..6) accumulated during the beauty pass.
    void setBeautyElements(std::uint32_t mask);
    bool beautyElementsActive() const;
    std::uint32_t beautyElementMask() const { return post_.beautyElementMask; }
    std::uint64_t beautyElementCapacity() const { return post_.beautyElementCapacity; }
    std::map<std::uint32_t, std::vector<float>> readBeautyElements();
    // The accumulated linear image as it is (RGBA floats at the render size).
    void readHistoryRaw(std::vector<float>& out);
    void setEmissionExcluded(bool excluded);
    bool emissionExcluded() const { return post_.emissionExcluded; }
    // The current world transform of an instance (3 x 4, row-major); false past the last instance.
    bool instanceWorldTransform(std::uint32_t instance, float out[12]) const;
    std::uint32_t instanceCount() const { return static_cast<std::uint32_t>(scene_.staticInstances.size()); }
    // The selected element is a data (utility) element, shown and captured without the tone curve.
    bool displaysDataElement() const;
    // A rendered image is available: the image is valid and at least one frame accumulated.
    bool renderedImageAvailable() const;

    // --- Denoiser guide images (oidn_guides) -------------------------------------------------
    void enableOidnAux(bool on);
    bool hasOidnAux() const;
    // Width x height x 8 floats: the albedo image, then the normal image (four floats per pixel
    // each; a reduced trace fills the first trace width x height pixels of each); "No OIDN
    // auxiliary images available".
    std::vector<float> readOidnAux();

    // ===== Live (live/): live edits, additions, deformation, motion steps, proxies, selection =====
    // --- Live baseline, transfers and mesh rebuilds (renderer_live_baseline, _transfers, _meshes) ---
    // The CPU picture of this asset's built scene for live edits, with its reserves; replaces liveScene.
    void prepareLiveBaseline(const Asset& asset);
    const std::shared_ptr<LiveSceneState>& liveScene() const { return live_.liveScene; }
    std::vector<std::uint32_t> liveInstanceMeshes() const;
    // The mesh of an instance and its row; `instances` (when given) gets every instance of that
    // mesh, ascending. False when the instance or its mesh is out of range.
    bool meshOfInstance(std::uint32_t instance, std::uint32_t& mesh, AssetMesh& row,
                        std::vector<std::uint32_t>* instances = nullptr) const;
    void setLivePositionBytes(std::uint64_t bytes);
    // Studio-made material layers appended live or prepared in the asset (either skips the reserve).
    void setViewerLayersPresent(bool appendedLive, bool preparedInAsset) {
        live_.viewerLayersAppended = appendedLive;
        live_.viewerLayersPrepared = preparedInAsset;
    }
    std::uint64_t materialOverrideValue() const { return live_.materialOverrideValue; }
    // Immediate transfers of a range of a geometry buffer kept in the non-pixel-shader-resource
    // state; each submits and waits. `check` names the step in a failure.
    std::vector<std::uint32_t> readBufferRange(sgpu::Resource* buffer, std::uint64_t offset, std::uint64_t bytes,
                                               const char* check);
    void writeBufferRange(sgpu::Resource* buffer, std::uint64_t offset, const void* data, std::uint64_t bytes,
                          const char* check);
    // Recorded on the command list, not submitted: a geometry buffer grown to hold `needed`
    // bytes (returns how much the capacity grew, 0 when it sufficed), and an upload into one.
    std::uint64_t growLiveBuffer(ResourceRef& buffer, std::uint64_t usedBytes, std::uint64_t neededBytes,
                                 std::uint64_t& capacity);
    // The five geometry buffers (positions, indices, colours, face records, normals) grown from
    // holding the old vertex and face counts to the new ones; returns the summed growth.
    std::uint64_t growLiveGeometry(std::uint64_t oldVertices, std::uint64_t oldFaces, std::uint64_t vertices,
                                   std::uint64_t faces, std::uint64_t (&capacity)[5]);
    void recordLiveUpload(sgpu::Resource* target, std::uint64_t offset, const void* data, std::uint64_t bytes);
    // Once per frame: reports live textures as they become resident and drops them at full resolution.
    void watchLiveTextures();
    std::vector<PendingLiveTexture>& pendingLiveTextures() { return live_.pendingLiveTextures; }
    // Where the watch asks for residency (the texture service), and its clock in nanoseconds.
    using LiveResidencySource = std::function<LiveTextureResidency(std::uint32_t handle)>;
    void setLiveResidencySource(LiveResidencySource source, std::function<std::int64_t()> clock = {}) {
        live_.liveResidency = std::move(source);
        live_.liveClock = std::move(clock);
    }
    std::int64_t liveNowNs() const;
    // Brings the BLAS of the listed meshes in line with the hidden layers and face opacity.
    void rebuildLiveMeshes(const std::vector<std::uint32_t>& meshes);

    // --- Live lights and visibility (renderer_live_lights, renderer_live_visibility) ---------
    // Checks the whole batch first (one sentence on the first refused edit), then applies it
    // unless `checkOnly`.
    void applyLiveLights(const std::vector<LiveLightEdit>& edits, bool checkOnly);
    void applyLiveVisibility(const std::vector<LiveVisibilityEdit>& edits, bool checkOnly);
    // A new environment map and importance table from a folder (environment.bin and
    // environment-alias.bin); every fault raises before anything changes.
    void loadLiveEnvironment(const std::filesystem::path& folder, bool validateOnly);
    // Removes instances from the live scene for good; returns how many left the dynamic set.
    std::uint64_t retireLiveInstances(const std::vector<InstanceRun>& runs);
    // The user's own hiding in the studio; returns the refused count (always 0).
    std::uint64_t setViewerVisibility(const std::vector<InstanceRun>& runs, bool hidden);
    // Host material assignments: faces of the named instances' meshes move from one layer to
    // another; every instance of a mesh must be named with the same pairs.
    void applyLiveAssignments(const std::vector<LiveAssignment>& assignments, bool checkOnly);
    // Per mesh of the live state, the ascending layers (1 and above) whose face runs touch it.
    std::vector<std::vector<std::uint32_t>> meshLayerLists() const;
    // The mask an instance has now: 0 hidden or retired, else its baseline mask.
    std::uint8_t effectiveInstanceMask(std::uint32_t instance) const;

    // --- Host deformation (renderer_deform) -------------------------------------------------
    // New vertex positions of host-deformed meshes: normals recomputed, BLAS refitted or
    // rebuilt, instances re-pointed. With `validateOnly` only the checks run.
    void applyHostDeformation(const std::vector<HostMeshDeform>& deforms, bool validateOnly);
    DeformStats deformStats() const;
    std::uint32_t deformVertexCount(std::uint32_t instance) const;
    const std::shared_ptr<DeformState>& deformState() const { return live_.deform; }

    // --- Motion steps (renderer_motion_steps) ------------------------------------------------
    // A step spans one batch of live moves and deformations; its close writes the motion region.
    void beginMotionStep();
    void endMotionStep();
    void resetMotionStep();
    void closeMotionStep();
    std::uint64_t motionRegionBase() const;
    const MotionStepState& motionStep() const { return live_.motionStep; }
    MotionStepState& motionStep() { return live_.motionStep; }

    // --- Proxy frames (renderer_proxy_frames) ---------------------------------------------------
    // Swaps the geometry of proxied meshes for the frame bundles named. False when refused (the
    // reason in `error` when given), with nothing changed; only failures of the GPU work throw.
    bool applyProxyFrames(const std::vector<ProxyFrame>& frames, std::string* error = nullptr);
    const std::map<std::uint32_t, ProxySlot>& proxySlots() const { return live_.proxySlots; }

    // --- Studio assignments (renderer_viewer_assign) --------------------------------------------
    // The studio's material assignments turned into a per-mesh layer mapping and made current;
    // refused (one sentence) before anything changes.
    ViewerAssignmentReport applyViewerAssignments(const std::vector<LayerReassignment>& assignments);
    // Makes `mapping` the studio mapping shown: faces of changed meshes are rewritten from their
    // host words; a mesh left out of the mapping gets its host words back.
    ViewerAssignmentReport applyViewerMeshMapping(const ViewerMeshMapping& mapping);
    const ViewerMeshMapping& viewerMeshMapping() const { return live_.viewerMeshMapping; }
    const std::map<std::uint32_t, std::vector<std::uint32_t>>& viewerBaseFaceWords() const {
        return live_.viewerBaseFaceWords;
    }

    // --- Selection (renderer_selection) ---------------------------------------------------------
    void selectInstances(std::uint32_t first, std::uint32_t count);
    void selectInstanceRanges(const std::vector<InstanceRun>& runs);
    // The current 3 x 4 row-major transform of an instance (from its current descriptor).
    std::array<float, 12> instanceTransform(std::uint32_t instance) const;
    // The object of each instance (the selection reports the selected instance's).
    void setInstanceObjects(std::vector<std::uint32_t> objects) { live_.instanceObjects = std::move(objects); }
    const SelectionState& selection() const { return live_.selection; }

    // --- Texture census (renderer_texture_census) ------------------------------------------------
    // Layers whose faces are all on hidden instances go to the texture streamer for idle release.
    void censusUnusedTextures();
    bool textureCensusDue() const { return core_.textureCensusRequested; }
    const TextureCensusState& textureCensus() const { return live_.census; }

    // --- Live material updates (renderer_live_slices, renderer_live_faces) -----------------------
    // Rewrites the diffuse slice of `layer` (texture reference layer - 1) with a map or a solid
    // colour at the array's size, mip count and format; waits for the copy.
    void writeLiveSlice(std::uint32_t layer, const live_slice::SliceImage& image);
    // Linear RGB of the first texel of the layer's last diffuse mip (0.5 grey when the layer
    // has no slice or its array format is not RGBA8, BC1 or BC3).
    std::array<float, 3> diffuseAverage(std::uint32_t layer);
    // The face records of runs (4 words per face, in run order), and writing them back;
    // `what` names a mapping failure.
    std::vector<std::uint32_t> readFaceRecordRuns(std::span<const FaceRun> runs, const char* what);
    void writeFaceRecordRuns(std::span<const FaceRun> runs, std::span<const std::uint32_t> records, const char* what);
    // Sets or clears the metal bit (29) of the material word of every face of the runs.
    void writeFaceMetal(std::span<const FaceRun> runs, bool metal);
    // The metal flag of every face of a live layer and of its face word (nothing for a layer
    // without faces).
    void writeLayerMetal(std::uint32_t layer, bool metal);
    // UV placements of the overrides made current on the live faces; true when a face was written.
    bool applyLayerUvTransforms(std::span<const MaterialOverride> overrides);
    // Metal, opacity hiding and UV placement of the overrides applied or reverted on the live
    // scene; restarts accumulation when anything changed.
    void applyLiveOverrideEffects(std::span<const MaterialOverride> overrides);
    bool uvPlacementChanged() const { return live_.uvPlacementChanged; }

    // --- Live material edits, the apply pass (renderer_live_material_apply) ----------------------
    // Whether record `record` (64 words from word 4 x record) was handed out of the live pool,
    // or lies inside the live table when the scene's records are 64 words or more.
    bool isValidRecordIndex(std::uint32_t record) const;
    LiveMetalness resolveLiveMetalness(std::uint32_t layer, float metalness) const;
    // The primary texture array's DXGI format, and how many diffuse slices a live colour may rewrite.
    std::uint32_t liveSliceFormat() const;
    std::uint32_t liveSliceCapacity() const;
    // Live maps and colours through the record container need a texture service registration,
    // which the renderer does not have yet: both are off.
    bool liveMapsAvailable() const { return false; }
    bool layerColourThroughRecords(std::uint32_t) const { return false; }
    // Applies a batch the check pass accepted as a whole (applyLiveMaterials in live/ checks first).
    void applyCheckedLiveMaterials(std::span<const LiveMaterialEdit> edits);

    // --- Layers of live additions (renderer_live_added_layers) ------------------------------------
    // A new layer from the reserve with the constant values of an add bundle's layer row;
    // throws "No reserved material layer left; press Update Scene".
    std::uint32_t reserveLiveMaterialLayer(const AddLayerRow& row);
    // The bundle's full material for layer `layer`: row values, the BSDF record in the live
    // pool and the surface words. True when the live record container changed (never while
    // live maps are unavailable: record entries, bitmaps and reflections need them).
    bool applyAddedMaterialRow(std::uint32_t layer, const AddMaterialRow& row);

    // --- Live additions (renderer_live_additions) -------------------------------------------------
    // Adds the objects of add bundles to the running scene: layers from the reserve, geometry
    // appended to the live buffers, a BLAS per new mesh and descriptors in the spare instance
    // slots. Every bundle is read and checked before anything changes (one sentence thrown on
    // the first refusal); `checkOnly` stops there.
    void applyLiveAdditions(const std::vector<std::filesystem::path>& folders, bool checkOnly,
                            std::uint32_t* firstInstance = nullptr, std::uint32_t* instanceCount = nullptr,
                            bool hidden = false);
    const std::vector<AddedMaterial>& addedMaterials() const { return live_.addedMaterials; }
    // The material layers the last additions created, once: the list is empty afterwards.
    std::vector<AddedMaterial> takeAddedMaterialLayers() { return std::exchange(live_.addedMaterials, {}); }
    const std::vector<LiveLightMaterial>& liveLightMaterials() const { return live_.liveLightMaterials; }

    // --- Light-material tints and progressive emitters (renderer_live_material_tints) ------------
    // The light mix's tints of emissive layers; a changed map re-applies the current overrides
    // (a refused re-application keeps the previous map).
    void setLightMaterialTints(std::map<std::uint32_t, std::array<float, 4>> tints);
    // Emission of layers a progressive load found, written into every material table after all
    // records were checked against all of them; the frame uploads the table.
    void applyProgressiveEmitters(std::span<const ProgressiveEmitter> records);

    // --- Material overrides and viewer materials (renderer_live_material_tables) ------------------
    // Checks the whole list ("Invalid material override") before anything changes, then makes
    // it current and rebuilds the effective material words and layer parameters from the host
    // tables; the next frame uploads what changed.
    void applyMaterialOverrides(const std::vector<MaterialOverride>& overrides, bool fromUser);
    // Studio-made materials as layers after the scene's; a refused re-application restores the
    // previous list and tables.
    void setViewerMaterials(const std::vector<ViewerMaterialLayer>& layers);
    // Viewer layers the batch renderer prepared in the asset, starting at `firstLayer`.
    void setViewerMaterialLayers(const std::vector<ViewerMaterialLayer>& layers, std::uint32_t firstLayer);
    std::uint32_t viewerLayerBase() const;
    const MaterialTableState& materialTables() const { return live_.materialTables; }
    // Uploads the effective material words and layer parameters when an edit changed them.
    bool uploadDirtyMaterialTables();
    // Uploads the layer headers with the uniform-albedo bits (the buffer in use kept alive).
    void uploadLayerHeaders();
    // What the renderer draws for a layer, for the material panel; never throws.
    MaterialSurfaceInfo materialSurfaceInfo(std::uint32_t layer);
    // The live-state part of the query.
    void describeLiveLayer(std::uint32_t layer, MaterialSurfaceInfo& info) const;

    // ===== Idle (idle/): the idle denoise display =====
    // --- Idle denoise display (renderer_idle_display) -------------------------------------------
    // Whether the frame may enter or stay in the idle state; the first failing test names the
    // reason ("not-eligible", "history", "soft-restart", "no-samples", "object", "textures",
    // "camera", "lighting"), kept in idleReason (empty when eligible).
    bool idleDenoiseEligibility(const CameraState& camera, const LightingSettings& settings, bool interaction,
                                bool objectChanged, bool texturesChanged);
    const std::string& idleReason() const { return idle_.idleReason; }
    bool idleImageShown() const { return idle_.idleImageShown; }
    bool idleBlendActive() const { return idle_.idleBlendActive; }
    void setIdleBlendActive(bool on) { idle_.idleBlendActive = on; }
    // The denoised image (output size, RGB) the display passes read while an idle image is
    // shown; a channel that is not finite or is negative becomes 0, alpha 1.
    void setIdleImage(const std::vector<float>& rgb);
    // The display passes on the idle image with the post-only words of `post` over the current
    // settings (the accumulation is left as it is); answers the settings used.
    LightingSettings renderIdleDisplay(const LightingSettings& post);
    // Shows the idle image again with the post-only words of `settings` (no denoise).
    bool presentIdleDenoised(const LightingSettings& settings);
    // While the idle image is shown, it replaces the accumulation behind it, so that what is
    // not traced again (outside a viewport region) keeps the picture on screen.
    void keepShownIdleImage();
    // Presents the display image as it is (the end of a fade).
    void presentIdleDisplay();
    // Presents blue-green-red-alpha bytes of the output size (a fade step), or puts them into
    // the display image without presenting (a result taken back).
    void presentDisplayBytes(const std::vector<std::uint8_t>& bgra, const char* text);
    void writeDisplayBytes(const std::vector<std::uint8_t>& bgra);
    const LightingSettings& idleLastPresented() const { return idle_.idleLastPresented; }
    void setIdleLastPresented(const LightingSettings& settings) { idle_.idleLastPresented = settings; }

private:
    friend struct TraceBindings;
    // Records a copy of a whole output-sized buffer of 16-byte pixels into another (renderer_idle_display).
    void recordOutputSizedCopy(sgpu::Resource* to, sgpu::Resource* from);
    // The world box of one instance below `instances` (min xyz, max xyz into `box`); false when
    // it is not counted or its mesh has no box.
    bool instanceWorldBox(std::uint64_t instance, std::uint64_t instances, bool countHidden, double box[6]) const;
    friend struct StreamSceneOps;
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
    // The budget policy's texture steps (core/renderer_vram, scene_build/texture_vram and
    // texture_service_vram): whether it runs, the delayed move of the applied texture budget,
    // the texture figures, the streamer's budget, the "TEXTURE IDLE" line and the controls.
    bool vramPolicyActive() const;
    std::int64_t moveTextureBudget(double nowMs);
    void resetTextureBudget();
    StreamerVramFigures streamerVramFigures() const;
    ServiceVramFigures textureServiceVram() const;
    void setStreamerTextureBudget(std::int64_t bytes), logTextureIdle(std::uint64_t usage);
    void applyStreamingControls(bool highQuality);
    // Steps of the scene build (renderer_scene and its helpers).
    void buildSceneTextures(const Asset& scene);
    void buildGgxEnergyTable(const Asset& scene);
    void buildEmitterPlaceholders(const Asset& scene);
    void buildSceneLights(const Asset& scene);
    void installSceneEnvironment(const Asset& scene);
    // The environment step of a frame (renderer_environment): the sky code on the frame's list.
    sky::SkyGpu skyGpu();
    void updateEnvironmentForSky(const LightingSettings& settings);
    void noteEnvironmentChange();
    void buildStreamStart(const Asset& scene);
    void buildBottomLevels(const Asset& scene, const std::shared_ptr<BlasDonor>& donor, bool computeKeys,
                           const std::function<void(const char*)>& step);
    void buildFirstTopLevels(const Asset& scene, const std::function<void(const char*)>& step);
    void buildTopLevelPair(const std::vector<RaytracingInstanceDesc>& staticList,
                           const std::vector<RaytracingInstanceDesc>& dynamicList, const char* staticName,
                           const char* staticScratchName, const char* staticDescsName, const char* dynamicName,
                           const char* dynamicScratchName, const char* dynamicDescsName, std::uint32_t* staticCount);
    void restartAccumulation(bool deferred);
    // Frame driver steps (renderer_frame.cpp, renderer_trace.cpp, trace_bindings.cpp).
    void frameStart(FrameWork& w, const LightingSettings& settings);
    void sceneUpdates(FrameWork& w, Vec3f movingOffset);
    void accumulationAndCamera(FrameWork& w, const CameraState& camera);
    void chooseKernels(FrameWork& w);
    void chooseRecordTwins(FrameWork& w, bool chosenPair);  // record_twins.cpp
    void chooseFogPass(FrameWork& w);                       // fog_pass_frame.cpp
    void recordFogPass(FrameWork& w);
    void recordTrace(FrameWork& w);
    void recordDenoiseAndPresent(FrameWork& w);
    void finishFrame(FrameWork& w);
    void traceInBands(FrameWork& w, const frame_contract::FrameConstants* constants);
    void applyTraceBindings(TraceBindings& b, bool prepareNrdTextures);
    void dispatchLogged(sgpu::PipelineState* pipeline, std::uint32_t x, std::uint32_t y, std::uint32_t z);
    void dispatchRange(sgpu::PipelineState* pipeline, std::uint32_t groupsX, std::uint32_t groupsY,
                       const KernelWords& words);
    void writeTimestamp(std::uint32_t index);
    void logCommand(const std::string& line) {
        if (frame_.commandLog) frame_.commandLog->push_back(line);
    }
    std::string kernelName(const sgpu::PipelineState* pipeline);
    void readTimestamps(FrameWork& w);
    void answerCursorQuery(FrameWork& w);
    sgpu::PipelineState* shadowKernel();
    ResourceRef emptyBuffer();
    bool regionOn() const;
    bool adaptiveSamplingActive() const;
    PipelineRef loadAdaptiveKernel(const char* file);
    void bindAdaptive(const adaptive_contract::AdaptiveConstants& c);
    adaptive_contract::AdaptiveConstants adaptiveConstants(std::uint32_t samples, float exposureScale,
                                                           const RegionWords& region) const;
    void releaseAdaptiveBuffers();
    void applyClipperChange(const std::vector<Clipper>& old, bool loadNow);
    void createRayOutput();
    void createFrameBuffers();
    void writeNullDescriptors();
    ResourceRef readbackBuffer(std::uint64_t size);
    // Copies subresource 0 of a texture (kept in `state`) into a read-back buffer, waits,
    // and hands each row of its footprint to `row`.
    void readTexture(sgpu::Resource* texture, sgpu::ResourceStates state, const char* mapText,
                     const std::function<void(const std::uint8_t* row, std::uint32_t y)>& row);
    // The post stage's root bindings (heap, tables, constants, images) on the command list.
    void bindPostRoot();
    void recordPostDispatch(sgpu::PipelineState* pipeline, std::uint32_t passConstant, std::uint32_t x, std::uint32_t y);
    // The tone map (and the spatial filter of early frames) into the display image.
    void recordTonemapPasses(const LightingSettings& settings, bool filterAllowed);
    void recordGlareConvolution(std::uint32_t gatherMode);
    void recordGlareFftPair(std::uint32_t firstMode, std::uint32_t rows);
    // Uploads a frame environment built from the settings for the post stage.
    void uploadPostEnvironment(const LightingSettings& effective);
    float exposureFactor(const LightingSettings& settings) const;
    // Present steps (renderer_present_list).
    void recordPlainPresentCopy(sgpu::Resource* target, sgpu::Resource* source);
    void releasePresentTarget();
    void presentNow(const char* text);
    void checkPresentPose(const char* text);
    void checkPresentAlpha(const char* text, sgpu::Resource* resource, sgpu::ResourceStates state);
    void storePresentIncident(const std::string& text);
    void logPresentStats();
    void pollPresentWatch();
    void watchPresents(std::uint32_t newest, std::uint32_t shown, bool valid);
    std::int64_t performanceCounter() const;

    // Light cache, NEE visibility and RR energy steps of a frame.
    void decideLightCache(FrameWork& w);
    bool neeVisibilityWanted(const FrameWork& w);
    void bindLightCachePass(const light_cache::Constants& c, sgpu::PipelineState* pipeline);
    sgpu::Ref<sgpu::RootSignature> createPassRootSignature(const char* serializeName, const char* createName);
    void writeRawBufferView(sgpu::Resource* buffer, std::uint64_t bytes, std::uint32_t slot);
    bool ensureRrEnergyPasses();
    void rrEnergyAfterDlss(FrameWork& w, bool evaluated, bool evaluationReset);
    void uploadRgbImage(sgpu::Resource* target, const std::vector<float>& rgb, const char* name, const char* mapContext);
    void recordWavefront(FrameWork& w);
    void releaseTextureSets();
    void installTextureSet(std::uint32_t set, const TextureArrayUpload& upload);
    void applyVramPressure(bool active, double nowMs, bool texturesAtFloor);
    std::chrono::steady_clock::time_point now() const;

    // Core: device, queues, command cycle, kernels, VRAM, readbacks, present (declared first, so destroyed last).
    CoreState core_;
    // Scene build: geometry, BLAS, TLAS, records, shadow scenes, textures.
    RendererScene scene_;
    // Stream: a streamed scene's progress and its geometry buffers.
    StreamRoom stream_;
    // Frame: the driver's state, output buffers, kernel choice, adaptive sampling, clippers, probe, governor.
    FrameDriverState frame_;
    // Lights: the light buffer, viewer lights, links, transforms, overrides and emitter sampling.
    LightState lights_;
    // Sky: the environment map and importance table with their CPU copies, the sky cache, clouds.
    sky::SkyState sky_;
    // Passes: light cache, NEE visibility, caustics, RR energy, NRD hooks.
    PassesState passes_;
    // Post: plates, LUTs, curves, glare, exposure, outline, elements, captures, OIDN guides.
    PostState post_;
    // Live: edits, additions, deformations, motion steps, proxy frames, assignments, selection.
    LiveState live_;
    // Idle: the idle denoise display.
    IdleState idle_;
};

// A still frame's part of the depth match: records of 21 floats per pixel (red, green and blue
// first), the path depth count and the exposure in EV. Only on a viewport renderer with the
// correction and its depth match on; logs "RR DEPTH MATCH …" when a gain moved.
void rrDepthMatchStats(Renderer& renderer, const float* pixels, std::size_t floats, std::uint32_t depthCount,
                       float exposure);
