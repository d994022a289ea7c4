// The per-frame cycle of the streamer: the feedback copy after the trace, the feedback read
// that turns requests into load jobs, the worker that copies a job's mip rows from the mapped
// cache into the upload ring, and the residency upload that binds and fills finished loads.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "scene/partial_file.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nanosSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

void barrier(sgpu::CommandList* list, sgpu::Resource* r, sgpu::ResourceStates before, sgpu::ResourceStates after) {
    const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(r, before, after);
    list->resourceBarrier(1, &b);
}

}  // namespace

// Records the copy of the trace's requests for the CPU and then refills the buffer from
// feedbackReset_, so that the next trace starts from clean words. The buffer enters and leaves in
// UnorderedAccess.
void TiledStreamer::recordFeedbackCopy(sgpu::CommandList* list) {
    using S = sgpu::ResourceStates;
    // Two 32-bit words per slot, the layout processFeedback indexes as 2 * s + w.
    const std::uint64_t bytes = std::uint64_t(slotCount_) * 8;
    const sgpu::ResourceBarrier uav = sgpu::ResourceBarrier::uav(feedback_.get());
    // Makes the shader's writes complete before they are copied.
    list->resourceBarrier(1, &uav);
    barrier(list, feedback_.get(), S::UnorderedAccess, S::CopySource);
    list->copyBufferRegion(feedbackReadback_.get(), 0, feedback_.get(), 0, bytes);
    barrier(list, feedback_.get(), S::CopySource, S::CopyDest);
    list->copyBufferRegion(feedback_.get(), 0, feedbackReset_.get(), 0, bytes);
    barrier(list, feedback_.get(), S::CopyDest, S::UnorderedAccess);
}

// Runs the CPU half of a frame: requests, bias, new loads, then evictions and heap upkeep. While
// frozen_ is set, only the ring, the queue counters and the frame number move on.
void TiledStreamer::processFeedback(bool readBackValid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Space noted by uploadResidency is handed back to the worker only here, so this call must
        // come after the GPU has finished reading those uploads; otherwise the worker could
        // overwrite bytes still being copied.
        ringTail_ = ringReleased_;
    }
    ringFreed_.notify_all();
    jobsQueued_ = 0;
    bytesQueued_ = 0;
    if (!frozen_) {
        if (readBackValid) {
            ++feedbackReads_;
            void* p = nullptr;
            const sgpu::Range read{0, std::size_t(slotCount_) * 8};
            if (sgpu::failed(feedbackReadback_->map(0, &read, &p)))
                throw std::runtime_error("texture streaming: feedback map");
            const auto* words = static_cast<const std::uint32_t*>(p);
            for (std::uint32_t s = 1; s < slotCount_; ++s)
                for (std::uint32_t w = 0; w < 2; ++w) {
                    const std::uint32_t word = words[2 * s + w];
                    // Word 0 of a slot speaks for its albedo unit and word 1 for its surface unit;
                    // a negative index means the slot has no such unit.
                    const int u = w == 0 ? albedoUnitOfSlot_[s] : surfaceUnitOfSlot_[s];
                    if (word == ~0u || u < 0) continue;
                    StreamUnit& unit = units_[static_cast<std::size_t>(u)];
                    // Keeps the finest request of the window. The limit of 254 makes the value fit
                    // a byte: 300 becomes 254, where a bare cast would give 44.
                    unit.requestedMip = static_cast<std::uint8_t>(std::min<std::uint32_t>({word, unit.requestedMip, 254}));
                    unit.lastRequestedFrame = frameNumber_;
                }
            // The empty range says that the CPU wrote nothing to the mapped buffer.
            const sgpu::Range none{0, 0};
            feedbackReadback_->unmap(0, &none);
        }
        // Every 30 frames the current window becomes the previous one. A request therefore counts
        // for the rest of its window and the whole next one, so a texture hidden for a few frames
        // keeps its target.
        if (frameNumber_ - windowStart_ >= 30) {
            for (StreamUnit& u : units_) {
                u.previousRequest = u.requestedMip;
                u.requestedMip = kNoMip;
            }
            windowStart_ = frameNumber_;
        }
        // Must follow the request update and precede the loads, since the targets below are
        // computed with each unit's bias.
        computeBias();

        // Candidates: the widest gap between target and residency first.
        struct Candidate {
            std::uint32_t unit, gap;
            std::uint8_t target;
        };
        std::vector<Candidate> candidates;
        for (std::uint32_t i = 0; i < units_.size(); ++i) {
            const StreamUnit& u = units_[i];
            // One job per unit at a time; the next can start once uploadResidency or cancelJob
            // clears pendingMip.
            if (u.pinned || u.pendingMip != kNoMip) continue;
            const std::uint8_t t = targetMip(u, u.bias);
            if (t != kNoMip && t < u.residentMip) candidates.push_back({i, std::uint32_t(u.residentMip - t), t});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.gap > b.gap; });
        for (const Candidate& c : candidates) {
            StreamUnit& u = units_[c.unit];
            // Starts with all missing mips and gives up the finest until the rest fits. For target
            // 1 and resident mip 4 it tries mips 1 to 3, then 2 and 3, then 3 alone.
            std::uint32_t j = c.target;
            std::uint64_t need = 0;
            for (std::uint32_t m = j; m < u.residentMip; ++m) need += tilesOfUnitMip(u, m);
            while (j < u.residentMip && !makeRoom(need, static_cast<int>(c.unit))) need -= tilesOfUnitMip(u, j++);
            if (j >= u.residentMip) continue;
            auto job = std::make_shared<Job>();
            job->unit = c.unit;
            job->firstMip = static_cast<std::uint8_t>(j);
            // The job ends right above the resident mip, so the resident range stays unbroken when
            // the load lands.
            job->lastMip = static_cast<std::uint8_t>(u.residentMip - 1);
            bool mapped = true;
            std::uint64_t taken = 0;
            for (std::uint32_t m = j; m <= job->lastMip && mapped; ++m) {
                job->mipTiles.emplace_back();
                mapped = mapTiles(tilesOfUnitMip(u, m), false, job->mipTiles.back());
                taken += job->mipTiles.back().size();
            }
            // A partial mapping is returned whole. pendingMip has not been set yet, so the unit is
            // a candidate again in the next call.
            if (!mapped) {
                for (TileList& list : job->mipTiles) freeTiles(list);
                continue;
            }
            // From here on the unit is shielded from eviction and from a second job, before the
            // worker can see this one.
            u.pendingMip = job->firstMip;
            jobOfUnit_[c.unit] = job;
            bytesQueued_ += taken * kTileBytes;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                workQueue_.push_back(job);
            }
            ++jobsQueued_;
        }
        if (jobsQueued_ > 0) workReady_.notify_all();

        // Nothing is being loaded here: asking for 0 tiles evicts until usage is back under a
        // budget that may have shrunk.
        if (budgetTiles() < usedTiles_) makeRoom(0, -1);
        if (externalCap_ >= 0 && budgetTiles() < usedTiles_)
            for (StreamUnit& u : units_) {
                if (u.pinned || u.pendingMip != kNoMip) continue;
                const std::uint8_t t = targetMip(u, u.bias);
                while (u.residentMip < u.standardMipCount() && (t == kNoMip || u.residentMip < t) && budgetTiles() < usedTiles_)
                    evictFinestMip(u);
            }
        // Compaction waits for a call in which no idle mips were released. releaseEmptyHeaps comes
        // last, so it notes a heap emptied just now and can drop it in the next call.
        if (evictStaleMips() == 0) compactHeaps();
        releaseEmptyHeaps();
        // Demand without bias, meaning what the current requests would take if the budget were no
        // limit.
        requestedBytes_ = tilesNeeded(0) * kTileBytes;
    }
    ++frameNumber_;
}

// Holds the lock only for the queues and the ring bookkeeping; the slow row copy runs unlocked.
// The thread leaves when stop_ is set, with queued jobs left undone.
void TiledStreamer::workerLoop() {
    session_writer::setBelowNormalPriority();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [&] { return stop_ || !workQueue_.empty(); });
        if (stop_) return;
        std::shared_ptr<Job> job = workQueue_.front();
        workQueue_.pop_front();
        // Raised under the same lock as the pop, so isIdle and finishFrame can't catch a moment
        // when the job appears to be nowhere.
        ++inProgress_;
        lock.unlock();

        const StreamUnit& unit = units_[job->unit];  // kind and slice never change
        const std::vector<int> unitArrays = arraysOf(unit);
        std::uint64_t bytes = 0;
        job->pieces.clear();
        for (std::uint32_t m = job->firstMip; m <= job->lastMip; ++m)
            for (int a : unitArrays) {
                const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
                if (m >= array.standardMips) continue;
                // Offsets count from the start of the job here and are made absolute once its
                // place in the ring is known.
                job->pieces.push_back({static_cast<std::uint32_t>(a), m, bytes});
                bytes += array.mipBytes(m);
            }

        lock.lock();
        const auto waitStart = Clock::now();
        std::uint64_t g = 0;
        for (;;) {
            // Ring positions are byte counts that keep growing; only g % ringSize_ is a real
            // offset. That makes head minus tail the space in use, with no wrap to handle.
            g = ringHead_;
            // A job must lie in one piece, so a tail end too short for it is skipped. With a ring
            // of 100, head 90 and 20 bytes, g becomes 100, which is offset 0, and the job fits
            // once the tail has reached 20.
            if (ringSize_ - g % ringSize_ < bytes) g += ringSize_ - g % ringSize_;
            if (g + bytes - ringTail_ <= ringSize_) break;
            // Tells finishFrame that waiting is pointless: the tail moves only in processFeedback,
            // on the frame's side. Without this mark both sides would wait for each other. The
            // notify wakes finishFrame to see it.
            starved_ = true;
            tailAtStarve_ = ringTail_;
            ringFreed_.notify_all();
            ringFreed_.wait(lock);
            starved_ = false;
            if (stop_) return;
        }
        // The range is claimed before the lock is dropped, so the copy below can write to it
        // unlocked.
        ringHead_ = g + bytes;
        starvedNs_ += nanosSince(waitStart);
        lock.unlock();

        const auto copyStart = Clock::now();
        const std::uint64_t at = g % ringSize_;
        for (CopyPiece& piece : job->pieces) {
            copyMipRows(arrays_[piece.array], unit.slice, piece.mip, ringAddress_ + at + piece.offset);
            // Added after the copy, which already included at. uploadResidency uses the absolute
            // value as the footprint's offset in ring_.
            piece.offset += at;
        }
        loadNs_ += nanosSince(copyStart);
        job->ringStart = g;
        job->ringEnd = g + bytes;
        job->bytes = bytes;

        lock.lock();
        // Queueing the job and lowering the counter happen under one lock, so the job is in sight
        // throughout. The notify after unlocking lets finishFrame test again.
        doneQueue_.push_back(std::move(job));
        --inProgress_;
        lock.unlock();
        ringFreed_.notify_all();
        lock.lock();
    }
}

// Binds tiles and records copies for finished loads, then publishes the new residency. Returns
// true if a unit requested within the last frames gained detail.
bool TiledStreamer::uploadResidency(sgpu::CommandList* list, std::uint64_t byteLimit) {
    std::vector<std::shared_ptr<Job>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint64_t bytes = 0;
        while (!doneQueue_.empty()) {
            const std::shared_ptr<Job>& job = doneQueue_.front();
            // The first job is taken whatever its size, or one larger than byteLimit would block
            // the queue for good. With limit 10, jobs of 4, 5 and 3 bytes yield the first two. The
            // second comparison catches a sum that wraps.
            if (!taken.empty() && (bytes + job->bytes > byteLimit || bytes + job->bytes < bytes)) break;
            bytes += job->bytes;
            // Only noted here, as the GPU has yet to read these bytes; processFeedback turns it
            // into the new tail. Cancelled jobs pass through as well, so their space is returned
            // too.
            ringReleased_ = job->ringEnd;
            taken.push_back(job);
            doneQueue_.pop_front();
        }
    }
    maxMipsGained_ = 0;
    bool sharpened = false;
    using S = sgpu::ResourceStates;
    std::vector<sgpu::ResourceBarrier> before, after;
    std::vector<std::pair<const Job*, const CopyPiece*>> pieces;
    for (const auto& job : taken) {
        // cancelJob has already freed the tiles of such a job, so binding them would map memory
        // that may belong to another texture.
        if (job->cancelled) continue;
        const StreamUnit& u = units_[job->unit];
        for (std::uint32_t m = job->firstMip; m <= job->lastMip; ++m) {
            const TileList& tiles = job->mipTiles[m - job->firstMip];
            std::uint32_t first = 0;
            for (int a : arraysOf(u)) {
                const StreamArray& array = arrays_[static_cast<std::size_t>(a)];
                if (m >= array.standardMips) continue;
                const TileList part(tiles.begin() + first, tiles.begin() + first + array.tilesOfMip[m]);
                bindTiles(array, m + array.mipCount * u.slice, 0, part, false);
                first += array.tilesOfMip[m];
            }
        }
        for (const CopyPiece& piece : job->pieces) {
            const StreamArray& array = arrays_[piece.array];
            sgpu::Resource* r = array.resourceOf(u.slice);
            const std::uint32_t sub = array.localSubresource(u.slice, piece.mip);
            before.push_back(sgpu::ResourceBarrier::transition(r, S::NonPixelShaderResource, S::CopyDest, sub));
            after.push_back(sgpu::ResourceBarrier::transition(r, S::CopyDest, S::NonPixelShaderResource, sub));
            pieces.emplace_back(job.get(), &piece);
        }
    }
    if (!pieces.empty()) {
        // The new tiles may have held other textures' data, so the aliasing barrier precedes the
        // transitions and copies.
        sgpu::ResourceBarrier alias;
        alias.type = sgpu::ResourceBarrierType::Aliasing;
        list->resourceBarrier(1, &alias);
        list->resourceBarrier(static_cast<std::uint32_t>(before.size()), before.data());
        for (const auto& [job, piece] : pieces) {
            const StreamArray& array = arrays_[piece->array];
            const StreamUnit& u = units_[job->unit];
            sgpu::TextureCopyLocation dst, src;
            dst.resource = array.resourceOf(u.slice);
            dst.subresourceIndex = array.localSubresource(u.slice, piece->mip);
            src.resource = ring_.get();
            src.type = sgpu::TextureCopyType::PlacedFootprint;
            src.placedFootprint = array.footprints[piece->mip];
            src.placedFootprint.offset = piece->offset;
            list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        }
        list->resourceBarrier(static_cast<std::uint32_t>(after.size()), after.data());
    }
    for (const auto& job : taken) {
        if (job->cancelled) continue;
        StreamUnit& u = units_[job->unit];
        // Ownership of the tiles passes from the job to the unit here, after the binding above has
        // read them.
        for (std::uint32_t m = job->firstMip; m <= job->lastMip; ++m)
            u.mipTiles[m] = std::move(job->mipTiles[m - job->firstMip]);
        // The guard keeps the unsigned difference from wrapping; going from mip 5 to mip 2 counts
        // as 3.
        const std::uint32_t gained = u.residentMip > job->firstMip ? u.residentMip - job->firstMip : 0;
        u.residentMip = job->firstMip;
        u.pendingMip = kNoMip;
        jobOfUnit_[job->unit].reset();
        writeNibble(u);
        loadedBytes_ += job->bytes;
        ++loads_;
        // Only a unit requested recently counts as a visible change: at frame 100 its last request
        // must be from frame 98 or later.
        if (u.lastRequestedFrame + 2 >= frameNumber_) {
            maxMipsGained_ = std::max(maxMipsGained_, gained);
            sharpened = true;
        }
    }
    // Recorded after the texture copies in the same list, so shaders that run later don't read a
    // finer residency than the data supports.
    if (tableDirty_) {
        void* p = nullptr;
        if (sgpu::failed(residencyUpload_->map(0, nullptr, &p))) throw std::runtime_error("texture streaming: residency map");
        std::memcpy(p, table_.data(), table_.size() * 4);
        residencyUpload_->unmap(0, nullptr);
        barrier(list, residency_.get(), S::NonPixelShaderResource, S::CopyDest);
        list->copyBufferRegion(residency_.get(), 0, residencyUpload_.get(), 0, table_.size() * 4);
        barrier(list, residency_.get(), S::CopyDest, S::NonPixelShaderResource);
        tableDirty_ = false;
    }
    return sharpened;
}

// Waits until the worker has no job queued or in progress, or is starved with the tail unmoved
// since. If the tail has moved, the worker can go on, so the wait continues. After 30 seconds the
// frame proceeds regardless.
void TiledStreamer::finishFrame() {
    const auto start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = start + std::chrono::seconds(30);
    ringFreed_.wait_until(lock, deadline, [&] {
        return !((!workQueue_.empty() || inProgress_ > 0) && !(starved_ && ringTail_ == tailAtStarve_));
    });
    waitNs_ += nanosSince(start);
}

// Looks at finished jobs that uploadResidency can take, not at those still waiting for the worker.
bool TiledStreamer::hasQueuedJobs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !doneQueue_.empty();
}

bool TiledStreamer::isIdle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workQueue_.empty() && doneQueue_.empty() && inProgress_ == 0;
}

// Reports true once: the first time the queues are empty after at least one load has landed.
bool TiledStreamer::takeSettled(double& ms) {
    if (settled_ || loads_ == 0 || !isIdle()) return false;
    settled_ = true;
    ms = msSinceStart();
    return true;
}

// The job itself stays in its queue and may still be copied by the worker, which reads neither
// cancelled nor mipTiles; uploadResidency later discards it. The tiles return at once, and
// residentMip needs no change because it moves only when a load lands.
void TiledStreamer::cancelJob(std::uint32_t unit) {
    std::shared_ptr<Job>& job = jobOfUnit_[unit];
    if (!job) return;
    job->cancelled = true;
    for (TileList& list : job->mipTiles) freeTiles(list);
    job.reset();
    units_[unit].pendingMip = kNoMip;
}

}  // namespace texture_streaming
