/*
 * Keeps the free-tile bookkeeping of a HeapSet and issues the queue calls that map its tiles into
 * reserved textures. A caller first makes sure enough tiles are free, then takes them into a
 * TileList, then binds that list. The set records free tiles only, so the list is the caller's
 * record of what it holds. A heap's position in `heaps` is also its index in `freeLists` and the
 * `heap` value of a TileRef, so positions must stay put while tiles are out.
 */
#include "textures/tile_pool.h"

#include <algorithm>

namespace texture_tiles {

bool ensureFreeTiles(sgpu::Device* device, HeapSet& set, std::uint64_t count, const char* name,
                     std::vector<std::uint32_t>& releaseCandidates) {
    // Only the shortfall leads to new heaps: with 10 tiles free and 1030 wanted, one heap is
    // created and 1034 are free.
    std::uint64_t free = 0;
    for (const auto& list : set.freeLists) free += list.size();
    while (free < count) {
        std::size_t entry = 0;
        while (entry < set.heaps.size() && set.heaps[entry]) ++entry;
        sgpu::HeapDesc desc;
        desc.sizeInBytes = kHeapBytes;
        desc.properties.type = sgpu::HeapType::Default;
        desc.alignment = kTileBytes;
        // Without zeroing: every tile an owner maps is written by the copy recorded after the
        // mapping before anything reads it, so a freed heap's memory serves the next heap.
        desc.flags = sgpu::HeapFlags::DenyBuffers | sgpu::HeapFlags::DenyRtDsTextures | sgpu::HeapFlags::CreateNotZeroed;
        sgpu::Ref<sgpu::Heap> heap;
        // Heaps added by earlier rounds stay in the set with their tiles free, so a failure leaves
        // a larger pool and intact lists.
        if (sgpu::failed(device->createHeap(desc, heap.put())) || !heap) return false;
        heap->setName(name);
        if (entry == set.heaps.size()) {
            set.heaps.emplace_back();
            set.freeLists.emplace_back();
        }
        set.heaps[entry] = heap;
        std::vector<std::uint32_t>& list = set.freeLists[entry];
        list.resize(kTilesPerHeap);
        // Filled downwards because tiles are taken from the back: tile 0 goes out first, then 1,
        // up to 1023.
        for (std::uint32_t k = 0; k < kTilesPerHeap; ++k) list[k] = kTilesPerHeap - 1 - k;
        releaseCandidates.erase(
            std::remove(releaseCandidates.begin(), releaseCandidates.end(), static_cast<std::uint32_t>(entry)),
            releaseCandidates.end());
        free += kTilesPerHeap;
    }
    return true;
}

// Appends to `out` without clearing it. A shortage just ends the loop with fewer tiles, which is
// why ensureFreeTiles comes first.
void takeTiles(HeapSet& set, std::uint32_t count, TileList& out) {
    for (std::uint32_t h = 0; h < set.freeLists.size() && count > 0; ++h)
        while (count > 0 && !set.freeLists[h].empty()) {
            out.push_back({h, set.freeLists[h].back()});
            set.freeLists[h].pop_back();
            --count;
        }
}

void bindTileList(sgpu::CommandQueue* queue, sgpu::Resource* resource, std::uint32_t subresource,
                  std::uint32_t widthInTiles, std::uint32_t firstTile, const TileList& list, const HeapSet& set,
                  bool unbind) {
    if (list.empty()) return;
    // A width of 0 would divide by zero below, so it counts as one tile per row.
    const std::uint32_t w = std::max<std::uint32_t>(widthInTiles, 1);
    const auto n = static_cast<std::uint32_t>(list.size());
    if (unbind) {
        sgpu::TiledResourceCoordinate at;
        at.x = firstTile % w;
        at.y = firstTile / w;
        at.subresource = subresource;
        sgpu::TileRegionSize size;
        size.numTiles = n;
        // A Null range needs neither heap nor start offsets, so one region of n tiles covers the
        // list whatever heaps its tiles came from.
        const sgpu::TileRangeFlags flags = sgpu::TileRangeFlags::Null;
        queue->updateTileMappings(resource, 1, &at, &size, nullptr, 1, &flags, nullptr, &n, sgpu::TileMappingFlags::None);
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
            // The list index k fixes the place, so skipping tiles of other heaps shifts nothing:
            // firstTile 3, width 4 and k = 2 give tile 5, at x = 1, y = 1.
            at.x = (firstTile + k) % w;
            at.y = (firstTile + k) / w;
            at.subresource = subresource;
            coordinates.push_back(at);
            starts.push_back(list[k].tile);
        }
        const auto regions = static_cast<std::uint32_t>(coordinates.size());
        sgpu::TileRegionSize one;
        one.numTiles = 1;
        // Each region is a single tile, because tiles of one heap need not be neighbours in the
        // heap or in the texture.
        sizes.assign(regions, one);
        flags.assign(regions, sgpu::TileRangeFlags::None);
        counts.assign(regions, 1);
        queue->updateTileMappings(resource, regions, coordinates.data(), sizes.data(), set.heaps[heap].get(), regions,
                                  flags.data(), starts.data(), counts.data(), sgpu::TileMappingFlags::None);
    }
}

void bindPackedTiles(sgpu::CommandQueue* queue, sgpu::Resource* resource, std::uint32_t subresource,
                     const TileList& list, const HeapSet& set) {
    for (std::uint32_t k = 0; k < list.size(); ++k) {
        sgpu::TiledResourceCoordinate at;
        // Packed mips form one run of tiles without rows, so only x advances.
        at.x = k;
        at.subresource = subresource;
        sgpu::TileRegionSize size;
        size.numTiles = 1;
        const sgpu::TileRangeFlags flags = sgpu::TileRangeFlags::None;
        const std::uint32_t start = list[k].tile, count = 1;
        queue->updateTileMappings(resource, 1, &at, &size, set.heaps[list[k].heap].get(), 1, &flags, &start, &count,
                                  sgpu::TileMappingFlags::None);
    }
}

}  // namespace texture_tiles
