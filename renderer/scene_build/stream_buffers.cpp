// The five geometry buffers of a streamed scene: creation in reserved or copy mode, growth
// (tiles committed from heaps, or a larger copy), the staged copies through the one upload
// piece, video memory samples, the statistics, and the two services the live edits ask.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "gpu/vram_accounting.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"

namespace {

using sgpu::ResourceStates;
using stream_sizing::kTile;

// Manages the storage behind the streamed geometry and moves bytes into it. A slot is either one
// large reserved buffer backed piece by piece with heaps, which keeps its address as it grows, or
// an ordinary buffer that is replaced by a larger one. The renderer holds its own reference to
// each slot's resource, so creation and copy growth update both, and a difference between the two
// marks a slot as stale. Growth by copy and staged uploads record into the open command list,
// while tile mappings go straight to the queue.
void releaseSlot(StreamGeometryBuffer& slot) {
    slot.resource.reset();
    slot.heaps.clear();
    slot.used = slot.capacity = 0;
    slot.reserved = false;
}

}  // namespace

// Ties a slot number to the renderer's own reference. Shading normals are the default branch, so
// any number not listed above it also lands there.
ResourceRef& StreamSceneOps::rendererBuffer(Renderer& r, int index) {
    switch (index) {
    case kStreamPositions: return r.scene_.vertexBuffer;
    case kStreamIndices: return r.scene_.indexBuffer;
    case kStreamColours: return r.scene_.faceColours;
    case kStreamFaceRecords: return r.scene_.materialFaces;
    default: return r.scene_.shadingNormals;
    }
}

// Guards entry points that need a running stream: it throws both when there is no state and when
// the state exists but has not begun.
StreamSceneState& StreamSceneOps::begunState(Renderer& r) {
    if (!r.stream_.state || !r.stream_.state->begun) throw std::runtime_error("No streamed scene has begun");
    return *r.stream_.state;
}

void StreamSceneOps::create(Renderer& r, int index, std::uint64_t bytes, bool reserved) {
    StreamGeometryBuffer& slot = r.stream_.geometry->slots[index];
    // Releasing first sets the capacity to zero, which commitTiles relies on: it maps new tiles
    // from the current capacity onward.
    releaseSlot(slot);
    slot.reserved = reserved;
    const std::uint64_t size = stream_sizing::createSize(bytes);
    const char* name = kStreamBufferNames[index];
    if (reserved) {
        ResourceRef resource;
        // Reserves address space for the largest size allowed, without memory behind it, so later
        // growth never has to move the buffer.
        gpu::throwIfFailed(r.core_.device->createReservedResource(sgpu::ResourceDesc::buffer(stream_sizing::kBufferLimit),
                                                                  ResourceStates::NonPixelShaderResource, nullptr,
                                                                  resource.put()),
                           "Create reserved geometry buffer");
        gpu::setDebugName(resource.get(), name);
        const sgpu::TiledResourceCoordinate start{};
        const std::uint32_t tiles = static_cast<std::uint32_t>(stream_sizing::kBufferLimit / kTile);
        sgpu::TileRegionSize region;
        region.numTiles = tiles;
        // Maps the whole range to nothing, giving every tile a defined state before commitTiles
        // backs the first ones.
        const sgpu::TileRangeFlags none = sgpu::TileRangeFlags::Null;
        r.core_.renderQueue->updateTileMappings(resource.get(), 1, &start, &region, nullptr, 1, &none, nullptr, &tiles,
                                                sgpu::TileMappingFlags::None);
        slot.resource = resource;
        commitTiles(r, slot, size, name);
    } else {
        slot.resource = r.createBuffer(size, sgpu::HeapType::Default, ResourceStates::NonPixelShaderResource, false, name);
        slot.capacity = size;
    }
    // Without this the renderer would go on using the former buffer, and
    // releaseStaleStreamGeometry would take the new slot for a stale one.
    rendererBuffer(r, index) = slot.resource;
}

// Extends the backed front part of a reserved buffer. Capacity moves on after each piece, so if a
// later heap cannot be created, the pieces already mapped stay counted and usable.
void StreamSceneOps::commitTiles(Renderer& r, StreamGeometryBuffer& slot, std::uint64_t bytes, const char* name) {
    for (const std::uint64_t piece : stream_sizing::heapPieces(bytes)) {
        sgpu::Ref<sgpu::Heap> heap;
        {
            // The pending entry spans just the heap creation and ends with this block.
            vram_accounting::PendingAllocation pending(piece, name);
            sgpu::HeapDesc desc;
            desc.sizeInBytes = piece;
            desc.alignment = kTile;
            desc.flags = sgpu::HeapFlags::DenyRtDsTextures | sgpu::HeapFlags::DenyNonRtDsTextures;  // buffers only
            gpu::throwIfFailed(r.core_.device->createHeap(desc, heap.put()), "Create stream geometry heap");
        }
        // The new tiles follow the ones already backed: with three tiles committed, a piece of two
        // tiles maps heap tiles 0 and 1 to buffer tiles 3 and 4. Capacity must therefore stay a
        // multiple of kTile.
        const sgpu::TiledResourceCoordinate start{static_cast<std::uint32_t>(slot.capacity / kTile), 0, 0, 0};
        const std::uint32_t tiles = static_cast<std::uint32_t>(piece / kTile), heapStart = 0;
        sgpu::TileRegionSize region;
        region.numTiles = tiles;
        const sgpu::TileRangeFlags flags = sgpu::TileRangeFlags::None;
        r.core_.renderQueue->updateTileMappings(slot.resource.get(), 1, &start, &region, heap.get(), 1, &flags, &heapStart,
                                                &tiles, sgpu::TileMappingFlags::None);
        // The slot has to own the heap for as long as the buffer is used, because the mapping
        // alone does not keep the memory alive.
        slot.heaps.push_back(std::move(heap));
        slot.capacity += piece;
        if (r.stream_.state) r.stream_.state->stats.tileCommits += 1;
    }
}

// Returns true only when the buffer was replaced, which tells the caller that its GPU address
// changed and that views or structures made from the old one are out of date. Reserved growth
// returns false, as the address stays. In copy mode the command list must be open, and the new
// buffer has its contents only once that list has run.
bool StreamSceneOps::ensure(Renderer& r, int index, std::uint64_t needed) {
    StreamGeometryBuffer& slot = r.stream_.geometry->slots[index];
    if (slot.capacity >= needed) return false;
    const char* name = kStreamBufferNames[index];
    // Checked before anything is changed, so a refused growth leaves the slot as it was.
    if (needed > stream_sizing::kBufferLimit) throw std::runtime_error(stream_sizing::growRefusal(name, needed));
    if (slot.reserved) {
        commitTiles(r, slot, stream_sizing::reservedGrowth(slot.capacity, needed), name);
        return false;
    }
    const std::uint64_t newSize = stream_sizing::copyGrowthSize(needed);
    ResourceRef grown = r.createBuffer(newSize, sgpu::HeapType::Default, ResourceStates::CopyDest, false, name);
    // Copies the bytes in use, not the whole capacity; an empty slot needs no copy and no
    // transitions on the old buffer.
    if (slot.used > 0) {
        r.transitionBarrier(slot.resource.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
        r.core_.list->copyBufferRegion(grown.get(), 0, slot.resource.get(), 0, slot.used);
        r.transitionBarrier(slot.resource.get(), ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
    }
    r.transitionBarrier(grown.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    if (r.stream_.state) {
        StreamSceneStats& s = r.stream_.state->stats;
        s.growCopies += 1;
        s.growCopyBytes += slot.used;
        // Old and new buffer exist together until the copy has run: growing from 100 MB to 250 MB
        // counts as a peak of 350 MB.
        s.growPeakBytes = std::max(s.growPeakBytes, slot.capacity + newSize);
    }
    // The copy is recorded but has not run, so the old buffer must outlive this call.
    r.core_.keptAlive.push_back(std::move(slot.resource));
    slot.resource = grown;
    slot.capacity = newSize;
    rendererBuffer(r, index) = slot.resource;
    return true;
}

// Starts a staging pass at the front of the upload piece. The GPU must have finished with earlier
// copies from it, since their bytes are overwritten. The piece is created once and stays mapped,
// and it is stored in the state only after mapping succeeded.
void StreamSceneOps::stageOpen(Renderer& r) {
    StreamSceneState& s = *r.stream_.state;
    if (!s.uploadPiece) {
        ResourceRef piece = r.createOverwrittenBuffer(stream_sizing::kPieceBytes, sgpu::HeapType::Upload,
                                                      ResourceStates::GenericRead, "stream upload piece");
        void* mapped = nullptr;
        gpu::throwIfFailed(piece->map(0, nullptr, &mapped), "Map stream upload piece");
        s.uploadPiece = std::move(piece);
        s.uploadPointer = static_cast<std::uint8_t*>(mapped);
    }
    s.uploadUsed = 0;
}

// Copies any number of bytes through the single upload piece, splitting where it fills up. A null
// source writes zeros instead. The command list must be open on entry and is open again on return,
// but it may have been submitted in between, so callers cannot count on their earlier commands
// still being unsubmitted.
void StreamSceneOps::stageCopy(Renderer& r, sgpu::Resource* buffer, std::uint64_t offset, const void* source,
                               std::uint64_t bytes) {
    StreamSceneState& s = *r.stream_.state;
    const auto* from = static_cast<const std::uint8_t*>(source);
    for (std::uint64_t done = 0; done < bytes;) {
        // A full piece is submitted and waited for before reuse, because its recorded copies read
        // it when they run. The test comes before the next write, so data that exactly fills the
        // piece causes no submission here.
        if (s.uploadUsed == stream_sizing::kPieceBytes) {
            r.submitAndWait();
            r.resetCommandList();
            s.uploadUsed = 0;
        }
        const std::uint64_t piece = std::min(stream_sizing::kPieceBytes - s.uploadUsed, bytes - done);
        std::uint8_t* to = s.uploadPointer + s.uploadUsed;
        if (from) {
            const unsigned hw = hardwareThreads();
            // Pieces under 16 MiB are copied by one thread, larger ones by up to four. The clamp
            // also turns a reported thread count of zero into one.
            parallelMemcpy(piece, piece < (16ull << 20) ? 1 : std::clamp(hw, 1u, 4u), to, from + done);
        } else {
            std::memset(to, 0, piece);
        }
        r.core_.list->copyBufferRegion(buffer, offset + done, s.uploadPiece.get(), s.uploadUsed, piece);
        s.uploadUsed += piece;
        done += piece;
    }
}

// Returns the current local memory use in bytes, or 0 when there is no adapter or the query fails.
// With a stream state present, the adapter is remembered there and the peak is raised; without one
// the value is just returned.
std::uint64_t StreamSceneOps::sampleVram(Renderer& r) {
    StreamSceneState* s = r.stream_.state.get();
    sgpu::Adapter* adapter = s && s->adapter ? s->adapter.get() : r.core_.device->adapter();
    if (s && !s->adapter && adapter) s->adapter = sgpu::Ref<sgpu::Adapter>::share(adapter);
    sgpu::QueryVideoMemoryInfo info{};
    if (!adapter || adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info) < 0) return 0;
    if (s) s->stats.vramPeakBytes = std::max(s->stats.vramPeakBytes, info.currentUsage);
    return info.currentUsage;
}

void StreamSceneOps::refreshStats(Renderer& r) {
    StreamSceneState& s = *r.stream_.state;
    s.stats.meshes = static_cast<std::uint32_t>(r.scene_.build.meshRecords.size());
    s.stats.instances = static_cast<std::uint32_t>(r.scene_.staticInstances.size());
    s.stats.waiting = s.waiting;
    s.stats.vertices = s.totalVertices;
    s.stats.faces = s.totalFaces;
    s.stats.reservedMode = s.reservedMode ? 1 : 0;
    // Cleared first because the loop adds to them; otherwise each refresh would count the slots
    // again.
    s.stats.geometryUsedBytes = s.stats.geometryCommittedBytes = 0;
    if (r.stream_.geometry)
        for (const StreamGeometryBuffer& slot : r.stream_.geometry->slots) {
            s.stats.geometryUsedBytes += slot.used;
            s.stats.geometryCommittedBytes += slot.capacity;
        }
}

StreamSceneStats Renderer::streamSceneStats() const { return stream_.state ? stream_.state->stats : StreamSceneStats{}; }

// With which at 0 this gives the bytes in use, with any other value the capacity. An empty slot
// and an unknown buffer both give 0, so found is what tells them apart.
std::uint64_t Renderer::streamGeometryCapacity(const sgpu::Resource* buffer, bool* found, std::uint8_t which) const {
    if (found) *found = false;
    if (!stream_.geometry || !buffer) return 0;
    for (const StreamGeometryBuffer& slot : stream_.geometry->slots)
        if (slot.resource.get() == buffer) {
            if (found) *found = true;
            return which == 0 ? slot.used : slot.capacity;
        }
    return 0;
}

// Drops slots whose buffer the renderer no longer refers to, for example after another scene put
// its own buffer there. The slot table itself goes once no slot holds a resource.
void Renderer::releaseStaleStreamGeometry() {
    if (!stream_.geometry) return;
    bool kept = false;
    for (int i = 0; i < kStreamBufferCount; ++i) {
        StreamGeometryBuffer& slot = stream_.geometry->slots[i];
        if (slot.resource && slot.resource.get() != StreamSceneOps::rendererBuffer(*this, i).get()) releaseSlot(slot);
        kept = kept || slot.resource.get() != nullptr;
    }
    if (!kept) stream_.geometry.reset();
}
