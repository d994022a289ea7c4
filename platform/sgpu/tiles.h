#pragma once
// Tile-mapping updates of reserved resources, prepared on the calling thread
// (where arguments are checked) and applied in queue order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/resource.h"

namespace sgpu::tiles {

struct Update {
    Ref<Resource> resource;
    struct Entry {
        std::uint32_t tile;
        Heap* heap; // null: unmapped
        std::uint32_t heapTile;
    };
    std::vector<Entry> entries;
    // Copies of mappings read the source when applied, so they follow earlier updates.
    Ref<Resource> source;
    std::vector<std::uint32_t> sourceTiles;
};

std::shared_ptr<Update> prepareUpdate(Resource* resource, std::uint32_t numRegions,
                                      const TiledResourceCoordinate* coordinates, const TileRegionSize* sizes,
                                      Heap* heap, std::uint32_t numRanges, const TileRangeFlags* rangeFlags,
                                      const std::uint32_t* heapRangeStartOffsets, const std::uint32_t* rangeTileCounts,
                                      std::string* reason);
std::shared_ptr<Update> prepareCopy(Resource* dest, const TiledResourceCoordinate* destStart, Resource* source,
                                    const TiledResourceCoordinate* sourceStart, const TileRegionSize* size,
                                    std::string* reason);
void apply(const Update& update);

} // namespace sgpu::tiles
