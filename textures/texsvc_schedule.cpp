// Residency feedback and scheduling: the kernels' requests kept in two 30-frame windows, the
// target level of each bitmap, the tile budget, the bias that coarsens requests when the
// budget is short, eviction, and the upload jobs of each frame.

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <tuple>

#include "textures/texsvc_impl.h"

namespace texsvc {

namespace {

// Large enough that no real demand reaches it, yet small enough to compute with: with tiles of
// 65536 bytes its size in bytes is 2^64 - 65536, which still fits 64 bits when stats multiplies it
// by kTileBytes.
constexpr std::uint64_t kUnlimitedTiles = (1ull << 48) - 1;
constexpr std::uint64_t kStaleFrames = 60;

// Rounds up to a multiple of 512: 1 gives 512, 512 stays, 513 gives 1024. Job sizes compared with
// the ring have to be rounded as stagingLoop rounds them.
std::uint64_t align512(std::uint64_t x) { return (x + 511) & ~std::uint64_t(511); }

// The smallest k with (side >> k) <= limit; 0 without a limit.
std::uint32_t capLevel(std::uint32_t side, std::uint32_t limit) {
    if (limit == 0) return 0;
    // For side 4096 and limit 1000 the steps are 4096, 2048, 1024, 512, so k is 3. The bound of 31
    // keeps the shift below the width of the type.
    std::uint32_t k = 0;
    while (k < 31 && (side >> k) > limit) ++k;
    return k;
}

// Tiles of the standard levels that the live bitmaps want. Tails are not in the sum, so callers
// account for tailTiles themselves.
std::uint64_t requestedTiles(const std::vector<SlotResidency>& records, std::uint32_t count, const ScheduleParams& p,
                             bool withBias) {
    std::uint64_t sum = 0;
    for (std::uint32_t h = 1; h < count; ++h) {
        const SlotResidency& r = records[h];
        if (!r.live) continue;
        // Bitmaps with full residency count whole, whatever was requested and whatever the bias.
        if (r.fullResidency) {
            sum += tilesFrom(r, 0);
            continue;
        }
        const std::uint8_t t = targetMip(r, p, withBias ? r.bias : 0);
        if (t != kNoLevel) sum += tilesFrom(r, t);
    }
    return sum;
}

}  // namespace

// Finest level the bitmap should hold, where a lower number is a finer level. kNoLevel means
// nobody asked for it; standardMips means the tail alone is enough. Example: request 3, sharpen 1
// and bias 2 give 4; with maxDim 4096 and maxDimension 1024 the cap is 2, so the result stays 4,
// while a request of 0 without bias would be raised to 2.
std::uint8_t targetMip(const SlotResidency& r, const ScheduleParams& p, std::uint32_t bias) {
    // The finer of both windows counts, so a request does not vanish at the moment a window turns
    // over.
    const std::uint8_t m = std::min(r.requestNow, r.requestPrev);
    if (!r.live || m == kNoLevel) return kNoLevel;
    // Sharpening stops at level 0 before the bias is added, so it cannot swallow part of the bias
    // there.
    const std::uint32_t base = (m > p.sharpen ? m - p.sharpen : 0) + bias;
    std::uint32_t cap = capLevel(r.maxDim, p.maxDimension);
    // Unlimited mode lifts resolutionCap only; maxDimension still holds.
    if (!p.unlimited) cap = std::max(cap, capLevel(r.maxDim, p.resolutionCap));
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(std::max<std::uint32_t>(base, std::min<std::uint32_t>(r.standardMips, cap)), r.standardMips));
}

// A level at or past standardMips gives 0, and so does a record whose tile counts are still empty.
std::uint64_t tilesFrom(const SlotResidency& r, std::uint32_t level) {
    std::uint64_t sum = 0;
    for (std::uint32_t k = level; k < r.standardMips && k < r.tilesPerMip.size(); ++k) sum += r.tilesPerMip[k];
    return sum;
}

ScheduleParams Impl::currentParams() const {
    ScheduleParams p;
    p.sharpen = sharpen;
    p.maxDimension = options.maxDimension;
    p.resolutionCap = resolutionCap;
    p.unlimited = unlimited;
    // Has to come after p.unlimited is set, because budgetTiles reads it from p.
    p.budgetTiles = budgetTiles(p);
    return p;
}

// Budget for standard levels and tails together. An explicit budgetBytes wins; otherwise it is
// half the video memory, or 512 MiB on small devices. 8 GiB of memory gives 4 GiB.
std::uint64_t Impl::budgetTiles(const ScheduleParams& p) const {
    if (p.unlimited) return kUnlimitedTiles;
    const std::uint64_t a = budgetBytes != 0 ? budgetBytes
                            : options.videoMemoryBytes > (1ull << 30) + 1 ? options.videoMemoryBytes / 2
                                                                         : 512ull << 20;
    if (budgetCap == ~0ull) return a / kTileBytes;
    // The cap never cuts below the tails already held, and never raises the budget above a. With a
    // cap of 100 MiB, tails of 150 MiB and a of 512 MiB the result is 150 MiB.
    return std::min(std::max(budgetCap, tailTiles * kTileBytes), a) / kTileBytes;
}

void Impl::computeBias(const ScheduleParams& p) {
    const std::uint32_t count = nextHandle.load();
    // Biases are worked out afresh on every call, so a bitmap recovers its resolution as soon as
    // the budget allows, and the early returns below leave no old bias behind.
    for (std::uint32_t h = 1; h < count; ++h) residency[h].bias = 0;
    maxBias = 0;
    if (p.unlimited) return;
    // Tails are not evicted for the budget, so they come off first; the test keeps the unsigned
    // difference from wrapping when they alone exceed it.
    const std::uint64_t available = p.budgetTiles > tailTiles ? p.budgetTiles - tailTiles : 0;
    std::uint64_t requested = requestedTiles(residency, count, p, false);
    if (requested <= available) return;
    // Levels go one at a time from the bitmap whose wanted resolution is the smallest, the one
    // requested longest ago first among equals.
    using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>;
    // std::greater puts the smallest key on top. A 1024 bitmap wanted at level 2 has key 256 and
    // goes before a 2048 bitmap wanted at level 0. The handle as last part makes the order
    // repeatable.
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> queue;
    for (std::uint32_t h = 1; h < count; ++h) {
        const SlotResidency& r = residency[h];
        if (!r.live || r.fullResidency) continue;
        const std::uint8_t t = targetMip(r, p, 0);
        if (t < r.standardMips) queue.emplace(r.maxDim >> t, r.lastRequestFrame, h);
    }
    // The queue can run empty with the sum still too high, since bitmaps with full residency never
    // enter it.
    while (requested > available && !queue.empty()) {
        const std::uint32_t h = std::get<2>(queue.top());
        queue.pop();
        SlotResidency& r = residency[h];
        const std::uint8_t t = targetMip(r, p, r.bias);
        if (t >= r.standardMips) continue;
        // Clamped so that the unsigned sum stops at 0.
        requested -= std::min<std::uint64_t>(r.tilesPerMip[t], requested);
        ++r.bias;
        maxBias = std::max<std::uint32_t>(maxBias, r.bias);
        const std::uint8_t next = targetMip(r, p, r.bias);
        if (next < r.standardMips) queue.emplace(r.maxDim >> next, r.lastRequestFrame, h);
    }
}

// Evicts until `tiles` more fit the budget and returns whether they do; even when it returns
// false, evictions made on the way stand. `except` protects the bitmap the room is for, and 0
// protects none, as handles start at 1.
bool Impl::makeRoom(std::uint64_t tiles, std::uint32_t except, const ScheduleParams& p) {
    const auto fits = [&] { return p.budgetTiles >= tilesInUse + tiles; };
    if (fits()) return true;
    const std::uint32_t count = nextHandle.load();
    std::vector<std::uint32_t> stale, over;
    for (std::uint32_t h = 1; h < count; ++h) {
        const SlotResidency& r = residency[h];
        // A bitmap with a job in flight is left alone: the job ends just above the finest resident
        // level, and evicting that level would open a gap in the chain.
        if (h == except || !r.live || r.fullResidency || r.inFlight != kNoLevel || r.finestResident >= r.standardMips)
            continue;
        const std::uint8_t target = targetMip(r, p, r.bias);
        // A bitmap last requested in frame 100 becomes stale in frame 161.
        if (r.lastRequestFrame + kStaleFrames < frame || target == kNoLevel) stale.push_back(h);
        else if (r.finestResident < target) over.push_back(h);
    }
    std::sort(stale.begin(), stale.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(residency[a].lastRequestFrame, a) < std::tie(residency[b].lastRequestFrame, b);
    });
    // Stale bitmaps may lose every standard level, the oldest request first. The bitmaps in `over`
    // lose only levels finer than their target. Both loops rely on evictFinestLevel to advance
    // finestResident.
    for (std::uint32_t h : stale)
        while (!fits() && residency[h].finestResident < residency[h].standardMips) evictFinestLevel(h);
    for (std::uint32_t h : over)
        while (!fits() && residency[h].finestResident < targetMip(residency[h], p, residency[h].bias)) evictFinestLevel(h);
    return fits();
}

// The order matters: targets depend on the bias, so computeBias runs before candidates are picked,
// and loads are queued before the final trim to the budget.
void Impl::schedule() {
    const ScheduleParams p = currentParams();
    lastParams = p;
    computeBias(p);
    jobsScheduled = 0;
    const std::uint32_t count = nextHandle.load();

    struct Candidate {
        std::uint32_t handle;
        std::uint32_t target;
        std::uint32_t missing;
    };
    std::vector<Candidate> candidates;
    for (std::uint32_t h = 1; h < count; ++h) {
        const SlotResidency& r = residency[h];
        // One job per bitmap at a time; recordStagedCopies clears inFlight when the job is done or
        // dropped.
        if (!r.live || r.inFlight != kNoLevel) continue;
        const std::uint32_t target = r.fullResidency ? 0 : targetMip(r, p, r.bias);
        if (target != kNoLevel && target < r.finestResident) candidates.push_back({h, target, r.finestResident - target});
    }
    // Bitmaps furthest from their target go first. std::sort does not keep equal elements in
    // order, so the handle decides ties.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.missing != b.missing ? a.missing > b.missing : a.handle < b.handle;
    });

    for (const Candidate& c : candidates) {
        const std::uint32_t h = c.handle;
        SlotResidency& r = residency[h];
        const std::shared_ptr<GpuTex> t = slots[h].texture;
        if (!t) continue;
        const std::uint32_t resident = t->residentFrom;
        std::uint32_t d = c.target;
        if (d >= resident) continue;
        std::uint64_t tiles = 0, bytes = 0;
        for (std::uint32_t k = d; k < resident; ++k) {
            tiles += t->tilesPerMip[k];
            bytes += align512(t->footprints[k].footprint.rowPitch * t->rowCounts[k]);
        }
        // A job never outgrows the ring.
        while (d < resident && ringSize < bytes) {
            // With a 64 MiB ring and levels of 64 and 16 MiB the finest is dropped and 16 MiB
            // remain. Without this, stagingLoop would cancel the job.
            bytes -= align512(t->footprints[d].footprint.rowPitch * t->rowCounts[d]);
            tiles -= t->tilesPerMip[d];
            ++d;
        }
        // Within the budget, evicting others first, then giving up the finest levels.
        while (!r.fullResidency && d < resident && p.budgetTiles < tilesInUse + tiles) {
            if (makeRoom(tiles, h, p)) break;
            tiles -= t->tilesPerMip[d];
            ++d;
        }
        if (d >= resident) continue;
        auto job = std::make_shared<Job>();
        job->handle = h;
        job->texture = t;
        job->firstMip = d;
        // The job reaches down to the level just above the resident ones, so residentFrom can
        // later move straight to firstMip.
        job->lastMip = resident - 1;
        job->mipTiles.resize(resident - d);
        bool allocated = true;
        for (std::uint32_t k = d; k < resident && allocated; ++k)
            allocated = allocateTiles(t->tilesPerMip[k], r.fullResidency, job->mipTiles[k - d]);
        if (!allocated) {
            // Allocation is all or nothing: the levels that did get tiles give them back, and the
            // bitmap is a candidate again next time.
            for (TileList& l : job->mipTiles) freeTiles(l);
            continue;
        }
        r.inFlight = static_cast<std::uint8_t>(d);
        queueJob(job);
        ++jobsScheduled;
    }

    // A budget that shrank: the least needed levels go.
    if (p.budgetTiles < tilesInUse) {
        // Asks for no extra tiles and excepts no bitmap, so it only evicts until usage is within
        // the budget.
        makeRoom(0, 0, p);
        for (std::uint32_t h = 1; h < count && p.budgetTiles < tilesInUse; ++h) {
            SlotResidency& r = residency[h];
            if (!r.live || r.fullResidency || r.inFlight != kNoLevel || r.finestResident >= r.standardMips) continue;
            for (;;) {
                const std::uint8_t target = targetMip(r, p, r.bias);
                if (!((target == kNoLevel || r.finestResident < target) && p.budgetTiles < tilesInUse)) break;
                if (r.finestResident >= r.standardMips) break;
                evictFinestLevel(h);
            }
        }
    }
}

void Impl::beginFrame() {
    {
        std::lock_guard<std::mutex> lock(stagingMutex);
        // Gives back the ring space of all copies recorded so far, so the device must have
        // finished reading them when beginFrame is called.
        ringTail = ringCompleted;
    }
    stagingProgress.notify_all();
    releaseRetiredTextures();
    if (readbackPending) {
        readbackPending = false;
        void* mapped = nullptr;
        // 65536 bytes are 16384 words, one per handle, so handles have to stay below 16384.
        const sgpu::Range range{0, 65536};
        if (sgpu::failed(feedbackReadback->map(0, &range, &mapped)) || !mapped)
            throw std::runtime_error("texture service: feedback map");
        const auto* words = static_cast<const std::uint32_t*>(mapped);
        const std::uint32_t count = nextHandle.load();
        for (std::uint32_t h = 1; h < count; ++h) {
            SlotResidency& r = residency[h];
            // Values from 254 up are not levels and leave the record as it was.
            if (!r.live || words[h] >= 254) continue;
            // The finest level seen during the window is kept.
            r.requestNow = std::min<std::uint8_t>(r.requestNow, static_cast<std::uint8_t>(words[h]));
            r.lastRequestFrame = frame;
        }
        // An empty range tells unmap that the CPU wrote nothing.
        const sgpu::Range none{0, 0};
        feedbackReadback->unmap(0, &none);
        // Windows turn over only in frames that read feedback; without readback the requests stay
        // as they are.
        if (frame - windowStart >= kWindowFrames) {
            for (SlotResidency& r : residency) {
                r.requestPrev = r.requestNow;
                r.requestNow = kNoLevel;
            }
            windowStart = frame;
        }
    }
    // Runs after the feedback is merged, so new requests count at once, and before
    // releaseEmptyHeaps, so heaps emptied by its evictions can go in the same frame.
    schedule();
    releaseEmptyHeaps();
    ++frame;
}

}  // namespace texsvc
