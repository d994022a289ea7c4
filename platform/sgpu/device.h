#pragma once
// The software GPU device: creates every other object, owns the address map
// from GPU virtual addresses to resources, the simulated memory accounting,
// device removal and the fault-injection hooks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/sgpu/debug.h"
#include "platform/sgpu/dispatch_pool.h"
#include "platform/sgpu/factory.h"
#include "platform/sgpu/object.h"
#include "platform/sgpu/writer_first_mutex.h"

// The device only holds the dispatch arena and hands it out: the files that run work in it
// include <oneapi/tbb/task_arena.h> themselves, so that the many files which include the device
// (through sgpu.h and the renderer's header) do not parse the thread library and the processor
// intrinsics it brings. Declared as the library declares it; were that ever to change, the
// files that include both would no longer compile.
namespace tbb {
namespace detail::d1 {
class task_arena;
}
inline namespace v1 {
using detail::d1::task_arena;
}
}  // namespace tbb

namespace sgpu {

class Device;
class SmallMemoryPool;
class FreedMemoryCache;
class Resource;
class Heap;
class Fence;
class CommandQueue;
class CommandAllocator;
class CommandList;
class DescriptorHeap;
class RootSignature;
class PipelineState;
class PipelineLibrary;
class QueryHeap;
class CommandSignature;
struct ComputePipelineStateDesc;
class KernelModuleCache;

// Objects made by a device hold a reference to it.
class DeviceChild : public Object {
public:
    Device* device() const { return device_.get(); }

protected:
    explicit DeviceChild(Device* device);
    Ref<Device> device_;
};

// Faults a test can inject; every one is observed through the ordinary calls.
struct FaultInjection {
    // Allocations that would take local usage past the budget fail with OutOfMemory.
    std::atomic<bool> failPastBudget{false};
    // The next executed command list hangs; after hangTimeoutMs the device is removed as hung.
    std::atomic<bool> hangNextList{false};
    std::atomic<std::uint32_t> hangTimeoutMs{2000};
    // Queues stop before their next piece of work until the stall is released.
    std::atomic<bool> stall{false};
    // Counted over all queues of the device: the list with this number (from 1) hangs,
    // or the device is removed with `removeReason` once this many lists have run (0 = never).
    std::atomic<std::uint64_t> hangAtList{0};
    std::atomic<std::uint64_t> removeAfterLists{0};
    std::atomic<HRESULT> removeReason{hr::DeviceRemoved};
    // The removal happens at most once in the process, on whichever device reaches it first.
    std::atomic<bool> removeOnce{false};
    std::atomic<std::uint64_t> listsExecuted{0};
};

// Fault settings of a whole process, for tests that drive a child program:
//   HALCYTE_SGPU_FAULTS  comma-separated: remove_after=N, reason=0x887A0006, hang_at=N,
//                        hang_ms=N, oom_past_budget=1, budget_mb=N, once=1
// read by every device when it is created; with once=1 only the first device of the process
// gets the removal (a recovery then runs on a healthy device). False with a reason for
// malformed text.
struct FaultSettings {
    std::uint64_t removeAfterLists = 0, hangAtList = 0, hangMs = 2000, budgetMb = 0;
    HRESULT reason = hr::DeviceRemoved;
    bool oomPastBudget = false;
    bool removeOnce = false;
};
bool parseFaultSettings(const std::string& text, FaultSettings* settings, std::string* reason);
// True the first time a once-only removal asks in this process, false ever after.
bool claimOnceOnlyRemoval();

// One dispatch as it ran: the kernel's entry, the value of the root signature's first
// 32-bit root constant (0 when it has none or it was not set), the group counts and how
// long its groups took.
struct DispatchLogEntry {
    std::string kernel;
    std::uint32_t passConstant = 0;
    std::uint32_t groups[3] = {0, 0, 0};
    double milliseconds = 0;
};

struct DeviceSettings {
    // Folder of kernel manifests and modules; modules load from here only.
    std::filesystem::path kernelFolder;
    // Threads of the dispatch arena (0 = all hardware threads).
    int dispatchThreads = 0;
    // Kernel modules: the widest build loaded, as an x86-64 level (1 = each kernel's baseline
    // build, 0 = the widest the processor runs). HALCYTE_SGPU_KERNEL_ISA sets it too:
    // "baseline" or a level's name ("x86-64-v3").
    std::uint32_t kernelLevel = 0;
    // Factor on the prebuild sizes of acceleration structures (1 = the documented model),
    // so that small test meshes reach the size limits of large ones.
    double accelSizeScale = 1.0;
};

// The kernel folder of this build (the program's folder + "kernels", unless the default
// device settings name another), used by devices that are not given one.
std::filesystem::path defaultKernelFolder();

class Device final : public Object {
public:
    // --- Creation of objects --------------------------------------------------
    HRESULT createCommandQueue(const CommandQueueDesc& desc, CommandQueue** queue);
    HRESULT createCommandAllocator(CommandListType type, CommandAllocator** allocator);
    // The list is created open (recording), as the program expects.
    HRESULT createCommandList(std::uint32_t nodeMask, CommandListType type, CommandAllocator* allocator,
                              PipelineState* initialState, CommandList** list);
    HRESULT createFence(std::uint64_t initialValue, FenceFlags flags, Fence** fence);
    HRESULT createCommittedResource(const HeapProperties& heap, HeapFlags heapFlags, const ResourceDesc& desc,
                                    ResourceStates initialState, const void* optimizedClearValue, Resource** resource);
    HRESULT createHeap(const HeapDesc& desc, Heap** heap);
    HRESULT createPlacedResource(Heap* heap, std::uint64_t heapOffset, const ResourceDesc& desc,
                                 ResourceStates initialState, const void* optimizedClearValue, Resource** resource);
    // Tiled resource: address space only; memory comes from heaps through tile mappings.
    HRESULT createReservedResource(const ResourceDesc& desc, ResourceStates initialState,
                                   const void* optimizedClearValue, Resource** resource);
    HRESULT createDescriptorHeap(const DescriptorHeapDesc& desc, DescriptorHeap** heap);
    std::uint32_t getDescriptorHandleIncrementSize(DescriptorHeapType type) const;
    HRESULT createRootSignature(std::uint32_t nodeMask, const void* bytes, std::size_t size, RootSignature** signature);
    HRESULT createComputePipelineState(const ComputePipelineStateDesc& desc, PipelineState** state);
    HRESULT createPipelineLibrary(const void* blob, std::size_t size, PipelineLibrary** library);
    HRESULT createQueryHeap(const QueryHeapDesc& desc, QueryHeap** heap);

    // --- Views -------------------------------------------------------------------
    void createShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc, CpuDescriptorHandle dest);
    void createUnorderedAccessView(Resource* resource, Resource* counter, const UnorderedAccessViewDesc* desc,
                                   CpuDescriptorHandle dest);
    void createConstantBufferView(const ConstantBufferViewDesc* desc, CpuDescriptorHandle dest);
    // Samplers go into sampler heaps only; invalid descriptions leave a null sampler.
    void createSampler(const SamplerDesc* desc, CpuDescriptorHandle dest);
    void copyDescriptorsSimple(std::uint32_t count, CpuDescriptorHandle dest, CpuDescriptorHandle src,
                               DescriptorHeapType type);

    // --- Queries -------------------------------------------------------------------
    HRESULT checkFeatureSupport(Feature feature, void* data, std::uint32_t size) const;
    // Ok while healthy; the recorded reason after removal.
    HRESULT getDeviceRemovedReason() const { return removedReason_.load(std::memory_order_acquire); }
    // A removal has begun: queues take no more work, though the removal is reported (and
    // fences complete) only once the work already executing has ended.
    bool removalStarted() const { return failed(removalReason_.load(std::memory_order_acquire)); }
    void getCopyableFootprints(const ResourceDesc& desc, std::uint32_t firstSubresource, std::uint32_t numSubresources,
                               std::uint64_t baseOffset, PlacedSubresourceFootprint* layouts, std::uint32_t* numRows,
                               std::uint64_t* rowSizeInBytes, std::uint64_t* totalBytes) const;
    void getResourceTiling(Resource* resource, std::uint32_t* numTilesForEntireResource, PackedMipInfo* packedMipDesc,
                           TileShape* standardTileShapeForNonPackedMips, std::uint32_t* numSubresourceTilings,
                           std::uint32_t firstSubresourceTilingToGet, SubresourceTiling* subresourceTilings) const;
    // Bytes a resource of this description costs (its linear size rounded to 64 KiB) and its alignment.
    ResourceAllocationInfo getResourceAllocationInfo(std::uint32_t visibleMask, const ResourceDesc& desc) const;
    HRESULT createCommandSignature(const CommandSignatureDesc& desc, RootSignature* rootSignature,
                                   CommandSignature** signature);
    void getRaytracingAccelerationStructurePrebuildInfo(const BuildRaytracingAccelerationStructureInputs& inputs,
                                                        RaytracingAccelerationStructurePrebuildInfo* info) const;
    Adapter* adapter() const { return adapter_.get(); }
    Luid getAdapterLuid() const { return adapter_->config().luid; }

    // --- Residency -------------------------------------------------------------------
    // Evicted resources give their memory back to the budget; a list that touches one
    // faults the device. Heaps and resources only.
    HRESULT evict(std::uint32_t count, Object* const* objects);
    HRESULT makeResident(std::uint32_t count, Object* const* objects);

    // --- Debugging -------------------------------------------------------------------
    // Null unless the debug layer was enabled before the device was created.
    InfoQueue* infoQueue() const { return infoQueue_.get(); }
    // Null unless device-removed data was enabled before the device was created.
    RemovedData* removedData() const { return removedData_.get(); }
    // Texel reads of kernels (and of the host table's loads and samples) that found their
    // tile of a reserved texture unmapped: they read zero at tiled resources tier 2 and are
    // undefined below it. Counted only on devices made with the debug layer on (0 otherwise);
    // a dispatch that raised the count reports it through the info queue.
    std::uint64_t unmappedTileReads() const { return __atomic_load_n(&unmappedTileReads_, __ATOMIC_RELAXED); }
    // The counter tiled views carry (null without the debug layer).
    std::uint64_t* unmappedTileReadCounter() { return infoQueue_ ? &unmappedTileReads_ : nullptr; }

    // --- Fault injection (tests) -----------------------------------------------------
    FaultInjection& faults() { return faults_; }
    // Removes the device with a reason: fences read as complete, waiting events fire,
    // queues drop their work and calls fail with the reason from now on.
    void removeDevice(HRESULT reason, const std::string& why);
    void releaseStall();

    // --- Dispatch log (tests) --------------------------------------------------------
    // While on, every dispatch that runs on the device's queues is appended in order.
    void setDispatchLogging(bool on);
    std::vector<DispatchLogEntry> takeDispatchLog();
    void noteDispatch(const std::string& kernel, std::uint32_t passConstant, const std::uint32_t groups[3], double milliseconds);

    // --- Internal services of the other objects ----------------------------------
    const DeviceSettings& settings() const { return settings_; }
    // The resource that holds a GPU virtual address (a reference is added), or null.
    Ref<Resource> resourceAt(GpuVirtualAddress va) const;
    // resourceAt for `count` addresses under one hold of the address lock: callers resolving
    // thousands at once from several threads would otherwise pass the lock to and fro.
    void resourcesAt(const GpuVirtualAddress* addresses, std::size_t count, Ref<Resource>* out) const;
    // The host bytes behind [va, va + size) when one resource holds them all, else null.
    std::uint8_t* hostRange(GpuVirtualAddress va, std::uint64_t size, Ref<Resource>* holder = nullptr) const;
    void registerAddressRange(Resource* resource, std::uintptr_t begin, std::uint64_t size);
    void unregisterAddressRange(Resource* resource, std::uintptr_t begin);
    bool isLiveSerial(std::uint64_t serial) const;
    std::uint64_t nextSerial() { return serials_.fetch_add(1) + 1; }
    // Charges or refunds simulated memory; OutOfMemory when an injected budget limit says no.
    HRESULT chargeMemory(MemorySegmentGroup group, std::uint64_t bytes, const std::string& what);
    void refundMemory(MemorySegmentGroup group, std::uint64_t bytes);
    void registerFence(Fence* fence);
    void unregisterFence(Fence* fence);
    void registerQueue(CommandQueue* queue);
    void unregisterQueue(CommandQueue* queue);
    tbb::task_arena& arena();
    // The threads that run dispatches' groups (as many as the arena's).
    DispatchPool& dispatchPool();
    KernelModuleCache& modules() { return *modules_; }
    void* rayDevice() const { return rayDevice_; }
    // Reports a validation or execution message through the info queue (when present).
    void message(MessageCategory category, MessageSeverity severity, std::uint32_t id, const std::string& text) const;
    // Records a failure reason on this thread and in the info queue; returns code.
    HRESULT fail(HRESULT code, MessageCategory category, const std::string& text) const;
    // Removed: fail with the recorded reason.
    HRESULT failIfRemoved(const char* call) const;
    void waitWhileStalled();
    // A freed allocation, remembered for page-fault reports.
    void noteFreed(DredAllocationType type, const std::string& name, std::uintptr_t begin, std::uint64_t size);
    std::vector<FreedAllocation> recentlyFreed() const;
    // Gives back the host memory of a committed resource.
    // `reusable`: the memory served a resource made with CreateNotZeroed, and may serve
    // the next one of its size (such buffers come back at the same sizes build after build).
    void releaseCommittedMemory(std::uint8_t* data, std::uint64_t bytes, bool reusable);
    // Gives the freed memory kept for reuse back to the host (the large transients of a
    // build are done); returns its bytes. Later resources map fresh memory as usual.
    std::uint64_t releaseKeptFreedMemory();

private:
    friend HRESULT createDevice(Adapter*, FeatureLevel, Device**);
    Device(Adapter* adapter, DeviceSettings settings);
    ~Device() override;

    Ref<Adapter> adapter_;
    DeviceSettings settings_;
    std::atomic<HRESULT> removedReason_{hr::Ok};
    std::atomic<HRESULT> removalReason_{hr::Ok};  // the first removal's reason, set when it begins
    FaultInjection faults_;
    std::mutex stallMutex_;
    std::condition_variable stallCv_;

    mutable WriterFirstMutex addressMutex_;
    std::map<std::uintptr_t, std::pair<Resource*, std::uint64_t>> addresses_;
    std::set<std::uint64_t> liveSerials_;
    std::atomic<std::uint64_t> serials_{0};

    std::mutex registryMutex_;
    std::set<Fence*> fences_;
    std::set<CommandQueue*> queues_;

    mutable std::mutex freedMutex_;
    std::vector<FreedAllocation> freed_;

    Ref<InfoQueue> infoQueue_;
    alignas(64) std::uint64_t unmappedTileReads_ = 0;  // written by kernels with atomics
    Ref<RemovedData> removedData_;
    std::unique_ptr<tbb::task_arena> arena_;
    std::once_flag arenaOnce_;
    std::unique_ptr<DispatchPool> dispatchPool_;
    std::once_flag dispatchPoolOnce_;
    std::unique_ptr<KernelModuleCache> modules_;
    void* rayDevice_ = nullptr;
    std::mutex dispatchLogMutex_;
    std::atomic<bool> dispatchLogging_{false};
    std::vector<DispatchLogEntry> dispatchLog_;
    std::unique_ptr<SmallMemoryPool> smallMemory_;
    // Large freed mappings kept for committed resources made with CreateNotZeroed.
    std::unique_ptr<FreedMemoryCache> freedMemory_;
};

// Creates the device of an adapter, or returns the live one (one device per adapter
// while it is referenced). A null adapter means the first adapter of the default
// configuration. Unsupported when the adapter cannot reach the minimum feature level.
HRESULT createDevice(Adapter* adapter, FeatureLevel minimumLevel, Device** device);

// Process-wide: devices created after this use these settings.
void setDefaultDeviceSettings(DeviceSettings settings);

} // namespace sgpu
