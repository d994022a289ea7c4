#pragma once
// Measures a scene's size against the hard ray-tracing limits and this machine's memory
// before any geometry is allocated.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct SceneCounts {
    std::uint64_t meshes = 0;
    std::uint64_t instances = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t largestMesh = 0;
};

struct MemoryNeed {
    std::uint64_t graphics = 0;
    std::uint64_t system = 0;
    std::uint64_t largestBuffer = 0;
};

// 0 means "not measured".
struct MemoryCapacity {
    std::uint64_t graphics = 0;
    std::uint64_t shared = 0;
    std::uint64_t system = 0;
};

enum class CapacityVerdictKind : std::uint8_t { fits = 0, spills = 1, tooLarge = 2, overLimit = 3 };

struct CapacityVerdict {
    CapacityVerdictKind verdict = CapacityVerdictKind::fits;
    std::string reason;  // over-limit only
};

MemoryNeed estimateSceneMemory(const SceneCounts& counts);
MemoryCapacity queryMemoryCapacity();
CapacityVerdict judgeSceneCapacity(const SceneCounts& counts, const MemoryNeed& need, const MemoryCapacity& capacity);
std::string sceneCapacityMessage(const SceneCounts& counts, const MemoryNeed& need, const MemoryCapacity& capacity,
                                 const CapacityVerdict& verdict);
const char* capacityVerdictName(CapacityVerdictKind verdict);
std::string formatLargeCount(std::uint64_t count);
std::string formatGigabytes(std::uint64_t bytes);

// Dedicated and shared video memory of the GPU the process uses, when one is known.
struct AdapterMemory {
    std::uint64_t dedicated = 0;
    std::uint64_t shared = 0;
};
// How to measure the adapter that the adapter selection chose. The GPU layer above hands
// it in before loading; nothing here measures a GPU itself. Without a source (or when it
// throws) graphics and shared memory count as not measured.
using AdapterMemorySource = std::function<std::optional<AdapterMemory>()>;
void setAdapterMemorySource(AdapterMemorySource source);
// Asks the source afresh at every call, so each load sees the adapter as it is now.
std::optional<AdapterMemory> selectedAdapterMemory();

// Logs the "SCENE CAPACITY" line, then throws the message for too-large and over-limit
// and returns it for spills (empty when the scene fits).
std::string checkSceneCapacity(const SceneCounts& counts);
