/*
 * Keeps the state, lifetime and address bookkeeping of heaps and resources. A resource owns its
 * memory, sits in a placed heap, or is reserved: an address span whose tiles are backed by heaps
 * one by one. For reserved ones computeTileLayout must come first, from a filled layout_; setTile
 * then records which heap tile backs each tile, mapAddressRun puts the same choice into the
 * address span, and bytesAt and tiledBlockAddress find host bytes through the recorded pointers.
 * Subresource states, tile mappings and acceleration structures each have their own mutex.
 */
#include "platform/sgpu/resource.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/sgpu/accel.h"  // circle: a buffer keeps the structures built in it, which read buffers
#include "platform/sgpu/freed_memory_cache.h"

namespace sgpu {

// Takes over the mapping at data and the descriptor fd; the destructor unmaps or hands back the
// one and closes the other. A negative fd means there is none.
Heap::Heap(Device* device, const HeapDesc& desc, std::uint8_t* data, std::uint64_t mapped, int fd)
    : DeviceChild(device), desc_(desc), data_(data), fd_(fd), mappedBytes_(mapped) {}

Heap::~Heap() {
    // Must name the group the memory was charged to, which follows from the heap type: Default is
    // Local, the rest NonLocal. A heap that is not resident gets no refund.
    MemorySegmentGroup group =
        desc_.properties.type == HeapType::Default ? MemorySegmentGroup::Local : MemorySegmentGroup::NonLocal;
    if (resident_) device_->refundMemory(group, mappedBytes_);
    device_->noteFreed(DredAllocationType::Heap, name(), reinterpret_cast<std::uintptr_t>(data_), mappedBytes_);
    // A texture-only heap made without zeroing leaves its memory for the next one of its size.
    if (fd_ < 0 && data_ && any(desc_.flags & HeapFlags::CreateNotZeroed) && FreedMemoryCache::keeps(mappedBytes_))
        device_->releaseCommittedMemory(data_, mappedBytes_, true);
    else if (data_)
        munmap(data_, mappedBytes_);
    if (fd_ >= 0) close(fd_);
}

// Sets up one state per subresource. A 256 by 64 texture with mipLevels 0 gets the full chain of
// the larger side, 256 down to 1, so 9 mips; with 6 array slices that makes 54 states. A 3D
// texture counts its mips only, since its depth slices are not subresources, and a buffer has one.
Resource::Resource(Device* device, const ResourceDesc& desc, HeapType heapType, ResourceStates state)
    : DeviceChild(device), desc_(desc), heapType_(heapType) {
    std::uint32_t count = 1;
    if (desc.dimension != ResourceDimension::Buffer) {
        std::uint32_t mips = desc.mipLevels;
        if (mips == 0)
            for (std::uint64_t m = std::max<std::uint64_t>(desc.width, desc.height); m > 0; m >>= 1) ++mips;
        count = mips * (desc.dimension == ResourceDimension::Texture3D ? 1u : desc.depthOrArraySize);
    }
    // At least one entry, because state falls back to states_[0] for an index out of range.
    states_.assign(std::max<std::uint32_t>(1, count), SubresourceState{static_cast<std::uint32_t>(state), false, 0});
    serial_ = device->nextSerial();
}

ResourceStates Resource::state(std::uint32_t subresource) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return static_cast<ResourceStates>(subresource < states_.size() ? states_[subresource].state : states_[0].state);
}

// Sets every subresource and cancels any split transition still pending on it.
void Resource::setState(ResourceStates s) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (SubresourceState& st : states_) st = {static_cast<std::uint32_t>(s), false, 0};
}

void Resource::setState(std::uint32_t subresource, ResourceStates s) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (subresource < states_.size()) states_[subresource] = {static_cast<std::uint32_t>(s), false, 0};
}

// Writes *after only when it returns true. An index out of range counts as not pending.
bool Resource::splitPending(std::uint32_t subresource, ResourceStates* after) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (subresource >= states_.size() || !states_[subresource].splitPending) return false;
    if (after) *after = static_cast<ResourceStates>(states_[subresource].splitAfter);
    return true;
}


Resource::~Resource() {
    auto begin = reinterpret_cast<std::uintptr_t>(reserved_ ? reservedBase_ : data_);
    // Unregistered before the memory is given up, so an address lookup cannot find this resource
    // once the same addresses are in use again.
    if (begin) device_->unregisterAddressRange(this, begin);
    device_->noteFreed(DredAllocationType::Resource, name(), begin, reserved_ ? reservedSpan_ : allocation_);
    // Without ownership data_ is left alone, as the memory then belongs to something else, such as
    // a placed heap.
    if (ownsMemory_) {
        MemorySegmentGroup group =
            heapType_ == HeapType::Default ? MemorySegmentGroup::Local : MemorySegmentGroup::NonLocal;
        if (resident_) device_->refundMemory(group, allocation_);
        device_->releaseCommittedMemory(data_, allocation_, any(heapFlags_ & HeapFlags::CreateNotZeroed));
    }
    // One munmap over the whole span also removes the heap views and zero pages that mapAddressRun
    // placed inside it.
    if (reservedBase_) munmap(reservedBase_, reservedSpan_);
}

// GPU addresses are host addresses here, so shader code and the CPU name the same byte by the same
// number. Textures return 0.
GpuVirtualAddress Resource::getGPUVirtualAddress() const {
    if (desc_.dimension != ResourceDimension::Buffer) return 0;
    return reinterpret_cast<GpuVirtualAddress>(reserved_ ? reservedBase_ : data_);
}

// Gives a pointer straight into the resource's memory, so nothing is copied here or in unmap and
// the range is ignored. A null data still counts as a mapping and needs its own unmap.
HRESULT Resource::map(std::uint32_t subresource, const Range*, void** data) {
    if (HRESULT r = device_->failIfRemoved("Resource::map"); failed(r)) return r;
    if (heapType_ == HeapType::Default || reserved_)
        return device_->fail(hr::InvalidArg, MessageCategory::ResourceManipulation,
                             "Resource::map: '" + name() + "' lives in a heap the CPU cannot see (default heap)");
    if (subresource >= subresourceCount())
        return device_->fail(hr::InvalidArg, MessageCategory::ResourceManipulation,
                             "Resource::map: subresource " + std::to_string(subresource) + " does not exist");
    ++mapCount_;
    if (data) *data = data_ + layout_[subresource].offset;
    return hr::Ok;
}

void Resource::unmap(std::uint32_t, const Range*) {
    // An unmap without a matching map is ignored instead of taking the count below zero.
    if (mapCount_ > 0) --mapCount_;
}

HRESULT Resource::getHeapProperties(HeapProperties* properties, HeapFlags* flags) const {
    if (reserved_)
        return device_->fail(hr::InvalidArg, MessageCategory::StateGetting,
                             "Resource::getHeapProperties: a reserved resource has no heap");
    if (properties) {
        *properties = HeapProperties{};
        properties->type = heapType_;
    }
    if (flags) *flags = heapFlags_;
    return hr::Ok;
}

// A placed resource needs both its heap and its own flag. Tiles without a heap do not matter, so a
// reserved resource with nothing mapped depends on its own flag alone.
bool Resource::resident() const {
    if (placedHeap_) return placedHeap_->resident() && resident_;
    if (reserved_) {
        // A reserved resource is usable while every heap behind its tiles is.
        std::lock_guard<std::mutex> lock(tileMutex_);
        for (const auto& [heap, entry] : tileHeaps_)
            if (!heap->resident()) return false;
    }
    return resident_;
}

std::uint32_t Resource::subresourceCount() const { return static_cast<std::uint32_t>(layout_.size()); }

// at() throws std::out_of_range for a subresource that does not exist, so callers check against
// subresourceCount first.
PlacedSubresourceFootprint Resource::footprint(std::uint32_t subresource) const { return layout_.at(subresource); }
std::uint32_t Resource::footprintRows(std::uint32_t subresource) const { return rows_.at(subresource); }

// Finds a structure only by the exact offset it starts at; an offset inside one gives null. The
// returned shared_ptr keeps the structure alive if setAccel replaces it meanwhile.
std::shared_ptr<AccelerationStructure> Resource::accelAt(std::uint64_t offset) const {
    std::lock_guard<std::mutex> lock(accelMutex_);
    auto it = accels_.find(offset);
    return it == accels_.end() ? nullptr : it->second;
}

// With structures at 0 (256 bytes) and 512, a new one of 512 bytes at 128 ends at 640: the first
// reaches past 128 and the second starts before 640, so both go. A null accel removes just the
// entry starting at offset.
void Resource::setAccel(std::uint64_t offset, std::shared_ptr<AccelerationStructure> accel) {
    // What is replaced goes after the lock: the builds into one shared buffer all take it.
    std::vector<std::shared_ptr<AccelerationStructure>> replaced;
    std::lock_guard<std::mutex> lock(accelMutex_);
    if (accel) {
        // A new structure replaces any other whose bytes it overlaps. The structures kept
        // never overlap one another, so only the one starting last before `offset` may reach
        // into it from below; the others that overlap start inside it.
        const std::uint64_t end = offset + std::max<std::uint64_t>(accel->resultSize(), 1);
        auto it = accels_.lower_bound(offset);
        if (it != accels_.begin()) {
            auto below = std::prev(it);
            if (below->first + std::max<std::uint64_t>(below->second->resultSize(), 1) > offset) {
                replaced.push_back(std::move(below->second));
                accels_.erase(below);
            }
        }
        for (; it != accels_.end() && it->first < end; it = accels_.erase(it)) replaced.push_back(std::move(it->second));
        accels_[offset] = std::move(accel);
    } else {
        accels_.erase(offset);
    }
}

// --- Reserved resources ------------------------------------------------------------

void Resource::computeTileLayout() {
    tiles_ = TileLayout{};
    if (desc_.dimension == ResourceDimension::Buffer) {
        tiles_.tileWidth = static_cast<std::uint32_t>(kTileSizeInBytes);
        tiles_.tileHeight = 1;
        tiles_.standardMips = 1;
        // Rounded up: 150000 bytes take 3 tiles of 65536.
        std::uint32_t n = static_cast<std::uint32_t>((desc_.width + kTileSizeInBytes - 1) / kTileSizeInBytes);
        tiles_.tilesPerSlice = n;
        tiles_.totalTiles = n;
        tiles_.mips.push_back({n, 1, 1, 0});
        return;
    }
    FormatInfo info = formatInfo(desc_.format);
    // 64 KiB tiles: shapes by bytes per texel (or per block, in blocks).
    std::uint32_t tw = 0, th = 0;
    // Each shape fills a tile exactly, for example 128 * 128 * 4 = 65536; the default suits 16
    // bytes, 64 * 64 * 16. With 8-byte blocks of 4 by 4 texels a tile is 128 by 64 blocks, or 512
    // by 256 texels.
    switch (info.bytesPerUnit) {
    case 1: tw = 256; th = 256; break;
    case 2: tw = 256; th = 128; break;
    case 4: tw = 128; th = 128; break;
    case 8: tw = 128; th = 64; break;
    default: tw = 64; th = 64; break;
    }
    tiles_.tileWidth = tw * info.blockSize;
    tiles_.tileHeight = th * info.blockSize;
    std::uint32_t mips = desc_.mipLevels;
    std::uint32_t tilesBefore = 0;
    for (std::uint32_t m = 0; m < mips; ++m) {
        std::uint32_t w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(desc_.width >> m));
        std::uint32_t h = std::max<std::uint32_t>(1, desc_.height >> m);
        // The first mip smaller than a tile in either direction ends the standard mips. At 4 bytes
        // per texel, 1024 by 1024 gives mips of 64, 16, 4 and 1 tiles starting at 0, 64, 80 and
        // 84; the 64 by 64 mip and everything below it are packed.
        if (w < tiles_.tileWidth || h < tiles_.tileHeight) break;
        SubresourceTiling t;
        t.widthInTiles = (w + tiles_.tileWidth - 1) / tiles_.tileWidth;
        t.heightInTiles = static_cast<std::uint16_t>((h + tiles_.tileHeight - 1) / tiles_.tileHeight);
        t.depthInTiles = 1;
        t.startTileIndexInOverallResource = tilesBefore;
        tilesBefore += t.widthInTiles * t.heightInTiles;
        tiles_.mips.push_back(t);
        ++tiles_.standardMips;
    }
    tiles_.packedMips = mips - tiles_.standardMips;
    if (tiles_.packedMips > 0) {
        // Packed mips of one slice sit in their linear layout, back to back.
        std::uint64_t packedBytes = layout_[mips - 1].offset + static_cast<std::uint64_t>(layout_[mips - 1].footprint.rowPitch) *
                                                                  rows_[mips - 1] -
                                    layout_[tiles_.standardMips].offset;
        tiles_.packedTilesPerSlice = static_cast<std::uint32_t>((packedBytes + kTileSizeInBytes - 1) / kTileSizeInBytes);
    }
    tiles_.tilesPerSlice = tilesBefore + tiles_.packedTilesPerSlice;
    tiles_.totalTiles = tiles_.tilesPerSlice * desc_.depthOrArraySize;
}

TileMapping Resource::tile(std::uint32_t index) const {
    std::lock_guard<std::mutex> lock(tileMutex_);
    return index < pageTable_.size() ? pageTable_[index] : TileMapping{};
}

// Points one tile at a heap tile, or unmaps it when heap is null. tileHeaps_ keeps one reference
// per heap with a count of the tiles using it, so a heap stays alive until its last tile here is
// remapped.
void Resource::setTile(std::uint32_t index, Heap* heap, std::uint32_t heapTile) {
    Ref<Heap> released; // a heap whose last tile went is let go after the lock
    std::lock_guard<std::mutex> lock(tileMutex_);
    if (index >= pageTable_.size()) return;
    if (Heap* old = pageTable_[index].heap) {
        auto it = tileHeaps_.find(old);
        if (it != tileHeaps_.end() && --it->second.second == 0) {
            // If the tile is remapped to the same heap, released keeps that heap alive until the
            // entry below takes a new reference.
            released = std::move(it->second.first);
            tileHeaps_.erase(it);
        }
    }
    pageTable_[index] = {heap, heapTile};
    if (heap) {
        auto& entry = tileHeaps_[heap];
        if (!entry.first) entry.first = Ref<Heap>::share(heap);
        ++entry.second;
    }
    // The host address is kept ready for lookups: heap tile 3 lies 196608 bytes into the heap.
    // Null marks an unmapped tile.
    tilePointers_[index] = heap ? heap->data() + static_cast<std::uint64_t>(heapTile) * kTileSizeInBytes : nullptr;
}

// Changes only the address span; the page table is setTile's job. A run past the end is cut: with
// 10 tiles, first 8 and count 5 map 2.
bool Resource::mapAddressRun(std::uint32_t first, std::uint32_t count, Heap* heap, std::uint32_t heapTile) {
    if (!reserved_ || !addressable() || count == 0 || first >= tiles_.totalTiles) return false;
    count = std::min(count, tiles_.totalTiles - first);
    std::uint8_t* at = reservedBase_ + static_cast<std::uint64_t>(first) * kTileSizeInBytes;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * kTileSizeInBytes;
    // MAP_FIXED swaps the pages in place. A heap is mapped shared through its descriptor, so
    // writes reach the heap itself. Unmapping puts read-only zero pages there instead of leaving a
    // hole, which an unrelated mmap could claim.
    void* p = heap ? mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED, heap->fd(),
                          static_cast<off_t>(static_cast<std::uint64_t>(heapTile) * kTileSizeInBytes))
                   : mmap(at, bytes, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p != MAP_FAILED;
}

// For a reserved buffer, offset 70000 is byte 4464 of tile 1. The pointer holds only to the end of
// that tile, as the next may lie in another heap or be unmapped. Null means out of range,
// unmapped, or a reserved texture, which needs tiledBlockAddress.
std::uint8_t* Resource::bytesAt(std::uint64_t offset) const {
    if (!reserved_) return offset < allocation_ ? data_ + offset : nullptr;
    if (desc_.dimension != ResourceDimension::Buffer) return nullptr;
    std::uint64_t t = offset / kTileSizeInBytes;
    if (t >= tilePointers_.size()) return nullptr;
    std::uint8_t* base = tilePointers_[t];
    return base ? base + offset % kTileSizeInBytes : nullptr;
}

// bx and by count blocks, not texels. *run receives how many blocks from bx on lie side by side in
// memory; it is measured to the tile's end, not the mip's, so the caller must also stop at the
// row's end. mipLevels must not be zero, as it is a divisor here.
std::uint8_t* Resource::tiledBlockAddress(std::uint32_t subresource, std::uint32_t bx, std::uint32_t by,
                                          std::uint32_t* run) const {
    std::uint32_t mips = desc_.mipLevels;
    std::uint32_t mip = subresource % mips, slice = subresource / mips;
    FormatInfo info = formatInfo(desc_.format);
    std::uint32_t sliceBase = slice * tiles_.tilesPerSlice;
    if (mip < tiles_.standardMips) {
        const SubresourceTiling& t = tiles_.mips[mip];
        std::uint32_t tbw = tiles_.tileWidth / info.blockSize, tbh = tiles_.tileHeight / info.blockSize;
        // With tiles of 128 by 128 four-byte blocks, block (200, 130) is in tile (1, 1) at column
        // 72, row 2: run is 56 and the byte offset (2 * 128 + 72) * 4 = 1312.
        std::uint32_t tx = bx / tbw, ty = by / tbh;
        // Set before the null returns, so a caller can step over an unmapped tile in one go.
        if (run) *run = tbw - bx % tbw;
        if (tx >= t.widthInTiles || ty >= t.heightInTiles) return nullptr;
        std::uint32_t index = sliceBase + t.startTileIndexInOverallResource + ty * t.widthInTiles + tx;
        std::uint8_t* base = index < tilePointers_.size() ? tilePointers_[index] : nullptr;
        if (!base) return nullptr;
        return base + (static_cast<std::uint64_t>(by % tbh) * tbw + bx % tbw) * info.bytesPerUnit;
    }
    // Packed mips are addressed by their linear offset from the first packed mip. The offset uses
    // slice 0's layout, and sliceBase moves it to the right slice.
    std::uint64_t packedStart = layout_[tiles_.standardMips].offset;
    std::uint64_t off = layout_[mip].offset - packedStart + static_cast<std::uint64_t>(by) * layout_[mip].footprint.rowPitch +
                        static_cast<std::uint64_t>(bx) * info.bytesPerUnit;
    // Packed tiles close each slice: with 86 tiles per slice, one of them packed, slice 2 has its
    // packed tile at 172 + 85 = 257.
    std::uint32_t index = sliceBase + (tiles_.tilesPerSlice - tiles_.packedTilesPerSlice) +
                          static_cast<std::uint32_t>(off / kTileSizeInBytes);
    if (run) *run = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((kTileSizeInBytes - off % kTileSizeInBytes) / info.bytesPerUnit));
    std::uint8_t* base = index < tilePointers_.size() ? tilePointers_[index] : nullptr;
    return base ? base + off % kTileSizeInBytes : nullptr;
}

} // namespace sgpu
