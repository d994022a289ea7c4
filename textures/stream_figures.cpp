// The streamer's byte figures for the renderer's video-memory census, status line and idle
// maintenance, and the adapter's local usage.

#include "gpu/adapter_selection.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

// The adapter is looked up on the first call and kept for the life of the process. A missing
// adapter or a failed query gives 0, so 0 can also mean that the usage is unknown.
std::uint64_t localVideoMemoryUsage() {
    static const sgpu::Ref<sgpu::Adapter> adapter = gpu::selectedAdapter3();
    sgpu::QueryVideoMemoryInfo info;
    if (!adapter || adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info) < 0) return 0;
    return info.currentUsage;
}

TileTotals TiledStreamer::tileTotals() const {
    TileTotals totals;
    for (const StreamUnit& u : units_) {
        // Counts the tiles the unit's lists hold now, packed tail included: 2 packed tiles and a
        // 16-tile mip give 18 * kTileBytes.
        std::uint64_t tiles = u.packedTileList.size();
        for (const TileList& list : u.mipTiles) tiles += list.size();
        if (u.kind == 0) {
            totals.albedoBytes += tiles * kTileBytes;
            ++totals.albedoUnits;
        } else {
            totals.surfaceBytes += tiles * kTileBytes;
        }
    }
    return totals;
}

std::uint64_t TiledStreamer::bufferBytes(bool inDefaultHeap) const {
    std::uint64_t bytes = 0;
    for (const sgpu::Ref<sgpu::Resource>* buffer :
         {&residency_, &residencyUpload_, &feedback_, &feedbackReset_, &feedbackReadback_, &ring_}) {
        // A buffer that does not exist, or whose heap cannot be read, counts in neither total. The
        // size added is the allocation's, which can exceed the buffer's own width.
        sgpu::HeapProperties heap;
        if (!*buffer || (*buffer)->getHeapProperties(&heap, nullptr) < 0) continue;
        if ((heap.type == sgpu::HeapType::Default) == inDefaultHeap)
            bytes += device_->getResourceAllocationInfo(0, (*buffer)->getDesc()).sizeInBytes;
    }
    return bytes;
}

std::uint64_t TiledStreamer::unusedResidentBytes() const {
    std::uint64_t tiles = 0;
    for (const StreamUnit& u : units_) {
        // A negative entry, or a slot beyond the table, leaves the unit out. Packed tiles are not
        // added for the others either.
        if (u.slot >= unusedSince_.size() || unusedSince_[u.slot] < 0) continue;
        for (std::uint32_t m = u.residentMip; m < u.standardMipCount(); ++m) tiles += u.mipTiles[m].size();
    }
    return tiles * kTileBytes;
}

IdleFigures TiledStreamer::idleFigures() const {
    return IdleFigures{idleEvictedBytes_, compactions_, idleReleaseMaxMs_, compactionMaxMs_};
}

ResidentSizes TiledStreamer::resolutionStats() const {
    const std::uint32_t width = arrays_[0].width;
    std::uint64_t sum = 0, count = 0;
    ResidentSizes sizes;
    for (const StreamUnit& u : units_) {
        // A request up to 60 frames old still counts: at frame 100 a unit last requested in frame
        // 40 is kept and one from frame 39 is skipped.
        if (u.kind != 0 || u.pinned || u.lastRequestedFrame + 60 < frameNumber_) continue;
        // Width 4096 with resident mip 2 gives 1024. With only the packed tail resident the unit
        // counts as 128, or as the array's width if that is smaller.
        const std::uint32_t w = u.residentMip < u.standardMipCount() ? width >> u.residentMip : std::min(width, 128u);
        sizes.largest = std::max(sizes.largest, w);
        sum += w;
        ++count;
    }
    if (count) sizes.average = static_cast<std::uint32_t>(sum / count);
    return sizes;
}

}  // namespace texture_streaming
