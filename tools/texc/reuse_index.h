#pragma once
// The reuse index: the layer tables of a previous cache and its hash index, keyed so that
// the layer encoders copy the stored chains of unchanged layers instead of encoding them.

#include "scene/texture_bc_cache.h"
#include "tools/texc/layer_result.h"
#include "tools/texc/texc_options.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace texc {

struct ReuseIndex {
    std::filesystem::path path;  // the previous cache
    std::uint32_t size = 0;      // its texture size (that of the run)
    std::unordered_map<std::uint64_t, std::vector<texture_bc::LayerEntry>> albedo, surface;
    std::atomic<std::uint32_t> reused{0};
};

// Loads the index of the previous cache `cache` for a run of `size` (messages on standard
// error: "reuse: no <hash path>, encoding every layer", "reuse: invalid cache", "reuse: index
// does not match (N px)", "reuse: A albedo + S surface layers indexed from <path>"). Returns
// false when nothing can be reused; read errors propagate.
bool loadReuseIndex(ReuseIndex& index, const std::filesystem::path& cache, std::uint32_t size, const Options& options,
                    std::span<const std::uint32_t> surfaceFormats);

// The index the layer encoders consult (none by default), and its reused-layer counter.
ReuseIndex* activeReuseIndex();
void setActiveReuseIndex(std::unique_ptr<ReuseIndex> index);
std::uint32_t reusedLayerCount();

// Reads the stored chains of `records` from the previous cache into `result` (one chain
// each). False, leaving `result` without chains, when a record's byte count is not the chain
// size of its format for `size` or the bytes cannot be read: the layer is then encoded afresh.
bool readReusedLayers(const std::filesystem::path& cache, std::uint32_t size,
                      const std::vector<texture_bc::LayerEntry>& records, LayerResult& result);

}  // namespace texc
