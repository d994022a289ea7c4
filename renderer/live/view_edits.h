#pragma once
// Records of the studio's own live edits on the renderer: the per-mesh layer mapping of
// studio material assignments with its report, the selection highlight, and what the last
// texture census reported.

#include <cstdint>
#include <map>
#include <vector>

#include "renderer/live_scene_edits.h"

// Mesh id -> (layer the host gave a face -> layer the studio shows on it).
using ViewerMeshMapping = std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>>;

struct ViewerAssignmentReport {
    std::uint64_t meshes = 0;  // meshes whose faces were compared and written
    std::uint64_t faces = 0;   // faces whose material word changed
    std::uint64_t blas = 0;    // meshes whose bottom level was rebuilt
    std::uint64_t mapped = 0;  // what the mapping builder counted
    std::uint64_t sharedInstances = 0;  // instances outside the assigned objects that share their geometry
    double ms = 0;
};

// The selection highlight; instance, count and object of the primary run live with the frame.
struct SelectionState {
    std::uint32_t selectedObject = 0xFFFFFFFFu;
    std::vector<InstanceRun> extraRuns;
};

// The texture census: cached per-mesh layer lists and what was reported last.
struct TextureCensusState {
    bool layerListsStale = true;
    std::vector<std::vector<std::uint32_t>> meshLayers;
    std::uint32_t lastUnusedLayers = 0;
    std::uint64_t lastHiddenBytes = 0;
    std::vector<std::uint8_t> lastUnused;  // what the streamer was handed last
};
