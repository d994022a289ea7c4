#pragma once
// The check of live additions that comes before anything changes: every bundle's faces
// against the scene's layers, emitters and hidden layers, and the totals against the
// dynamic instances, the layer reserve and what the 32-bit mesh records can address.

#include <cstdint>
#include <set>
#include <span>

#include "renderer/live/add_bundle.h"

// What of the live state the check reads.
struct LiveAdditionCheckTables {
    std::span<const std::uint32_t> materialRows;      // 28 words per layer, then the reserve and record pool
    const std::set<std::uint32_t>* hiddenLayers = nullptr;
    std::uint32_t layersInUse = 0;
    std::uint32_t layerCapacity = 0;                  // 0: no reserve
    std::uint64_t dynamicInstances = 0;
    std::uint64_t vertexCount = 0;
    std::uint64_t faceCount = 0;
    bool emittersAllowed = false;
    bool mapsAvailable = false;
};

struct LiveAdditionTotals {
    std::uint64_t layers = 0;
    std::uint64_t meshes = 0;
    std::uint64_t instances = 0;
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
};

// Throws the first refusal; returns the totals of the bundles.
LiveAdditionTotals checkLiveAdditions(std::span<const AddBundle> bundles, const LiveAdditionCheckTables& tables);
