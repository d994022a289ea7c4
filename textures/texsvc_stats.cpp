// The service's statistics record, its log text and its video-memory breakdown.

#include "textures/texsvc_impl.h"

#include <numeric>
#include <unordered_set>

namespace texsvc {

// Collects the figures from the slots, the residency records and the counters. Slot states are
// read under the mutex.
ServiceStats Impl::stats() const {
    ServiceStats s;
    const std::uint32_t count = nextHandle.load();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::uint32_t h = 1; h < count; ++h) {
            if (!slots[h].inUse) continue;
            ++s.bitmaps;
            if (slots[h].state == kFailed) ++s.failed;
            if (slots[h].state == kQueued) ++s.pending;
        }
    }
    std::uint64_t requested = 0;
    for (std::uint32_t h = 1; h < count; ++h) {
        const SlotResidency& r = residency[h];
        if (!r.live) continue;
        ++s.live;
        // The demand is taken without bias, with the parameters of the last schedule: it shows
        // what the bitmaps would use if the budget were no limit, so it can exceed budgetBytes.
        if (r.fullResidency) {
            requested += tilesFrom(r, 0);
        } else if (const std::uint8_t t = targetMip(r, lastParams, 0); t != kNoLevel) {
            requested += tilesFrom(r, t);
        }
    }
    std::uint32_t heaps = 0;
    // Empty entries of the pool are not counted.
    for (const auto& heap : pool.heaps) heaps += heap ? 1 : 0;
    s.residentBytes = tilesInUse * kTileBytes;
    s.heapBytes = std::uint64_t(heaps) * texture_tiles::kHeapBytes;
    s.budgetBytes = budgetTiles(currentParams()) * kTileBytes;
    // tilesFrom stops at the standard levels, so the tails are added here.
    s.requestedBytes = (requested + tailTiles) * kTileBytes;
    s.loads = counters.loads;
    s.evictions = counters.evictions;
    s.cacheHits = counters.cacheHits;
    s.misses = counters.misses;
    s.decodes = counters.decodes;
    s.encodes = counters.encodes;
    s.writes = counters.writes;
    s.tailLoads = counters.tailLoads;
    s.takeovers = counters.takeovers;
    s.bias = maxBias;
    // Nanoseconds to milliseconds.
    s.decodeMs = static_cast<double>(counters.decodeNs.load()) / 1e6;
    s.encodeMs = static_cast<double>(counters.encodeNs.load()) / 1e6;
    return s;
}

// One line of name=value pairs. The shift by 20 gives whole MiB rounded down, so 1.5 MiB prints as
// 1; the times lose their fractions too.
std::string Impl::statsText() const {
    const ServiceStats s = stats();
    const auto n = [](auto v) { return std::to_string(v); };
    return "TEXSVC bitmaps=" + n(s.bitmaps) + " live=" + n(s.live) + " failed=" + n(s.failed) + " pending=" + n(s.pending) +
           " resident_mb=" + n(s.residentBytes >> 20) + " heaps_mb=" + n(s.heapBytes >> 20) +
           " requested_mb=" + n(s.requestedBytes >> 20) + " budget_mb=" + n(s.budgetBytes >> 20) + " bias=" + n(s.bias) +
           " loads=" + n(s.loads) + " evictions=" + n(s.evictions) + " cache_hits=" + n(s.cacheHits) +
           " misses=" + n(s.misses) + " decodes=" + n(s.decodes) + " encodes=" + n(s.encodes) + " writes=" + n(s.writes) +
           " decode_ms=" + n(static_cast<std::uint64_t>(s.decodeMs)) + " encode_ms=" + n(static_cast<std::uint64_t>(s.encodeMs)) +
           " tail_loads=" + n(s.tailLoads) + " takeovers=" + n(s.takeovers);
}

// Bytes by category: the entries up to kUseHdr hold the tiles of textures by their use, 6 the mip
// sets held in memory, 7 the levels of mapped sets, and 8 the tiles of jobs waiting for the
// staging thread.
std::array<std::uint64_t, 9> Impl::vramBreakdown() const {
    std::array<std::uint64_t, 9> out{};
    const std::uint32_t count = nextHandle.load();
    // A mip set that a texture and its replacement share is held once.
    std::unordered_set<const MipSet*> counted;
    for (std::uint32_t h = 1; h < count; ++h) {
        const BitmapSlot& s = slots[h];
        // Keeps key.use within the entries meant for it, since it serves as the index below.
        if (!s.inUse || s.key.use > kUseHdr) continue;
        // During a reload a slot has both textures, and both hold tiles.
        for (const std::shared_ptr<GpuTex>& t : {s.texture, s.replacement}) {
            if (!t) continue;
            // Tail tiles and standard levels are kept in separate lists, so both are added up.
            std::uint64_t tiles = t->tailTileRefs.size();
            for (const TileList& l : t->mipTiles) tiles += l.size();
            out[s.key.use] += tiles * kTileBytes;
            // insert reports false for a set seen before, so its bytes are not added again; the
            // tiles above belong to each texture and always count.
            if (!t->source || !counted.insert(t->source.get()).second) continue;
            // A mapped set's own levels: the file it maps holds the other bitmaps too.
            if (t->source->mapping)
                out[7] += std::accumulate(t->source->levelSizes.begin(), t->source->levelSizes.end(), std::uint64_t{0});
            else out[6] += t->source->bytes.size();
        }
    }
    // The tiles of these jobs are allocated but move into the texture's mipTiles only in
    // recordStagedCopies, so the loop above has not counted them. The queue is shared with the
    // staging thread, hence the lock.
    std::lock_guard<std::mutex> lock(stagingMutex);
    for (const std::shared_ptr<Job>& j : stagingQueue)
        for (const TileList& l : j->mipTiles) out[8] += l.size() * kTileBytes;
    return out;
}

}  // namespace texsvc
