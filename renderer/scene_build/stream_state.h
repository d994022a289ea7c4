#pragma once
// A scene that arrives while it is shown: the records the host stream hands the renderer
// (hints, meshes, instances, face patches), the five geometry buffers that grow with it,
// and the stream's progress and statistics. The renderer holds both objects in its stream
// record; the geometry outlives the stream, the progress ends with it.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/sgpu/sgpu.h"

using ResourceRef = sgpu::Ref<sgpu::Resource>;

// Size hints of the stream's BEGIN record.
struct StreamHints {
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
    std::uint32_t meshes = 0;
    std::uint32_t instances = 0;
};

// One streamed mesh. The memory behind the pointers is the caller's and must stay readable
// until the end of the stream has been checked (the final scene is copied from it).
struct StreamMesh {
    std::uint32_t model = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    const float* positions = nullptr;          // three floats per vertex
    const std::uint32_t* indices = nullptr;    // three mesh-local indices per face
    const std::uint32_t* colours = nullptr;    // one word per face
    const std::uint32_t* faceRecords = nullptr;  // four words per face, or null (zeros)
    const std::uint32_t* normals = nullptr;      // three words per face, or null (zeros)
    std::uint8_t nonOpaqueWithoutRecords = 0;  // without records: the mesh is not opaque
};

// One streamed instance: the model it places, its object-to-world 3x4 row-major transform,
// its ray mask, and whether it moves (kept invisible in the static structure).
struct StreamInstance {
    std::uint32_t model = 0;
    float transform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::uint8_t mask = 0xFF;
    std::uint8_t moving = 0;
};

// The final face records of one model's mesh (four words per face of that mesh).
struct StreamFacePatch {
    std::uint32_t model = 0;
    const std::uint32_t* faceRecords = nullptr;
};

// The five buffers, in this order everywhere.
enum StreamBuffer : int { kStreamPositions = 0, kStreamIndices, kStreamColours, kStreamFaceRecords, kStreamNormals };
inline constexpr int kStreamBufferCount = 5;
inline constexpr std::uint64_t kStreamElementBytes[kStreamBufferCount] = {12, 12, 4, 16, 12};
inline constexpr const char* kStreamBufferNames[kStreamBufferCount] = {
    "vertex positions (stream)", "triangle indices (stream)", "face colours (stream)",
    "material face records (stream)", "shading normals (stream)"};

struct StreamGeometryBuffer {
    ResourceRef resource;
    std::vector<sgpu::Ref<sgpu::Heap>> heaps;  // reserved mode: behind the committed tiles, in order
    std::uint64_t used = 0;
    std::uint64_t capacity = 0;  // bytes that may be written; a multiple of 64 KiB
    bool reserved = false;
};

struct StreamGeometry {
    std::array<StreamGeometryBuffer, kStreamBufferCount> slots;
};

struct StreamSceneStats {
    std::uint32_t meshes = 0, instances = 0, waiting = 0, batches = 0, commits = 0, tablesRevision = 0;
    std::uint64_t vertices = 0, faces = 0;
    std::uint8_t reservedMode = 0;
    std::uint64_t geometryUsedBytes = 0, geometryCommittedBytes = 0;
    std::uint64_t growCopies = 0, growCopyBytes = 0, growPeakBytes = 0, tileCommits = 0;
    std::uint64_t blasBeforeBytes = 0, blasAfterBytes = 0;
    std::uint32_t blasRebuilt = 0;
    double uploadMs = 0, blasMs = 0, commitMs = 0, growMs = 0, patchMs = 0;
    double lastBatchMs = 0, lastCommitMs = 0;
    std::uint64_t vramPeakBytes = 0;
};

// What a mesh arrived with, for the final scene.
struct StreamMeshSource {
    const float* positions = nullptr;
    const std::uint32_t* indices = nullptr;
    const std::uint32_t* colours = nullptr;
    const std::uint32_t* faceRecords = nullptr;
    const std::uint32_t* normals = nullptr;
};

struct StreamSceneState {
    StreamHints hints;
    bool reservedMode = false;
    bool begun = false;
    std::unordered_map<std::uint32_t, std::uint32_t> meshOfModel;
    std::vector<std::uint32_t> modelOfMesh;
    std::vector<StreamMeshSource> sources;
    std::vector<std::uint32_t> modelOfInstance;
    std::vector<std::uint8_t> instanceMask;
    std::vector<std::uint8_t> instanceMoving;
    std::vector<std::uint8_t> instanceBound;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> parked;  // model -> waiting instances
    std::uint32_t waiting = 0;
    std::uint64_t totalVertices = 0;
    std::uint64_t totalFaces = 0;
    std::uint32_t layers = 2;
    bool commitNeeded = false;
    bool instanceMeshesDirty = false;
    std::vector<std::uint32_t> rebuildList;
    std::vector<ResourceRef> retiredBlas;
    ResourceRef uploadPiece;
    std::uint8_t* uploadPointer = nullptr;
    std::uint64_t uploadUsed = 0;
    ResourceRef descUpload;
    std::uint8_t* descPointer = nullptr;
    std::uint64_t descCapacity = 0;
    ResourceRef tlasScratch;
    std::uint64_t tlasBytes = 0, tlasScratchBytes = 0;
    ResourceRef compactedSizes, compactedSizesReadback;
    StreamSceneStats stats;
    sgpu::Ref<sgpu::Adapter> adapter;
};

// The renderer's stream record: the progress while a stream runs, the geometry as long as
// the renderer draws from it.
struct StreamRoom {
    std::shared_ptr<StreamSceneState> state;
    std::shared_ptr<StreamGeometry> geometry;
    // Faces were replaced in place since the last frame (read and cleared by the frame).
    bool faceDataArrived = false;
};
