#pragma once
// The execution side of recorded commands: copies, barriers, dispatches and
// acceleration-structure work, run on a queue's executor thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/accel.h"
#include "platform/sgpu/exec_internal.h"
#include "platform/sgpu/resource.h"

namespace sgpu::commands {

std::uint64_t timestampNow();

void checkCopyStates(ExecContext& cx, Resource* dest, Resource* source);
void copyBytes(Resource& dest, std::uint64_t destOffset, Resource& source, std::uint64_t sourceOffset,
               std::uint64_t bytes);
void copyWhole(Resource& dest, Resource& source);

// One side of a texture copy: a subresource, or a footprint inside a buffer.
struct Surface {
    Resource* resource = nullptr;
    bool footprint = false;
    std::uint32_t subresource = 0;
    PlacedSubresourceFootprint layout{}; // of the subresource or the footprint
    std::uint32_t rows = 0;               // block rows per depth slice
    std::uint8_t* block(std::uint32_t bx, std::uint32_t by, std::uint32_t z) const;
    // The same, with how many blocks from it on lie one after another along the row in `run`
    // (at least 1; also when the block's memory is unmapped).
    std::uint8_t* blockRun(std::uint32_t bx, std::uint32_t by, std::uint32_t z, std::uint32_t& run) const;
    bool linear() const;
    // A subresource of a texture whose texels lie in 4x4 blocks (block_tiling.h).
    bool blocks() const;
};
struct TextureCopyPlan {
    Surface dest, source;
    std::uint32_t destBlock[3] = {0, 0, 0};   // x, y in blocks; z
    std::uint32_t sourceBlock[3] = {0, 0, 0};
    std::uint32_t blocks[3] = {0, 0, 0};      // width, height in blocks; depth
    std::uint32_t bytesPerBlock = 0;
};
std::shared_ptr<TextureCopyPlan> planTextureCopy(const TextureCopyLocation& dest, std::uint32_t x, std::uint32_t y,
                                                 std::uint32_t z, const TextureCopyLocation& source, const Box* box,
                                                 std::string* reason);
void runTextureCopy(const TextureCopyPlan& plan);

void applyBarrier(ExecContext& cx, const ResourceBarrier& barrier);

struct DispatchJob {
    Ref<PipelineState> pipeline;
    std::vector<RootArgument> root;
    std::vector<Ref<DescriptorHeap>> heaps;
    std::uint32_t groups[3] = {0, 0, 0};
    // The groups that run, [first, last) on each axis, cut at the grid's edge.
    std::uint32_t first[3] = {0, 0, 0};
    std::uint32_t last[3] = {~0u, ~0u, ~0u};
};
void runDispatch(ExecContext& cx, const DispatchJob& job);
// Dispatches recorded back to back with no barrier between, each of a kernel that may
// overlap others: bound and checked in their order, then run as one wave of the dispatch
// threads, the dispatch of fewest groups first (a long lone group starts at once instead of
// trailing behind the others).
void runDispatches(ExecContext& cx, const std::vector<const DispatchJob*>& jobs);

struct IndirectJob {
    DispatchJob dispatch;
    Resource* arguments = nullptr; // held by the recording
    std::uint64_t argumentOffset = 0;
    std::uint32_t stride = 12;
    std::uint32_t maxCount = 0;
    Resource* count = nullptr;
    std::uint64_t countOffset = 0;
};
void runIndirect(ExecContext& cx, const IndirectJob& job);

void clearView(const SgpuView& view, const std::uint32_t* uintValues, const float* floatValues);

struct BuildJob {
    BuildRaytracingAccelerationStructureDesc desc{};
    std::vector<GeometryDesc> geometries;
    std::vector<RaytracingAccelerationStructurePostbuildInfoDesc> postbuild;
    std::uint64_t destCapacity = 0;
    std::uint64_t destBytes = 0; // what the build writes from its destination address
    // Found while recording (the recording holds these buffers), so that the device's
    // threads need not take the address lock again for every build: the destination
    // buffer, the host bytes of each geometry, and where each post-build record goes.
    Resource* dest = nullptr;
    Resource* scratch = nullptr;
    Resource* source = nullptr;            // of an update
    std::vector<Resource*> reads;          // the geometries' or instance records' buffers
    std::vector<Resource*> postbuildDests;
    std::vector<GeometryHostRanges> hosts;
    std::vector<std::uint8_t*> postbuildOut;
};
std::shared_ptr<BuildJob> planBuild(Device& device, const BuildRaytracingAccelerationStructureDesc& desc,
                                    std::string* reason, const std::function<void(Object*)>& hold);
void runBuild(ExecContext& cx, const BuildJob& job, BuildMeasure measure = BuildMeasure::DeviceTotal);
// Builds recorded one after another: each wave of builds of one level into ranges that
// do not overlap (distinct buffers or distinct places of one buffer), none reading what
// another of the wave writes, runs in parallel; a build
// that depends on one of the wave starts the next wave.
void runBuilds(ExecContext& cx, const std::vector<const BuildJob*>& jobs);
void runPostbuild(ExecContext& cx, const RaytracingAccelerationStructurePostbuildInfoDesc& desc,
                  const std::vector<GpuVirtualAddress>& sources);
// The bytes of one post-build record of that type.
std::uint64_t postbuildRecordSize(PostbuildInfoType type);
// Writes the post-build information of structures already at hand (null: none at that address).
void writePostbuild(Device& device, const RaytracingAccelerationStructurePostbuildInfoDesc& desc,
                    const std::vector<const AccelerationStructure*>& sources);
// The same for one structure, into `out` when the record's place is already known.
void writePostbuild(Device& device, const RaytracingAccelerationStructurePostbuildInfoDesc& desc,
                    const AccelerationStructure* source, std::uint8_t* out);
struct AccelCopyJob {
    GpuVirtualAddress dest = 0, source = 0;
    AccelerationStructureCopyMode mode = AccelerationStructureCopyMode::Clone;
    // The buffers of both addresses, found while recording (the recording holds them).
    Resource* destResource = nullptr;
    Resource* sourceResource = nullptr;
};
void runAccelCopy(ExecContext& cx, const AccelCopyJob& job);
// Copies recorded one after another: each wave of copies into distinct buffers, none reading
// a buffer another of the wave writes, runs in parallel.
void runAccelCopies(ExecContext& cx, const std::vector<const AccelCopyJob*>& jobs);
// Copies followed by bottom-level builds with no barrier between them: when no copy writes
// a buffer a build reads or writes, nor reads one a build writes, both run at once;
// otherwise the copies finish before the builds start.
void runAccelCopiesAndBuilds(ExecContext& cx, const std::vector<const AccelCopyJob*>& copies,
                             const std::vector<const BuildJob*>& builds);

// The acceleration structure at an address (null when none was built there).
std::shared_ptr<AccelerationStructure> accelAt(Device& device, GpuVirtualAddress va);

} // namespace sgpu::commands
