/*
 * Turns a scene's counts into an estimate of graphics and system memory, compares it with what the
 * machine offers and decides whether loading may go on. checkSceneCapacity drives the path:
 * estimate, measure, judge, log, then word the message. The judge tests the fixed limits before
 * memory, so a scene beyond one of them is refused even where no memory could be measured. The
 * adapter source is the only shared state and sits behind a mutex. A capacity of 0 stands for
 * unknown and switches comparisons off instead of failing them.
 */
#include "scene/scene_capacity.h"

#include "app/process/log_stream.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

constexpr std::uint64_t kMaxEntries = 16777216;
constexpr std::uint64_t kMaxMeshTriangles = 536870912;
// Together with kMaxVertices this keeps each buffer below 4 GB: 268435455 triangles at 16 bytes
// are 4294967280 bytes and 357913941 vertices at 12 bytes are 4294967292. One more of either would
// reach or pass 2^32.
constexpr std::uint64_t kMaxTriangles = 268435455;
constexpr std::uint64_t kMaxVertices = 357913941;

std::mutex sourceMutex;
AdapterMemorySource adapterMemorySource;

// A decimal number of megabytes; a text that is not a number gives 0 (not measured).
std::optional<std::uint64_t> megabytesOverride(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable leaves the measured figure in place, while a set but unusable text returns
    // 0 and replaces it.
    if (!v) return std::nullopt;
    std::string text(v, strnlen(v, 31));
    std::uint64_t mb = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), mb);
    if (r.ec != std::errc() || text.empty()) return 0;
    // 2^43 megabytes shifted by 20 is 2^63, which still fits; larger values count as not measured
    // instead of wrapping. "8192" gives 8589934592 bytes.
    if (mb > (std::uint64_t(1) << 43)) return 0;
    return mb << 20;
}

// What the process can still commit: available memory plus free swap.
std::uint64_t availableSystemMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0, available = 0, swapFree = 0;
    std::string unit;
    bool found = false;
    // getline drops the unit so that the next read starts at a key. An unreadable file never
    // enters the loop, and the result is then 0.
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            available = value * 1024;
            found = true;
        } else if (key == "SwapFree:") {
            swapFree = value * 1024;
        }
    }
    return found ? available + swapFree : 0;
}

}  // namespace

void setAdapterMemorySource(AdapterMemorySource source) {
    std::lock_guard<std::mutex> lock(sourceMutex);
    adapterMemorySource = std::move(source);
}

std::optional<AdapterMemory> selectedAdapterMemory() {
    // The source is copied under the lock but called outside it, so a slow measurement does not
    // block setAdapterMemorySource and a source may call that function without deadlock.
    AdapterMemorySource source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        source = adapterMemorySource;
    }
    if (!source) return std::nullopt;
    try {
        return source();
    } catch (...) {
        // A failed measurement leaves the figures unmeasured; the check never fails.
        return std::nullopt;
    }
}

// Works in bytes, with fixed bases of 1.5 GB graphics and 1 GB system memory. One million
// triangles, 500000 vertices, a largest mesh of 200000 and 1000 instances give b = 50000000,
// graphics 1720772736, largestBuffer 16000000 and system 1154289824.
MemoryNeed estimateSceneMemory(const SceneCounts& c) {
    MemoryNeed need;
    std::uint64_t b = 44 * c.triangles + 12 * c.vertices;
    need.graphics = 140 * c.largestMesh + b + 32 * (c.triangles + 5 * c.instances) + 1610612736ull;
    need.largestBuffer = std::max(16 * c.triangles, 12 * c.vertices);
    // The largest buffer counts towards system memory only up to 256 MB; beyond that size this
    // term stops growing.
    need.system = b / 4 + std::min<std::uint64_t>(need.largestBuffer, 268435456ull) + b + 2048 * c.instances +
                  1073741824ull;
    return need;
}

MemoryCapacity queryMemoryCapacity() {
    MemoryCapacity capacity;
    if (auto adapter = selectedAdapterMemory()) {
        capacity.graphics = adapter->dedicated;
        capacity.shared = adapter->shared;
    }
    capacity.system = availableSystemMemory();
    // Overrides come last so that they win over measurements. Setting the GPU or RAM variable to 0
    // makes that figure unknown, which turns the memory comparison off but not the fixed limits.
    if (auto v = megabytesOverride("HALCYTE_CAPACITY_GPU_MB")) capacity.graphics = *v;
    if (auto v = megabytesOverride("HALCYTE_CAPACITY_SHARED_MB")) capacity.shared = *v;
    if (auto v = megabytesOverride("HALCYTE_CAPACITY_RAM_MB")) capacity.system = *v;
    return capacity;
}

// The first limit exceeded decides the reason. The per-mesh test must precede the total: a mesh
// beyond its own limit also breaks the smaller total limit, and would otherwise get the less
// specific text.
CapacityVerdict judgeSceneCapacity(const SceneCounts& c, const MemoryNeed& need, const MemoryCapacity& cap) {
    CapacityVerdict v;
    char buffer[384];
    auto overLimit = [&](int n) {
        v.verdict = CapacityVerdictKind::overLimit;
        // snprintf returns the length it wanted to write, which can exceed the buffer, or a
        // negative value on error. Clamping to 0..383 keeps assign inside the 384 bytes and leaves
        // out the terminator.
        v.reason.assign(buffer, std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), 383));
        return v;
    };
    if (c.instances > kMaxEntries)
        return overLimit(std::snprintf(buffer, sizeof buffer,
                                       "%llu object instances (GPU ray tracing holds at most %llu)",
                                       (unsigned long long)c.instances, (unsigned long long)kMaxEntries));
    if (c.meshes > kMaxEntries)
        return overLimit(std::snprintf(buffer, sizeof buffer, "%llu unique meshes (at most %llu)",
                                       (unsigned long long)c.meshes, (unsigned long long)kMaxEntries));
    if (c.largestMesh > kMaxMeshTriangles)
        return overLimit(std::snprintf(buffer, sizeof buffer,
                                       "one mesh with %llu triangles (GPU ray tracing builds at most %llu per mesh)",
                                       (unsigned long long)c.largestMesh, (unsigned long long)kMaxMeshTriangles));
    if (c.triangles > kMaxTriangles || c.vertices > kMaxVertices)
        return overLimit(std::snprintf(
            buffer, sizeof buffer,
            "%llu unique triangles / %llu vertices (Halcyte keeps them in one GPU buffer each, at most %llu "
            "triangles / %llu vertices: buffers of 4 GB or more are not addressed reliably)",
            (unsigned long long)c.triangles, (unsigned long long)c.vertices, (unsigned long long)kMaxTriangles,
            (unsigned long long)kMaxVertices));
    // Without both figures no comparison is possible, so the verdict stays at fits. Unknown shared
    // memory alone does not stop the check; it only drops the shared-memory test below.
    if (cap.graphics == 0 || cap.system == 0) return v;
    if (need.graphics > cap.graphics) {
        // What the card cannot hold must fit in shared memory and also in free system memory, on
        // top of the scene's own need there. With 10 GB needed on an 8 GB card the overflow is 2
        // GB; if the scene also needs 6 GB of system memory, 9 GB free gives spills and 7 GB gives
        // tooLarge.
        std::uint64_t overflow = need.graphics - cap.graphics;
        bool tooLarge = (cap.shared != 0 && cap.shared < overflow) || cap.system < need.system + overflow;
        v.verdict = tooLarge ? CapacityVerdictKind::tooLarge : CapacityVerdictKind::spills;
        return v;
    }
    if (cap.system < need.system) v.verdict = CapacityVerdictKind::tooLarge;
    return v;
}

const char* capacityVerdictName(CapacityVerdictKind verdict) {
    switch (verdict) {
    case CapacityVerdictKind::fits: return "fits";
    case CapacityVerdictKind::spills: return "spills";
    case CapacityVerdictKind::tooLarge: return "too-large";
    case CapacityVerdictKind::overLimit: return "over-limit";
    }
    return "fits";
}

// 999999 is written in full, 2345678 becomes "2.3 million".
std::string formatLargeCount(std::uint64_t count) {
    char buffer[64];
    if (count < 1000000) std::snprintf(buffer, sizeof buffer, "%llu", (unsigned long long)count);
    else std::snprintf(buffer, sizeof buffer, "%.1f million", static_cast<double>(count) / 1e6);
    return buffer;
}

std::string formatGigabytes(std::uint64_t bytes) {
    char buffer[64];
    // A GB here is 2^30 bytes, so 1610612736 prints as "1.5 GB".
    std::snprintf(buffer, sizeof buffer, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
    return buffer;
}

std::string sceneCapacityMessage(const SceneCounts& c, const MemoryNeed& need, const MemoryCapacity& cap,
                                 const CapacityVerdict& verdict) {
    const std::string summary = "The scene has " + formatLargeCount(c.triangles) + " unique triangles, " +
                                formatLargeCount(c.vertices) + " vertices, " + std::to_string(c.meshes) +
                                " meshes and " + formatLargeCount(c.instances) + " instances.";
    const std::string advice =
        " Optimise the scene in 3ds Max or Blender (fewer or simpler Forest / proxy objects, lower displacement "
        "detail, hide what the camera does not see) and update it.";
    switch (verdict.verdict) {
    case CapacityVerdictKind::overLimit:
        return "This scene is larger than the graphics API allows: " + verdict.reason + "." + advice + "\n\n" + summary;
    case CapacityVerdictKind::tooLarge:
        return "This scene needs more memory than this computer has: about " + formatGigabytes(need.graphics) +
               " of graphics memory and " + formatGigabytes(need.system) + " of system memory, while the GPU has " +
               formatGigabytes(cap.graphics) + " (plus up to " + formatGigabytes(cap.shared) +
               " it can borrow from system memory) and " + formatGigabytes(cap.system) +
               " of system memory is free." + advice + "\n\n" + summary;
    case CapacityVerdictKind::spills:
        return "This scene needs about " + formatGigabytes(need.graphics) + " of graphics memory; the GPU has " +
               formatGigabytes(cap.graphics) +
               ". Halcyte keeps the rest in system memory: the scene renders at full quality, but slower. " + summary;
    case CapacityVerdictKind::fits: break;
    }
    // The empty text is a signal: checkSceneCapacity passes it on, and the geometry reader adds a
    // notice only when the text is not empty.
    return {};
}

// Call this before reserving geometry, since the exception is what stops a scene that cannot fit.
// The log line is written before the throw, so refused scenes leave their figures too. Shifting by
// 20 rounds down to whole megabytes, so a logged 0 can also mean less than one.
std::string checkSceneCapacity(const SceneCounts& counts) {
    MemoryNeed need = estimateSceneMemory(counts);
    MemoryCapacity capacity = queryMemoryCapacity();
    CapacityVerdict verdict = judgeSceneCapacity(counts, need, capacity);
    log_stream::Line("SCENE CAPACITY")
        .field("meshes", counts.meshes)
        .field("instances", counts.instances)
        .field("vertices", counts.vertices)
        .field("triangles", counts.triangles)
        .field("largest_mesh", counts.largestMesh)
        .field("need_gpu_mb", need.graphics >> 20)
        .field("need_ram_mb", need.system >> 20)
        .field("gpu_mb", capacity.graphics >> 20)
        .field("shared_mb", capacity.shared >> 20)
        .field("ram_available_mb", capacity.system >> 20)
        .field("verdict", capacityVerdictName(verdict.verdict))
        .write();
    std::string message = sceneCapacityMessage(counts, need, capacity, verdict);
    if (verdict.verdict == CapacityVerdictKind::tooLarge || verdict.verdict == CapacityVerdictKind::overLimit)
        throw std::runtime_error(message);
    return message;
}
