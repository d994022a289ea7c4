#pragma once
// What the renderer keeps of a built scene besides its geometry buffers: the bottom-level
// bookkeeping (mesh keys, hand-off marks and tokens), the two top-level structures with the
// live static mode, the shadow scenes, the record tables, and the scene's totals and bounds.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/scene_build/texture_sets.h"
#include "scene/asset.h"

#include "renderer/core/prepass_sources.h"

using ResourceRef = sgpu::Ref<sgpu::Resource>;

// The identity under which a bottom-level structure may pass from one renderer to another.
struct MeshKey {
    std::uint64_t laneA = 0;
    std::uint64_t laneB = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
    std::uint32_t flags = 0;  // build-input flags; bit 31 opaque, bit 30 not valid
    std::uint32_t reserved = 0;

    static constexpr std::uint32_t kOpaque = 0x80000000u;
    static constexpr std::uint32_t kInvalid = 0x40000000u;
    bool valid() const { return !(flags & kInvalid); }
    // Lanes, counts and flags equal.
    bool matches(const MeshKey& o) const {
        return laneA == o.laneA && laneB == o.laneB && vertexCount == o.vertexCount &&
               triangleCount == o.triangleCount && flags == o.flags;
    }
};
static_assert(sizeof(MeshKey) == 32);

// Shared by a renderer and every donor it made; never read, only counted.
struct HandoffToken {};

// The outgoing renderer's bottom-level structures, offered to the next renderer's build.
struct BlasDonor {
    const sgpu::Device* device = nullptr;       // not owning
    std::vector<ResourceRef> blas;              // one slot per key, empty where not offered
    std::vector<MeshKey> keys;
    std::shared_ptr<HandoffToken> token;
    std::uint64_t offeredBytes = 0;
    std::uint64_t offeredCount = 0;
};

struct BlasBookkeeping {
    std::vector<const sgpu::Resource*> snapshot;  // the list's pointers as built (not owning)
    std::vector<ResourceRef> previous;            // during a refine: the replaced scene's list
    std::vector<std::uint8_t> opaque;             // per mesh, as built
    std::vector<MeshKey> keys;                    // per mesh, or none
    std::vector<std::uint8_t> shared;             // per BLAS: received from or offered to another renderer
    std::shared_ptr<HandoffToken> ownToken;       // created on the first offer
    std::weak_ptr<HandoffToken> donorToken;       // the token of the renderer we received from
};

struct TopLevelState {
    std::vector<std::uint32_t> dynamicIds;  // ascending
    std::vector<RaytracingInstanceDesc> dynamicDescs;
    std::uint32_t movingInstance = 0;
    std::uint64_t movingSlot = 0;
    float movingBase[3] = {0, 0, 0};
    float movingOffset[3] = {0, 0, 0};
    ResourceRef dynamicTlas, dynamicScratch, dynamicDescBuffer;
    sgpu::BuildRaytracingAccelerationStructureInputs dynamicInputs{};
    bool dynamicDirty = false;
    // One structure: the static structure holds the moving instance too and is bound in both
    // slots, so that a ray is traced once; `pairStatic`, the static structure without it, comes
    // back at the first change to the dynamic structure.
    bool oneStructure = false;
    ResourceRef pairStatic;

    // Live static mode.
    bool staticUpdatable = false;
    bool allStaticDirty = false;
    ResourceRef staticDescBuffer, staticUpdateScratch;
    sgpu::BuildRaytracingAccelerationStructureInputs staticInputs{};
    std::uint64_t staticBuildScratchBytes = 0;
    std::uint32_t staticCount = 0;
    std::uint32_t dynamicCapacity = 0;
    std::vector<std::uint32_t> dirtyStaticIds;
    std::vector<std::uint8_t> hiddenForEviction;
    bool hiddenSetChanged = false;
    std::uint64_t hiddenRebuilds = 0;
    bool residencyRefresh = false;
    std::uint64_t hiddenDynamicHash = 0;
    // What the last static patch wrote: every descriptor, or this many dirty ones.
    bool lastPatchWasFull = false;
    std::uint64_t lastPatchCount = 0;
};

// The shadow scenes besides the shadow-glass list and structure of the emitter state.
struct ShadowScenes {
    std::vector<ResourceRef> cullBlas;
    struct RestInstance {
        std::uint32_t instance = 0;
        std::uint64_t restBlas = 0;
        std::uint64_t fullBlas = 0;
    };
    std::vector<RestInstance> restInstances;
    std::vector<ResourceRef> restBlas;
    std::uint64_t restBytes = 0;
    // Meshes of the shadow-glass instances whose own BLAS serves them (no cut-down BLAS):
    // their current BLAS is read again at every rebuild.
    std::vector<std::uint8_t> servedByOwnBlas;  // per shadow-glass instance
};

// Water settings of one layer.
struct WaterHint {
    std::optional<std::array<float, 3>> hostSigmaPerMetre;
    std::optional<std::array<float, 4>> hostShadow;
    friend bool operator==(const WaterHint&, const WaterHint&) = default;
};
using WaterHints = std::map<std::uint32_t, WaterHint>;

struct WaterShadowState {
    bool studioWaterShadows = false;
    bool switchPending = false;
    bool on = false;
    std::uint32_t savedShadowMode = 0;
    std::uint32_t savedKernelWord = 0;
    WaterHints hints;
};

// The material record tables as the GPU reads them.
struct RecordTables {
    ResourceRef buffers[4];
    std::uint64_t elements[4] = {0, 0, 0, 0};
    bool bound = false;
    std::shared_ptr<const material_records::Container> boundContainer;
};

// What live moves tell the frame driver (restart and motion-step flags) and the motion
// step's start transforms.
struct LiveMotionState {
    bool moved = false;              // the next frame restarts
    bool restartsHeld = false;
    bool restartRequested = false;
    bool accumulated = false;        // frames have been accumulated
    bool denoiserHistory = false;
    bool nrdHistoryReset = false;
    bool dlssHistoryReset = false;
    bool motionStepOpen = false;
    bool startTransformsRecorded = false;
    bool navigating = false;
    std::map<std::uint32_t, std::array<float, 12>> stepStart;
    std::uint64_t accumulatedFrames = 0;
};

// What the scene build keeps on the CPU side.
struct SceneBuildState {
    std::vector<std::uint32_t> materialWords[2];  // rows then extension words; [1] feeds the features
    bool materialWordsChanged = false;
    std::vector<std::uint32_t> layerHeaders[2];   // with the chunk word
    std::uint32_t sceneFeatures = 0;
    std::vector<AssetMesh> meshRecords;
    std::vector<float> meshBounds;                // 6 per mesh: min xyz, max xyz
    std::vector<std::uint8_t> instanceFlags;      // one per static descriptor
    std::uint64_t faceCount = 0;
    std::uint64_t vertexCount = 0;
    std::uint64_t materialRowCount = 0;
    std::uint64_t instancedTriangles = 0;
    float sceneBounds[6] = {0, 0, 0, 0, 0, 0};
    float sceneDiagonal = 0;
    std::uint32_t albedoLayerCount = 0;
    std::uint32_t materialFlag = 0;               // OR of bit 6 of word 24 (refine)
    // What the last bottom-level stage did; the most bytes of shared buffers its recorders
    // kept for their next batches at once.
    std::uint64_t blasFlushes = 0, blasKept = 0, blasHandedOver = 0, blasSpareRecorderPeak = 0;
    // Refine flags: false outside a refine.
    bool refineMode = false;
    bool keepAttributes = false;
    bool keepGeometryBuffers = false;
    bool streamedScene = false;
    // The reusable upload pieces of one build (from first use to the upload submission).
    ResourceRef uploadPiece, zeroPiece;
    std::uint8_t* uploadPieceMapping = nullptr;
};

namespace texture_streaming { class Streamer; }
namespace texsvc { class Service; }

// The scene build's state held by the renderer: the geometry pieces on the GPU (vertexBuffer and
// indexBuffer are the positions and indices), the static TLAS, the BLAS list, the instance tables,
// the build's records and the texture sets with their streamer and service.
struct RendererScene {
    ResourceRef vertexBuffer, indexBuffer, tlas;
    ResourceRef faceColours, materialFaces, shadingNormals, materialRowsBuffer, layerHeadersBuffer;
    ResourceRef instanceToMeshBuffer, meshFirstEntries, uv2Starts, uv2Data;
    std::vector<ResourceRef> blas;
    std::vector<std::uint32_t> instanceMesh;
    std::vector<RaytracingInstanceDesc> staticInstances;
    std::uint32_t meshCount = 0;
    SceneBuildState build;
    BlasBookkeeping blasBook;
    TopLevelState top;
    ShadowScenes shadowScenes;
    WaterShadowState water;
    RecordTables records;
    LiveMotionState motion;
    // Textures.
    TextureSets textures;
    std::shared_ptr<texture_streaming::Streamer> textureStreamer;
    std::unique_ptr<PrepassStreamer> streamerPrepass;  // the streamer as the pre-pass sees it
    std::unique_ptr<PrepassService> servicePrepass;    // the service as the pre-pass sees it
    std::shared_ptr<texsvc::Service> textureService;
    std::chrono::steady_clock::time_point textureServiceStart{};
    bool textureServiceSettled = false;
};
