// The streamer's tile budget: the target mip of each texture, the per-frame bias that strips
// detail from the least visible textures until the requests fit, making room for a load,
// evicting one mip, and the idle release of textures no visible mesh uses.

#include <algorithm>
#include <chrono>
#include <queue>
#include <tuple>

#include "textures/tiled_streamer.h"

namespace texture_streaming {

// Sums the tiles that eviction can't touch: the packed tiles plus each mip list of the pinned
// units. budgetTiles uses the sum as the lowest value an external cap can take.
std::uint64_t TiledStreamer::fixedTiles() const {
    std::uint64_t tiles = packedTiles_;
    for (const StreamUnit& u : units_)
        if (u.pinned)
            for (const TileList& list : u.mipTiles) tiles += list.size();
    return tiles;
}

std::uint64_t TiledStreamer::budgetTiles() const {
    // A huge but finite count, so callers compare against it as usual and need no special case for
    // unlimited mode.
    if (controls_.unlimited) return (1ull << 48) - 1;
    const std::uint64_t base = defaultBudget(vramBytes_) / kTileBytes;
    // A negative cap means that no external cap is set, so the share derived from video memory
    // stands alone.
    if (externalCap_ < 0) return base;
    // A cap below the fixed tiles could not be met by evicting, so it is raised to them: a cap of
    // 0 bytes with 100 fixed tiles gives 100, unless base is smaller still, since the outer min
    // has the last word.
    const std::uint64_t floor = fixedTiles() * kTileBytes;
    return std::min(base, std::max(static_cast<std::uint64_t>(externalCap_), floor) / kTileBytes);
}

// Prices the wanted state, not the resident one: each unpinned unit counts from its target mip
// down to its coarsest standard mip, with the same bias for all, while pinned units count in full.
std::uint64_t TiledStreamer::tilesNeeded(std::uint8_t bias) const {
    std::uint64_t tiles = packedTiles_;
    for (const StreamUnit& u : units_) {
        if (u.pinned) {
            for (const TileList& list : u.mipTiles) tiles += list.size();
            continue;
        }
        const std::uint8_t t = targetMip(u, bias);
        if (t == kNoMip || t >= u.standardMipCount()) continue;
        for (std::uint32_t m = t; m < u.standardMipCount(); ++m) tiles += tilesOfUnitMip(u, m);
    }
    return tiles;
}

// Returns the finest mip the unit should hold, kNoMip when neither request window asked for it, or
// standardMipCount() when no standard mip is wanted. Taking the finer of two windows keeps the
// target steady when processFeedback starts a new window and clears requestedMip.
std::uint8_t TiledStreamer::targetMip(const StreamUnit& unit, std::uint8_t bias) const {
    const std::uint32_t r = std::min(unit.requestedMip, unit.previousRequest);
    if (r == kNoMip) return kNoMip;
    // Sharpening can cancel the request but not the bias: request 3, sharpen 1, bias 2 gives 4,
    // while request 1 gives plain 2.
    const std::uint32_t t = controls_.sharpen < r ? bias + r - controls_.sharpen : bias;
    std::uint32_t floor = finestMip_;
    // Finds the first mip no wider than the cap: width 4096 with cap 1000 passes 1024 and stops at
    // 512, so i is 3. The bound of 31 keeps the shift valid for a 32-bit width.
    if (controls_.resolutionCap > 0 && !controls_.unlimited) {
        std::uint32_t i = 0;
        while (i < 31 && (arrays_[0].width >> i) > controls_.resolutionCap) ++i;
        floor = std::max(floor, i);
    }
    const std::uint32_t count = unit.standardMipCount();
    // The floor is clamped to count first, so the result stays within floor..count. With 5
    // standard mips and floor 2, a t of 0 becomes 2 and a t of 7 becomes 5.
    return static_cast<std::uint8_t>(std::min(std::max(t, std::min(floor, count)), count));
}

void TiledStreamer::computeBias() {
    for (StreamUnit& u : units_) u.bias = 0;
    maxBias_ = 0;
    const std::uint64_t budget = budgetTiles();
    std::uint64_t need = tilesNeeded(0);
    if (budget >= need) return;
    using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>;  // resolution, last request, unit
    // std::greater puts the smallest key on top: lowest target width, then oldest request, then
    // lowest unit index. A stripped unit returns with a key no larger than before, so it stays on
    // top and is stripped further before the next unit loses detail.
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> queue;
    for (std::uint32_t i = 0; i < units_.size(); ++i) {
        const StreamUnit& u = units_[i];
        const std::uint8_t t = targetMip(u, 0);
        if (u.pinned || t >= u.standardMipCount()) continue;
        queue.emplace(arrays_[0].width >> t, u.lastRequestedFrame, i);
    }
    while (!queue.empty() && need > budget) {
        const std::uint32_t i = std::get<2>(queue.top());
        queue.pop();
        StreamUnit& u = units_[i];
        const std::uint8_t d = targetMip(u, u.bias);
        ++u.bias;
        maxBias_ = std::max<std::uint32_t>(maxBias_, u.bias);
        // Clamped so that the unsigned need stops at zero instead of wrapping to a huge value that
        // would keep the loop running.
        need -= std::min<std::uint64_t>(need, tilesOfUnitMip(u, d));
        const std::uint8_t next = targetMip(u, u.bias);
        if (next < u.standardMipCount()) queue.emplace(arrays_[0].width >> next, u.lastRequestedFrame, i);
    }
}

// Tries to fit the given tiles into the budget by evicting, sparing the unit with index exclude
// (-1 spares none). A false result can still have evicted mips, and these are not brought back.
bool TiledStreamer::makeRoom(std::uint64_t tiles, int exclude) {
    const std::uint64_t budget = budgetTiles();
    auto fits = [&] { return budget >= usedTiles_ + tiles; };
    if (fits()) return true;
    std::vector<std::uint32_t> stale, over;
    for (std::uint32_t i = 0; i < units_.size(); ++i) {
        const StreamUnit& u = units_[i];
        // A unit with a load in flight must keep its mips, because the job ends right above the
        // residentMip it saw; evicting now would leave a hole between the two.
        if (static_cast<int>(i) == exclude || u.pinned || u.pendingMip != kNoMip || u.residentMip >= u.standardMipCount())
            continue;
        const std::uint8_t t = targetMip(u, u.bias);
        // Stale units may lose all their standard mips, the others only those finer than their
        // target. At frame 100 a unit last requested at 39 is stale, one at 40 is not.
        if (u.lastRequestedFrame + 60 < frameNumber_ || t == kNoMip) stale.push_back(i);
        else if (u.residentMip < t) over.push_back(i);
    }
    std::stable_sort(stale.begin(), stale.end(), [&](std::uint32_t a, std::uint32_t b) {
        return units_[a].lastRequestedFrame < units_[b].lastRequestedFrame;
    });
    for (std::uint32_t i : stale) {
        StreamUnit& u = units_[i];
        while (u.residentMip < u.standardMipCount() && !fits()) evictFinestMip(u);
        if (fits()) return true;
    }
    for (std::uint32_t i : over) {
        StreamUnit& u = units_[i];
        const std::uint8_t t = targetMip(u, u.bias);
        while (u.residentMip < t && u.residentMip < u.standardMipCount() && !fits()) evictFinestMip(u);
        if (fits()) return true;
    }
    return fits();
}

// Needs residentMip below standardMipCount(). The tiles are unbound from each array before
// freeTiles gets them, so no texture still maps a tile that has been given back.
void TiledStreamer::evictFinestMip(StreamUnit& unit) {
    const std::uint32_t m = unit.residentMip;
    TileList& tiles = unit.mipTiles[m];
    std::uint32_t first = 0;
    // One mip list holds the tiles of the unit's arrays end to end in arraysOf order; first is the
    // cursor into it. Loading and compaction slice the list the same way, so the order must match.
    for (int a : arraysOf(unit)) {
        const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
        if (m >= array.standardMips) continue;
        const TileList part(tiles.begin() + first, tiles.begin() + first + array.tilesOfMip[m]);
        bindTiles(array, m + array.mipCount * unit.slice, 0, part, true);
        first += array.tilesOfMip[m];
    }
    const std::uint64_t n = tiles.size();
    freeTiles(tiles);
    unit.residentMip = static_cast<std::uint8_t>(m + 1);
    writeNibble(unit);
    evictedBytes_ += n * kTileBytes;
    ++evictions_;
}

std::uint64_t TiledStreamer::evictStaleMips() {
    if (unusedSince_.empty() || controls_.hold || frozen_ || idleAgeMs_ <= 0) return 0;
    const auto start = std::chrono::steady_clock::now();
    const double now = msSinceStart();
    std::uint64_t released = 0;
    for (StreamUnit& u : units_) {
        // The limit is tested before each mip, not after, so a call can overshoot by part of one
        // mip; a limit of 0 releases nothing.
        if (released >= idleEvictLimit_) break;
        if (u.pinned || u.pendingMip != kNoMip || u.residentMip >= u.standardMipCount()) continue;
        // A negative time marks a slot in use. Being flagged unused for long enough is not
        // sufficient: the next test also wants more than 60 frames without a request.
        if (u.slot >= unusedSince_.size() || unusedSince_[u.slot] < 0 || now - unusedSince_[u.slot] < idleAgeMs_) continue;
        if (u.lastRequestedFrame + 60 >= frameNumber_) continue;
        while (u.residentMip < u.standardMipCount() && released < idleEvictLimit_) {
            released += u.mipTiles[u.residentMip].size() * kTileBytes;
            evictFinestMip(u);
        }
    }
    idleEvictedBytes_ += released;
    if (released > 0)
        idleReleaseMaxMs_ = std::max(
            idleReleaseMaxMs_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return released;
}

// An empty list switches idle release off, and compactHeaps with it, as both test unusedSince_ for
// emptiness.
void TiledStreamer::setUnusedTextures(const std::vector<std::uint8_t>& flags) {
    if (flags.empty()) {
        unusedSince_.clear();
        return;
    }
    unusedSince_.resize(slotCount_, -1);
    const double now = msSinceStart();
    for (std::uint32_t s = 0; s < slotCount_; ++s) {
        // Slots past the end of flags count as used.
        const bool unused = s < flags.size() && flags[s] != 0;
        // The clock starts at the first unused report and repeats leave it alone; one report of
        // use resets it.
        if (!unused) unusedSince_[s] = -1;
        else if (unusedSince_[s] < 0) unusedSince_[s] = now;
    }
}

// An age of 0 or less disables evictStaleMips; the byte limit applies to each of its calls.
void TiledStreamer::setIdleRelease(double idleAgeMs, std::uint64_t evictionLimitBytes) {
    idleAgeMs_ = idleAgeMs;
    idleEvictLimit_ = evictionLimitBytes;
}

}  // namespace texture_streaming
