// The streamer's tile pool (64 MiB heaps handed out first-fit), the binding of tile lists to
// the subresources of a tiled array, the copy of one mip's block rows from the mapped cache,
// and the per-unit helpers built on them.

#include <algorithm>
#include <cstring>

#include "scene/texture_bc_transcode.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

// Takes n tiles or none. Without force they must fit the budget: with 100 budgeted and 90 used, 10
// pass and 11 are refused. Force skips only that test; a heap that cannot be had still refuses.
bool TiledStreamer::mapTiles(std::uint32_t n, bool force, TileList& out) {
    if (!force && budgetTiles() < usedTiles_ + n) return false;
    // New heaps first, so that a refusal takes nothing.
    if (!texture_tiles::ensureFreeTiles(device_, pool_, n, "texture streaming tile heap", pendingRelease_)) return false;
    texture_tiles::takeTiles(pool_, n, out);
    usedTiles_ += n;
    peakTiles_ = std::max(peakTiles_, usedTiles_);
    return true;
}

// Returns each tile to its own heap's free list and empties the list, so a second call on it does
// nothing. It does not unmap: a caller that needs the binding gone must call bindTiles first,
// while the list still has its tiles.
void TiledStreamer::freeTiles(TileList& list) {
    for (const TileRef& t : list) pool_.freeLists[t.heap].push_back(t.tile);
    usedTiles_ -= list.size();
    list.clear();
}

void TiledStreamer::bindTiles(const StreamArray& array, std::uint32_t subresource, std::uint32_t firstTile,
                              const TileList& list, bool unbind) {
    // Subresources run through the mips of one slice before the next slice: with 12 mips,
    // subresource 30 is slice 2, mip 6. The slice then picks the resource, as an array can span
    // several.
    const std::uint32_t slice = subresource / array.mipCount, mip = subresource % array.mipCount;
    texture_tiles::bindTileList(queue_.get(), array.resourceOf(slice), array.localSubresource(slice, mip),
                                array.widthInTilesOfMip[mip], firstTile, list, pool_, unbind);
}

void TiledStreamer::copyMipRows(const StreamArray& array, std::uint32_t slice, std::uint32_t mip,
                                std::uint8_t* destination) const {
    const texture_bc::LayerEntry& layer =
        cache_.layers[static_cast<std::size_t>(array.cacheArray)][array.layers[slice]];
    const std::uint32_t block = texture_bc::blockBytes(layer.format);
    std::uint64_t offset = layer.dataOffset;
    // Mips lie finest first without padding, and are square. At width 1024 with 16-byte blocks,
    // mip 0 is 256 * 256 * 16 = 1048576 bytes, so mip 1 starts that far in.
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
        // Source rows are tight while destination rows are a footprint pitch apart. The bytes
        // between them are left untouched.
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
        // A mip that lies in an array's packed tail adds nothing. mapUnitMip skips by the same
        // test, and the two must agree or its parts would not add up to the list.
        if (mip < array.standardMips) n += array.tilesOfMip[mip];
    }
    return n;
}

void TiledStreamer::writeNibble(const StreamUnit& unit) {
    if (unit.slot >= slotCount_) return;
    // Albedo uses bits 0 to 3 and surface bits 4 to 7 of the slot's word. A surface unit moving to
    // mip 2 turns 0x35 into 0x25. Mips above 15 are stored as 15.
    const std::uint32_t shift = unit.kind == 0 ? 0 : 4;
    const std::uint32_t nibble = std::min<std::uint32_t>(unit.residentMip, 15);
    const std::uint32_t word = (table_[unit.slot] & ~(0xFu << shift)) | (nibble << shift);
    if (word != table_[unit.slot]) {
        table_[unit.slot] = word;
        tableDirty_ = true;
    }
}

// Maps one standard mip in each of the unit's arrays, beyond the budget if need be. On false the
// unit is unchanged. On true the caller still has to lower residentMip, as pinTexture does.
bool TiledStreamer::mapUnitMip(StreamUnit& unit, std::uint32_t mip) {
    TileList tiles;
    if (!mapTiles(tilesOfUnitMip(unit, mip), true, tiles)) return false;
    std::uint32_t first = 0;
    for (int a : arraysOf(unit)) {
        const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
        if (mip >= array.standardMips) continue;
        // One list serves the arrays in turn: if the first needs 16 tiles and the second 4, they
        // get tiles 0 to 15 and 16 to 19.
        const TileList part(tiles.begin() + first, tiles.begin() + first + array.tilesOfMip[mip]);
        bindTiles(array, mip + array.mipCount * unit.slice, 0, part, false);
        first += array.tilesOfMip[mip];
    }
    // Replaces the mip's old list without freeing it, so the mip must hold no tiles when this is
    // called.
    unit.mipTiles[mip] = std::move(tiles);
    return true;
}

}  // namespace texture_streaming
