// The service's GPU side: its eight buffers and command objects, the descriptor table, one
// bitmap's tiled texture, the tile pool, tile mappings, eviction of one level, the residency
// and mean tables with their uploads, deferred release and the feedback read-back.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "textures/texsvc_impl.h"

namespace texsvc {

namespace {

using sgpu::ResourceStates;

[[noreturn]] void fail(const char* step) { throw std::runtime_error(std::string("texture service: ") + step); }

// Creates the buffer or throws, so callers need no null test. The start state has to suit the
// heap: upload buffers begin in GenericRead and read-back buffers in CopyDest.
sgpu::Ref<sgpu::Resource> createServiceBuffer(sgpu::Device* device, const char* name, std::uint64_t size,
                                              sgpu::HeapType heap, ResourceStates state, bool unorderedAccess,
                                              sgpu::HeapFlags flags = sgpu::HeapFlags::None) {
    sgpu::HeapProperties properties;
    properties.type = heap;
    const sgpu::ResourceDesc desc = sgpu::ResourceDesc::buffer(
        size, unorderedAccess ? sgpu::ResourceFlags::AllowUnorderedAccess : sgpu::ResourceFlags::None);
    sgpu::Ref<sgpu::Resource> r;
    if (sgpu::failed(device->createCommittedResource(properties, flags, desc, state, nullptr, r.put())) || !r)
        fail("buffer");
    r->setName(name);
    return r;
}

void transition(sgpu::CommandList* list, sgpu::Resource* r, ResourceStates before, ResourceStates after) {
    const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(r, before, after);
    list->resourceBarrier(1, &b);
}

sgpu::CpuDescriptorHandle offsetHandle(sgpu::CpuDescriptorHandle base, std::uint64_t index, std::uint32_t increment) {
    return {base.ptr + static_cast<std::size_t>(index * increment)};
}

}  // namespace

// Throws at the first step that fails. Tiled resource support is tested before anything is
// created, since each bitmap texture is a reserved resource.
void Impl::createGpuObjects() {
    sgpu::FeatureDataOptions features;
    if (!device || sgpu::failed(device->checkFeatureSupport(sgpu::Feature::Options, &features, sizeof features)) ||
        features.tiledResourcesTier == sgpu::TiledResourcesTier::NotSupported)
        fail("no tiled resources on this device");
    // The sizes bound kSlotCount: 65536 / 4 and 262144 / 16 both give 16384 entries, and
    // uploadTables copies kSlotCount entries into each buffer. Raising the slot count beyond that
    // needs larger buffers here.
    residencyBuffer = createServiceBuffer(device, "texsvc residency", 65536, sgpu::HeapType::Default, ResourceStates::CopyDest, false);
    residencyUpload = createServiceBuffer(device, "texsvc residency upload", 65536, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    meanBuffer = createServiceBuffer(device, "texsvc mean", 262144, sgpu::HeapType::Default, ResourceStates::CopyDest, false);
    meanUpload = createServiceBuffer(device, "texsvc mean upload", 262144, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    feedbackBuffer = createServiceBuffer(device, "texsvc feedback", 65536, sgpu::HeapType::Default, ResourceStates::CopyDest, true);
    feedbackReset = createServiceBuffer(device, "texsvc feedback reset", 65536, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    feedbackReadback = createServiceBuffer(device, "texsvc feedback readback", 65536, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);
    // Rounds up to a multiple of 512, with kMinRingBytes as the floor: a request of 16777217 bytes
    // becomes 16777728.
    ringSize = std::max<std::uint64_t>(kMinRingBytes, (options.uploadRingBytes + 511) & ~std::uint64_t(511));
    // The staging thread writes every byte of the ring that a copy reads: it needs no zeroing,
    // and a ring a previous service left is taken over without touching its pages again.
    ring = createServiceBuffer(device, "texsvc upload ring", ringSize, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                               sgpu::HeapFlags::CreateNotZeroed);
    void* mapped = nullptr;
    if (sgpu::failed(feedbackReset->map(0, nullptr, &mapped)) || !mapped) fail("feedback reset map");
    // This pattern is written once and then copied over the feedback buffer at each reset, so
    // every 4-byte entry starts as 0xFFFFFFFF.
    std::memset(mapped, 0xFF, 65536);
    feedbackReset->unmap(0, nullptr);
    mapped = nullptr;
    if (sgpu::failed(ring->map(0, nullptr, &mapped)) || !mapped) fail("ring map");
    // The ring stays mapped, so this address is good for as long as the ring buffer exists.
    ringAddress = static_cast<std::uint8_t*>(mapped);
    if (sgpu::failed(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()))) fail("allocator");
    if (sgpu::failed(device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put())))
        fail("list");
    // A new command list is open for recording. It is closed here because a list can only be reset
    // while closed.
    list->close();
    if (sgpu::failed(device->createFence(0, sgpu::FenceFlags::None, fence.put()))) fail("fence");
    event = sgpu::Event::create();
}

// Writes the three buffer views and then one texture view per slot. Calling it again with other
// handles writes the whole set there.
void Impl::bindDescriptors(sgpu::CpuDescriptorHandle base, sgpu::CpuDescriptorHandle residencyView,
                           sgpu::CpuDescriptorHandle feedbackView, sgpu::CpuDescriptorHandle meanView) {
    tableBase = base;
    descriptorIncrement = device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
    // Set before the loop below, because writeDescriptor returns at once while it is false.
    descriptorsBound = true;
    sgpu::ShaderResourceViewDesc srv;
    srv.viewDimension = sgpu::SrvDimension::Buffer;
    srv.numElements = kSlotCount;
    srv.structureByteStride = 4;
    device->createShaderResourceView(residencyBuffer.get(), &srv, residencyView);
    // One view description serves both tables. Only the stride differs: 4 bytes for a residency
    // word, 16 for a mean of four floats.
    srv.structureByteStride = 16;
    device->createShaderResourceView(meanBuffer.get(), &srv, meanView);
    sgpu::UnorderedAccessViewDesc uav;
    uav.viewDimension = sgpu::UavDimension::Buffer;
    uav.numElements = kSlotCount;
    uav.structureByteStride = 4;
    device->createUnorderedAccessView(feedbackBuffer.get(), nullptr, &uav, feedbackView);
    for (std::uint32_t h = 0; h < kSlotCount; ++h) writeDescriptor(h);
}

// Must run again whenever the slot's texture or its ready flag changes, or the view keeps showing
// the old state. A call before the table is bound does nothing and loses nothing, as
// bindDescriptors writes every slot.
void Impl::writeDescriptor(std::uint32_t handle) {
    if (!descriptorsBound) return;
    const std::shared_ptr<GpuTex>& t = slots[handle].texture;
    sgpu::ShaderResourceViewDesc view;
    view.viewDimension = sgpu::SrvDimension::Texture2D;
    if (t && t->ready) {
        view.format = static_cast<sgpu::Format>(dxgiFormatOf(t->formatCode));
        view.mostDetailedMip = 0;
        view.mipLevels = t->mipCount;
        device->createShaderResourceView(t->resource.get(), &view, offsetHandle(tableBase, handle, descriptorIncrement));
    } else {
        // Empty or unready slots get a null view, which still has to name a dimension and a
        // format. This keeps each table entry defined.
        view.format = sgpu::Format::R8G8B8A8_UNORM;
        view.mipLevels = 1;
        device->createShaderResourceView(nullptr, &view, offsetHandle(tableBase, handle, descriptorIncrement));
    }
}

// Reserves the texture without mapping a tile and works out its tile layout. Failure gives nullptr
// and not an exception, unlike the buffers above. The result is not ready, and its residentFrom
// equals mipCount, meaning that nothing is resident.
std::shared_ptr<GpuTex> Impl::createBitmapTexture(const std::shared_ptr<const MipSet>& set) {
    auto t = std::make_shared<GpuTex>();
    t->formatCode = set->request.format;
    t->width = set->width;
    t->height = set->height;
    t->mipCount = set->mipCount;
    t->source = set;
    sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(static_cast<sgpu::Format>(dxgiFormatOf(t->formatCode)),
                                                            t->width, t->height, 1, static_cast<std::uint16_t>(t->mipCount));
    // Reserved textures require this layout.
    desc.layout = sgpu::TextureLayout::UndefinedSwizzle64KB;
    if (sgpu::failed(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, t->resource.put())) ||
        !t->resource)
        return nullptr;
    t->resource->setName("texsvc bitmap");

    // count goes in as the room in tilings and comes back as the number of entries written.
    std::uint32_t total = 0, count = t->mipCount;
    sgpu::PackedMipInfo packed;
    sgpu::TileShape shape;
    std::vector<sgpu::SubresourceTiling> tilings(t->mipCount);
    device->getResourceTiling(t->resource.get(), &total, &packed, &shape, &count, 0, tilings.data());
    t->hasPackedMips = packed.numPackedMips > 0;
    // With 10 mips of which 3 are packed, standardMips is 7 and the tail is mips 7 to 9. With 7
    // mips and none packed, the last mip stands in as the tail: standardMips is 6 and 7 mips are
    // described, so the per-mip tile lists have one entry more than standardMips.
    t->standardMips = t->hasPackedMips ? packed.numStandardMips : t->mipCount - 1;
    const std::uint32_t described = t->hasPackedMips ? t->standardMips : t->standardMips + 1;
    for (std::uint32_t m = 0; m < described; ++m) {
        t->tilesPerMip.push_back(tilings[m].widthInTiles * tilings[m].heightInTiles * std::max<std::uint32_t>(tilings[m].depthInTiles, 1));
        t->widthInTilesPerMip.push_back(tilings[m].widthInTiles);
    }
    t->tailTiles = t->hasPackedMips ? packed.numTilesForPackedMips : t->tilesPerMip.back();
    t->footprints.resize(t->mipCount);
    t->rowCounts.resize(t->mipCount);
    t->rowSizes.resize(t->mipCount);
    std::uint64_t bytes = 0;
    device->getCopyableFootprints(desc, 0, t->mipCount, 0, t->footprints.data(), t->rowCounts.data(), t->rowSizes.data(),
                                  &bytes);
    // Covers the standard mips only. The tail's tiles are kept in tailTileRefs in both cases.
    t->mipTiles.resize(t->standardMips);
    t->residentFrom = t->mipCount;
    return t;
}

// Takes count tiles or none. The budget is the one from lastParams, so it is as old as those
// parameters. Force skips the budget but not the need for a free heap tile.
bool Impl::allocateTiles(std::uint32_t count, bool force, TileList& out) {
    if (!force && budgetTiles(lastParams) < tilesInUse + count) return false;
    if (!texture_tiles::ensureFreeTiles(device, pool, count, "texsvc tile heap", emptyHeapCandidates)) return false;
    texture_tiles::takeTiles(pool, count, out);
    tilesInUse += count;
    return true;
}

void Impl::freeTiles(TileList& list) {
    std::uint64_t given = 0;
    for (const TileRef& t : list)
        if (t.heap < pool.heaps.size() && pool.heaps[t.heap]) {
            pool.freeLists[t.heap].push_back(t.tile);
        }
    given = list.size();
    // Held at 0, because an unsigned count that went below it would wrap and make every later
    // budget test fail.
    tilesInUse = tilesInUse > given ? tilesInUse - given : 0;
    list.clear();
}

// A heap is released only if it was already listed as a candidate and all its tiles are free now.
// The list is then rebuilt for the next call, so a heap that has just become empty survives at
// least this one and can be reused.
void Impl::releaseEmptyHeaps() {
    for (std::uint32_t h : emptyHeapCandidates)
        if (h < pool.heaps.size() && pool.heaps[h] && pool.freeLists[h].size() == texture_tiles::kTilesPerHeap) {
            // Only the entry is reset and the vector keeps its length, since TileRef::heap is an
            // index and the other heaps' tiles must still find theirs.
            pool.heaps[h].reset();
            pool.freeLists[h].clear();
        }
    emptyHeapCandidates.clear();
    for (std::uint32_t h = 0; h < pool.heaps.size(); ++h)
        if (pool.heaps[h] && pool.freeLists[h].size() == texture_tiles::kTilesPerHeap) emptyHeapCandidates.push_back(h);
}

void Impl::updateMipMappings(GpuTex& t, std::uint32_t mip, const TileList& tiles, bool unmap) {
    texture_tiles::bindTileList(queue.get(), t.resource.get(), mip, t.widthInTilesPerMip[mip], 0, tiles, pool, unmap);
}

// Without packed mips the tail is the ordinary mip numbered standardMips. Its tile width is
// available because createBitmapTexture describes one mip more in that case.
void Impl::mapTail(GpuTex& t) {
    if (t.hasPackedMips) texture_tiles::bindPackedTiles(queue.get(), t.resource.get(), t.standardMips, t.tailTileRefs, pool);
    else updateMipMappings(t, t.standardMips, t.tailTileRefs, false);
}

// Drops a single level, so going from mip 2 to mip 5 takes three calls. The tail is never evicted:
// the test stops at standardMips, and it also covers textures with nothing resident.
void Impl::evictFinestLevel(std::uint32_t handle) {
    const std::shared_ptr<GpuTex>& t = slots[handle].texture;
    if (!t || t->residentFrom >= t->standardMips) return;
    // Unmapping has to come before freeTiles, which empties this list and offers its tiles to
    // other textures.
    updateMipMappings(*t, t->residentFrom, t->mipTiles[t->residentFrom], true);
    freeTiles(t->mipTiles[t->residentFrom]);
    ++t->residentFrom;
    // The scheduler's record and the shader's table each hold a copy of this level, so both are
    // updated along with the texture.
    residency[handle].finestResident = static_cast<std::uint8_t>(t->residentFrom);
    writeResidency(handle);
    ++counters.evictions;
}

void Impl::setResidencyWord(std::uint32_t handle, std::uint32_t word) {
    // An unchanged word leaves the table clean and saves an upload.
    if (residencyTable[handle] == word) return;
    residencyTable[handle] = word;
    residencyDirty = true;
}

void Impl::writeResidency(std::uint32_t handle) {
    const BitmapSlot& s = slots[handle];
    const std::uint32_t mean = s.meanValid ? kMeanValidBit : 0;
    if (!s.texture) {
        setResidencyWord(handle, kNothingResident | mean);
        return;
    }
    // Bits 0 to 3 hold the finest resident mip, bits 4 to 7 the mip count and bit 8 the mean flag.
    // With 11 mips, finest 3 and a valid mean, the word is 0x1B3. Both numbers stop at 15.
    setResidencyWord(handle, (std::min(s.texture->mipCount, 15u) << 4) | std::min(s.texture->residentFrom, 15u) | mean);
}

void Impl::setMean(std::uint32_t handle, const std::array<float, 4>& mean) {
    if (meanTable[handle] == mean) return;
    meanTable[handle] = mean;
    meanDirty = true;
}

void Impl::refreshSlotResidency(std::uint32_t handle) {
    const BitmapSlot& s = slots[handle];
    SlotResidency& r = residency[handle];
    r.live = s.texture && s.texture->ready;
    r.fullResidency = s.fullResidency;
    // For a slot that is not live the sizes below keep their old values, so readers must test live
    // first. Requests, bias and inFlight are not touched in either case.
    if (!r.live) return;
    const GpuTex& t = *s.texture;
    r.maxDim = std::max(t.width, t.height);
    r.standardMips = static_cast<std::uint8_t>(t.standardMips);
    // Cut to standardMips because the texture's list has an extra entry for the tail when it has
    // no packed mips.
    r.tilesPerMip.assign(t.tilesPerMip.begin(), t.tilesPerMip.begin() + t.standardMips);
    r.finestResident = static_cast<std::uint8_t>(t.residentFrom);
}

void Impl::retire(const std::shared_ptr<GpuTex>& texture) {
    // Retired in frame 10, a texture is due from frame 11 on. The list's reference keeps it alive
    // until then. A null texture is ignored.
    if (texture) retired.emplace_back(texture, frame + 1);
}

void Impl::releaseRetiredTextures() {
    std::vector<std::pair<std::shared_ptr<GpuTex>, std::uint64_t>> kept;
    for (auto& [t, at] : retired) {
        if (at > frame) {
            kept.emplace_back(std::move(t), at);
            continue;
        }
        for (TileList& l : t->mipTiles) freeTiles(l);
        // Read before freeTiles, which clears the list and would leave 0 to subtract.
        const std::uint64_t tail = t->tailTileRefs.size();
        freeTiles(t->tailTileRefs);
        tailTiles = tailTiles > tail ? tailTiles - tail : 0;
    }
    // Dropping the old list lets go of the due textures after their tiles are back in the pool.
    // Those not yet due stay in their order.
    retired = std::move(kept);
}

// Records copies for the tables that changed since the last call and leaves them readable by
// non-pixel shaders. The feedback buffer gets its first fill here.
void Impl::uploadTables(sgpu::CommandList* l) {
    struct Table {
        // The dirty flag and state are references, so the changes made in the loop reach the
        // members.
        bool& dirty;
        const void* data;
        std::uint64_t bytes;
        sgpu::Resource* upload;
        sgpu::Resource* target;
        ResourceStates& state;
    } tables[] = {
        {residencyDirty, residencyTable.data(), std::uint64_t(kSlotCount) * 4, residencyUpload.get(), residencyBuffer.get(), residencyState},
        {meanDirty, meanTable.data(), std::uint64_t(kSlotCount) * 16, meanUpload.get(), meanBuffer.get(), meanState},
    };
    for (Table& t : tables) {
        if (!t.dirty) continue;
        void* mapped = nullptr;
        if (sgpu::failed(t.upload->map(0, nullptr, &mapped)) || !mapped) fail("upload map");
        std::memcpy(mapped, t.data, t.bytes);
        t.upload->unmap(0, nullptr);
        // On the first upload the buffer is still in CopyDest from its creation, and a transition
        // between equal states is not allowed.
        if (t.state != ResourceStates::CopyDest) transition(l, t.target, t.state, ResourceStates::CopyDest);
        l->copyBufferRegion(t.target, 0, t.upload, 0, t.bytes);
        transition(l, t.target, ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        t.state = ResourceStates::NonPixelShaderResource;
        t.dirty = false;
    }
    // The flag starts true, so the first call fills the buffer before a shader writes to it. Later
    // refills are recorded by recordFeedbackCopy.
    if (feedbackNeedsReset) {
        if (feedbackState != ResourceStates::CopyDest) transition(l, feedbackBuffer.get(), feedbackState, ResourceStates::CopyDest);
        l->copyBufferRegion(feedbackBuffer.get(), 0, feedbackReset.get(), 0, 65536);
        transition(l, feedbackBuffer.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
        feedbackState = ResourceStates::UnorderedAccess;
        feedbackNeedsReset = false;
    }
}

void Impl::recordFeedbackCopy(sgpu::CommandList* l) {
    // Until the first reset has been recorded the buffer holds nothing worth reading, so no copy
    // is made.
    if (feedbackState != ResourceStates::UnorderedAccess) return;
    // Makes the shaders' writes complete before the copy reads them.
    const sgpu::ResourceBarrier uav = sgpu::ResourceBarrier::uav(feedbackBuffer.get());
    l->resourceBarrier(1, &uav);
    transition(l, feedbackBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    l->copyBufferRegion(feedbackReadback.get(), 0, feedbackBuffer.get(), 0, 65536);
    // After the copy out, the buffer is refilled with the reset pattern, so the next read-back
    // shows only newer requests. It ends in UnorderedAccess as it began, which is why
    // feedbackState is not changed.
    transition(l, feedbackBuffer.get(), ResourceStates::CopySource, ResourceStates::CopyDest);
    l->copyBufferRegion(feedbackBuffer.get(), 0, feedbackReset.get(), 0, 65536);
    transition(l, feedbackBuffer.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    // The copy is only recorded at this point. The read-back buffer holds the values once the GPU
    // has run the list.
    readbackPending = true;
}

}  // namespace texsvc
