// The loader threads: a queued registration becomes a mip set, mapped from a cache file when
// one answers its key, else decoded and encoded from its source and written to the cache.

#include <fstream>
#include <iterator>

#include "app/process/log_stream.h"
#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "image/texture_encode.h"
#include "image/texture_source.h"
#include "textures/texsvc_impl.h"

namespace texsvc {

namespace {

// Loader threads take entries from loadQueue under the mutex, run loadJob without it, and lock
// again to store the outcome in the bitmap's slot. loadJob tries the search folders, then the
// cache folder, and only then turns to the source file. A result reaches the rest of the service
// through the slot's loaded set and loadedList, a failure through reportIssue. activeLoads and
// loadDone let a scene change wait until no load is running.
bool readWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string pathText(const std::filesystem::path& p) { return log_stream::escapeValue(p.string()); }

}  // namespace

void Impl::loaderLoop() {
    for (;;) {
        LoadEntry entry;
        {
            std::unique_lock<std::mutex> lock(mutex);
            loaderWake.wait(lock, [this] { return loaderStop || !loadQueue.empty(); });
            // Stopping is tested before the queue, so entries still queued at teardown are
            // dropped, not loaded.
            if (loaderStop) return;
            // The highest priority first; among equals the one queued first.
            auto best = loadQueue.begin();
            // The priority is read from the slot, not the entry, so a repeated registration that
            // raises it also moves a load already queued. With priorities 1, 3, 3 the second entry
            // wins, since the comparison is strict.
            for (auto it = loadQueue.begin(); it != loadQueue.end(); ++it)
                if (slots[it->handle].priority > slots[best->handle].priority) best = it;
            entry = std::move(*best);
            loadQueue.erase(best);
            // Counted in the same locked step as the removal; otherwise beginSceneChange could
            // find an empty queue and a zero count while this entry is on its way.
            ++activeLoads;
        }
        std::string reason;
        std::shared_ptr<const MipSet> set;
        try {
            // Runs without the mutex, so file reads and encoding do not hold up registrations or
            // the other loaders.
            set = loadJob(entry, reason);
        } catch (const std::exception& e) {
            set.reset();
            reason = std::string("load failed: ") + e.what();
        }
        if (!set && reason.empty()) reason = "load failed";
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The count falls in the same locked section that stores the result, so whoever waits
            // for zero also sees that result in its slot.
            --activeLoads;
            BitmapSlot& s = slots[entry.handle];
            // The handle alone does not identify the bitmap, as handles are given out again after
            // a scene change. A load queued at generation 1 must not land in a slot that has since
            // moved to generation 2.
            if (s.inUse && s.generation == entry.generation) {
                if (set) {
                    s.loaded = std::move(set);
                    s.state = kLoaded;
                    loadedList.push_back(entry.handle);
                } else {
                    s.state = kFailed;
                    reportIssue(entry.handle, entry.sourcePath, reason);
                }
            }
        }
        loadDone.notify_all();
    }
}

std::shared_ptr<const MipSet> Impl::loadJob(const LoadEntry& entry, std::string& reason) {
    const std::string digits = cacheKeyHex(entry.key, encoderId());
    std::vector<std::filesystem::path> folders = options.searchFolders;
    // The cache folder goes last, and only that position counts as writable. With two search
    // folders and a cache folder, i = 2 is writable; with no cache folder none is.
    if (!options.cacheFolder.empty()) folders.push_back(options.cacheFolder);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const bool writable = !options.cacheFolder.empty() && i + 1 == folders.size();
        const std::filesystem::path file = cacheFilePath(folders[i], digits);
        auto set = std::make_shared<MipSet>();
        std::string error;
        if (mapCacheFile(file, entry.key, *set, error, writable)) {
            if (writable) touchCacheFile(file);
            ++counters.cacheHits;
            return set;
        }
        // A failure without an error text is a plain miss and stays silent. One with a text is
        // logged, and the search still goes on to the next folder.
        if (error.empty()) continue;
        // Only a file that is really gone is reported as deleted.
        std::error_code ignored;
        const bool deleted = writable && !std::filesystem::exists(file, ignored);
        log_stream::writeLine("TEXSVC cache damaged file=" + pathText(file) + " reason=" + log_stream::escapeValue(error) +
                              (deleted ? " (deleted)" : ""));
    }
    ++counters.misses;
    if (!options.allowSourceDecode) {
        reason = "not in the texture cache (no source decode here)";
        return nullptr;
    }
    if (entry.sourcePath.empty()) {
        reason = "no source path";
        return nullptr;
    }
    std::vector<std::uint8_t> bytes;
    if (!readWhole(entry.sourcePath, bytes)) {
        reason = "source missing or unreadable";
        return nullptr;
    }
    // The key's digest was set at registration. If the file has changed since, its new pixels are
    // still used for this load, but storing them under the old key would give later loads the
    // wrong image.
    const bool unchanged = sha256(bytes.data(), bytes.size()) == entry.key.sourceDigest;
    if (!unchanged)
        log_stream::writeLine("TEXSVC source changed since registration path=" + pathText(entry.sourcePath) +
                              " (not cached)");

    SourceImage image;
    std::string error;
    double start = nowMs();
    const bool decoded = options.decoder ? options.decoder(entry.sourcePath, bytes, image, error)
                                         : decodeImageFile(entry.sourcePath, bytes, image, error, entry.key.use == kUseHdr);
    // Milliseconds to nanoseconds: 2.5 ms adds 2500000. Failed decodes add their time too, while
    // the decodes count below takes successes only.
    counters.decodeNs += static_cast<std::uint64_t>((nowMs() - start) * 1e6);
    if (!decoded) {
        reason = error.empty() ? "decode failed" : error;
        return nullptr;
    }
    ++counters.decodes;
    // Swapping with an empty vector gives the memory back before encoding starts; clear() would
    // keep the capacity.
    std::vector<std::uint8_t>().swap(bytes);

    auto set = std::make_shared<MipSet>();
    start = nowMs();
    const bool encoded = encodeTexture(image, entry.key, *set, error);
    counters.encodeNs += static_cast<std::uint64_t>((nowMs() - start) * 1e6);
    if (!encoded) {
        reason = error.empty() ? "encode failed" : error;
        return nullptr;
    }
    ++counters.encodes;
    if (options.writeCache && unchanged && !options.cacheFolder.empty()) {
        const std::filesystem::path file = cacheFilePath(options.cacheFolder, digits);
        if (writeCacheFile(file, *set, error)) {
            ++counters.writes;
            // The data lives on in the file cache; the encoded bytes go.
            auto mapped = std::make_shared<MipSet>();
            std::string mapError;
            // If mapping the new file back fails, the load still succeeds with the set in memory,
            // as it does after a failed write.
            if (mapCacheFile(file, entry.key, *mapped, mapError, true)) return mapped;
        } else {
            log_stream::writeLine("TEXSVC cache write failed file=" + pathText(file) +
                                  " reason=" + log_stream::escapeValue(error));
        }
    }
    return set;
}

}  // namespace texsvc
