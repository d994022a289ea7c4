#pragma once
// The one GPU of the process: adapters in high-performance order with their ray-tracing
// support, the choice from HALCYTE_GPU, the saved preference or the automatic rule, and
// the pin that makes child processes use the same adapter.

#include <string>
#include <vector>

#include "gpu/gpu_choice.h"
#include "platform/sgpu/sgpu.h"

namespace gpu {

struct GpuSelection {
    sgpu::Ref<sgpu::Adapter> adapter;
    std::string name;
    std::uint64_t luid = 0;
    std::uint64_t dedicatedVideoMemory = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    bool dxr11 = false;
    std::uint32_t order = 0;
    bool indirect = false;
    std::string source;
    std::string reason;
    bool fromList = false;
    std::vector<AdapterInfo> adapters;
    int selectedIndex = -1;
};

// The process's selection, computed once on first use.
const GpuSelection& adapterSelection();
// One selection run with the given texts (HALCYTE_GPU, the saved preference); logs the
// adapter lines. adapterSelection runs it once with the process's own texts.
GpuSelection selectAdapter(const std::string& environmentText, const std::string& preferredText);
std::string selectedAdapterName();
// The selected adapter (it answers the memory queries), or null.
sgpu::Ref<sgpu::Adapter> selectedAdapter3();

// The adapter reports itself as an indirect display adapter (a remote-desktop mirror).
bool isIndirectDisplayAdapter(std::uint64_t luid);
std::vector<AdapterInfo> enumerateAdapters(std::vector<sgpu::Ref<sgpu::Adapter>>* objects = nullptr);

std::uint64_t luidValue(const sgpu::Luid& luid);

}  // namespace gpu
