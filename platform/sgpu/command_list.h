#pragma once
// Command allocators, command lists and query heaps. A list records commands
// into a recording that holds references on everything it touches; executing
// hands the recording to a queue, so the list may be reset while it runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/device.h"
#include "platform/sgpu/kernel_abi.h"

namespace sgpu {

struct BreadcrumbNode;
struct Recording;

class CommandAllocator final : public DeviceChild {
public:
    // Fails (and says why) while a list recorded with it is still executing.
    HRESULT reset();
    CommandListType type() const { return type_; }
    std::atomic<int>& inFlight() { return inFlight_; }

private:
    friend class Device;
    CommandAllocator(Device* device, CommandListType type) : DeviceChild(device), type_(type) {}
    CommandListType type_;
    std::atomic<int> inFlight_{0};
};

class QueryHeap final : public DeviceChild {
public:
    const QueryHeapDesc& desc() const { return desc_; }
    std::vector<std::uint64_t>& values() { return values_; }

private:
    friend class Device;
    QueryHeap(Device* device, const QueryHeapDesc& desc) : DeviceChild(device), desc_(desc), values_(desc.count, 0) {}
    QueryHeapDesc desc_;
    std::vector<std::uint64_t> values_;
};

class CommandSignature final : public DeviceChild {
public:
    std::uint32_t byteStride() const { return stride_; }

private:
    friend class Device;
    CommandSignature(Device* device, std::uint32_t stride) : DeviceChild(device), stride_(stride) {}
    std::uint32_t stride_;
};

// A root argument as last set on the list.
// A box of thread groups: [begin, end) on each axis.
struct GroupBox {
    std::uint32_t begin[3] = {0, 0, 0};
    std::uint32_t end[3] = {0, 0, 0};
};

struct RootArgument {
    RootParameterType type = RootParameterType::Cbv;
    bool set = false;
    GpuVirtualAddress address = 0;
    GpuDescriptorHandle table{};
    std::vector<std::uint32_t> constants;
};

class CommandList final : public DeviceChild {
public:
    CommandListType getType() const { return type_; }
    // Ends recording; InvalidArg (with the recorded reason) when a call was invalid.
    HRESULT close();
    HRESULT reset(CommandAllocator* allocator, PipelineState* initialState);

    void copyBufferRegion(Resource* dest, std::uint64_t destOffset, Resource* source, std::uint64_t sourceOffset,
                          std::uint64_t numBytes);
    void copyResource(Resource* dest, Resource* source);
    void copyTextureRegion(const TextureCopyLocation* dest, std::uint32_t destX, std::uint32_t destY,
                           std::uint32_t destZ, const TextureCopyLocation* source, const Box* sourceBox);
    void resourceBarrier(std::uint32_t count, const ResourceBarrier* barriers);

    void setDescriptorHeaps(std::uint32_t count, DescriptorHeap* const* heaps);
    void setComputeRootSignature(RootSignature* signature);
    void setPipelineState(PipelineState* state);
    void setComputeRootDescriptorTable(std::uint32_t index, GpuDescriptorHandle base);
    void setComputeRoot32BitConstant(std::uint32_t index, std::uint32_t value, std::uint32_t destOffset);
    void setComputeRoot32BitConstants(std::uint32_t index, std::uint32_t count, const void* values,
                                      std::uint32_t destOffset);
    void setComputeRootConstantBufferView(std::uint32_t index, GpuVirtualAddress address);
    void setComputeRootShaderResourceView(std::uint32_t index, GpuVirtualAddress address);
    void setComputeRootUnorderedAccessView(std::uint32_t index, GpuVirtualAddress address);
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z);
    // Runs only the groups [begin, end) of an x × y × z dispatch (ends past the grid are cut
    // at its edge). Each group sees the ids and group count it has in the whole dispatch, so a
    // kernel that leaves the other groups alone computes the same as with dispatch(x, y, z).
    void dispatchGroups(std::uint32_t x, std::uint32_t y, std::uint32_t z, const GroupBox& groups);
    // Dispatches whose group counts are read from the argument buffer when the list runs:
    // min(maxCommandCount, the count buffer's value when given) records of the signature's stride.
    void executeIndirect(CommandSignature* signature, std::uint32_t maxCommandCount, Resource* argumentBuffer,
                         std::uint64_t argumentOffset, Resource* countBuffer, std::uint64_t countOffset);
    void clearUnorderedAccessViewUint(GpuDescriptorHandle gpu, CpuDescriptorHandle cpu, Resource* resource,
                                      const std::uint32_t values[4]);
    void clearUnorderedAccessViewFloat(GpuDescriptorHandle gpu, CpuDescriptorHandle cpu, Resource* resource,
                                       const float values[4]);

    void endQuery(QueryHeap* heap, QueryType type, std::uint32_t index);
    void resolveQueryData(QueryHeap* heap, QueryType type, std::uint32_t start, std::uint32_t count, Resource* dest,
                          std::uint64_t destOffset);

    void buildRaytracingAccelerationStructure(const BuildRaytracingAccelerationStructureDesc* desc,
                                              std::uint32_t numPostbuildInfoDescs,
                                              const RaytracingAccelerationStructurePostbuildInfoDesc* postbuildInfoDescs);
    void emitRaytracingAccelerationStructurePostbuildInfo(const RaytracingAccelerationStructurePostbuildInfoDesc* desc,
                                                          std::uint32_t numSources, const GpuVirtualAddress* sources);
    void copyRaytracingAccelerationStructure(GpuVirtualAddress dest, GpuVirtualAddress source,
                                             AccelerationStructureCopyMode mode);

    // --- Internal -----------------------------------------------------------------
    bool isClosed() const { return closed_; }
    std::shared_ptr<Recording> takeRecording();
    CommandAllocator* allocator() const { return allocator_.get(); }

private:
    friend class Device;
    CommandList(Device* device, CommandListType type, CommandAllocator* allocator, PipelineState* state);
    bool recordable(const char* call);
    void invalid(const std::string& reason);
    void hold(Object* object);
    void add(BreadcrumbOp op, std::function<void(struct ExecContext&)> fn);
    bool dispatchReady(const char* call);
    // One dispatch job; `groups` limits it to a box of its groups (null: all of them).
    void recordDispatch(const char* call, std::uint32_t x, std::uint32_t y, std::uint32_t z, const GroupBox* groups);
    void setRoot(std::uint32_t index, RootParameterType type, GpuVirtualAddress address, const char* call);

    CommandListType type_;
    Ref<CommandAllocator> allocator_;
    bool closed_ = false;
    std::string invalidReason_;
    std::shared_ptr<Recording> recording_;
    Ref<RootSignature> rootSignature_;
    Ref<PipelineState> pipeline_;
    std::vector<RootArgument> root_;
    std::vector<Ref<DescriptorHeap>> heaps_;
};

} // namespace sgpu
