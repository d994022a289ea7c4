#pragma once
// The factory and its virtual adapters. Adapters come from a configuration:
// by default one software adapter with ray tracing and a simulated dedicated
// memory budget; tests configure several to drive adapter choice.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sgpu/object.h"

namespace sgpu {

class Device;

struct AdapterConfig {
    std::string description = "sgpu software GPU (CPU)";
    std::uint32_t vendorId = 0x5347;
    std::uint32_t deviceId = 0x0001;
    Luid luid{0x5347, 0};
    std::uint64_t dedicatedVideoMemory = 8ull << 30;
    std::uint64_t sharedSystemMemory = 16ull << 30;
    std::uint64_t budget = 0; // local-memory budget; 0 = the dedicated memory
    // The software flag marks fallback rasterisers that callers skip when they look for a
    // GPU. The default adapter is the GPU of this platform and says what it is by its
    // description instead, so the flag stays off unless a configuration asks for it.
    bool software = false;
    bool indirectDisplay = false; // a display-only adapter that mirrors another (remote desktop)
    RaytracingTier raytracingTier = RaytracingTier::Tier1_1;
    TiledResourcesTier tiledResourcesTier = TiledResourcesTier::Tier2;
    FeatureLevel maxFeatureLevel = FeatureLevel::Level12_2;
    // Shader wave operations (one-lane waves on this device), as the options-1 query reports.
    bool waveOps = true;
};

struct FactoryConfig {
    std::vector<AdapterConfig> adapters{AdapterConfig{}};
};

// The configuration that createFactory uses when none is passed. Tests set it
// before anything creates a factory; later factories see the new list.
// Until it is set, the process environment decides (read once), so that tests of
// whole processes can configure the adapters of a child:
//   HALCYTE_SGPU_ADAPTERS  adapters separated by ';', each a description followed by
//                          ',key=value' fields: vendor, device (hex or decimal), luid
//                          (HIGH:LOW in hex), vram_mb, shared_mb, budget_mb, rt (0/1),
//                          software (0/1), indirect (0/1), tiled (0..2),
//                          level (11 or 12), waveops (0/1)
//   HALCYTE_SGPU_TILED_TIER  0, 1 or 2: the tiled-resources tier of every adapter
// A malformed value is ignored as a whole (with a line on standard error).
void setDefaultFactoryConfig(FactoryConfig config);
FactoryConfig defaultFactoryConfig();
// Parses the adapter text above; false with a reason.
bool parseAdapterList(const std::string& text, std::vector<AdapterConfig>* adapters, std::string* reason);

class Adapter final : public Object {
public:
    HRESULT getDesc(AdapterDesc* desc) const;
    // Local (dedicated) or non-local (shared) memory: budget and the current use of
    // every resource and heap on this adapter's device.
    HRESULT queryVideoMemoryInfo(std::uint32_t nodeIndex, MemorySegmentGroup group, QueryVideoMemoryInfo* info) const;
    HRESULT setVideoMemoryReservation(std::uint32_t nodeIndex, MemorySegmentGroup group, std::uint64_t bytes);

    // Simulated memory pressure: the budget can move at run time, as a real one does.
    void setBudget(MemorySegmentGroup group, std::uint64_t bytes);

    const AdapterConfig& config() const { return config_; }
    // What the kernel-mode driver would say of the adapter's kind.
    bool isIndirectDisplay() const { return config_.indirectDisplay; }

    // Memory accounting used by the device (bytes are already rounded to 64 KiB).
    void addUsage(MemorySegmentGroup group, std::int64_t bytes);
    std::uint64_t usage(MemorySegmentGroup group) const;
    std::uint64_t budget(MemorySegmentGroup group) const;

private:
    friend class Factory;
    friend HRESULT createDevice(Adapter*, FeatureLevel, Device**);
    explicit Adapter(AdapterConfig config);
    ~Adapter() override;

    AdapterConfig config_;
    std::atomic<std::uint64_t> localBudget_{0}, nonLocalBudget_{0};
    std::atomic<std::int64_t> localUsage_{0}, nonLocalUsage_{0};
    std::atomic<std::uint64_t> localReservation_{0}, nonLocalReservation_{0};
    std::mutex deviceMutex_;
    Device* device_ = nullptr; // the one live device of this adapter, not owned
    friend class Device;
};

class Factory final : public Object {
public:
    // Adapters in configuration order; NotFound past the end.
    HRESULT enumAdapters(std::uint32_t index, Adapter** adapter);
    // The same list ordered for a preference: high performance puts hardware
    // adapters (most dedicated memory first) before software ones.
    HRESULT enumAdapterByGpuPreference(std::uint32_t index, GpuPreference preference, Adapter** adapter);
    HRESULT enumAdapterByLuid(Luid luid, Adapter** adapter);
    // Tearing support of presentation: none on this platform.
    bool allowTearing() const { return false; }

private:
    friend HRESULT createFactory(const FactoryConfig*, Factory**);
    explicit Factory(const FactoryConfig& config);
    std::vector<Ref<Adapter>> adapters_;
};

// A factory over the given configuration (null: the default configuration).
// Adapters with the same LUID are the same object in every factory of the process,
// so one device per adapter holds across factories.
HRESULT createFactory(const FactoryConfig* config, Factory** factory);

} // namespace sgpu
