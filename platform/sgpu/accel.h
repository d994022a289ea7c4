#pragma once
// Acceleration structures on Embree 3. A bottom level is an Embree scene of
// triangle geometries whose data is copied in, so it stands alone after the
// build. A top level is an Embree scene of instances read from the 64-byte
// instance records. Clones and compacted copies share the scene until one of
// them is updated; the updated one then gets a scene of its own.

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

// How a build measures the Embree memory it takes.
enum class BuildMeasure {
    DeviceTotal, // alone on the device, with all threads: the change of the device's total
    ThisThread   // beside other builds, on the calling thread only: what this thread allocated
};

// Host bytes of one geometry's vertices, indices and transform, found once while a build
// is recorded (the recording holds their buffers); null where they are to be looked up.
struct GeometryHostRanges {
    const std::uint8_t* vertices = nullptr;
    const std::uint8_t* indices = nullptr;
    const std::uint8_t* transform = nullptr;
};
// The host bytes of a triangle geometry's vertices, indices and transform, each where it
// lies inside one buffer (null where it does not, or where the geometry has none).
GeometryHostRanges findHostRanges(Device& device, const GeometryDesc& g);

class AccelerationStructure {
public:
    AccelerationStructure() = default;
    ~AccelerationStructure();
    AccelerationStructure(const AccelerationStructure&) = delete;
    AccelerationStructure& operator=(const AccelerationStructure&) = delete;

    AccelerationStructureType type() const { return type_; }
    std::uint64_t resultSize() const { return resultSize_; }
    std::uint64_t compactedSize() const;
    std::uint64_t embreeBytes() const;
    std::uint32_t primitiveCount() const;
    const std::shared_ptr<AccelScene>& scene() const { return scene_; }
    // True when a clone or compacted copy shares this structure's scene.
    bool sharesScene() const;
    // Whether the build favoured tracing speed (its flags asked for it).
    bool preferFastTrace() const;

    // Builds from the description; null with a reason. The structure takes resultSize bytes
    // from its address (the prebuild result size), whatever room its buffer has beyond.
    // `known`, when given, holds one entry per geometry of a bottom level: host bytes found
    // when the build was recorded, so that the build need not look its addresses up again.
    static std::shared_ptr<AccelerationStructure> build(Device& device, const BuildRaytracingAccelerationStructureDesc& desc,
                                                        std::uint64_t resultSize, std::string* reason,
                                                        BuildMeasure measure = BuildMeasure::DeviceTotal,
                                                        const GeometryHostRanges* known = nullptr);
    // Whether `source` may be updated with the description; false with a reason.
    static bool updatable(const AccelerationStructure& source, const BuildRaytracingAccelerationStructureDesc& desc,
                          std::string* reason);
    // Update in place of `source` (new vertex positions; new instance records, bottom
    // levels included). The source must not share its scene.
    static std::shared_ptr<AccelerationStructure> refit(Device& device, const std::shared_ptr<AccelerationStructure>& source,
                                                        const BuildRaytracingAccelerationStructureDesc& desc,
                                                        std::string* reason);
    std::shared_ptr<AccelerationStructure> copy(AccelerationStructureCopyMode mode) const;

    // Ray queries (the host table calls these). rayIndex is what candidates report.
    int trace(const SgpuRay& ray, const SgpuQuery* query, SgpuHit* hit, std::uint32_t rayIndex = 0) const;
    int occluded(const SgpuRay& ray, const SgpuQuery* query, SgpuHit* hit, std::uint32_t rayIndex = 0) const;
    std::uint64_t traceBatch(const SgpuRayBatch& rays, const SgpuQuery* query, SgpuHit* hits) const;
    std::uint64_t occludedBatch(const SgpuRayBatch& rays, const SgpuQuery* query, SgpuHit* hits) const;
    // Batches fill their packets with 64-byte stores when the processor has AVX-512, 32-byte
    // stores when it has AVX2 (there into packets of eight); tests turn that off to cover the
    // narrow fill of packets of sixteen (turning it on where the processor lacks both does nothing).
    static void setWidePacketStoresForTests(bool on);

private:
    void adopt(std::shared_ptr<AccelScene> scene);

    AccelerationStructureType type_ = AccelerationStructureType::BottomLevel;
    std::uint64_t resultSize_ = 0;
    std::shared_ptr<AccelScene> scene_;
};

// Sizes by a documented model (see accel.cpp), times the device's size-model scale:
// what a build may need, before it runs.
RaytracingAccelerationStructurePrebuildInfo accelPrebuildInfo(const BuildRaytracingAccelerationStructureInputs& inputs,
                                                              double sizeScale = 1.0);

// Embree device of an sgpu device.
void* createRayDevice();
void releaseRayDevice(void* device);

} // namespace sgpu
