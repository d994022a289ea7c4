// Staging and upload: loaded mip sets become tiled textures with their tails queued; the
// staging thread copies the rows of queued jobs into the upload ring; the renderer's thread
// maps tiles and records the copies from the ring; pump does the same on its own list and
// waits until nothing is pending.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "gpu/fence_wait.h"
#include "textures/texsvc_impl.h"

namespace texsvc {

namespace {

using sgpu::ResourceStates;

// pump submits the staged copies once they fill this share of the ring.
constexpr std::uint64_t kPumpSubmitShare = 8;

// The piece offsets inside a ring block come from this rounding, the same that schedule uses to
// measure a job against the ring.
std::uint64_t align512(std::uint64_t x) { return (x + 511) & ~std::uint64_t(511); }

void check(sgpu::HRESULT hr, const char* step) {
    if (sgpu::failed(hr)) throw std::runtime_error(std::string("texture service: ") + step);
}

// Copies the rows of a job's mips from its mip set into `block` of the ring at the pieces'
// offsets and the footprints' row pitch. Large jobs spread runs of about 1 MiB of rows over
// the worker threads (one run a task): the first writes into the ring's fresh pages cost
// more than the copy.
void copyRows(const GpuTex& t, const Job& job, std::uint8_t* block) {
    // Consecutive rows of one mip. It points into job.pieces, so that vector must not change until
    // the copy has ended.
    struct Run {
        const Job::Piece* piece;
        std::uint32_t first, count;
    };
    constexpr std::uint64_t kRunBytes = 1 << 20;
    std::vector<Run> runs;
    std::uint64_t total = 0;
    for (const Job::Piece& piece : job.pieces) {
        // At least 1, so the division below never divides by zero.
        const std::uint64_t row = std::max<std::uint64_t>(1, mipRowBytes(t.formatCode, t.width, piece.mip));
        // Rows of 16384 bytes give 64 rows a run; a row longer than 1 MiB gets a run of its own.
        const std::uint32_t rowsPerRun = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kRunBytes / row));
        for (std::uint32_t first = 0; first < t.rowCounts[piece.mip]; first += rowsPerRun)
            runs.push_back({&piece, first, std::min(rowsPerRun, t.rowCounts[piece.mip] - first)});
        total += row * t.rowCounts[piece.mip];
    }
    const MipSet& source = *t.source;
    auto copy = [&](const Run& run) {
        const std::uint32_t mip = run.piece->mip;
        const std::uint64_t row = mipRowBytes(t.formatCode, t.width, mip);
        const std::uint64_t pitch = t.footprints[mip].footprint.rowPitch;
        const std::uint8_t* from = source.base + source.levelOffsets[mip] + std::uint64_t(run.first) * row;
        std::uint8_t* to = block + run.piece->offset + std::uint64_t(run.first) * pitch;
        // The source rows are packed without gaps. When the pitch equals the row size the whole
        // run is one block; otherwise each row is copied alone and the padding after it in the
        // ring stays unwritten.
        if (row == pitch) {
            std::memcpy(to, from, row * run.count);
            return;
        }
        for (std::uint32_t j = 0; j < run.count; ++j) std::memcpy(to + j * pitch, from + j * row, row);
    };
    // Below 2 MiB, or with a single run, the calling thread copies alone.
    if (runs.size() < 2 || total < 2 * kRunBytes) {
        for (const Run& run : runs) copy(run);
        return;
    }
    // The runs write to separate parts of the block, so they need no lock. simple_partitioner with
    // the default grain of 1 splits down to single runs, and the call returns only after all of
    // them are copied.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, runs.size()),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i < range.end(); ++i) copy(runs[i]);
        },
        tbb::simple_partitioner());
}

}  // namespace

// Hands the job to the staging thread, which takes jobs in the order queued. The notification
// follows the unlock, so the woken thread does not run straight into the held mutex.
void Impl::queueJob(const std::shared_ptr<Job>& job) {
    {
        std::lock_guard<std::mutex> lock(stagingMutex);
        stagingQueue.push_back(job);
    }
    stagingWork.notify_one();
}

// Takes the loaded sets under the mutex but creates textures after releasing it, so the loaders
// are not held up meanwhile.
void Impl::prepareLoadedBitmaps() {
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const MipSet>>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Moving the set out leaves the slot's pointer null, so a handle listed twice is handled
        // once. A slot no longer in use is skipped.
        for (std::uint32_t h : loadedList)
            if (slots[h].inUse && slots[h].loaded) ready.emplace_back(h, std::move(slots[h].loaded));
        loadedList.clear();
    }
    for (auto& [h, set] : ready) {
        BitmapSlot& s = slots[h];
        s.mean = set->mean;
        setMean(h, set->mean);
        s.meanValid = true;
        // Bitmaps used for albedo with alpha, and that do have alpha, keep all their levels;
        // computeBias and makeRoom leave them out.
        if (set->request.use == kUseAlbedoAlpha && (set->flags & kFlagAlpha)) s.fullResidency = true;
        writeResidency(h);  // 271 while the slot has no texture: the mean colour alone
        std::shared_ptr<GpuTex> t = createBitmapTexture(set);
        if (t && allocateTiles(t->tailTiles, true, t->tailTileRefs)) {
            // From now on computeBias has this much less to give to the standard levels.
            tailTiles += t->tailTiles;
            // A replacement from an earlier load that has not taken over yet gives way to the
            // newer one.
            retire(s.replacement);
            // The slot's current texture stays in use until recordStagedCopies has recorded the
            // tail copy of the replacement.
            s.replacement = t;
            auto job = std::make_shared<Job>();
            job->handle = h;
            job->texture = t;
            // With 13 mips of which 7 are standard, the tail job covers 7 to 12.
            job->firstMip = t->standardMips;
            job->lastMip = t->mipCount - 1;
            job->tail = true;
            queueJob(job);
            ++counters.tailLoads;
        } else {
            // The mutex was released after the list was taken, so it is taken again for the
            // report.
            std::lock_guard<std::mutex> lock(mutex);
            reportIssue(h, s.sourcePath, "no video memory for the texture tail");
        }
    }
}

// Body of the staging thread. Each job is laid out in a block, gets space in the ring under
// stagingMutex, is copied without the lock and then published in stagedQueue for the renderer's
// thread.
void Impl::stagingLoop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(stagingMutex);
            stagingWork.wait(lock, [this] { return stagingStop || !stagingQueue.empty(); });
            // Jobs still queued are left; stopStagingThread clears them.
            if (stagingStop) return;
            job = stagingQueue.front();
            stagingQueue.pop_front();
            // Raised under the same lock as the pop, so pump and isIdle always see the job, either
            // in a queue or as busy.
            ++stagingBusy;
        }
        const GpuTex& t = *job->texture;
        job->pieces.clear();
        std::uint64_t bytes = 0;
        for (std::uint32_t m = job->firstMip; m <= job->lastMip; ++m) {
            // Offsets count from the start of the block for now. Levels of 1280 and 256 bytes get
            // offsets 0 and 1536, and the block takes 2048 bytes.
            job->pieces.push_back({m, bytes});
            bytes += align512(t.footprints[m].footprint.rowPitch * t.rowCounts[m]);
        }
        std::uint64_t p = 0;
        {
            std::unique_lock<std::mutex> lock(stagingMutex);
            // Such a block could never fit and waiting would not end. The job still goes through
            // stagedQueue, so recordStagedCopies can return its tiles and clear inFlight; ringEnd
            // 0 marks that it took no ring space.
            if (bytes > ringSize) {
                job->cancelled = true;
                job->ringEnd = 0;
                stagedQueue.push_back(job);
                --stagingBusy;
                lock.unlock();
                stagingProgress.notify_all();
                continue;
            }
            for (;;) {
                // ringHead and ringTail only grow; the place in the ring is the remainder by
                // ringSize. For a ring of 100, a head at 250 and 60 bytes, the block would cross
                // the end, so p becomes 300.
                p = ringHead;
                if (p % ringSize + bytes > ringSize) p += ringSize - p % ringSize;  // the next lap
                // In that example the tail must have reached 260. The bytes skipped at the end of
                // the lap count as used until the tail passes them.
                if (p + bytes - ringTail <= ringSize) break;
                waitingForSpace = true;
                // Remembers the tail that was too far back. Once pump advances ringTail the two
                // differ, so pump does not mistake a thread that has yet to wake for one still
                // blocked.
                waitPos = ringTail;
                stagingProgress.notify_all();
                stagingProgress.wait(lock);
                waitingForSpace = false;
                // Leaves stagingBusy raised; stopStagingThread resets it after the join.
                if (stagingStop) return;
            }
            // The space is reserved before the lock is released.
            ringHead = p + bytes;
        }
        // The block [p, p + bytes) is this thread's until the job is staged.
        copyRows(t, *job, ringAddress + p % ringSize);
        // Only now do the offsets count from the start of the ring, as the copy commands need
        // them; copyRows adds them to the block address and needs them relative.
        for (Job::Piece& piece : job->pieces) piece.offset += p % ringSize;
        job->ringStart = p;
        job->ringEnd = p + bytes;
        job->bytes = bytes;
        {
            // Publishing under the mutex makes the copied rows and the job's fields visible to the
            // thread that takes it.
            std::lock_guard<std::mutex> lock(stagingMutex);
            stagedQueue.push_back(job);
            --stagingBusy;
        }
        stagingProgress.notify_all();
    }
}

// Takes staged jobs up to byteLimit, records their copies into the list and updates residency as
// if the copies were done, so the list has to run before anything that reads the new levels.
// Returns the bytes of the jobs recorded.
std::uint64_t Impl::recordStagedCopies(sgpu::CommandList* l, std::uint64_t byteLimit) {
    std::vector<std::shared_ptr<Job>> taken;
    {
        std::lock_guard<std::mutex> lock(stagingMutex);
        std::uint64_t sum = 0;
        while (!stagedQueue.empty()) {
            const std::shared_ptr<Job>& next = stagedQueue.front();
            // The first job is taken whatever its size; otherwise one larger than the limit would
            // block the queue for good. With a limit of 16 MiB, jobs of 20 and 4 MiB go in two
            // calls.
            if (!taken.empty() && sum + next->bytes > byteLimit) break;
            sum += next->bytes;
            // Advanced for dropped jobs too, or their ring space would never come back.
            if (next->ringEnd != 0) ringCompleted = std::max(ringCompleted, next->ringEnd);
            taken.push_back(next);
            stagedQueue.pop_front();
        }
    }
    largestRefinement = 0;

    // Map the tiles of the jobs that still apply; drop the others.
    std::vector<std::shared_ptr<Job>> valid;
    std::vector<sgpu::ResourceBarrier> before, after;
    for (const std::shared_ptr<Job>& j : taken) {
        BitmapSlot& s = slots[j->handle];
        // The slot may have been released or given another texture since the job was queued. A
        // tail must still belong to the replacement, a refinement to the current texture.
        const bool current = s.inUse && (j->tail ? s.replacement == j->texture : s.texture == j->texture);
        if (j->cancelled || !current) {
            if (!j->tail) {
                for (TileList& tiles : j->mipTiles) freeTiles(tiles);
                // If the slot has another texture by now, inFlight belongs to that one and must
                // stay.
                if (s.texture == j->texture) residency[j->handle].inFlight = kNoLevel;
            }
            continue;
        }
        GpuTex& t = *j->texture;
        if (j->tail) {
            mapTail(t);
            // Without a subresource index this moves the whole texture to the readable state. That
            // is why the refinement levels below go back to CopyDest first.
            after.push_back(sgpu::ResourceBarrier::transition(t.resource.get(), ResourceStates::CopyDest,
                                                              ResourceStates::NonPixelShaderResource));
        } else {
            for (std::uint32_t m = j->firstMip; m <= j->lastMip; ++m) {
                // The tiles have to be mapped before the copy runs, as writes to unmapped tiles
                // are lost.
                updateMipMappings(t, m, j->mipTiles[m - j->firstMip], false);
                before.push_back(sgpu::ResourceBarrier::transition(t.resource.get(), ResourceStates::NonPixelShaderResource,
                                                                   ResourceStates::CopyDest, m));
                after.push_back(sgpu::ResourceBarrier::transition(t.resource.get(), ResourceStates::CopyDest,
                                                                  ResourceStates::NonPixelShaderResource, m));
            }
        }
        valid.push_back(j);
    }
    if (!valid.empty()) {
        sgpu::ResourceBarrier aliasing;
        aliasing.type = sgpu::ResourceBarrierType::Aliasing;
        // Tiles may have backed another texture before. The barrier separates that use from the
        // copies; naming no resource, it covers any that share memory.
        l->resourceBarrier(1, &aliasing);
        if (!before.empty()) l->resourceBarrier(static_cast<std::uint32_t>(before.size()), before.data());
        for (const std::shared_ptr<Job>& j : valid)
            for (const Job::Piece& piece : j->pieces) {
                sgpu::TextureCopyLocation to;
                to.resource = j->texture->resource.get();
                to.subresourceIndex = piece.mip;
                sgpu::TextureCopyLocation from;
                from.resource = ring.get();
                from.type = sgpu::TextureCopyType::PlacedFootprint;
                from.placedFootprint = j->texture->footprints[piece.mip];
                // Row pitch and size come from the texture's own footprint; only the offset is
                // replaced, by the place in the ring.
                from.placedFootprint.offset = piece.offset;
                l->copyTextureRegion(&to, 0, 0, 0, &from, nullptr);
            }
        l->resourceBarrier(static_cast<std::uint32_t>(after.size()), after.data());
    }

    std::uint64_t recorded = 0;
    for (const std::shared_ptr<Job>& j : valid) {
        const std::uint32_t h = j->handle;
        BitmapSlot& s = slots[h];
        SlotResidency& r = residency[h];
        GpuTex& t = *j->texture;
        if (j->tail) {
            t.ready = true;
            // Only the tail is resident at first; schedule asks for finer levels later.
            t.residentFrom = t.standardMips;
            if (s.texture) {
                r.inFlight = kNoLevel;
                {
                    std::lock_guard<std::mutex> lock(stagingMutex);
                    // Refinements of the old texture still waiting are cancelled. Those already
                    // staged fail the check for the current texture in a later call, and both give
                    // their tiles back there.
                    for (const std::shared_ptr<Job>& q : stagingQueue)
                        if (q->texture == s.texture) q->cancelled = true;
                }
                retire(s.texture);
            }
            s.texture = j->texture;
            s.replacement.reset();
            // Clears both windows, so the levels asked of the old texture do not drive loads for
            // the new one.
            r.requestNow = r.requestPrev = kNoLevel;
            writeDescriptor(h);
            refreshSlotResidency(h);
        } else {
            // Ownership of the tiles passes from the job to the texture.
            for (std::uint32_t m = j->firstMip; m <= j->lastMip; ++m) t.mipTiles[m] = std::move(j->mipTiles[m - j->firstMip]);
            const std::uint32_t old = t.residentFrom;
            t.residentFrom = j->firstMip;
            r.finestResident = static_cast<std::uint8_t>(j->firstMip);
            r.inFlight = kNoLevel;
            ++counters.loads;
            // Only bitmaps requested within the last two frames count. Going from level 5 to level
            // 2 is a refinement of 3.
            if (r.lastRequestFrame + 2 >= frame) largestRefinement = std::max(largestRefinement, old - j->firstMip);
        }
        writeResidency(h);
        recorded += j->bytes;
    }
    return recorded;
}

// The tables go last, so they carry what the two steps before wrote. Unlimited mode also lifts the
// upload limit per frame.
void Impl::recordUploads(sgpu::CommandList* l) {
    prepareLoadedBitmaps();
    recordStagedCopies(l, unlimited ? ~0ull : options.frameUploadBytes);
    uploadTables(l);
}

// Takes the two mutexes one after the other, never both at once. The answer is a snapshot.
bool Impl::isIdle() const {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!loadQueue.empty() || activeLoads != 0 || !loadedList.empty()) return false;
    }
    std::lock_guard<std::mutex> lock(stagingMutex);
    return stagingQueue.empty() && stagedQueue.empty() && stagingBusy == 0;
}

// Returns true once no load, staging or upload is left, false when the time or the number of
// submissions runs out. The work done until then stands, so it can be called again.
bool Impl::pump(double budgetMs) {
    const double deadline = nowMs() + budgetMs;
    // Waits in short slices so that an injected clock is read again.
    const auto waitFor = [&](std::unique_lock<std::mutex>& lock, std::condition_variable& cv, auto done) {
        // The condition is tested before the clock, so a budget of 0 still succeeds when there is
        // nothing to wait for. It is read with the lock held; wait_for releases the lock while it
        // sleeps.
        while (!done()) {
            if (nowMs() >= deadline) return false;
            cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Loads come first: their results reach the staging thread only through
        // prepareLoadedBitmaps below.
        if (!waitFor(lock, loadDone, [this] { return loadQueue.empty() && activeLoads == 0; })) return false;
    }
    for (std::uint32_t submitted = 0;;) {
        {
            std::unique_lock<std::mutex> lock(stagingMutex);
            // Until the staging thread is idle, or blocked on ring space only a submission frees,
            // or has staged an eighth of the ring: the device copies those while the thread
            // fills the rest.
            if (!waitFor(lock, stagingProgress, [this] {
                    // With a 64 MiB ring the last condition holds once 8 MiB are staged but not
                    // yet recorded.
                    return (stagingQueue.empty() && stagingBusy == 0) || (waitingForSpace && ringTail == waitPos) ||
                           (!stagedQueue.empty() && ringHead - ringCompleted >= ringSize / kPumpSubmitShare);
                }))
                return false;
        }
        bool empty;
        {
            std::lock_guard<std::mutex> lock(mutex);
            empty = loadedList.empty();
        }
        {
            std::lock_guard<std::mutex> lock(stagingMutex);
            empty = empty && stagedQueue.empty() && stagingQueue.empty() && stagingBusy == 0;
        }
        if (empty) return true;

        // An allocator may be reset only when the device has finished its commands; the fence wait
        // below ensures that for the previous round.
        check(allocator->reset(), "allocator reset");
        check(list->reset(allocator.get(), nullptr), "list reset");
        prepareLoadedBitmaps();
        const std::uint64_t bytes = recordStagedCopies(list.get(), ~0ull);
        uploadTables(list.get());
        check(list->close(), "list close");
        sgpu::CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        check(queue->signal(fence.get(), ++fenceValue), "signal");
        // The same wait as every other submission: a removed device ends it with DeviceLost.
        if (fence->getCompletedValue() < fenceValue) {
            check(fence->setEventOnCompletion(fenceValue, event.get()), "signal");
            gpu::waitForFence(device, fence.get(), fenceValue, event.get(), "Texture service upload", bytes);
        }
        {
            std::lock_guard<std::mutex> lock(stagingMutex);
            // The fence has passed, so the device no longer reads those blocks and the staging
            // thread may overwrite them.
            ringTail = ringCompleted;
        }
        stagingProgress.notify_all();
        ++submissions;
        // At most 8000 submissions a call, which ends the loop even if the clock does not advance.
        if (nowMs() > deadline || ++submitted >= 1000 * kPumpSubmitShare) return false;
    }
}

// Stops and joins the staging thread, then resets the shared state so that a new thread could
// start from empty queues.
void Impl::stopStagingThread() {
    {
        std::lock_guard<std::mutex> lock(stagingMutex);
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
        stagingStop = true;
    }
    stagingWork.notify_all();
    // The thread may be asleep for want of a job or for want of ring space, so both conditions are
    // notified.
    stagingProgress.notify_all();
    if (stager.joinable()) {
        // A thread that joined itself would wait forever.
        if (stager.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        stager.join();
    }
    std::lock_guard<std::mutex> lock(stagingMutex);
    stagingStop = false;
    stagingQueue.clear();
    stagedQueue.clear();
    stagingBusy = 0;
    waitingForSpace = false;
}

}  // namespace texsvc
