/*
 * Turns adapter descriptions, given as structs, as text or through the environment, into
 * reference-counted virtual adapters that factories hand out. The default configuration sits
 * behind one mutex, is seeded from the environment on first use, and is copied out when a factory
 * is created without a configuration. A second mutex guards a process-wide registry keyed by LUID,
 * through which a new factory picks up an adapter that is still alive. Budgets, usage and
 * reservations are atomics inside the adapter, so everyone holding the same object sees the same
 * accounting without a lock.
 */
#include "platform/sgpu/factory.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <map>

#include "platform/sgpu/debug.h"

namespace sgpu {

namespace {

std::mutex& configMutex() {
    static std::mutex m;
    return m;
}

// Accepts decimal or 0x-prefixed text and insists that the whole string is consumed: "0x1F" gives
// 31, while "12abc", "-1", a bare "0x" and values beyond 64 bits fail. On failure *out may already
// have been written, so callers must look at the result first.
bool parseNumber(const std::string& text, std::uint64_t* out) {
    if (text.empty()) return false;
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    auto r = std::from_chars(text.data() + start, text.data() + text.size(), *out, base);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

FactoryConfig environmentConfig() {
    FactoryConfig config;
    if (const char* list = std::getenv("HALCYTE_SGPU_ADAPTERS"); list && *list) {
        // Parsed into a local list because parseAdapterList can fail after it has stored some
        // entries; the built-in default adapter stays in place unless the whole text is valid.
        std::vector<AdapterConfig> adapters;
        std::string reason;
        if (parseAdapterList(list, &adapters, &reason)) config.adapters = adapters;
        else std::fprintf(stderr, "HALCYTE_SGPU_ADAPTERS ignored: %s\n", reason.c_str());
    }
    if (const char* tier = std::getenv("HALCYTE_SGPU_TILED_TIER"); tier && *tier) {
        std::string t(tier);
        if (t == "0" || t == "1" || t == "2") {
            // Runs after the adapter list is settled, so this tier overrides any "tiled" field in
            // it and also reaches the default adapter.
            for (AdapterConfig& a : config.adapters) a.tiledResourcesTier = static_cast<TiledResourcesTier>(t[0] - '0');
        } else {
            std::fprintf(stderr, "HALCYTE_SGPU_TILED_TIER ignored: it is 0, 1 or 2\n");
        }
    }
    return config;
}

// The environment is read once, when the first caller gets here, even if that caller is about to
// overwrite the result. Callers hold configMutex for as long as they use the reference.
FactoryConfig& configSlot() {
    static FactoryConfig config = environmentConfig();
    return config;
}

// Packs both halves into one map key: high 1 and low 2 give 0x100000002, so different LUIDs cannot
// collide.
std::uint64_t luidKey(const Luid& l) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(l.highPart)) << 32) | l.lowPart;
}

bool sameConfig(const AdapterConfig& a, const AdapterConfig& b) {
    return a.description == b.description && a.vendorId == b.vendorId && a.deviceId == b.deviceId &&
           a.dedicatedVideoMemory == b.dedicatedVideoMemory && a.sharedSystemMemory == b.sharedSystemMemory &&
           a.budget == b.budget && a.software == b.software && a.indirectDisplay == b.indirectDisplay && a.raytracingTier == b.raytracingTier &&
           a.tiledResourcesTier == b.tiledResourcesTier && a.maxFeatureLevel == b.maxFeatureLevel;
}

// Adapters live while referenced; factories made later share the live object of a LUID.
std::mutex& adapterRegistryMutex() {
    static std::mutex m;
    return m;
}
// The pointers own nothing. An entry stays valid because ~Adapter removes it under
// adapterRegistryMutex before the object goes away, so every access needs that mutex.
std::map<std::uint64_t, Adapter*>& adapterRegistry() {
    static std::map<std::uint64_t, Adapter*> r;
    return r;
}

} // namespace

// Splits on ';' into adapters and on ',' into fields, the first field being the description.
// "A,vram_mb=1024;B" gives A with 1 GiB and B with the default 8 GiB. One trailing ';' is
// harmless, but "A;;B" fails on the empty middle entry. After a failure the output may hold the
// entries that came before the bad one.
bool parseAdapterList(const std::string& text, std::vector<AdapterConfig>* adapters, std::string* reason) {
    adapters->clear();
    std::stringstream entries(text);
    std::string entry;
    std::uint32_t index = 0;
    while (std::getline(entries, entry, ';')) {
        std::stringstream fields(entry);
        std::string field;
        AdapterConfig a;
        // Gives each entry a LUID of its own unless a "luid" field replaces it: the low part is
        // 0x5447 for the first entry and 0x5448 for the second, which keeps clear of the default
        // adapter's 0x5347.
        a.luid = {0x5347u + 0x100u + index, 0};
        bool first = true;
        while (std::getline(fields, field, ',')) {
            if (first) {
                if (field.empty()) {
                    *reason = "adapter " + std::to_string(index) + " has no description";
                    return false;
                }
                a.description = field;
                first = false;
                continue;
            }
            auto eq = field.find('=');
            // Without '=' the whole field becomes the key and the value is empty, so a known key
            // then fails as not a number or not a LUID, and an unknown one is reported by name.
            std::string key = field.substr(0, eq), value = eq == std::string::npos ? "" : field.substr(eq + 1);
            std::uint64_t n = 0;
            auto number = [&] {
                if (!parseNumber(value, &n)) {
                    *reason = "'" + value + "' is not a number for " + key;
                    return false;
                }
                return true;
            };
            if (key == "luid") {
                auto colon = value.find(':');
                std::uint64_t hi = 0, lo = 0;
                // The prefix is added here, so the text carries bare hex digits: "0:5447" is
                // accepted, while "0x0:0x5447" or an empty half is refused.
                if (colon == std::string::npos || !parseNumber("0x" + value.substr(0, colon), &hi) ||
                    !parseNumber("0x" + value.substr(colon + 1), &lo)) {
                    *reason = "a LUID is HIGH:LOW in hexadecimal";
                    return false;
                }
                a.luid = {static_cast<std::uint32_t>(lo), static_cast<std::int32_t>(hi)};
            } else if (key == "vendor" || key == "device" || key == "vram_mb" || key == "shared_mb" || key == "budget_mb" ||
                       key == "rt" || key == "software" || key == "indirect" || key == "tiled" || key == "level" ||
                       key == "waveops") {
                // The number is converted once for all these keys. The "tiled" and "level" tests
                // below include their range, so a bad value such as tiled=3 matches no branch and
                // ends in the out-of-range error.
                if (!number()) return false;
                if (key == "vendor") a.vendorId = static_cast<std::uint32_t>(n);
                else if (key == "device") a.deviceId = static_cast<std::uint32_t>(n);
                else if (key == "vram_mb") a.dedicatedVideoMemory = n << 20;
                else if (key == "shared_mb") a.sharedSystemMemory = n << 20;
                else if (key == "budget_mb") a.budget = n << 20;
                else if (key == "rt") a.raytracingTier = n ? RaytracingTier::Tier1_1 : RaytracingTier::NotSupported;
                else if (key == "software") a.software = n != 0;
                else if (key == "indirect") a.indirectDisplay = n != 0;
                else if (key == "waveops") a.waveOps = n != 0;
                else if (key == "tiled" && n <= 2) a.tiledResourcesTier = static_cast<TiledResourcesTier>(n);
                else if (key == "level" && (n == 11 || n == 12))
                    a.maxFeatureLevel = n == 11 ? FeatureLevel::Level11_0 : FeatureLevel::Level12_2;
                else {
                    *reason = "value " + value + " is out of range for " + key;
                    return false;
                }
            } else {
                *reason = "unknown adapter field '" + key + "'";
                return false;
            }
        }
        if (first) {
            *reason = "an empty adapter entry";
            return false;
        }
        adapters->push_back(a);
        ++index;
    }
    if (adapters->empty()) {
        *reason = "no adapters";
        return false;
    }
    return true;
}

void setDefaultFactoryConfig(FactoryConfig config) {
    std::lock_guard<std::mutex> lock(configMutex());
    configSlot() = std::move(config);
}

// Returns a copy made while the lock is held, so a later setDefaultFactoryConfig cannot change a
// configuration that a factory is being built from.
FactoryConfig defaultFactoryConfig() {
    std::lock_guard<std::mutex> lock(configMutex());
    return configSlot();
}

// A configured budget of 0 falls back to the dedicated memory: the default adapter starts with a
// local budget of 8 GiB, one with budget_mb=512 with 512 MiB. The non-local budget starts as the
// shared memory.
Adapter::Adapter(AdapterConfig config) : config_(std::move(config)) {
    localBudget_ = config_.budget ? config_.budget : config_.dedicatedVideoMemory;
    nonLocalBudget_ = config_.sharedSystemMemory;
}

// The entry is erased only if it still points at this object, since a factory may have put a newer
// adapter under the same LUID. An adapter must not be destroyed by a thread that holds the
// registry mutex, which is not recursive.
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
    // Half of the current budget, the same limit that setVideoMemoryReservation enforces: 8 GiB of
    // budget allows 4 GiB. The fields are read from separate atomics, so a concurrent change can
    // show in one and not yet in another.
    info->availableForReservation = info->budget / 2;
    info->currentReservation =
        group == MemorySegmentGroup::Local ? localReservation_.load() : nonLocalReservation_.load();
    return hr::Ok;
}

// Replaces the group's previous reservation rather than adding to it. The limit is checked only at
// this moment; a later setBudget leaves a stored reservation as it is, even above the new half.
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

// The counter is signed because addUsage also takes negative amounts. A negative total reads as 0;
// cast directly, -65536 would become 18446744073709486080.
std::uint64_t Adapter::usage(MemorySegmentGroup group) const {
    std::int64_t v = group == MemorySegmentGroup::Local ? localUsage_.load() : nonLocalUsage_.load();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

std::uint64_t Adapter::budget(MemorySegmentGroup group) const {
    return group == MemorySegmentGroup::Local ? localBudget_.load() : nonLocalBudget_.load();
}

// Holds the registry mutex across lookup and insertion, so two factories built at once cannot both
// create an adapter for the same LUID and configuration.
Factory::Factory(const FactoryConfig& config) {
    std::lock_guard<std::mutex> lock(adapterRegistryMutex());
    auto& registry = adapterRegistry();
    for (const AdapterConfig& c : config.adapters) {
        auto it = registry.find(luidKey(c.luid));
        // A registered adapter may already have lost its last reference and be waiting in its
        // destructor for this mutex, so tryAddRef has to succeed before it is shared.
        if (it != registry.end() && sameConfig(it->second->config(), c) && it->second->tryAddRef()) {
            adapters_.push_back(Ref<Adapter>::adopt(it->second));
            continue;
        }
        auto* a = new Adapter(c);
        // Takes over the LUID's entry. An adapter replaced because its configuration differs lives
        // on with its holders, but later factories find the new one.
        registry[luidKey(c.luid)] = a;
        adapters_.push_back(Ref<Adapter>::adopt(a));
    }
}

// The output is cleared before the range check, so it is null on NotFound. On success the caller
// receives a reference of its own.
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
    // Sorting a copy leaves the configuration order intact for enumAdapters, and detach below
    // hands over the copy's reference, not the factory's.
    std::vector<Ref<Adapter>> order = adapters_;
    if (preference == GpuPreference::HighPerformance || preference == GpuPreference::MinimumPower) {
        bool high = preference == GpuPreference::HighPerformance;
        // Software adapters come last for both preferences. With hardware of 8 and 2 GiB and a
        // software adapter of 16 GiB, high performance gives 8, 2, 16 and minimum power 2, 8, 16.
        // The stable sort keeps ties in configuration order, so an index means the same adapter on
        // every call.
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

// An unknown LUID is InvalidArg, unlike the NotFound that ends an enumeration by index.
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

// An explicit configuration is used as given, without the environment's settings. The default one
// is copied and its mutex released before the Factory constructor takes the registry mutex, so the
// two are never held together.
HRESULT createFactory(const FactoryConfig* config, Factory** factory) {
    if (!factory) return hr::InvalidArg;
    FactoryConfig c = config ? *config : defaultFactoryConfig();
    *factory = new Factory(c);
    return hr::Ok;
}

} // namespace sgpu
