#pragma once
// Acceleration structures on Embree 3. A bottom level is an Embree scene of
// triangle geometries whose data is copied in, so it stands alone after the
// build. A top level is an Embree scene of instances read from the 64-byte
// instance records. Clones and compacted copies share the scene; only the size
// bookkeeping differs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/sgpu_types.h"

namespace sgpu {

class Device;

// The shared Embree scene with what the build kept of its inputs.
struct AccelScene;

class AccelerationStructure {
public:
    AccelerationStructureType type() const { return type_; }
    std::uint64_t resultSize() const { return resultSize_; }
    std::uint64_t compactedSize() const;
    std::uint64_t embreeBytes() const;
    std::uint32_t primitiveCount() const;
    const std::shared_ptr<AccelScene>& scene() const { return scene_; }

    // Builds or refits from the description; false with a reason.
    static std::shared_ptr<AccelerationStructure> build(Device& device, const BuildRaytracingAccelerationStructureDesc& desc,
                                                        std::uint64_t resultCapacity, std::string* reason);
    // Refit in place of `source` (same scene, new vertex positions or transforms).
    static std::shared_ptr<AccelerationStructure> refit(Device& device, const std::shared_ptr<AccelerationStructure>& source,
                                                        const BuildRaytracingAccelerationStructureDesc& desc,
                                                        std::string* reason);
    std::shared_ptr<AccelerationStructure> copy(AccelerationStructureCopyMode mode) const;

    // Ray queries (the host table calls these).
    int trace(const SgpuRay& ray, SgpuHit* hit) const;
    int occluded(const SgpuRay& ray) const;

private:
    AccelerationStructureType type_ = AccelerationStructureType::BottomLevel;
    std::uint64_t resultSize_ = 0;
    std::shared_ptr<AccelScene> scene_;
};

// Sizes by a documented model (see accel.cpp): what a build may need, before it runs.
RaytracingAccelerationStructurePrebuildInfo accelPrebuildInfo(const BuildRaytracingAccelerationStructureInputs& inputs);

// Embree device of an sgpu device.
void* createRayDevice();
void releaseRayDevice(void* device);

} // namespace sgpu
