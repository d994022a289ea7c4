// What the renderer uses the streamer for besides the frame cycle: handing resident albedo
// textures to the next scene's streamer, freezing before that, pinning a texture a live
// edit overwrites, the array views, and the statistics.

#include <algorithm>
#include <cstdio>

#include "app/process/log_stream.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

// Checks whether the donor's albedo array matches this streamer's cache entry and options. The
// first mismatch logs its reason and returns false. Success logs one line and returns true;
// nothing is moved or changed on either side here.
bool TiledStreamer::adoptFrom(const TiledStreamer* donor, const StreamerOptions& options) {
    auto refuse = [](const char* reason) {
        log_stream::writeLine(std::string("TEXTURE HANDOFF refused (") + reason + ")");
        return false;
    };
    // Comes first because the later tests read donor->arrays_[0].
    if (donor->arrays_.empty()) return refuse("no donor array");
    // A frozen donor has had its jobs cancelled, and pinTexture no longer changes it, so the state
    // compared below holds still.
    if (!donor->frozen_) return refuse("not frozen");
    const texture_bc::ArrayEntry& entry = cache_.arrays[static_cast<std::size_t>(options.albedoArray)];
    // The unit count is tested here because the last loop indexes the donor's units by layer, up
    // to layerCount.
    if (donor->surfaceA_ >= 0 || donor->units_.size() < entry.layerCount) return refuse("donor has surface arrays");
    if (donor->device_ != device_) return refuse("another device");
    const StreamArray& a = donor->arrays_[0];
    if (entry.size != a.width || entry.mipCount != a.mipCount || entry.layerCount != a.sliceCount)
        return refuse("array dimensions");
    if (options.albedoFormat != a.format) return refuse("albedo format");
    if (finestMip_ != donor->finestMip_ || slotCount_ != donor->slotCount_) return refuse("finest mip or material layers");
    const auto& mine = cache_.layers[static_cast<std::size_t>(options.albedoArray)];
    const auto& theirs = donor->cache_.layers[static_cast<std::size_t>(a.cacheArray)];
    if (mine.size() != theirs.size()) return refuse("layer count");
    // Sizes and encoding are compared, not the blocks themselves. The data offsets are left out,
    // so the two caches may keep the same layer at different places.
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (mine[i].dataSize != theirs[i].dataSize || mine[i].format != theirs[i].format || mine[i].flags != theirs[i].flags ||
            mine[i].encodingMode != theirs[i].encodingMode)
            return refuse("layer blocks");
    for (std::uint32_t i = 0; i < entry.layerCount; ++i) {
        const StreamUnit& u = donor->units_[i];
        // A slice beyond the end of pinnedSlices_ counts as not pinned. Unit i must also be the
        // albedo unit of slice i, so that unit and layer numbers mean the same on both sides.
        const bool pin = i < pinnedSlices_.size() && pinnedSlices_[i] != 0;
        if (u.kind != 0 || u.slice != i || u.pinned != pin) return refuse("pinned slices");
    }
    // Sixteen 64 KiB tiles make one MiB, and the division drops the rest: 100 tiles are logged as
    // 6.
    log_stream::writeLine("TEXTURE HANDOFF albedo adopted resident_mb=" + std::to_string(donor->usedTiles_ / 16) +
                          " heaps=" + std::to_string(donor->pool_.heaps.size()));
    return true;
}

// Stops streaming for good as far as this code goes: it cancels every unit's job and nothing here
// clears the flag. A second call returns at once.
void TiledStreamer::freeze() {
    if (frozen_) return;
    frozen_ = true;
    for (std::uint32_t i = 0; i < units_.size(); ++i) cancelJob(i);
}

// Layer n lives in slot n + 1. The result is true when the texture is pinned and also when there
// is nothing to pin (frozen streamer, layer out of range, no albedo unit). It is false only when
// tiles ran out before mip 0. Mips are mapped here but no texels are copied into them.
bool TiledStreamer::pinTexture(std::uint32_t layer) {
    if (frozen_ || layer + 1 >= slotCount_ || albedoUnitOfSlot_[layer + 1] < 0) return true;
    const auto index = static_cast<std::uint32_t>(albedoUnitOfSlot_[layer + 1]);
    StreamUnit& u = units_[index];
    if (u.pinned) return true;
    // The unit's job goes first, because the loop below maps the finer mips itself and moves
    // residentMip.
    cancelJob(index);
    // Coarsest first, so the nibble never claims a mip whose tiles could not be had; a unit
    // left short stays unpinned and streams on.
    while (u.residentMip > 0 && mapUnitMip(u, u.residentMip - 1u)) --u.residentMip;
    if (u.residentMip == 0) {
        u.pinned = true;
        ++pinnedCount_;
    }
    // Written for a partial result too: a unit that went from mip 5 to mip 2 before the tiles ran
    // out publishes 2.
    writeNibble(u);
    return u.pinned;
}

// A layer without a streamed albedo unit is reported as not pinned, whereas pinTexture answers
// true for it.
bool TiledStreamer::pinned(std::uint32_t layer) const {
    if (layer + 1 >= slotCount_ || albedoUnitOfSlot_[layer + 1] < 0) return false;
    return units_[static_cast<std::size_t>(albedoUnitOfSlot_[layer + 1])].pinned;
}

// The index must name an existing array. surfaceA_ is negative when there are no surface arrays
// and must not be passed then.
TextureArrayUpload TiledStreamer::viewOf(int index) const {
    const StreamArray& a = arrays_[static_cast<std::size_t>(index)];
    TextureArrayUpload v;
    v.texture = a.firstResource;
    v.arrays = a.resources;
    v.viewFormat = a.viewFormat;
    v.size = a.width;
    v.layerCount = a.sliceCount;
    v.mipCount = a.mipCount;
    return v;
}

// Needs at least one array, since the size is read from arrays_[0]. Byte figures are tile counts
// times kTileBytes, so they measure whole tiles and not texel data.
StreamingStats TiledStreamer::snapshotStats() const {
    StreamingStats s;
    s.valid = 1;
    s.size = arrays_[0].width;
    s.units = static_cast<std::uint32_t>(units_.size());
    // With finestMip_ 1, units resident from mip 0 or mip 1 both count as being at their finest.
    for (const StreamUnit& u : units_)
        if (u.residentMip == 0 || u.residentMip <= finestMip_) ++s.unitsAtFinest;
    s.pinned = pinnedCount_;
    s.budgetBytes = budgetTiles() * kTileBytes;
    s.residentBytes = usedTiles_ * kTileBytes;
    s.peakBytes = peakTiles_ * kTileBytes;
    s.baseBytes = packedTiles_ * kTileBytes;
    s.requestedBytes = requestedBytes_;
    // What full residency would take: the packed tiles plus each unit's standard mips, whether
    // they are mapped now or not.
    std::uint64_t full = packedTiles_;
    for (const StreamUnit& u : units_)
        for (std::uint32_t m = 0; m < u.standardMipCount(); ++m) full += tilesOfUnitMip(u, m);
    s.fullBytes = full * kTileBytes;
    s.heapBytes = heapBytes();
    s.loadedBytes = loadedBytes_;
    s.evictedBytes = evictedBytes_;
    s.loads = loads_;
    s.evictions = evictions_;
    {
        // The three counts are read under one lock, so a job passing from one queue to the next is
        // neither missed nor counted twice.
        std::lock_guard<std::mutex> lock(mutex_);
        s.pending = static_cast<std::uint32_t>(workQueue_.size() + doneQueue_.size() + inProgress_);
    }
    s.maxBias = maxBias_;
    s.feedbackReads = feedbackReads_;
    s.setupMs = setupMs_;
    // The counters hold nanoseconds: 2500000 becomes 2.5 ms.
    s.waitMs = static_cast<double>(waitNs_.load()) / 1e6;
    s.loadMs = static_cast<double>(loadNs_.load()) / 1e6;
    s.starvedMs = static_cast<double>(starvedNs_.load()) / 1e6;
    return s;
}

std::string TiledStreamer::logStats() const {
    // One snapshot feeds the whole line, so its figures belong to the same call.
    const StreamingStats s = snapshotStats();
    // Divides by 1048576, so the "mb" figures are MiB: 1572864 bytes print as 1.5.
    auto mb = [](std::uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
        return std::string(text);
    };
    auto fixed = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", value);
        return std::string(text);
    };
    return "size=" + std::to_string(s.size) + " units=" + std::to_string(s.units) + " pinned=" + std::to_string(s.pinned) +
           " base_mb=" + mb(s.baseBytes) + " resident_mb=" + mb(s.residentBytes) + " requested_mb=" + mb(s.requestedBytes) +
           " full_mb=" + mb(s.fullBytes) + " peak_mb=" + mb(s.peakBytes) + " budget_mb=" + mb(s.budgetBytes) +
           " bias=" + std::to_string(s.maxBias) + " loads=" + std::to_string(s.loads) + " loaded_mb=" + mb(s.loadedBytes) +
           " evictions=" + std::to_string(s.evictions) + " pending=" + std::to_string(s.pending) +
           " setup_ms=" + fixed(s.setupMs) + " wait_ms=" + fixed(s.waitMs) + " load_ms=" + fixed(s.loadMs) +
           " starved_ms=" + fixed(s.starvedMs);
}

}  // namespace texture_streaming
