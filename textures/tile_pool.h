#pragma once
// The pool of 64 MiB tile heaps that the tiled streamer and the bitmap texture service map
// their reserved textures from, and the tile-mapping updates that bind a list of pool tiles
// to one subresource. Each owner keeps its own heaps and free lists; these helpers keep the
// hand-out order (first-fit from heap 0, ascending tile numbers) the same for both.

#include <cstdint>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace texture_tiles {

inline constexpr std::uint64_t kTileBytes = 65536;
inline constexpr std::uint32_t kTilesPerHeap = 1024;
inline constexpr std::uint64_t kHeapBytes = kTileBytes * kTilesPerHeap;

struct TileRef {
    std::uint32_t heap = 0, tile = 0;
    bool operator==(const TileRef&) const = default;
};
using TileList = std::vector<TileRef>;

// Heaps by position (a position may be empty) and the free tile numbers of each.
struct HeapSet {
    std::vector<sgpu::Ref<sgpu::Heap>> heaps;
    std::vector<std::vector<std::uint32_t>> freeLists;
};

// Creates heaps named `name` (in the first empty position, else appended, each with the free
// list 1023 down to 0) until at least `count` tiles are free; every position it fills is
// removed from `releaseCandidates`. False when a heap cannot be created.
bool ensureFreeTiles(sgpu::Device* device, HeapSet& set, std::uint64_t count, const char* name,
                     std::vector<std::uint32_t>& releaseCandidates);

// Takes `count` tiles, heap 0 first, from the end of each free list; there must be enough.
void takeTiles(HeapSet& set, std::uint32_t count, TileList& out);

// Binds `list` to consecutive tiles of subresource `subresource` from tile `firstTile` on
// (row-major in `widthInTiles`), one update per heap in order of first appearance; with
// `unbind` the same tiles are mapped to nothing in one update.
void bindTileList(sgpu::CommandQueue* queue, sgpu::Resource* resource, std::uint32_t subresource,
                  std::uint32_t widthInTiles, std::uint32_t firstTile, const TileList& list, const HeapSet& set,
                  bool unbind);

// Binds the packed-mip tiles of a texture one by one: tile i at (i, 0, 0) of `subresource`.
void bindPackedTiles(sgpu::CommandQueue* queue, sgpu::Resource* resource, std::uint32_t subresource,
                     const TileList& list, const HeapSet& set);

}  // namespace texture_tiles
