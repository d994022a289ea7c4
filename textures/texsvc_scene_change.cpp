// Scene changes: the registry empties while every loaded bitmap is kept aside under its cache
// key; registrations of the new scene take the kept textures and mip sets over, and what
// the new scene does not ask for is released at the end.

#include "image/texture_cache_key.h"
#include "textures/texsvc_impl.h"

namespace texsvc {

// Moves bitmaps from one scene to the next in two halves, with registrations in between. The first
// half brings the loaders and then the staging thread to rest, moves what each slot holds into
// stash, and empties the registry. While stashActive is set, registerBitmap and adoptRfb1 call
// takeOver, which claims entries by cache key. The second half attaches claimed textures to their
// new handles and retires the rest.
void Impl::beginSceneChange() {
    if (stashActive) endSceneChange();
    // The loaders first: nothing of the old scene is delivered after this.
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Emptied under the mutex, so no loader can start another entry. Loads already running
        // finish and store their sets, which are then stashed like the others.
        loadQueue.clear();
        loadDone.wait(lock, [this] { return activeLoads == 0; });
    }
    // Then the staging thread: every queued and staged job comes out, the whole ring is free.
    std::vector<std::shared_ptr<Job>> drained;
    {
        std::unique_lock<std::mutex> lock(stagingMutex);
        drained.assign(stagingQueue.begin(), stagingQueue.end());
        stagingQueue.clear();
        ringTail = ringHead;
        stagingProgress.notify_all();
        // The wait releases the lock while the staging thread finishes, so stagedQueue is
        // collected only afterwards.
        stagingProgress.wait(lock, [this] { return stagingBusy == 0; });
        drained.insert(drained.end(), stagedQueue.begin(), stagedQueue.end());
        stagedQueue.clear();
        ringCompleted = ringTail = ringHead;
    }
    for (const std::shared_ptr<Job>& j : drained) {
        if (j->tail) continue;
        // These jobs will not be completed, so their tiles are given back here and the slot no
        // longer counts a level as in flight.
        for (TileList& tiles : j->mipTiles) freeTiles(tiles);
        residency[j->handle].inFlight = kNoLevel;
    }
    std::vector<std::shared_ptr<GpuTex>> retiring;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::uint32_t count = nextHandle.load();
        for (std::uint32_t h = 1; h < count; ++h) {
            BitmapSlot& s = slots[h];
            if (s.inUse) {
                StashEntry e;
                // A ready texture is kept whole. Otherwise the mip set is kept, from the slot or
                // from the source of an unfinished texture, and can be uploaded again.
                if (s.texture && s.texture->ready) e.texture = std::move(s.texture);
                else if (s.loaded) e.mipSet = s.loaded;
                else if (s.replacement) e.mipSet = s.replacement->source;
                else if (s.texture) e.mipSet = s.texture->source;
                e.meanValid = s.meanValid;
                e.mean = s.mean;
                e.fullResidency = s.fullResidency;
                // A bitmap still queued or failed has neither, so the new scene loads it afresh.
                if (e.texture || e.mipSet) stash.emplace(cacheKeyText(s.key, encoderId()), std::move(e));
            }
            // A texture moved into the stash has left this pointer null, so only those not kept
            // are retired.
            if (s.texture) retiring.push_back(std::move(s.texture));
            if (s.replacement) retiring.push_back(std::move(s.replacement));
            // Going back to 0 would repeat generation numbers that registerBitmap has already used
            // for this slot.
            const std::uint32_t generation = s.generation;
            s = BitmapSlot{};
            s.generation = generation;
            residency[h] = SlotResidency{};
            setResidencyWord(h, kNothingResident);
            setMean(h, {0, 0, 0, 0});
            writeDescriptor(h);
        }
        residencyDirty = meanDirty = true;
        byDigest.clear();
        loadedList.clear();
        // Numbering starts over, so handles from the old scene must no longer be used.
        nextHandle.store(1);
        rfb1Adopted = false;
        stashActive = true;
    }
    for (const std::shared_ptr<GpuTex>& t : retiring) retire(t);
}

// Callers hold the mutex. A mip set goes to loadedList at once, while a texture waits in
// pendingTakeovers for endSceneChange. The entry is erased, so only one handle can claim it.
bool Impl::takeOver(std::uint32_t handle, const EncodeRequest& key) {
    const auto at = stash.find(cacheKeyText(key, encoderId()));
    if (at == stash.end()) return false;
    BitmapSlot& s = slots[handle];
    s.state = kLoaded;
    if (at->second.texture) {
        pendingTakeovers.emplace_back(handle, std::move(at->second));
    } else {
        s.loaded = at->second.mipSet;
        loadedList.push_back(handle);
    }
    stash.erase(at);
    return true;
}

void Impl::endSceneChange() {
    std::vector<std::pair<std::uint32_t, StashEntry>> takeovers;
    std::vector<StashEntry> leftovers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Both lists are moved out under the lock and worked through without it.
        takeovers = std::move(pendingTakeovers);
        pendingTakeovers.clear();
        for (auto& [key, entry] : stash) leftovers.push_back(std::move(entry));
        stash.clear();
        stashActive = false;
    }
    for (auto& [h, e] : takeovers) {
        BitmapSlot& s = slots[h];
        s.texture = std::move(e.texture);
        s.meanValid = e.meanValid;
        s.mean = e.mean;
        setMean(h, e.mean);
        s.fullResidency = e.fullResidency;
        refreshSlotResidency(h);
        // beginSceneChange wiped this record, so the bitmap starts out as requested in the current
        // frame.
        residency[h].lastRequestFrame = frame;
        writeResidency(h);
        // The texture may now sit under another handle than before, so the descriptor is written
        // for the new one.
        writeDescriptor(h);
        ++counters.takeovers;
    }
    for (const StashEntry& e : leftovers) retire(e.texture);
}

}  // namespace texsvc
