#pragma once
// The light cache's host records: the settings a renderer takes from the environment (and
// the studio's toggle), the root constants of its begin and resolve passes, and the state a
// renderer keeps for it. The passes and the frame's use are Renderer methods
// (renderer_light_cache.cpp).

#include <cstdint>
#include <mutex>

#include "kernels/frame/light_cache_contract.h"
#include "platform/sgpu/sgpu.h"

struct LightCacheSettings {
    bool enabled = false;
    bool finals = false;
    bool log = false;
    float cellSize = 64;
    float minSize = 0.005f;
    float update = 0.125f;
    float footprint = 1;
    float clamp = 256;
    std::int32_t minSamples = 4;
    std::int32_t maxCount = 65535;
    std::int32_t maxAge = 120;
    std::int32_t log2Cells = 20;
    std::int32_t maxSamples = 0;  // 0: no limit
    std::int32_t hardCap = 0;     // depth cap of final renders that use the cache

    // From the HALCYTE_LIGHT_CACHE switches; unset ones keep their defaults.
    static LightCacheSettings fromEnvironment();
};

// Field by field; a float compares unequal when either side is NaN.
bool sameLightCacheSettings(const LightCacheSettings& a, const LightCacheSettings& b);

// The process-wide settings, built from the environment on first use (a failed build is tried
// again on the next use). The studio's toggle writes `enabled` under the lock.
struct SharedLightCacheSettings {
    std::mutex mutex;
    LightCacheSettings settings;
};
SharedLightCacheSettings& lightCacheSettings();

light_cache::Constants makeLightCacheConstants(const LightCacheSettings& settings, float exposure, std::uint32_t mode,
                                               bool bit1, std::int32_t cap);

// The cache buffer's size: 2^log2 cells cells of 52 bytes after the 256-byte header.
inline std::uint64_t lightCacheBytes(const LightCacheSettings& s) {
    return light_cache::bufferBytes(static_cast<std::uint32_t>(s.log2Cells));
}

// The statistics line of a header copy (words 16 to 21).
std::string lightCacheStatisticsLine(std::uint64_t frame, const std::uint32_t* header);

struct LightCacheState {
    LightCacheSettings settings;
    sgpu::Ref<sgpu::RootSignature> root;
    sgpu::Ref<sgpu::PipelineState> begin, resolve;
    sgpu::Ref<sgpu::Resource> buffer, statistics;
    bool initialised = false;
    bool resetRequested = false;
    bool usedLastFrame = false;
    bool sobol = false;  // this frame's cache kernel draws the Sobol stream
    bool statisticsPending = false;
    std::uint64_t frameCounter = 0;
    std::int32_t cap = 0;           // this frame's
    bool navLastFrame = false;      // the last frame used the navigation light cache
    bool active = false;            // this frame traces with the cache
    bool restartPending = false;    // a settings change waits for the frame driver
};
