#pragma once
// Resources and heaps. Memory is mmap'ed; a buffer's GPU virtual address is its
// host address. Textures are linear: every subresource sits at the offset of its
// copyable footprint (rows of a multiple of 256 bytes), so texture copies are
// row copies. Reserved resources have no memory of their own: a page table maps
// their 64 KiB tiles onto heaps. Heaps are memfd-backed, so a reserved buffer's
// address range shows its heaps' pages at the tiles' places (mapped in queue order)
// and a shared read-only zero page where no heap backs a tile: such a buffer is read
// through its address like a committed one.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sgpu/block_tiling.h"
#include "platform/sgpu/device.h"
#include "platform/sgpu/formats.h"

namespace sgpu {

class AccelerationStructure;

class Heap final : public DeviceChild {
public:
    const HeapDesc& getDesc() const { return desc_; }
    std::uint8_t* data() const { return data_; }
    bool resident() const { return resident_.load(); }
    int fd() const { return fd_; }

private:
    friend class Device;
    friend class Resource;
    Heap(Device* device, const HeapDesc& desc, std::uint8_t* data, std::uint64_t mapped, int fd);
    ~Heap() override;

    HeapDesc desc_;
    std::uint8_t* data_ = nullptr;
    int fd_ = -1;
    std::uint64_t mappedBytes_ = 0;
    std::atomic<bool> resident_{true};
};

// Where a reserved resource's tile lives: a heap and a tile index in it, or nothing.
struct TileMapping {
    Heap* heap = nullptr; // held by the resource's heap references
    std::uint32_t heapTile = 0;
};

class Resource final : public DeviceChild {
public:
    const ResourceDesc& getDesc() const { return desc_; }
    // Buffers: the address of byte 0; textures: 0, as for any texture.
    GpuVirtualAddress getGPUVirtualAddress() const;
    // CPU access for upload and readback heaps; the pointer stays valid until the
    // resource dies (unmapping does not move it).
    HRESULT map(std::uint32_t subresource, const Range* readRange, void** data);
    void unmap(std::uint32_t subresource, const Range* writtenRange);
    HRESULT getHeapProperties(HeapProperties* properties, HeapFlags* flags) const;

    // --- Internal ---------------------------------------------------------------
    std::uint8_t* data() const { return data_; }
    std::uint64_t allocationSize() const { return allocation_; }
    std::uint64_t serial() const { return serial_; }
    HeapType heapType() const { return heapType_; }
    bool reserved() const { return reserved_; }
    // Buffers are read through their address, reserved ones included; reserved
    // textures only through their tile table.
    bool addressable() const { return !reserved_ || desc_.dimension == ResourceDimension::Buffer; }
    // Bytes behind the address: the allocation, or a reserved buffer's width.
    std::uint64_t addressableBytes() const { return reserved_ ? (addressable() ? desc_.width : 0) : allocation_; }
    bool resident() const;
    std::uint32_t subresourceCount() const;
    // Footprint of one subresource within this resource's own linear layout.
    PlacedSubresourceFootprint footprint(std::uint32_t subresource) const;
    std::uint32_t footprintRows(std::uint32_t subresource) const;
    // Sampled textures keep their texels in 4x4 blocks (block_tiling.h); the footprints
    // above still describe the linear layout that copies speak.
    bool blockTiled() const { return !blocks_.empty(); }
    const BlockTiledSubresource& blockTiling(std::uint32_t subresource) const { return blocks_.at(subresource); }

    // State tracking for validation, per subresource (a buffer has one). A split
    // barrier that has begun and not ended leaves its target state pending.
    ResourceStates state(std::uint32_t subresource = 0) const;
    void setState(ResourceStates s); // every subresource
    void setState(std::uint32_t subresource, ResourceStates s);
    bool splitPending(std::uint32_t subresource, ResourceStates* after = nullptr) const;
    std::uint32_t stateCount() const { return static_cast<std::uint32_t>(states_.size()); }
    struct SubresourceState {
        std::uint32_t state = 0;
        bool splitPending = false;
        std::uint32_t splitAfter = 0;
    };
    // Calls fn(subresource, SubresourceState&) for a range of subresources under one lock.
    template <typename Fn>
    void updateStates(std::uint32_t first, std::uint32_t count, Fn&& fn) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (std::uint32_t s = first; s < first + count && s < states_.size(); ++s) fn(s, states_[s]);
    }
    void setResident(bool r) { resident_.store(r); }

    // Acceleration structures built into this buffer, by offset.
    std::shared_ptr<AccelerationStructure> accelAt(std::uint64_t offset) const;
    // The same at `va`, an address inside this buffer.
    std::shared_ptr<AccelerationStructure> accelAtAddress(GpuVirtualAddress va) const {
        return accelAt(va - reinterpret_cast<std::uintptr_t>(data_));
    }
    void setAccel(std::uint64_t offset, std::shared_ptr<AccelerationStructure> accel);

    // Reserved resources: the tile layout and the page table.
    struct TileLayout {
        std::uint32_t tileWidth = 0, tileHeight = 0;           // texels (texel blocks times 4 for BC)
        std::uint32_t standardMips = 0, packedMips = 0;
        std::uint32_t tilesPerSlice = 0, packedTilesPerSlice = 0;
        std::uint32_t totalTiles = 0;
        std::vector<SubresourceTiling> mips;                    // per mip of slice 0 (standard mips)
    };
    const TileLayout& tileLayout() const { return tiles_; }
    TileMapping tile(std::uint32_t index) const;
    // Host pointer of each tile's memory (null = unmapped), for samplers; the table
    // itself never moves after creation.
    std::uint8_t* const* tileTable() const { return tilePointers_.data(); }
    void setTile(std::uint32_t index, Heap* heap, std::uint32_t heapTile);
    // Reserved buffers: shows a run of tiles at the buffer's address as the heap's pages
    // from heapTile on, or as the zero page (heap null). False when the host refused.
    bool mapAddressRun(std::uint32_t first, std::uint32_t count, Heap* heap, std::uint32_t heapTile);
    // Host address of byte `offset` of the resource's linear layout, or null when the tile
    // holding it is unmapped (reserved resources) or the offset is outside.
    std::uint8_t* bytesAt(std::uint64_t offset) const;
    // Reserved textures: byte address of a texel block (bx, by) of a subresource, or null.
    // `run`, when given, receives how many blocks from it on lie one after another along the
    // row in the same tile (also when the tile is unmapped).
    std::uint8_t* tiledBlockAddress(std::uint32_t subresource, std::uint32_t bx, std::uint32_t by,
                                    std::uint32_t* run = nullptr) const;

private:
    friend class Device;
    Resource(Device* device, const ResourceDesc& desc, HeapType heapType, ResourceStates state);
    ~Resource() override;
    void computeTileLayout();

    ResourceDesc desc_;
    HeapType heapType_ = HeapType::Default;
    HeapFlags heapFlags_ = HeapFlags::None;
    std::uint8_t* data_ = nullptr;
    std::uint64_t allocation_ = 0; // bytes charged (committed: rounded to 64 KiB)
    bool ownsMemory_ = false;
    bool reserved_ = false;
    Ref<Heap> placedHeap_;
    std::uint64_t serial_ = 0;
    mutable std::mutex stateMutex_;
    std::vector<SubresourceState> states_;
    std::atomic<bool> resident_{true};
    std::atomic<int> mapCount_{0};
    std::vector<PlacedSubresourceFootprint> layout_;
    std::vector<std::uint32_t> rows_;
    std::vector<BlockTiledSubresource> blocks_; // empty: linear

    mutable std::mutex accelMutex_;
    std::map<std::uint64_t, std::shared_ptr<AccelerationStructure>> accels_;

    TileLayout tiles_;
    mutable std::mutex tileMutex_;
    std::vector<TileMapping> pageTable_;
    std::map<Heap*, std::pair<Ref<Heap>, std::uint32_t>> tileHeaps_; // held while tiles map into it
    std::vector<std::uint8_t*> tilePointers_; // fast path for samplers: null = unmapped
    std::uint8_t* reservedBase_ = nullptr;
    std::uint64_t reservedSpan_ = 0;
};

} // namespace sgpu
