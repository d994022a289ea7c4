// The streamer's tile pool (64 MiB heaps handed out first-fit), the binding of tile lists to
// the subresources of a tiled array, the copy of one mip's block rows from the mapped cache,
// and the per-unit helpers built on them.

#include <algorithm>
#include <cstring>

#include "scene/texture_bc_transcode.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

bool TiledStreamer::mapTiles(std::uint32_t n, bool force, TileList& out) {
    if (!force && budgetTiles() < usedTiles_ + n) return false;
    std::uint64_t free = 0;
    for (const auto& list : freeLists_) free += list.size();
    // New heaps first, so that a refusal takes nothing.
    while (free < n) {
        std::size_t entry = 0;
        while (entry < heaps_.size() && heaps_[entry]) ++entry;
        sgpu::HeapDesc desc;
        desc.sizeInBytes = kHeapBytes;
        desc.properties.type = sgpu::HeapType::Default;
        desc.alignment = kTileBytes;
        desc.flags = sgpu::HeapFlags::DenyBuffers | sgpu::HeapFlags::DenyRtDsTextures;
        sgpu::Ref<sgpu::Heap> heap;
        if (sgpu::failed(device_->createHeap(desc, heap.put())) || !heap) return false;
        heap->setName("texture streaming tile heap");
        if (entry == heaps_.size()) {
            heaps_.emplace_back();
            freeLists_.emplace_back();
        }
        heaps_[entry] = heap;
        std::vector<std::uint32_t>& list = freeLists_[entry];
        list.resize(kTilesPerHeap);
        for (std::uint32_t k = 0; k < kTilesPerHeap; ++k) list[k] = kTilesPerHeap - 1 - k;
        pendingRelease_.erase(std::remove(pendingRelease_.begin(), pendingRelease_.end(), static_cast<std::uint32_t>(entry)),
                              pendingRelease_.end());
        free += kTilesPerHeap;
    }
    for (std::uint32_t h = 0; h < freeLists_.size() && n > 0; ++h)
        while (n > 0 && !freeLists_[h].empty()) {
            out.push_back({h, freeLists_[h].back()});
            freeLists_[h].pop_back();
            ++usedTiles_;
            --n;
        }
    peakTiles_ = std::max(peakTiles_, usedTiles_);
    return true;
}

void TiledStreamer::freeTiles(TileList& list) {
    for (const TileRef& t : list) freeLists_[t.heap].push_back(t.tile);
    usedTiles_ -= list.size();
    list.clear();
}

void TiledStreamer::bindTiles(const StreamArray& array, std::uint32_t subresource, std::uint32_t firstTile,
                              const TileList& list, bool unbind) {
    if (list.empty()) return;
    const std::uint32_t slice = subresource / array.mipCount, mip = subresource % array.mipCount;
    sgpu::Resource* resource = array.resourceOf(slice);
    const std::uint32_t local = array.localSubresource(slice, mip);
    const std::uint32_t w = array.widthInTilesOfMip[mip];
    const auto n = static_cast<std::uint32_t>(list.size());
    if (unbind) {
        sgpu::TiledResourceCoordinate at;
        at.x = firstTile % w;
        at.y = firstTile / w;
        at.subresource = local;
        sgpu::TileRegionSize size;
        size.numTiles = n;
        const sgpu::TileRangeFlags flags = sgpu::TileRangeFlags::Null;
        queue_->updateTileMappings(resource, 1, &at, &size, nullptr, 1, &flags, nullptr, &n, sgpu::TileMappingFlags::None);
        return;
    }
    // One update per heap, in the order the heaps first appear in the list.
    std::vector<std::uint32_t> heapsSeen;
    for (const TileRef& t : list)
        if (std::find(heapsSeen.begin(), heapsSeen.end(), t.heap) == heapsSeen.end()) heapsSeen.push_back(t.heap);
    std::vector<sgpu::TiledResourceCoordinate> coordinates;
    std::vector<sgpu::TileRegionSize> sizes;
    std::vector<sgpu::TileRangeFlags> flags;
    std::vector<std::uint32_t> starts, counts;
    for (std::uint32_t heap : heapsSeen) {
        coordinates.clear();
        starts.clear();
        for (std::uint32_t k = 0; k < n; ++k) {
            if (list[k].heap != heap) continue;
            sgpu::TiledResourceCoordinate at;
            at.x = (firstTile + k) % w;
            at.y = (firstTile + k) / w;
            at.subresource = local;
            coordinates.push_back(at);
            starts.push_back(list[k].tile);
        }
        const auto regions = static_cast<std::uint32_t>(coordinates.size());
        sgpu::TileRegionSize one;
        one.numTiles = 1;
        sizes.assign(regions, one);
        flags.assign(regions, sgpu::TileRangeFlags::None);
        counts.assign(regions, 1);
        queue_->updateTileMappings(resource, regions, coordinates.data(), sizes.data(), heaps_[heap].get(), regions,
                                   flags.data(), starts.data(), counts.data(), sgpu::TileMappingFlags::None);
    }
}

void TiledStreamer::copyMipRows(const StreamArray& array, std::uint32_t slice, std::uint32_t mip,
                                std::uint8_t* destination) const {
    const texture_bc::LayerEntry& layer =
        cache_.layers[static_cast<std::size_t>(array.cacheArray)][array.layers[slice]];
    const std::uint32_t block = texture_bc::blockBytes(layer.format);
    std::uint64_t offset = layer.dataOffset;
    for (std::uint32_t j = 0; j < mip; ++j) {
        const std::uint64_t b = texture_bc::blocksPerRow(array.width, j);
        offset += b * b * block;
    }
    const std::uint32_t blocks = texture_bc::blocksPerRow(array.width, mip);
    const std::uint64_t rowBytes = std::uint64_t(blocks) * block;
    const std::uint32_t rows = array.rowsOfMip[mip];
    const std::uint64_t pitch = array.footprints[mip].footprint.rowPitch;
    const std::uint8_t* source = file_.bytes + offset;
    if (layer.format == array.format) {
        for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(destination + r * pitch, source + r * rowBytes, rowBytes);
        return;
    }
    // A BC1 layer in a BC3 array: the same blocks the whole-array upload writes.
    for (std::uint32_t r = 0; r < rows; ++r) texture_bc::transcodeBc1ToBc3(source + r * rowBytes, blocks, destination + r * pitch);
}

std::vector<int> TiledStreamer::arraysOf(const StreamUnit& unit) const {
    if (unit.kind == 0) return {0};
    return {surfaceA_, surfaceB_};
}

std::uint32_t TiledStreamer::tilesOfUnitMip(const StreamUnit& unit, std::uint32_t mip) const {
    std::uint32_t n = 0;
    for (int a : arraysOf(unit)) {
        const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
        if (mip < array.standardMips) n += array.tilesOfMip[mip];
    }
    return n;
}

void TiledStreamer::writeNibble(const StreamUnit& unit) {
    if (unit.slot >= slotCount_) return;
    const std::uint32_t shift = unit.kind == 0 ? 0 : 4;
    const std::uint32_t nibble = std::min<std::uint32_t>(unit.residentMip, 15);
    const std::uint32_t word = (table_[unit.slot] & ~(0xFu << shift)) | (nibble << shift);
    if (word != table_[unit.slot]) {
        table_[unit.slot] = word;
        tableDirty_ = true;
    }
}

bool TiledStreamer::mapUnitMip(StreamUnit& unit, std::uint32_t mip) {
    TileList tiles;
    if (!mapTiles(tilesOfUnitMip(unit, mip), true, tiles)) return false;
    std::uint32_t first = 0;
    for (int a : arraysOf(unit)) {
        const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
        if (mip >= array.standardMips) continue;
        const TileList part(tiles.begin() + first, tiles.begin() + first + array.tilesOfMip[mip]);
        bindTiles(array, mip + array.mipCount * unit.slice, 0, part, false);
        first += array.tilesOfMip[mip];
    }
    unit.mipTiles[mip] = std::move(tiles);
    return true;
}

}  // namespace texture_streaming
