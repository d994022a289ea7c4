/*
 * Reads the selected adapter's memory and registers that reading as a callback, so registering
 * alone measures nothing.
 */
#include "gpu/adapter_memory.h"

#include "gpu/adapter_selection.h"

namespace gpu {

std::optional<AdapterMemory> measureSelectedAdapterMemory() {
    const sgpu::Ref<sgpu::Adapter> adapter = adapterSelection().adapter;
    sgpu::AdapterDesc desc;
    if (!adapter || adapter->getDesc(&desc) < 0) return std::nullopt;
    AdapterMemory memory;
    memory.dedicated = desc.dedicatedVideoMemory;
    memory.shared = desc.sharedSystemMemory;
    sgpu::QueryVideoMemoryInfo info;
    // Usage at or above the budget gives 0 instead of wrapping the subtraction; a budget of 8 GiB
    // with 3 GiB used leaves 5 GiB. A failed query or a zero budget keeps the description's
    // figure.
    if (adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::NonLocal, &info) >= 0 && info.budget != 0)
        memory.shared = info.currentUsage < info.budget ? info.budget - info.currentUsage : 0;
    return memory;
}

void provideAdapterMemoryToSceneLoads() { setAdapterMemorySource(&measureSelectedAdapterMemory); }

}  // namespace gpu
