#pragma once
// The persistent pipeline cache: one pipeline library for the warm-up service's device,
// read from the per-user cache folder and written back when new pipelines were stored.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace gpu {

// FNV-1a over bytes with the cache's own start value.
std::uint64_t cacheHash(const void* bytes, std::size_t size);

// HALCYTE_PIPELINE_CACHE: unset, empty or one character other than "0": the default
// path; "0": none (off); two or more characters: that path.
std::filesystem::path pipelineCachePath();
std::filesystem::path defaultPipelineCachePath();

struct PipelineCacheSnapshot {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    std::uint64_t generation = 0;
    double serializeMs = 0;
};

class PipelineCache {
public:
    static constexpr std::uint64_t kMaxFileBytes = 1073741824ull;

    static PipelineCache& instance();

    // Opens (or starts) the library for the device; never throws for cache problems.
    void open(sgpu::Device* device, const std::vector<std::uint8_t>& identityBytes);

    struct Lookup {
        sgpu::Ref<sgpu::PipelineLibrary> library;
        std::uint64_t identityHash = 0;
    };
    // The library when it was created on this device; empty otherwise.
    Lookup lookup(sgpu::Device* device);
    static std::string entryName(const std::filesystem::path& kernelPath, const std::vector<std::uint8_t>& bytecode,
                                 std::uint64_t identityHash);
    void noteCached() { cached_.fetch_add(1); }
    // Stores a freshly compiled pipeline; saves the file when the warm-up queue has drained.
    void storeCompiled(const Lookup& used, const std::string& name, sgpu::PipelineState* pipeline);
    // Releases the library (saving it first when dirty and its device is healthy).
    // The caller holds the warm-up mutex.
    void close();
    static void save(const PipelineCacheSnapshot& snapshot);

    std::uint64_t cached() const { return cached_.load(); }
    std::uint64_t stored() const { return stored_.load(); }

private:
    PipelineCacheSnapshot serializeLocked();

    std::mutex cacheMutex_;
    std::mutex storeMutex_;
    sgpu::Ref<sgpu::PipelineLibrary> library_;
    const void* device_ = nullptr;
    std::vector<std::uint8_t> blob_;
    std::filesystem::path path_;
    std::uint64_t identityHash_ = 0;
    std::atomic<std::uint64_t> cached_{0};
    std::atomic<std::uint64_t> stored_{0};
    bool dirty_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace gpu
