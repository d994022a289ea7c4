/*
 * Turns tile-mapping requests into flat lists of entries and later writes those into the resource.
 * The prepare functions check the arguments and number the tiles, returning null with a reason on
 * failure, before any mapping has changed. apply then sets the mappings and, for addressable
 * resources, the address ranges. A copy's heap positions are looked up in apply, not while
 * preparing, so the order of apply calls decides what it sees.
 */
#include "platform/sgpu/tiles.h"

namespace sgpu::tiles {

namespace {

// Overall tile indices of one region, in the resource's tile order; false when outside.
bool regionTiles(const Resource& r, const TiledResourceCoordinate& c, const TileRegionSize& size,
                 std::vector<std::uint32_t>* out, std::string* reason) {
    const Resource::TileLayout& t = r.tileLayout();
    bool buffer = r.getDesc().dimension == ResourceDimension::Buffer;
    std::uint32_t mips = buffer ? 1 : r.getDesc().mipLevels;
    // Subresources count the mips of one slice before the next slice: with 5 mips, subresource 7
    // is mip 2 of slice 1.
    std::uint32_t mip = c.subresource % mips, slice = c.subresource / mips;
    if (c.subresource >= r.subresourceCount()) {
        *reason = "subresource " + std::to_string(c.subresource) + " does not exist";
        return false;
    }
    std::uint32_t sliceBase = slice * t.tilesPerSlice;
    std::uint32_t start;
    if (buffer) {
        // A buffer has one row of tiles, so x is already the overall index; it is checked against
        // the total further down.
        start = c.x;
    } else if (mip < t.standardMips) {
        const SubresourceTiling& m = t.mips[mip];
        if (c.x >= m.widthInTiles || c.y >= m.heightInTiles) {
            *reason = "a region starts outside its subresource";
            return false;
        }
        if (size.useBox) {
            if (c.x + size.width > m.widthInTiles || c.y + size.height > m.heightInTiles) {
                *reason = "a box region reaches outside its subresource";
                return false;
            }
            // A box is not one run of indices, as each row starts widthInTiles after the last. In
            // a mip 8 tiles wide that starts at index 0, a 2 by 2 box at (3, 1) gives 11, 12, 19
            // and 20.
            for (std::uint32_t y = 0; y < size.height; ++y)
                for (std::uint32_t x = 0; x < size.width; ++x)
                    out->push_back(sliceBase + m.startTileIndexInOverallResource + (c.y + y) * m.widthInTiles + c.x + x);
            return true;
        }
        // Without a box the region is a run in tile order: it wraps from row to row and may
        // continue into the following mips.
        start = sliceBase + m.startTileIndexInOverallResource + c.y * m.widthInTiles + c.x;
    } else {
        // The packed mips share the last packedTilesPerSlice tiles of their slice, and x counts
        // from the first of them.
        start = sliceBase + t.tilesPerSlice - t.packedTilesPerSlice + c.x;
    }
    // Here a box only supplies a tile count; a depth of 0 counts as 1.
    std::uint32_t n = size.useBox ? size.width * size.height * std::max<std::uint32_t>(1, size.depth) : size.numTiles;
    // The sum is taken in 64 bits, so a large start and count cannot wrap round and pass the
    // check.
    if (static_cast<std::uint64_t>(start) + n > t.totalTiles) {
        *reason = "a region of " + std::to_string(n) + " tiles reaches past the resource's " +
                  std::to_string(t.totalTiles) + " tiles";
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) out->push_back(start + i);
    return true;
}

} // namespace

// Flattens the regions into one list of tiles, then hands that list out to the ranges in order.
// Regions and ranges need not line up: with regions of 3 and 2 tiles and ranges of 4 and 1, the
// first range also takes the first tile of the second region.
std::shared_ptr<Update> prepareUpdate(Resource* resource, std::uint32_t numRegions,
                                      const TiledResourceCoordinate* coordinates, const TileRegionSize* sizes,
                                      Heap* heap, std::uint32_t numRanges, const TileRangeFlags* rangeFlags,
                                      const std::uint32_t* heapRangeStartOffsets, const std::uint32_t* rangeTileCounts,
                                      std::string* reason) {
    if (!resource || !resource->reserved()) {
        *reason = "the resource is not a reserved resource";
        return nullptr;
    }
    std::vector<std::uint32_t> tilesToMap;
    for (std::uint32_t i = 0; i < numRegions; ++i) {
        // Missing arrays have defaults: without coordinates a region starts at tile 0, with
        // coordinates but no sizes it is one tile, and with neither it is the whole resource.
        TiledResourceCoordinate c = coordinates ? coordinates[i] : TiledResourceCoordinate{};
        TileRegionSize s;
        if (sizes) s = sizes[i];
        else s.numTiles = coordinates ? 1 : resource->tileLayout().totalTiles;
        if (!regionTiles(*resource, c, s, &tilesToMap, reason)) return nullptr;
    }
    auto update = std::make_shared<Update>();
    update->resource = Ref<Resource>::share(resource);
    const bool buffer = resource->getDesc().dimension == ResourceDimension::Buffer;
    // The division rounds down, so a partial tile at the heap's end cannot be mapped.
    std::uint32_t heapTiles = heap ? static_cast<std::uint32_t>(heap->getDesc().sizeInBytes / kTileSizeInBytes) : 0;
    std::size_t next = 0;
    for (std::uint32_t r = 0; r < numRanges && next < tilesToMap.size(); ++r) {
        TileRangeFlags flag = rangeFlags ? rangeFlags[r] : TileRangeFlags::None;
        // Without counts a single range covers the whole list, while several ranges take one tile
        // each.
        std::uint32_t count = rangeTileCounts ? rangeTileCounts[r]
                                              : (numRanges == 1 ? static_cast<std::uint32_t>(tilesToMap.size()) : 1);
        std::uint32_t heapStart = heapRangeStartOffsets ? heapRangeStartOffsets[r] : 0;
        for (std::uint32_t i = 0; i < count && next < tilesToMap.size(); ++i, ++next) {
            std::uint32_t tile = tilesToMap[next];
            switch (flag) {
            // The tile is used up without an entry, so its present mapping stays. Null, in
            // contrast, records an entry that unmaps it.
            case TileRangeFlags::Skip:
                break;
            case TileRangeFlags::Null:
                update->entries.push_back({tile, nullptr, 0});
                break;
            default: {
                // ReuseSingleTile puts the whole range on one heap tile; otherwise a range
                // starting at 10 maps to 10, 11, 12 and so on.
                std::uint32_t ht = flag == TileRangeFlags::ReuseSingleTile ? heapStart : heapStart + i;
                if (!heap) {
                    *reason = "tiles map to a heap, but no heap was given";
                    return nullptr;
                }
                if (buffer && any(heap->getDesc().flags & HeapFlags::DenyBuffers)) {
                    *reason = "the heap's tiles may not hold buffers";
                    return nullptr;
                }
                if (ht >= heapTiles) {
                    *reason = "heap tile " + std::to_string(ht) + " is past the heap's " + std::to_string(heapTiles) +
                              " tiles";
                    return nullptr;
                }
                update->entries.push_back({tile, heap, ht});
            }
            }
        }
    }
    // Tiles no range reached: the established call leaves them alone.
    return update;
}

std::shared_ptr<Update> prepareCopy(Resource* dest, const TiledResourceCoordinate* destStart, Resource* source,
                                    const TiledResourceCoordinate* sourceStart, const TileRegionSize* size,
                                    std::string* reason) {
    if (!dest || !source || !dest->reserved() || !source->reserved() || !destStart || !sourceStart || !size) {
        *reason = "two reserved resources, two start coordinates and a size are required";
        return nullptr;
    }
    // A texture's tiles may lie in heaps that deny buffers.
    if (dest->getDesc().dimension == ResourceDimension::Buffer && source->getDesc().dimension != ResourceDimension::Buffer) {
        *reason = "a buffer cannot take a texture's tile mappings";
        return nullptr;
    }
    std::vector<std::uint32_t> d, s;
    if (!regionTiles(*dest, *destStart, *size, &d, reason) || !regionTiles(*source, *sourceStart, *size, &s, reason))
        return nullptr;
    auto update = std::make_shared<Update>();
    update->resource = Ref<Resource>::share(dest);
    update->source = Ref<Resource>::share(source);
    update->sourceTiles = s;
    // The null heap is a placeholder, not an unmapping: apply fills in heap and heap tile from the
    // source.
    for (std::uint32_t t : d) update->entries.push_back({t, nullptr, 0});
    return update;
}

namespace {

// A reserved buffer shows its tiles at its address: runs of tiles that follow one
// another in the resource and in one heap (or are all unmapped) take one host mapping.
void mapAddresses(Resource& resource, const std::vector<Update::Entry>& entries) {
    if (!resource.addressable()) return;
    std::size_t i = 0;
    while (i < entries.size()) {
        std::size_t j = i + 1;
        // For example, tiles 4, 5, 6 on tiles 9, 10, 2 of one heap give two runs, 4 to 5 and 6
        // alone. Unmapped neighbours join whatever their heapTile says.
        while (j < entries.size() && entries[j].tile == entries[j - 1].tile + 1 && entries[j].heap == entries[i].heap &&
               (!entries[i].heap || entries[j].heapTile == entries[j - 1].heapTile + 1))
            ++j;
        resource.mapAddressRun(entries[i].tile, static_cast<std::uint32_t>(j - i), entries[i].heap, entries[i].heapTile);
        i = j;
    }
}

} // namespace

void apply(const Update& update) {
    std::vector<Update::Entry> applied = update.entries;
    if (update.source)
        for (std::size_t i = 0; i < applied.size(); ++i) {
            // The source mappings are read in full before the loop below writes any, so a copy
            // within one resource with overlapping regions still takes the old mappings.
            TileMapping m = update.source->tile(update.sourceTiles[i]);
            applied[i].heap = m.heap;
            applied[i].heapTile = m.heapTile;
        }
    for (const Update::Entry& e : applied) update.resource->setTile(e.tile, e.heap, e.heapTile);
    // This needs the resolved list; in update.entries a copy's heaps are still null and would
    // unmap the addresses.
    mapAddresses(*update.resource, applied);
}

} // namespace sgpu::tiles
