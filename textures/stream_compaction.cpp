// Tile heap compaction and release: one sparsely used heap is emptied by moving its
// textures' tiles into the other heaps (copied out to a scratch buffer, rebound, copied
// back), and heaps that stay empty over two calls are released.

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/fence_wait.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

namespace {

void check(sgpu::HRESULT hr, const char* step) {
    if (sgpu::failed(hr)) throw std::runtime_error(std::string("texture streaming: ") + step);
}

// One subresource to copy and rebind. first and count give its range inside the tile list of the
// unit's mip, which may span several arrays.
struct Move {
    std::uint32_t unit, mip, array;
    std::uint64_t first, count;
};

}  // namespace

std::uint64_t TiledStreamer::heapBytes() const { return std::uint64_t(heapCount()) * kHeapBytes; }

// A released heap leaves a null entry in pool_.heaps, so the vector's size would count too many.
std::uint32_t TiledStreamer::heapCount() const {
    return static_cast<std::uint32_t>(std::count_if(pool_.heaps.begin(), pool_.heaps.end(), [](const auto& h) { return static_cast<bool>(h); }));
}

// Resetting the allocator is only allowed once the GPU has finished its earlier commands, so each
// submit must be followed by waitCompaction before the next one.
void TiledStreamer::submitCompaction(const std::function<void(sgpu::CommandList*)>& recorder) {
    check(compactAllocator_->reset(), "compact allocator reset");
    check(compactList_->reset(compactAllocator_.get(), nullptr), "compact list reset");
    recorder(compactList_.get());
    check(compactList_->close(), "compact close");
    sgpu::CommandList* lists[] = {compactList_.get()};
    queue_->executeCommandLists(1, lists);
}

// Blocks the calling thread until the GPU has passed everything submitted so far. The value grows
// with each call, so an earlier signal can't satisfy a later wait.
void TiledStreamer::waitCompaction() {
    check(queue_->signal(compactFence_.get(), ++compactValue_), "compact signal");
    check(compactFence_->setEventOnCompletion(compactValue_, compactEvent_.get()), "compact fence event");
    gpu::waitForFence(device_, compactFence_.get(), compactValue_, compactEvent_.get(), "Texture heap compaction", 0);
}

// Empties at most one heap per call and returns the bytes copied, or 0 when nothing moved. The
// streamer must be idle because a job holds tiles that no unit lists yet.
std::uint64_t TiledStreamer::compactHeaps() {
    if (unusedSince_.empty() || controls_.hold || frozen_ || pool_.heaps.size() < 2 || !isIdle()) return 0;
    std::uint64_t totalFree = 0;
    for (std::size_t h = 0; h < pool_.heaps.size(); ++h) {
        if (!pool_.heaps[h]) continue;
        // With a wholly free heap at hand there is nothing to gain from copying; releaseEmptyHeaps
        // can take that one.
        if (pool_.freeLists[h].size() == kTilesPerHeap) return 0;
        totalFree += pool_.freeLists[h].size();
    }
    // A heap can be emptied if its used tiles fit into the free tiles elsewhere: kTilesPerHeap -
    // free <= totalFree - free. Its own free count cancels out, which leaves this test for
    // whichever heap is picked.
    if (totalFree < kTilesPerHeap) return 0;
    // Counts per heap the tiles that belong to resident standard mips of unpinned units, the ones
    // this pass knows how to move.
    std::vector<std::uint64_t> movable(pool_.heaps.size(), 0);
    for (const StreamUnit& u : units_) {
        if (u.pinned) continue;
        for (std::uint32_t m = u.residentMip; m < u.standardMipCount(); ++m)
            for (const TileRef& t : u.mipTiles[m]) ++movable[t.heap];
    }
    int victim = -1;
    std::uint64_t fewest = ~0ull;
    for (std::size_t h = 0; h < pool_.heaps.size(); ++h) {
        if (!pool_.heaps[h]) continue;
        const std::uint64_t used = kTilesPerHeap - pool_.freeLists[h].size();
        // used != movable[h] means that something else, such as a pinned unit, holds a tile there,
        // so the heap could not be emptied completely.
        if (used == 0 || used != movable[h] || used > totalFree - pool_.freeLists[h].size()) continue;
        // The strict comparison gives ties to the lowest heap index. The comma joins both
        // assignments under the one if.
        if (used < fewest) fewest = used, victim = static_cast<int>(h);
    }
    if (victim < 0) return 0;
    const auto v = static_cast<std::uint32_t>(victim);
    const auto start = std::chrono::steady_clock::now();
    // Created at the first compaction and reused afterwards. The list is closed at once because
    // submitCompaction begins with a reset, which requires a closed list.
    if (!compactAllocator_) {
        check(device_->createCommandAllocator(sgpu::CommandListType::Direct, compactAllocator_.put()), "compact allocator");
        check(device_->createCommandList(0, sgpu::CommandListType::Direct, compactAllocator_.get(), nullptr, compactList_.put()),
              "compact list");
        check(compactList_->close(), "compact list close");
        check(device_->createFence(0, sgpu::FenceFlags::None, compactFence_.put()), "compact fence");
        compactEvent_ = sgpu::Event::create();
    }

    // What moves: every subresource of a unit mip that has a tile in the victim.
    std::vector<Move> moves;
    // Moves and new lists work on whole mips, even if a single tile lies in the victim. A mip of 8
    // tiles with 1 in the victim adds 8 to total and its full size to scratch, but takes only 1
    // new tile.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unitMips;
    std::uint64_t total = 0, scratch = 0;
    for (std::uint32_t i = 0; i < units_.size(); ++i) {
        const StreamUnit& u = units_[i];
        if (u.pinned) continue;
        for (std::uint32_t m = u.residentMip; m < u.standardMipCount(); ++m) {
            const TileList& list = u.mipTiles[m];
            if (std::none_of(list.begin(), list.end(), [&](const TileRef& t) { return t.heap == v; })) continue;
            unitMips.emplace_back(i, m);
            std::uint64_t first = 0;
            for (int a : arraysOf(u)) {
                const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
                if (m >= array.standardMips) continue;
                moves.push_back({i, m, static_cast<std::uint32_t>(a), first, array.tilesOfMip[m]});
                first += array.tilesOfMip[m];
                total += array.tilesOfMip[m];
                scratch += array.mipBytes(m);
            }
        }
    }
    if (total == 0) return 0;

    // New tile lists, taking tiles from the other heaps upward from heap 0.
    std::vector<TileList> newLists;
    // taken records the tiles popped from donors, for undoing; replaced records the victim's
    // tiles, which must not become free before the move is complete.
    TileList taken, replaced;
    std::string reason;
    // donor only moves upward. Free lists just shrink during this loop, so a heap found empty
    // needs no second look.
    std::uint32_t donor = 0;
    for (const auto& [unit, mip] : unitMips) {
        // Edits a copy, so that giving up later leaves the units' own lists as they were.
        TileList list = units_[unit].mipTiles[mip];
        for (TileRef& t : list) {
            if (t.heap != v) continue;
            while (donor < pool_.heaps.size() && (donor == v || !pool_.heaps[donor] || pool_.freeLists[donor].empty())) ++donor;
            if (donor >= pool_.heaps.size()) {
                reason = "no-free-tiles";
                break;
            }
            replaced.push_back(t);
            t = {donor, pool_.freeLists[donor].back()};
            pool_.freeLists[donor].pop_back();
            taken.push_back(t);
        }
        if (!reason.empty()) break;
        newLists.push_back(std::move(list));
    }
    sgpu::Ref<sgpu::Resource> buffer;
    if (reason.empty()) {
        sgpu::HeapProperties properties;
        // A failure here costs only this pass, except for a lost device, which is thrown on to the
        // caller. The minimum of 256 bytes keeps the size from being zero.
        const sgpu::HRESULT hr = device_->createCommittedResource(properties, sgpu::HeapFlags::None,
                                                            sgpu::ResourceDesc::buffer(std::max<std::uint64_t>(scratch, 256)),
                                                            sgpu::ResourceStates::CopyDest, nullptr, buffer.put());
        if (hr == sgpu::hr::DeviceRemoved || hr == sgpu::hr::DeviceReset) {
            for (auto it = taken.rbegin(); it != taken.rend(); ++it) pool_.freeLists[it->heap].push_back(it->tile);
            throw std::runtime_error("texture streaming: compaction buffer");
        }
        if (sgpu::failed(hr)) reason = "no-scratch-buffer";
        else buffer->setName("texture streaming compaction buffer");
    }
    if (!reason.empty()) {
        // Tiles were popped from the back, so pushing them in reverse order restores each free
        // list exactly: from 4, 7, 9 the loop took 9 then 7, and the undo pushes 7 then 9.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) pool_.freeLists[it->heap].push_back(it->tile);
        ++compactionSkips_;
        // True for powers of two, so skips 1, 2, 4 and 8 are logged while 3, 5, 6 and 7 stay
        // silent.
        if ((compactionSkips_ & (compactionSkips_ - 1)) == 0)
            log_stream::writeLine("TEXTURE COMPACT skipped heap=" + std::to_string(v) + " reason=" + reason + " tiles=" +
                                  std::to_string(total) + " skips=" + std::to_string(compactionSkips_));
        return 0;
    }

    using S = sgpu::ResourceStates;
    // Records the copy in either direction. Both passes walk moves in the same order and rebuild
    // the same offsets, so the way back reads each mip where the way out wrote it. Each
    // subresource returns to NonPixelShaderResource, the state the rest of the streamer expects.
    auto copyMips = [&](sgpu::CommandList* list, bool toScratch) {
        std::uint64_t offset = 0;
        for (const Move& mv : moves) {
            const StreamArray& array = arrays_[mv.array];
            const std::uint32_t slice = units_[mv.unit].slice;
            sgpu::Resource* r = array.resourceOf(slice);
            const std::uint32_t sub = array.localSubresource(slice, mv.mip);
            const S state = toScratch ? S::CopySource : S::CopyDest;
            const sgpu::ResourceBarrier in = sgpu::ResourceBarrier::transition(r, S::NonPixelShaderResource, state, sub);
            const sgpu::ResourceBarrier out = sgpu::ResourceBarrier::transition(r, state, S::NonPixelShaderResource, sub);
            list->resourceBarrier(1, &in);
            sgpu::TextureCopyLocation texture, placed;
            texture.resource = r;
            texture.subresourceIndex = sub;
            placed.resource = buffer.get();
            placed.type = sgpu::TextureCopyType::PlacedFootprint;
            placed.placedFootprint = array.footprints[mv.mip];
            placed.placedFootprint.offset = offset;
            if (toScratch) list->copyTextureRegion(&placed, 0, 0, 0, &texture, nullptr);
            else list->copyTextureRegion(&texture, 0, 0, 0, &placed, nullptr);
            list->resourceBarrier(1, &out);
            offset += array.mipBytes(mv.mip);
        }
    };
    submitCompaction([&](sgpu::CommandList* list) { copyMips(list, true); });
    // The copy out must have finished before any rebinding, as new mappings change which memory
    // the textures read.
    waitCompaction();
    // newLists and unitMips were filled in step, so entry k of one belongs to entry k of the
    // other.
    for (std::size_t k = 0; k < unitMips.size(); ++k) units_[unitMips[k].first].mipTiles[unitMips[k].second] = std::move(newLists[k]);
    for (const Move& mv : moves) {
        const StreamUnit& u = units_[mv.unit];
        const TileList& list = u.mipTiles[mv.mip];
        const TileList part(list.begin() + static_cast<std::ptrdiff_t>(mv.first),
                            list.begin() + static_cast<std::ptrdiff_t>(mv.first + mv.count));
        const StreamArray& array = arrays_[mv.array];
        bindTiles(array, mv.mip + array.mipCount * u.slice, 0, part, false);
    }
    submitCompaction([&](sgpu::CommandList* list) {
        // The donor tiles may have backed another texture before. An aliasing barrier that names
        // no resource covers all of them, and must come before the copies back.
        sgpu::ResourceBarrier alias;
        alias.type = sgpu::ResourceBarrierType::Aliasing;
        list->resourceBarrier(1, &alias);
        // The buffer was created as a copy target and now becomes the source.
        const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(buffer.get(), S::CopyDest, S::CopySource);
        list->resourceBarrier(1, &b);
        copyMips(list, false);
    });
    waitCompaction();
    // Only after the second wait do the victim's tiles become free. This fills its free list to
    // kTilesPerHeap, which is what releaseEmptyHeaps looks for.
    for (const TileRef& t : replaced) pool_.freeLists[t.heap].push_back(t.tile);
    ++compactions_;
    compactionMaxMs_ =
        std::max(compactionMaxMs_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return total * kTileBytes;
}

// Works in two steps: a heap found wholly free is noted in one call and dropped in the next if it
// is wholly free then too. A heap filled again by that time is kept.
void TiledStreamer::releaseEmptyHeaps() {
    for (std::uint32_t h : pendingRelease_)
        if (h < pool_.heaps.size() && pool_.heaps[h] && pool_.freeLists[h].size() == kTilesPerHeap) {
            // The entry stays in the vector as null because TileRef stores heap numbers, and
            // erasing it would shift those of later heaps. Clearing the free list keeps tiles of
            // the vanished heap from being handed out.
            pool_.heaps[h].reset();
            pool_.freeLists[h].clear();
            ++heapsReleased_;
        }
    pendingRelease_.clear();
    // Without an external cap or unused flags no new heaps are noted, though those noted earlier
    // have already been handled above.
    if (externalCap_ == -1 && unusedSince_.empty()) return;
    for (std::uint32_t h = 0; h < pool_.heaps.size(); ++h)
        if (pool_.heaps[h] && pool_.freeLists[h].size() == kTilesPerHeap) pendingRelease_.push_back(h);
}

}  // namespace texture_streaming
