/*
 * Turns environment switches into light cache settings, shares one copy of them across the process
 * and converts them into the constants of the cache passes. lightCacheSettings runs
 * fromEnvironment on first use, so later changes to the environment have no effect once that build
 * has succeeded. Its own lock covers only the build; access to the shared settings goes through
 * the mutex in the returned object. makeLightCacheConstants reads just the settings it is handed
 * and touches no shared state.
 */
#include "renderer/passes/light_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char* value(const char* name) { return std::getenv(name); }

// A decimal switch parsed as atof does, clamped; a value that reads as NaN keeps the default
// (NaN would pass a clamp and reach the pass constants).
float decimal(const char* name, float current, float low, float high) {
    const char* v = value(name);
    if (!v) return current;
    const double d = std::atof(v);
    if (std::isnan(d)) return current;
    // Text that is no number reads as 0 and is then clamped, so "abc" gives the low bound and not
    // the default.
    return static_cast<float>(std::clamp(d, static_cast<double>(low), static_cast<double>(high)));
}

std::int32_t integer(const char* name, std::int32_t current, std::int32_t low, std::int32_t high) {
    const char* v = value(name);
    if (!v) return current;
    return std::clamp(std::atoi(v), low, high);
}

}  // namespace

LightCacheSettings LightCacheSettings::fromEnvironment() {
    LightCacheSettings s;
    if (const char* v = value("HALCYTE_FINAL_LIGHT_CACHE")) s.finals = std::strcmp(v, "1") == 0;
    if (const char* v = value("HALCYTE_LIGHT_CACHE")) {
        // Anything but "0" enables the cache, even an empty value. This switch is read after
        // HALCYTE_FINAL_LIGHT_CACHE, so "finals" in it wins over a 0 there.
        s.enabled = std::strcmp(v, "0") != 0;
        const std::string text = v;
        if (text.size() >= 6 && text.find("finals") != std::string::npos) s.finals = true;
    }
    if (const char* v = value("HALCYTE_LIGHT_CACHE_LOG")) s.log = std::strcmp(v, "0") != 0;
    s.cellSize = decimal("HALCYTE_LIGHT_CACHE_CELL", s.cellSize, 2, 256);
    s.minSamples = integer("HALCYTE_LIGHT_CACHE_MIN_SAMPLES", s.minSamples, 1, 65535);
    s.update = decimal("HALCYTE_LIGHT_CACHE_UPDATE", s.update, 0, 1);
    s.footprint = decimal("HALCYTE_LIGHT_CACHE_FOOTPRINT", s.footprint, 0, 64);
    s.maxCount = integer("HALCYTE_LIGHT_CACHE_MAX_COUNT", s.maxCount, 1, 65535);
    s.clamp = decimal("HALCYTE_LIGHT_CACHE_CLAMP", s.clamp, 1, 8192);
    if (const char* v = value("HALCYTE_LIGHT_CACHE_MAX_SAMPLES")) s.maxSamples = std::max(0, std::atoi(v));
    s.hardCap = integer("HALCYTE_LIGHT_CACHE_HARD_CAP", s.hardCap, 0, 15);
    return s;
}

// Covers every field of the struct; a new field must be added here too, or a change to it will
// compare as equal.
bool sameLightCacheSettings(const LightCacheSettings& a, const LightCacheSettings& b) {
    return a.enabled == b.enabled && a.finals == b.finals && a.log == b.log && a.cellSize == b.cellSize &&
           a.minSize == b.minSize && a.update == b.update && a.footprint == b.footprint && a.clamp == b.clamp &&
           a.minSamples == b.minSamples && a.maxCount == b.maxCount && a.maxAge == b.maxAge &&
           a.log2Cells == b.log2Cells && a.maxSamples == b.maxSamples && a.hardCap == b.hardCap;
}

SharedLightCacheSettings& lightCacheSettings() {
    // Built once; a failed build leaves the pointer empty and the next use tries again.
    static std::mutex guard;
    static std::unique_ptr<SharedLightCacheSettings> shared;
    std::lock_guard<std::mutex> lock(guard);
    if (!shared) {
        auto built = std::make_unique<SharedLightCacheSettings>();
        built->settings = LightCacheSettings::fromEnvironment();
        // Published only once complete, so an exception while building leaves shared empty.
        shared = std::move(built);
    }
    return *shared;
}

light_cache::Constants makeLightCacheConstants(const LightCacheSettings& s, float exposure, std::uint32_t mode,
                                               bool bit1, std::int32_t cap) {
    using namespace light_cache;
    Constants c{};
    c.flags = kFlagOn | (bit1 ? kFlagBit1 : 0u) | (s.log ? kFlagLog : 0u) |
              (static_cast<std::uint32_t>(std::clamp(cap, 0, 15)) << kCapShift);
    // With the default of 20 this is 0xFFFFF. The 64-bit shift keeps 32 valid as well, where a
    // 32-bit one would be undefined.
    c.cellMask = static_cast<std::uint32_t>((std::uint64_t{1} << s.log2Cells) - 1);
    // An exposure of 1 gives 1024. The clamp keeps exp2 finite and above zero, and a non-finite
    // exposure counts as 0.
    c.scale = std::isfinite(exposure) ? 512.0f * std::exp2(std::clamp(exposure, -30.0f, 30.0f)) : 512.0f;
    c.cellSize = s.cellSize;
    c.minSize = s.minSize;
    c.minSamples = static_cast<std::uint32_t>(s.minSamples);
    c.update = s.update;
    c.footprint = s.footprint;
    // Scaled by the same 512 but not by exposure: the default 256 becomes 131072.
    c.clamp = s.clamp * 512.0f;
    c.maxCount = static_cast<std::uint32_t>(s.maxCount);
    c.maxAge = static_cast<std::uint32_t>(s.maxAge);
    c.mode = mode;
    return c;
}

std::string lightCacheStatisticsLine(std::uint64_t frame, const std::uint32_t* h) {
    using namespace light_cache::header;
    return "LIGHT CACHE frame=" + std::to_string(frame) + " cells=" + std::to_string(h[kCells]) +
           " mature=" + std::to_string(h[kMature]) + " ended=" + std::to_string(h[kEnded]) +
           " update=" + std::to_string(h[kUpdate]) + " miss=" + std::to_string(h[kMiss]) +
           " writes=" + std::to_string(h[kWrites]);
}
