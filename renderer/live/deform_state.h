#pragma once
// What the renderer keeps of meshes the host deforms: a CPU copy of each deformed mesh
// (positions now and before the last application, indices, corner smoothing groups and
// packed corner normals), its own refittable BLAS, and counters of the work done.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/sgpu/sgpu.h"

struct DeformEntry {
    std::uint32_t mesh = 0;
    std::uint32_t firstVertex = 0;
    std::uint32_t firstFace = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::vector<std::uint32_t> instances;  // ascending
    std::vector<float> currentPositions;
    std::vector<float> previousPositions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> cornerGroups;
    std::uint32_t groupCount = 0;
    std::vector<std::uint32_t> cornerNormals;
    bool opaque = true;
    // False in a scene without shading normals (a placeholder buffer): only positions move.
    bool normals = true;
    sgpu::Ref<sgpu::Resource> blas, blasScratch, upload;
    std::uint32_t refits = 0;
    float builtSize = 0;
    bool stepped = false;
    std::uint64_t motionPosition = 0;
};

struct DeformStats {
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t refits = 0;
    std::uint64_t rebuilds = 0;
    std::uint64_t applications = 0;
    std::uint64_t uploadBytes = 0;
    std::uint64_t entryBytes = 0;
    double lastTotalMs = 0;
    double lastNormalsMs = 0;
    double lastGpuMs = 0;
};

struct DeformState {
    std::map<std::uint32_t, DeformEntry> entries;
    DeformStats stats;
    sgpu::Ref<sgpu::Resource> motionUpload;
    bool stepDeformed = false;  // a mesh was deformed while a motion step was open
};

// Smoothing groups of face corners: corners with the same position and packed normal share
// one group, numbered in first-seen order. Returns the group count.
std::uint32_t groupCorners(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices,
                           const std::vector<std::uint32_t>& cornerNormals, std::vector<std::uint32_t>& groups);

// Recomputes the packed corner normals from the positions: per group the angle-weighted sum
// of its faces' normals; a corner whose group sums to zero keeps its word.
void recomputeCornerNormals(DeformEntry& entry, bool octahedral);
