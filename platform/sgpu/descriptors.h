#pragma once
// Descriptor heaps: arrays of views. A CPU handle and a GPU handle are both the
// address of a view in the array, so kernels read table bindings in place.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sgpu/device.h"
#include "platform/sgpu/kernel_abi.h"

namespace sgpu {

class DescriptorHeap final : public DeviceChild {
public:
    const DescriptorHeapDesc& getDesc() const { return desc_; }
    CpuDescriptorHandle getCPUDescriptorHandleForHeapStart() const;
    // Zero handle for heaps that are not shader visible, as the program expects.
    GpuDescriptorHandle getGPUDescriptorHandleForHeapStart() const;

    SgpuView* views() { return views_.data(); }
    bool contains(std::uint64_t address, std::uint32_t count) const;

private:
    friend class Device;
    DescriptorHeap(Device* device, const DescriptorHeapDesc& desc);
    ~DescriptorHeap() override;
    DescriptorHeapDesc desc_;
    std::vector<SgpuView> views_;
};

// The heap whose views hold a handle address (the heap stays referenced by the caller).
DescriptorHeap* descriptorHeapOf(std::uint64_t address, std::uint32_t count);

// The sampler view of a description, its filter decoded; false with a reason for
// filters, address modes, anisotropy or LOD ranges that do not exist.
bool samplerView(const SamplerDesc& desc, SgpuView* view, std::string* reason);

} // namespace sgpu
