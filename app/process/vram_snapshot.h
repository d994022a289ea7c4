#pragma once
// The video-memory census of one renderer: bytes and buffer counts in 21 categories, with the
// adapter's budget and usage and the texture and mesh figures. A plain record, so that the
// scene statistics can carry it.

#include <cstdint>

namespace vram_accounting {

enum Category : int {
    kGeometry, kBlas, kTlas, kTexAlbedo, kTexSurface, kTexHeapFree, kTexReflection, kTexStreaming, kEnvironment,
    kLuts, kTargets, kAccumulation, kPathState, kDlss, kNrd, kOidn, kUpscaler, kFrameGeneration, kStaging,
    kOtherBuffers, kOtherRenderers, kCategoryCount
};

struct Snapshot {
    std::uint64_t bytes[kCategoryCount] = {};
    std::uint32_t counts[kCategoryCount] = {};
    std::uint64_t systemBytes = 0;
    std::uint64_t budget = 0;
    std::uint64_t usage = 0;
    std::uint64_t nonLocalBudget = 0;
    std::uint64_t nonLocalUsage = 0;
    std::uint64_t dedicatedVideoMemory = 0;
    std::uint64_t sharedSystemMemory = 0;
    std::uint32_t meshes = 0;
    std::uint32_t blas = 0;
    std::uint32_t blasEvicted = 0;
    std::uint32_t instances = 0;
    std::uint32_t textures = 0;
    std::uint64_t texturesFullBytes = 0;
    std::uint64_t texturesRamBytes = 0;
    std::uint32_t outputWidth = 0, outputHeight = 0;
    std::uint32_t traceWidth = 0, traceHeight = 0;
};

}  // namespace vram_accounting
