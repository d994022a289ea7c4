#pragma once
// What an acceleration structure holds besides its Embree scene: the build's
// record of geometry opacity (bottom level) and of each instance record (top
// level), which ray queries read to decide opacity, facing and identity.
// Internal to the acceleration-structure files.

#include <embree3/rtcore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/sgpu/sgpu_types.h"

namespace sgpu {

// The Embree device of an sgpu device, with its memory accounting.
struct RayDevice {
    RTCDevice device = nullptr;
    std::atomic<std::int64_t> bytes{0};
    // Builds that measure Embree's memory by the device total hold this exclusively;
    // builds measured on their own thread hold it shared.
    std::shared_mutex buildMutex;
};

struct AccelScene {
    RayDevice* owner = nullptr;
    RTCScene scene = nullptr;
    AccelerationStructureType type = AccelerationStructureType::BottomLevel;
    AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None;
    bool allowUpdate = false;
    RTCBuildQuality quality = RTC_BUILD_QUALITY_MEDIUM;
    std::uint64_t embreeBytes = 0;
    std::uint32_t primitives = 0;
    // Acceleration structures (clones and compacted copies included) sharing this scene:
    // an update of one of several holders builds that holder a scene of its own.
    std::atomic<int> holders{0};

    // Bottom level: geometries, their sizes (for refits) and opacity by geometry index.
    std::vector<RTCGeometry> geometries;
    std::vector<std::uint32_t> vertexCounts, triangleCounts;
    std::vector<std::uint8_t> geometryOpaque;

    // Top level, by instance index: what each record said. An instance without a
    // bottom level (address 0) has no geometry and no child.
    struct Instance {
        std::uint32_t id = 0;
        std::uint32_t contribution = 0;
        std::uint8_t mask = 0;
        std::uint8_t flags = 0;
        float transform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        float inverseLinear[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // object-from-world, for facing
        RTCGeometry geometry = nullptr;
        std::shared_ptr<AccelScene> child;
    };
    std::vector<Instance> instances;
    bool anyForceNonOpaque = false; // an instance turns opaque geometry non-opaque

    ~AccelScene();
};

// Filters of the ray queries (accel_query.cpp): the one non-opaque geometries carry,
// and the one a query installs when opaque candidates need deciding too.
void nonOpaqueFilterFunction(const RTCFilterFunctionNArguments* args);
void contextFilterFunction(const RTCFilterFunctionNArguments* args);

} // namespace sgpu
