/*
 * Builds the adapter list, has resolveAdapterChoice pick from it and keeps the result as the
 * process's selection. enumerateAdapters fills two vectors, descriptions and adapter objects, in
 * which one index means one adapter, and selectAdapter relies on that. adapterSelection runs the
 * sequence under a once flag and then hands the chosen LUID to the child environment.
 */
#include "gpu/adapter_selection.h"

#include <cstdlib>
#include <mutex>

#include "app/process/log_stream.h"
#include "gpu/child_environment.h"
#include "gpu/debug_layer.h"
#include "gpu/gpu_preference.h"

namespace gpu {
namespace {

// Support can only be asked of a device, so a temporary one is created and released on return. The
// debug switches are applied first because they have to be in force before a device is created. An
// adapter that cannot create a level 12_0 device counts as unsupported.
bool dxr11Supported(sgpu::Adapter* adapter) {
    setUpDeviceDebugging();
    sgpu::Ref<sgpu::Device> probe;
    if (sgpu::createDevice(adapter, sgpu::FeatureLevel::Level12_0, probe.put()) < 0) return false;
    sgpu::FeatureDataOptions5 options{};
    return probe->checkFeatureSupport(sgpu::Feature::Options5, &options, sizeof options) >= 0 &&
           options.raytracingTier >= sgpu::RaytracingTier::Tier1_1;
}

void copyInfo(GpuSelection& s, const AdapterInfo& info) {
    s.name = info.name;
    s.luid = info.luid;
    s.dedicatedVideoMemory = info.dedicatedVideoMemory;
    s.vendorId = info.vendorId;
    s.deviceId = info.deviceId;
    s.dxr11 = info.dxr11;
    s.order = info.order;
    s.indirect = info.indirect;
}

}  // namespace

// High part in the upper 32 bits, low part in the lower: high 1 and low 0x2A give 0x10000002A.
// isIndirectDisplayAdapter splits the value by the same layout, so the two must change together.
std::uint64_t luidValue(const sgpu::Luid& luid) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.highPart)) << 32) | luid.lowPart;
}

// An adapter that cannot be looked up counts as not indirect, which keeps it in the list.
bool isIndirectDisplayAdapter(std::uint64_t luid) {
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    const sgpu::Luid id{static_cast<std::uint32_t>(luid & 0xFFFFFFFFu), static_cast<std::int32_t>(luid >> 32)};
    if (sgpu::createFactory(nullptr, factory.put()) < 0 || factory->enumAdapterByLuid(id, adapter.put()) < 0) return false;
    return adapter->isIndirectDisplay();
}

std::vector<AdapterInfo> enumerateAdapters(std::vector<sgpu::Ref<sgpu::Adapter>>* objects) {
    std::vector<AdapterInfo> list;
    std::vector<sgpu::Ref<sgpu::Adapter>> adapters;
    sgpu::Ref<sgpu::Factory> factory;
    if (sgpu::createFactory(nullptr, factory.put()) < 0) return list;
    struct Candidate {
        AdapterInfo info;
        sgpu::Ref<sgpu::Adapter> adapter;
        bool software;
    };
    std::vector<Candidate> candidates;
    // The enumeration has no count; the first failing index ends it. An adapter whose description
    // cannot be read is skipped, but its index stays used up.
    for (std::uint32_t i = 0;; ++i) {
        sgpu::Ref<sgpu::Adapter> adapter;
        if (factory->enumAdapterByGpuPreference(i, sgpu::GpuPreference::HighPerformance, adapter.put()) < 0) break;
        sgpu::AdapterDesc desc;
        if (adapter->getDesc(&desc) < 0) continue;
        AdapterInfo info;
        info.name = desc.description;
        info.luid = luidValue(desc.adapterLuid);
        info.dedicatedVideoMemory = desc.dedicatedVideoMemory;
        info.vendorId = desc.vendorId;
        info.deviceId = desc.deviceId;
        // The position in the full enumeration, taken before software and mirror adapters are
        // dropped. It can differ from the list index: with the adapter at 0 hidden, the one at
        // order 1 is at index 0.
        info.order = i;
        info.indirect = isIndirectDisplayAdapter(info.luid);
        info.dxr11 = dxr11Supported(adapter.get());
        const bool software = (static_cast<std::uint32_t>(desc.flags) & static_cast<std::uint32_t>(sgpu::AdapterFlags::Software)) != 0;
        candidates.push_back({info, adapter, software});
    }
    // Software adapters (fallback rasterisers) are never a GPU to render on.
    for (Candidate& c : candidates) {
        if (c.software) continue;
        list.push_back(c.info);
        adapters.push_back(c.adapter);
    }

    const char* indirectSwitch = std::getenv("HALCYTE_GPU_INDIRECT");
    const bool keepIndirect = indirectSwitch && std::string(indirectSwitch).size() <= 7 && indirectSwitch[0] == '1';
    if (!keepIndirect) {
        // An indirect adapter is hidden only when a non-indirect one with the same vendor and
        // device id is listed. One without such a twin stays, so a machine that offers nothing
        // else still has an adapter to choose.
        std::vector<bool> hidden(list.size(), false);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].indirect) continue;
            for (std::size_t j = 0; j < list.size(); ++j)
                if (!list[j].indirect && list[j].vendorId == list[i].vendorId && list[j].deviceId == list[i].deviceId)
                    hidden[i] = true;
            if (hidden[i])
                log_stream::writeLine("GPU ADAPTER skipped " + log_stream::escapeValue(trimWhitespace(list[i].name)) +
                                      " " + luidText(list[i].luid) +
                                      " (indirect display adapter; the GPU itself is listed)");
        }
        // Both vectors are rebuilt in one loop with the same skip, which keeps their indices
        // matched.
        std::vector<AdapterInfo> kept;
        std::vector<sgpu::Ref<sgpu::Adapter>> keptObjects;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (hidden[i]) continue;
            kept.push_back(list[i]);
            keptObjects.push_back(adapters[i]);
        }
        list = std::move(kept);
        adapters = std::move(keptObjects);
    }
    if (objects) *objects = std::move(adapters);
    return list;
}

GpuSelection selectAdapter(const std::string& environmentText, const std::string& preferredText) {
    GpuSelection s;
    std::vector<sgpu::Ref<sgpu::Adapter>> objects;
    std::vector<AdapterInfo> adapters = enumerateAdapters(&objects);
    const GpuChoice choice = resolveAdapterChoice(adapters, environmentText, preferredText);
    s.source = choice.source;
    s.reason = choice.reason;
    if (!adapters.empty()) {
        // A negative index with a non-empty list falls back to 0, the first remaining adapter in
        // high-performance order.
        const int index = choice.index >= 0 ? choice.index : 0;
        s.adapters = adapters;
        s.selectedIndex = index;
        s.adapter = objects[index];
        copyInfo(s, adapters[index]);
        s.fromList = true;
    } else {
        // The list is empty when every described adapter is a software one or none could be read.
        // The first enumerated adapter is then taken as it comes; fromList stays false, and the
        // ids and dxr11 keep their defaults.
        s.selectedIndex = choice.index;
        sgpu::Ref<sgpu::Factory> factory;
        sgpu::Ref<sgpu::Adapter> first;
        sgpu::AdapterDesc desc;
        if (sgpu::createFactory(nullptr, factory.put()) >= 0 &&
            factory->enumAdapterByGpuPreference(0, sgpu::GpuPreference::HighPerformance, first.put()) >= 0 &&
            first->getDesc(&desc) >= 0) {
            s.adapter = first;
            s.name = desc.description;
            s.luid = luidValue(desc.adapterLuid);
            s.dedicatedVideoMemory = desc.dedicatedVideoMemory;
        }
    }
    // The shift by 20 turns bytes into MiB: 8589934592 is logged as 8192.
    for (std::size_t k = 0; k < adapters.size(); ++k)
        log_stream::writeLine("GPU ADAPTER " + std::to_string(k) + " " +
                              log_stream::escapeValue(trimWhitespace(adapters[k].name)) + " " +
                              luidText(adapters[k].luid) + " vram_mb=" +
                              std::to_string(adapters[k].dedicatedVideoMemory >> 20) + " dxr11=" +
                              (adapters[k].dxr11 ? "1" : "0") + " order=" + std::to_string(adapters[k].order) +
                              (adapters[k].indirect ? " indirect=1" : ""));
    log_stream::writeLine("GPU SELECT " + log_stream::escapeValue(trimWhitespace(s.name)) + " " + luidText(s.luid) +
                          " vram_mb=" + std::to_string(s.dedicatedVideoMemory >> 20) + " source=" + s.source +
                          " reason=\"" + log_stream::escapeValue(s.reason) + "\"");
    return s;
}

const GpuSelection& adapterSelection() {
    // The selection is never deleted, so the returned reference stays valid until the process
    // ends, static destructors included.
    static const GpuSelection* selection = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string environmentText;
        if (const char* value = std::getenv("HALCYTE_GPU")) {
            environmentText = value;
            // A text of more than 255 characters is treated as if the variable were not set.
            if (environmentText.size() > 255) environmentText.clear();
        }
        const std::string preferred = preferredGpuSpec().value_or("");
        // The pin below is set only for an adapter from the list whose source is not "none"; in
        // the fallback case children make their own choice.
        auto* s = new GpuSelection(selectAdapter(environmentText, preferred));
        // Children (render jobs, thumbnails, a relaunch) use the same adapter by LUID.
        if (s->fromList && s->selectedIndex >= 0 && s->source != "none")
            setChildEnvironmentVariable("HALCYTE_GPU", luidText(s->luid));
        selection = s;
    });
    return *selection;
}

std::string selectedAdapterName() { return trimWhitespace(adapterSelection().name); }

sgpu::Ref<sgpu::Adapter> selectedAdapter3() { return adapterSelection().adapter; }

}  // namespace gpu
