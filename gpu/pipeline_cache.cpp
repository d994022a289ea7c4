/*
 * Keeps compiled pipelines in one library for the current device and mirrors that library to a
 * file. open loads the file or starts an empty library, lookup hands out the library with the
 * identity hash, and storeCompiled adds a pipeline and takes a snapshot once no warm-up jobs wait.
 * save writes a snapshot to disk, with generation numbers deciding which one is newer. Locks are
 * taken in the order storeMutex_, cacheMutex_, saveMutex; close holds the first two while it
 * saves.
 */
#include "gpu/pipeline_cache.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "gpu/shader_warmup.h"  // circle: the cache the warm-up fills is saved once the warm-up has no waiting jobs
#include "storage/cache_root.h"

namespace gpu {
namespace {

std::mutex saveMutex;
// Guarded by saveMutex. Generations start at 1, so the first snapshot passes the comparison in
// save.
std::uint64_t lastSavedGeneration = 0;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Each byte is mixed in by xor and then a multiply that wraps at 64 bits; size 0 returns the start
// value without touching the pointer. Entry names are built from this hash, so changing a constant
// or the order makes the entries already on disk unreachable.
std::uint64_t cacheHash(const void* bytes, std::size_t size) {
    std::uint64_t h = 0x14650FB0739D0383ull;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

std::filesystem::path defaultPipelineCachePath() {
    return storage::resolveCacheRoot().folder / "ShaderCache" / "pipelines-v1.bin";
}

std::filesystem::path pipelineCachePath() {
    const char* value = std::getenv("HALCYTE_PIPELINE_CACHE");
    const std::string text = value ? value : "";
    if (text.empty() || text.size() > 32767) return defaultPipelineCachePath();
    // This test has to precede the one-character test, which would send "0" to the default path.
    // The empty path makes open stop before it creates a library.
    if (text == "0") return {};
    if (text.size() == 1) return defaultPipelineCachePath();
    return text;
}

PipelineCache& PipelineCache::instance() {
    // Allocated once and not deleted, so no destructor runs at process exit while another thread
    // may still use the cache.
    static PipelineCache* cache = new PipelineCache;
    return *cache;
}

void PipelineCache::open(sgpu::Device* device, const std::vector<std::uint8_t>& identityBytes) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // Reopening for the same device pointer keeps the library and the counters; close has to run
    // first to force a fresh load, since it resets device_.
    if (device == device_) return;
    library_.reset();
    blob_.clear();
    device_ = device;
    cached_ = 0;
    stored_ = 0;
    path_ = pipelineCachePath();
    identityHash_ = cacheHash(identityBytes.data(), identityBytes.size());
    if (path_.empty()) return;

    std::error_code ec;
    const auto size = std::filesystem::is_regular_file(path_, ec) ? std::filesystem::file_size(path_, ec) : 0;
    if (!ec && size != 0) {
        // A file of exactly kMaxFileBytes is already refused. blob_ then stays empty, and the code
        // below starts a new library.
        if (size >= kMaxFileBytes) {
            log_stream::writeLine("PIPELINE CACHE over 1 GB: started again");
        } else {
            std::ifstream in(path_, std::ios::binary);
            blob_.resize(size);
            // A short read drops everything, so a partial file is not handed to the device.
            if (!in.read(reinterpret_cast<char*>(blob_.data()), static_cast<std::streamsize>(size))) blob_.clear();
        }
    }
    if (!blob_.empty()) {
        const sgpu::HRESULT hr = device->createPipelineLibrary(blob_.data(), blob_.size(), library_.put());
        if (hr >= 0) {
            log_stream::Line("PIPELINE CACHE opened").raw(" " + log_stream::escapeValue(path_.string()) + " (" +
                                                          std::to_string(blob_.size() / 1048576) + " MB)").write();
            // blob_ is kept filled here, next to the library created from it.
            return;
        }
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
        log_stream::writeLine("PIPELINE CACHE " + log_stream::escapeValue(path_.filename().string()) +
                              " not usable (0x" + code + ", driver or GPU changed): started again");
        blob_.clear();
    }
    library_.reset();
    if (device->createPipelineLibrary(nullptr, 0, library_.put()) < 0) {
        library_.reset();
        // Without a path nothing is serialized, and without a library lookup returns an empty
        // result. device_ stays set, so open does not try again for this device until close has
        // run.
        path_.clear();
    }
}

PipelineCache::Lookup PipelineCache::lookup(sgpu::Device* device) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!library_ || device_ != device) return {};
    // The library and hash are taken under one lock, so an entry name built from this hash belongs
    // to this library.
    return Lookup{library_, identityHash_};
}

std::string PipelineCache::entryName(const std::filesystem::path& kernelPath, const std::vector<std::uint8_t>& bytecode,
                                     std::uint64_t identityHash) {
    // One "#", 32 hex digits and the terminator take 34 characters. The name uses the file name
    // without its folder, so equal bytecode under the same name in two folders shares an entry.
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "#%016llx%016llx",
                  static_cast<unsigned long long>(cacheHash(bytecode.data(), bytecode.size())),
                  static_cast<unsigned long long>(identityHash));
    return kernelPath.filename().string() + suffix;
}

// The caller holds cacheMutex_. On failure the bytes come back empty, which save ignores.
PipelineCacheSnapshot PipelineCache::serializeLocked() {
    PipelineCacheSnapshot snapshot;
    if (!library_ || path_.empty()) return snapshot;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t size = library_->getSerializedSize();
    snapshot.bytes.resize(size);
    if (size != 0 && library_->serialize(snapshot.bytes.data(), size) >= 0) {
        snapshot.path = path_;
        // Counted up on success, and not reset by open or close, because lastSavedGeneration lasts
        // for the whole process.
        snapshot.generation = ++generation_;
        snapshot.serializeMs = msSince(start);
        return snapshot;
    }
    snapshot.bytes.clear();
    return snapshot;
}

void PipelineCache::storeCompiled(const Lookup& used, const std::string& name, sgpu::PipelineState* pipeline) {
    // Asked before the locks are taken: close runs with the warm-up mutex held and then takes
    // both, so calling the warm-up from inside them could reverse the lock order.
    const bool queueEmpty = !ShaderWarmup::instance().hasWaitingJobs();
    PipelineCacheSnapshot snapshot;
    {
        // Held across storePipeline so that close cannot release the library meanwhile, while
        // cacheMutex_ stays free for lookups.
        std::lock_guard<std::mutex> store(storeMutex_);
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            // The library was closed or replaced after the lookup, so the pipeline is not stored.
            if (library_ != used.library || !library_) return;
        }
        if (used.library->storePipeline(name, pipeline) >= 0) {
            stored_.fetch_add(1);
            std::lock_guard<std::mutex> lock(cacheMutex_);
            dirty_ = true;
        }
        std::lock_guard<std::mutex> lock(cacheMutex_);
        // dirty_ may stem from earlier calls: if jobs wait during two stores and none during the
        // third, one snapshot covers all three.
        if (dirty_ && queueEmpty) {
            snapshot = serializeLocked();
            dirty_ = false;
        }
    }
    // Runs after both locks are released, so disk writes do not hold up lookups or stores.
    save(snapshot);
}

void PipelineCache::save(const PipelineCacheSnapshot& snapshot) {
    if (snapshot.bytes.empty() || snapshot.path.empty()) return;
    std::lock_guard<std::mutex> lock(saveMutex);
    // Two threads may arrive in reverse order; once generation 6 is written, generation 5 is
    // dropped instead of replacing it.
    if (snapshot.generation <= lastSavedGeneration) return;
    try {
        const auto start = std::chrono::steady_clock::now();
        std::error_code ec;
        std::filesystem::create_directories(snapshot.path.parent_path(), ec);
        auto temp = snapshot.path;
        // The process id keeps two processes from writing the same temporary file.
        temp += ".tmp" + std::to_string(::getpid());
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(snapshot.bytes.data()),
                      static_cast<std::streamsize>(snapshot.bytes.size()));
            // Flushing brings write errors out before the rename, so a failed write leaves the
            // previous cache file in place.
            out.flush();
            if (!out) {
                out.close();
                std::filesystem::remove(temp, ec);
                return;
            }
        }
        std::filesystem::rename(temp, snapshot.path, ec);
        if (ec) {
            std::filesystem::remove(temp, ec);
            return;
        }
        lastSavedGeneration = snapshot.generation;
        log_stream::writeLine("PIPELINE CACHE saved mb=" + std::to_string(snapshot.bytes.size() / 1048576) +
                              " serialize_ms=" + std::to_string(static_cast<long long>(snapshot.serializeMs)) +
                              " write_ms=" + std::to_string(static_cast<long long>(msSince(start))));
    } catch (...) {
        // Saving the cache never fails its caller.
    }
}

void PipelineCache::close() {
    std::lock_guard<std::mutex> store(storeMutex_);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (library_ && dirty_) {
        sgpu::Device* device = library_->device();
        // After a device removal the unsaved pipelines are dropped rather than serialized from a
        // lost device.
        if (device && device->getDeviceRemovedReason() == sgpu::hr::Ok) save(serializeLocked());
    }
    library_.reset();
    blob_.clear();
    device_ = nullptr;
    dirty_ = false;
    cached_ = 0;
    stored_ = 0;
}

}  // namespace gpu
