#pragma once
// The CPU-side picture of a built scene that live edits change in place: material rows and
// layer words with their reserves, the per-layer face runs, the baseline instance masks and
// lights, the mesh and instance tables, the buffer capacities and what live edits changed
// since (hidden layers and instances, private BLAS, overrides). One per renderer and asset.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/live/additions.h"
#include "renderer/live/deform_state.h"
#include "renderer/live/layer_records.h"
#include "renderer/live/motion_step_state.h"
#include "renderer/live/view_edits.h"
#include "renderer/proxy_frame.h"
#include "renderer/scene_build/material_table_state.h"
#include "scene/asset.h"
#include "scene/live_layer_faces.h"
#include "scene/scene_light.h"

struct LiveSceneState {
    std::vector<std::uint32_t> materialRows;  // 28 words per layer, then the second word table, then the reserves
    std::vector<std::uint32_t> layerWords;    // 4 words per layer
    std::vector<std::uint32_t> layerFaceWord;
    std::vector<std::uint8_t> layerMixed;
    std::vector<std::uint8_t> layerUsed;
    std::vector<std::vector<FaceRun>> layerFaceRuns;
    std::vector<std::uint8_t> baselineMasks;  // per instance
    std::vector<SceneLight> baselineLights;
    std::vector<AssetMesh> meshes;            // first vertex, first face, vertex count, face count
    std::vector<std::uint32_t> instanceMesh;  // per instance
    std::vector<std::uint32_t> meshInstanceStart;  // mesh count + 1 prefix counts
    std::vector<std::uint32_t> meshInstances;      // instance ids grouped by mesh, ascending
    std::vector<std::pair<std::uint32_t, std::uint32_t>> meshesByFirstFace;  // (first face, mesh), sorted
    std::vector<std::uint8_t> meshHasAlpha;   // per mesh: a face with bit 30 (not opaque)
    // The scene BLAS of every mesh that currently uses a private live BLAS.
    std::map<std::uint32_t, sgpu::Ref<sgpu::Resource>> filteredMeshes;
    std::set<std::uint32_t> hiddenLayers;
    std::vector<std::uint8_t> hiddenInstances;
    std::vector<std::uint8_t> retiredInstances;
    std::vector<std::uint8_t> viewerHidden;  // per instance: hidden by the user in the studio
    std::uint64_t vertexCount = 0;
    std::uint64_t faceCount = 0;
    // Capacities of the five geometry buffers: positions, indices, face colours, face records, normals.
    std::uint64_t bufferBytes[5] = {0, 0, 0, 0, 0};
    std::map<std::uint32_t, std::uint8_t> metalOverrides;
    std::map<std::uint32_t, std::uint8_t> cutoutOverrides;
    std::set<std::uint32_t> partlyOpaqueLayers;  // layers whose faces an opacity override flagged cut-out
    std::uint32_t baseLayerCount = 0;
    std::uint32_t layerCapacity = 0;
    std::uint32_t layersInUse = 0;
    std::uint64_t recordPoolNext = 0;
    std::uint64_t recordPoolEnd = 0;
    std::uint64_t reflectionRecordNext = 0;
    std::uint64_t reflectionRecordEnd = 0;
    std::map<std::uint32_t, LiveLayer> liveLayers;
    std::set<std::uint32_t> liveBitmapLayers;
    std::set<std::uint32_t> liveBitmapLayersSampled;
    std::map<std::uint32_t, LiveBitmapRequest> liveBitmapRequests;
    std::map<std::uint32_t, UvPlacement> layerUvTransforms;

    LiveSceneState() = default;
    LiveSceneState(const LiveSceneState&) = delete;
    LiveSceneState& operator=(const LiveSceneState&) = delete;

    // Whether a live layer may take its setup from this layer: it has face runs and one face
    // word; `strict` also refuses layers whose row or face word carry the special-surface bits.
    bool canCopyLayerSetup(std::uint32_t layer, bool strict) const;
};

// The index of each geometry buffer in `bufferBytes`.
enum LiveBuffer : int { kLivePositions = 0, kLiveIndices, kLiveColours, kLiveFaceRecords, kLiveNormals };

// A texture a live edit registered, watched until its full resolution is resident.
struct PendingLiveTexture {
    std::uint32_t layer = 0;
    std::uint32_t handle = 0;
    std::int64_t startTime = 0;  // steady-clock nanoseconds
    bool reported = false;
};

// What the texture service says of a handle: the finest resident mip (15: none) and the mip count.
struct LiveTextureResidency {
    std::uint32_t finestMip = 15;
    std::uint32_t mipCount = 0;
};

// The live topic of a renderer: the baseline and what live edits, additions, deformations,
// motion steps, proxy frames, studio assignments and the selection keep between them.
struct LiveState {
    // The baseline, the watched textures and the viewer-layer flags.
    std::shared_ptr<LiveSceneState> liveScene;
    std::uint64_t materialOverrideValue = 0;
    bool viewerLayersAppended = false, viewerLayersPrepared = false;
    std::vector<PendingLiveTexture> pendingLiveTextures;
    std::vector<AddedMaterial> addedMaterials;
    std::vector<LiveLightMaterial> liveLightMaterials;
    // Material tables, hiding and UV placement.
    bool uvPlacementChanged = false;
    MaterialTableState materialTables;
    std::vector<std::uint8_t> liveHidden;
    // Deformation, motion steps, proxy frames, studio assignments, census and selection.
    std::shared_ptr<DeformState> deform;
    MotionStepState motionStep;
    std::map<std::uint32_t, ProxySlot> proxySlots;
    ViewerMeshMapping viewerMeshMapping;
    std::map<std::uint32_t, std::vector<std::uint32_t>> viewerBaseFaceWords;
    TextureCensusState census;
    SelectionState selection;
    std::vector<std::uint32_t> instanceObjects;
    // Where the texture watch asks for residency, and its clock in nanoseconds.
    std::function<LiveTextureResidency(std::uint32_t handle)> liveResidency;
    std::function<std::int64_t()> liveClock;
};
