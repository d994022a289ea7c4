#include "platform/sgpu/factory.h"

#include <algorithm>
#include <map>

#include "platform/sgpu/debug.h"

namespace sgpu {

namespace {

std::mutex& configMutex() {
    static std::mutex m;
    return m;
}
FactoryConfig& configSlot() {
    static FactoryConfig config;
    return config;
}

std::uint64_t luidKey(const Luid& l) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(l.highPart)) << 32) | l.lowPart;
}

bool sameConfig(const AdapterConfig& a, const AdapterConfig& b) {
    return a.description == b.description && a.vendorId == b.vendorId && a.deviceId == b.deviceId &&
           a.dedicatedVideoMemory == b.dedicatedVideoMemory && a.sharedSystemMemory == b.sharedSystemMemory &&
           a.budget == b.budget && a.software == b.software && a.raytracingTier == b.raytracingTier &&
           a.tiledResourcesTier == b.tiledResourcesTier && a.maxFeatureLevel == b.maxFeatureLevel;
}

// Adapters live while referenced; factories made later share the live object of a LUID.
std::mutex& adapterRegistryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::uint64_t, Adapter*>& adapterRegistry() {
    static std::map<std::uint64_t, Adapter*> r;
    return r;
}

} // namespace

void setDefaultFactoryConfig(FactoryConfig config) {
    std::lock_guard<std::mutex> lock(configMutex());
    configSlot() = std::move(config);
}

FactoryConfig defaultFactoryConfig() {
    std::lock_guard<std::mutex> lock(configMutex());
    return configSlot();
}

Adapter::Adapter(AdapterConfig config) : config_(std::move(config)) {
    localBudget_ = config_.budget ? config_.budget : config_.dedicatedVideoMemory;
    nonLocalBudget_ = config_.sharedSystemMemory;
}

Adapter::~Adapter() {
    std::lock_guard<std::mutex> lock(adapterRegistryMutex());
    auto& registry = adapterRegistry();
    auto it = registry.find(luidKey(config_.luid));
    if (it != registry.end() && it->second == this) registry.erase(it);
}

HRESULT Adapter::getDesc(AdapterDesc* desc) const {
    if (!desc) {
        detail::setLastFailure("Adapter::getDesc: null description");
        return hr::InvalidArg;
    }
    desc->description = config_.description;
    desc->vendorId = config_.vendorId;
    desc->deviceId = config_.deviceId;
    desc->dedicatedVideoMemory = config_.dedicatedVideoMemory;
    desc->dedicatedSystemMemory = 0;
    desc->sharedSystemMemory = config_.sharedSystemMemory;
    desc->adapterLuid = config_.luid;
    desc->flags = config_.software ? AdapterFlags::Software : AdapterFlags::None;
    return hr::Ok;
}

HRESULT Adapter::queryVideoMemoryInfo(std::uint32_t nodeIndex, MemorySegmentGroup group,
                                      QueryVideoMemoryInfo* info) const {
    if (!info || nodeIndex != 0) {
        detail::setLastFailure("Adapter::queryVideoMemoryInfo: node 0 and an output record are required");
        return hr::InvalidArg;
    }
    info->budget = budget(group);
    info->currentUsage = usage(group);
    info->availableForReservation = info->budget / 2;
    info->currentReservation =
        group == MemorySegmentGroup::Local ? localReservation_.load() : nonLocalReservation_.load();
    return hr::Ok;
}

HRESULT Adapter::setVideoMemoryReservation(std::uint32_t nodeIndex, MemorySegmentGroup group, std::uint64_t bytes) {
    if (nodeIndex != 0) return hr::InvalidArg;
    if (bytes > budget(group) / 2) {
        detail::setLastFailure("Adapter::setVideoMemoryReservation: more than the available reservation");
        return hr::InvalidArg;
    }
    (group == MemorySegmentGroup::Local ? localReservation_ : nonLocalReservation_).store(bytes);
    return hr::Ok;
}

void Adapter::setBudget(MemorySegmentGroup group, std::uint64_t bytes) {
    (group == MemorySegmentGroup::Local ? localBudget_ : nonLocalBudget_).store(bytes);
}

void Adapter::addUsage(MemorySegmentGroup group, std::int64_t bytes) {
    (group == MemorySegmentGroup::Local ? localUsage_ : nonLocalUsage_).fetch_add(bytes);
}

std::uint64_t Adapter::usage(MemorySegmentGroup group) const {
    std::int64_t v = group == MemorySegmentGroup::Local ? localUsage_.load() : nonLocalUsage_.load();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

std::uint64_t Adapter::budget(MemorySegmentGroup group) const {
    return group == MemorySegmentGroup::Local ? localBudget_.load() : nonLocalBudget_.load();
}

Factory::Factory(const FactoryConfig& config) {
    std::lock_guard<std::mutex> lock(adapterRegistryMutex());
    auto& registry = adapterRegistry();
    for (const AdapterConfig& c : config.adapters) {
        auto it = registry.find(luidKey(c.luid));
        if (it != registry.end() && sameConfig(it->second->config(), c) && it->second->tryAddRef()) {
            adapters_.push_back(Ref<Adapter>::adopt(it->second));
            continue;
        }
        auto* a = new Adapter(c);
        registry[luidKey(c.luid)] = a;
        adapters_.push_back(Ref<Adapter>::adopt(a));
    }
}

HRESULT Factory::enumAdapters(std::uint32_t index, Adapter** adapter) {
    if (!adapter) return hr::InvalidArg;
    *adapter = nullptr;
    if (index >= adapters_.size()) return hr::NotFound;
    *adapter = Ref<Adapter>(adapters_[index]).detach();
    return hr::Ok;
}

HRESULT Factory::enumAdapterByGpuPreference(std::uint32_t index, GpuPreference preference, Adapter** adapter) {
    if (!adapter) return hr::InvalidArg;
    *adapter = nullptr;
    std::vector<Ref<Adapter>> order = adapters_;
    if (preference == GpuPreference::HighPerformance || preference == GpuPreference::MinimumPower) {
        bool high = preference == GpuPreference::HighPerformance;
        std::stable_sort(order.begin(), order.end(), [high](const Ref<Adapter>& a, const Ref<Adapter>& b) {
            if (a->config().software != b->config().software) return !a->config().software;
            return high ? a->config().dedicatedVideoMemory > b->config().dedicatedVideoMemory
                        : a->config().dedicatedVideoMemory < b->config().dedicatedVideoMemory;
        });
    }
    if (index >= order.size()) return hr::NotFound;
    *adapter = order[index].detach();
    return hr::Ok;
}

HRESULT Factory::enumAdapterByLuid(Luid luid, Adapter** adapter) {
    if (!adapter) return hr::InvalidArg;
    *adapter = nullptr;
    for (auto& a : adapters_)
        if (a->config().luid == luid) {
            *adapter = Ref<Adapter>(a).detach();
            return hr::Ok;
        }
    detail::setLastFailure("Factory::enumAdapterByLuid: no adapter has that LUID");
    return hr::InvalidArg;
}

HRESULT createFactory(const FactoryConfig* config, Factory** factory) {
    if (!factory) return hr::InvalidArg;
    FactoryConfig c = config ? *config : defaultFactoryConfig();
    *factory = new Factory(c);
    return hr::Ok;
}

} // namespace sgpu
