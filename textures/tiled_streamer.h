/*
 * Declares the streamer's data model and its class. A StreamArray describes one reserved texture
 * array and its tiling, a StreamUnit tracks which mips and pool tiles one texture holds, and a Job
 * describes the load of a range of mips into a unit. They refer to each other by index: units name
 * slices, jobs name units, and tile lists name heap positions in `pool_`. The constructor builds
 * arrays, then units, then the base content, and starts the worker thread last; the destructor
 * stops and joins it.
 */
#pragma once
// The tiled streamer of the material texture arrays of materials.k4bc: reserved texture
// arrays whose small mips (the packed tails) stay resident, whose larger mips are mapped
// from a pool of 64 MiB tile heaps and filled on demand from the read-only mapped cache,
// driven by the kernels' per-slot feedback within a tile budget.
//
// Files: tiled_streamer_setup.cpp (open, arrays, base upload, teardown), stream_tiles.cpp
// (tile pool, binding, row copies), stream_feedback.cpp (feedback, jobs, worker, residency
// upload), stream_budget.cpp (budget, bias, eviction, idle release), stream_compaction.cpp
// (heap compaction and release), stream_handoff.cpp (hand-off, pinning, views, statistics),
// stream_figures.cpp (the byte figures of the video-memory policy).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/texture_bc_cache.h"
#include "textures/tile_pool.h"

namespace texture_streaming {

using texture_tiles::kTileBytes;
using texture_tiles::kTilesPerHeap;
using texture_tiles::kHeapBytes;
// Longer arrays are split over several resources: slice 2050 is slice 2 of resources[1].
inline constexpr std::uint32_t kSlicesPerResource = 2048;
// Stands for "no mip" in the pending and request fields of a unit.
inline constexpr std::uint8_t kNoMip = 255;

using texture_tiles::TileRef;
using texture_tiles::TileList;

// Filled once by createArray. tilesOfMip and widthInTilesOfMip have entries for the standard mips
// only, while footprints, rowsOfMip and rowBytesOfMip cover the packed mips too, so the first two
// may be indexed only with a mip below standardMips.
struct StreamArray {
    // The same resource as resources[0]; the tiling and footprint queries run on it and their
    // results are used for every slice.
    sgpu::Ref<sgpu::Resource> firstResource;
    std::vector<sgpu::Ref<sgpu::Resource>> resources;  // one per 2048 slices
    std::uint32_t resourceFormat = 0, viewFormat = 0, format = 0;
    std::uint32_t width = 0, mipCount = 0, sliceCount = 0;
    int cacheArray = -1;
    std::vector<std::uint32_t> layers;  // layer entry of each slice
    // Mips below standardMips have tiles of their own; the others share `packedTiles` tiles per
    // slice. standardMips is therefore also the index of the first packed mip.
    std::uint32_t standardMips = 0, packedTiles = 0;
    std::vector<std::uint32_t> tilesOfMip, widthInTilesOfMip;
    std::vector<sgpu::PlacedSubresourceFootprint> footprints;  // per mip of slice 0
    std::vector<std::uint32_t> rowsOfMip;
    std::vector<std::uint64_t> rowBytesOfMip;
    // Upload size of one slice's packed mips, each rounded up to 512 bytes; this is not the tile
    // memory they occupy.
    std::uint64_t packedBytes = 0;

    std::uint64_t mipBytes(std::uint32_t mip) const;  // align512(rows x row pitch)
    sgpu::Resource* resourceOf(std::uint32_t slice) const { return resources[slice / kSlicesPerResource].get(); }
    // With 12 mips, mip 3 of slice 2050 is subresource 3 + 12 x 2 = 27 of the resource that
    // resourceOf returns.
    std::uint32_t localSubresource(std::uint32_t slice, std::uint32_t mip) const {
        return mip + mipCount * (slice % kSlicesPerResource);
    }
};

// One texture that streams as a whole. An albedo unit covers one slice of the albedo array; a
// surface unit covers the same slice of arrays A and B, so both change mips together. `slot` is
// the cache layer plus one, which leaves slot 0 without a unit.
struct StreamUnit {
    std::uint8_t kind = 0;  // 0 albedo, 1 surface
    std::uint32_t slice = 0, slot = 0;
    // residentMip is the finest mip held, and all coarser ones are held with it. It equals the
    // standard mip count when only the packed tail is resident and 0 when the texture is complete,
    // so a smaller number means more detail.
    std::uint8_t residentMip = 0, pendingMip = kNoMip, requestedMip = kNoMip, previousRequest = kNoMip;
    std::uint64_t lastRequestedFrame = 0;
    bool pinned = false;
    std::uint8_t bias = 0;
    std::vector<TileList> mipTiles;  // per standard mip; surface: array A's tiles, then B's
    TileList packedTileList;
    // For a surface unit this is the larger count of arrays A and B, so a mip below it can still
    // lie in the packed tail of one of them.
    std::uint32_t standardMipCount() const { return static_cast<std::uint32_t>(mipTiles.size()); }
};

struct CopyPiece {
    std::uint32_t array = 0, mip = 0;
    std::uint64_t offset = 0;
};

// Both mip bounds are inclusive and mipTiles counts from firstMip: for mips 2 to 4, mipTiles[1]
// belongs to mip 3. Jobs are held through shared_ptr, since a queue and jobOfUnit_ can refer to
// the same one.
struct Job {
    std::uint32_t unit = 0;
    std::uint8_t firstMip = 0, lastMip = 0;
    std::vector<TileList> mipTiles;  // firstMip .. lastMip
    std::vector<CopyPiece> pieces;
    std::uint64_t ringStart = 0, ringEnd = 0, bytes = 0;
    // Atomic, so one thread can set it while another reads it without holding the mutex.
    std::atomic<bool> cancelled{false};
};

// The current usage of the selected adapter's local video memory; 0 without an adapter or
// when the query fails.
std::uint64_t localVideoMemoryUsage();

class TiledStreamer final : public Streamer {
public:
    // Throws one sentence starting "texture streaming: "; logs "TEXTURE STREAMING on ...".
    TiledStreamer(sgpu::Device* device, sgpu::CommandQueue* queue, const StreamerOptions& options,
                  std::uint64_t vramBytes);
    ~TiledStreamer() override;
    TiledStreamer(const TiledStreamer&) = delete;
    TiledStreamer& operator=(const TiledStreamer&) = delete;

    // --- Streamer -------------------------------------------------------------------
    TextureArrayUpload albedoArrayView() const override { return viewOf(0); }
    // The index stays -1 when no surface arrays were created; the caller then gets an empty
    // upload.
    TextureArrayUpload surfaceArrayViewA() const override { return surfaceA_ < 0 ? TextureArrayUpload{} : viewOf(surfaceA_); }
    TextureArrayUpload surfaceArrayViewB() const override { return surfaceB_ < 0 ? TextureArrayUpload{} : viewOf(surfaceB_); }
    bool hasQueuedJobs() const override;
    std::uint64_t heapBytes() const override;
    std::string logStats() const override;
    // Without a cap this returns the largest 64-bit value, so a comparison against it needs no
    // special case.
    std::uint64_t byteCap() const override { return externalCap_ < 0 ? ~0ull : static_cast<std::uint64_t>(externalCap_); }
    std::uint32_t largestMipRefinement() const override { return maxMipsGained_; }
    sgpu::Resource* residencyBuffer() const override { return residency_.get(); }
    sgpu::Resource* feedbackBuffer() const override { return feedback_.get(); }
    std::uint32_t feedbackEntryCount() const override { return slotCount_; }
    void freeze() override;
    void setUnusedTextures(const std::vector<std::uint8_t>& flags) override;
    void setIdleRelease(double idleAgeMs, std::uint64_t evictionLimitBytes) override;
    void setFrameControls(const FrameControls& controls) override { controls_ = controls; }
    bool uploadResidency(sgpu::CommandList* list, std::uint64_t byteLimit) override;
    void recordFeedbackCopy(sgpu::CommandList* list) override;
    void processFeedback(bool readBackValid) override;
    void finishFrame() override;
    bool takeSettled(double& ms) override;
    bool isIdle() const override;
    std::uint64_t bytesQueued() const override { return bytesQueued_; }
    std::uint32_t jobsQueued() const override { return static_cast<std::uint32_t>(jobsQueued_); }
    bool pinTexture(std::uint32_t layer) override;
    StreamingStats snapshotStats() const override;
    std::uint64_t fixedBytes() const override { return fixedTiles() * kTileBytes; }
    // Folds every negative value into -1, meaning no cap; 0 is a real cap of zero bytes.
    void setExternalCap(std::int64_t bytes) override { externalCap_ = bytes < 0 ? -1 : bytes; }
    std::uint64_t evictStaleMips() override;
    std::uint64_t compactHeaps() override;
    void releaseEmptyHeaps() override;
    // Counts whole tiles, so 16 tiles are 1 MiB even where the mips in them fill less.
    std::uint64_t residentBytes() const override { return usedTiles_ * kTileBytes; }
    TileTotals tileTotals() const override;
    std::uint64_t bufferBytes(bool inDefaultHeap) const override;
    std::uint64_t unusedResidentBytes() const override;
    IdleFigures idleFigures() const override;
    ResidentSizes resolutionStats() const override;

    // --- What tests and the renderer's figures read ------------------------------------
    bool pinned(std::uint32_t layer) const;  // whether pinTexture holds the layer's albedo
    const std::vector<StreamArray>& arrays() const { return arrays_; }
    const std::vector<StreamUnit>& units() const { return units_; }
    // Reads the CPU copy of the table, not the GPU buffer; slots past its end read as 0.
    std::uint32_t residencyWord(std::uint32_t slot) const { return slot < table_.size() ? table_[slot] : 0; }
    std::uint64_t usedTiles() const { return usedTiles_; }
    std::uint64_t peakTiles() const { return peakTiles_; }
    std::uint32_t heapCount() const;  // existing heap entries
    // There is no range check: `heap` must be an existing position in the pool.
    std::uint32_t freeTilesOf(std::uint32_t heap) const { return static_cast<std::uint32_t>(pool_.freeLists[heap].size()); }
    std::uint64_t budgetTiles() const;
    std::uint64_t tilesNeeded(std::uint8_t bias) const;
    std::uint8_t targetMip(const StreamUnit& unit, std::uint8_t bias) const;
    std::uint64_t frameNumber() const { return frameNumber_; }
    bool adopted() const { return adopted_; }
    std::uint64_t compactions() const { return compactions_; }
    std::uint64_t heapsReleased() const { return heapsReleased_; }
    sgpu::Device* device() const { return device_; }
    // Milliseconds on the streamer's clock; tests hand in their own.
    static void setClock(std::function<double()> nowMs);

    // --- The tile pool, binding and row copies ----------------------------------------
    bool mapTiles(std::uint32_t n, bool force, TileList& out);
    void freeTiles(TileList& list);
    void bindTiles(const StreamArray& array, std::uint32_t subresource, std::uint32_t firstTile, const TileList& list,
                   bool unbind);
    void copyMipRows(const StreamArray& array, std::uint32_t slice, std::uint32_t mip, std::uint8_t* destination) const;

private:
    TextureArrayUpload viewOf(int array) const;
    void createArray(int cacheArray, std::uint32_t format, bool srgb, const std::vector<std::uint32_t>& layers);
    sgpu::Ref<sgpu::Resource> createStreamBuffer(std::uint64_t size, sgpu::HeapType heap, sgpu::ResourceStates state,
                                                 bool unorderedAccess);
    void mapCache();
    void uploadBase();
    void setUpUnits(const TiledStreamer* donor);
    void recordBaseUploads(const TiledStreamer* donor);
    bool adoptFrom(const TiledStreamer* donor, const StreamerOptions& options);
    std::vector<int> arraysOf(const StreamUnit& unit) const;
    std::uint32_t tilesOfUnitMip(const StreamUnit& unit, std::uint32_t mip) const;
    void writeNibble(const StreamUnit& unit);
    void cancelJob(std::uint32_t unit);
    bool mapUnitMip(StreamUnit& unit, std::uint32_t mip);
    void workerLoop();
    void computeBias();
    bool makeRoom(std::uint64_t tiles, int exclude);
    void evictFinestMip(StreamUnit& unit);
    std::uint64_t fixedTiles() const;
    double msSinceStart() const;
    void submitCompaction(const std::function<void(sgpu::CommandList*)>& recorder);
    void waitCompaction();

    // Not reference-counted here, so the device must outlive the streamer.
    sgpu::Device* device_ = nullptr;
    sgpu::Ref<sgpu::CommandQueue> queue_;
    // The loader's parsed header and tables, copied; mapCache compares the file on disk with them.
    texture_bc::CacheFile cache_;
    std::uint64_t vramBytes_ = 0;
    // slotCount_ is at least 1, so the per-slot tables and buffers have an entry even without
    // textures.
    std::uint32_t slotCount_ = 1, finestMip_ = 0;
    std::uint32_t albedoFormat_ = 0;
    // A nonzero byte asks for that albedo slice to be pinned at set-up; slices past the end are
    // not pinned.
    std::vector<std::uint8_t> pinnedSlices_;
    // Index 0 is the albedo array; the surface arrays, if there are any, follow it.
    std::vector<StreamArray> arrays_;
    int surfaceA_ = -1, surfaceB_ = -1;
    // Albedo units come first in slice order, so unit i is albedo slice i, and surface units
    // follow. Adoption and jobOfUnit_ rely on these positions.
    std::vector<StreamUnit> units_;
    // Indices into units_, or -1 for a slot without a unit of that kind.
    std::vector<int> albedoUnitOfSlot_, surfaceUnitOfSlot_;

    // The tile pool.
    texture_tiles::HeapSet pool_;
    std::uint64_t usedTiles_ = 0, peakTiles_ = 0, packedTiles_ = 0;
    std::int64_t externalCap_ = -1;
    std::uint64_t heapsReleased_ = 0;
    std::vector<std::uint32_t> pendingRelease_;

    // The mapped cache, read-only for the streamer's life.
    struct FileView {
        // The struct owns the mapping and unmaps it on destruction; copying is deleted because a
        // second owner would unmap the same range again.
        const std::uint8_t* bytes = nullptr;
        std::uint64_t size = 0;
        FileView() = default;
        FileView(const FileView&) = delete;
        FileView& operator=(const FileView&) = delete;
        ~FileView();
    } file_;

    // The upload ring and the buffers shared with the kernels.
    sgpu::Ref<sgpu::Resource> ring_;
    // Stays mapped from set-up to the destructor. The GPU reads this same memory, so a range may
    // be rewritten only after the copies from it have finished.
    std::uint8_t* ringAddress_ = nullptr;
    std::uint64_t ringSize_ = 0, ringHead_ = 0, ringTail_ = 0, ringReleased_ = 0;
    // residency_ and feedback_ live in GPU memory; the other three are CPU-visible buffers that
    // fill them or read them back.
    sgpu::Ref<sgpu::Resource> residency_, residencyUpload_, feedback_, feedbackReset_, feedbackReadback_;
    std::vector<std::uint32_t> table_;
    bool tableDirty_ = false;

    // The worker.
    mutable std::mutex mutex_;
    // The destructor signals both after setting stop_, so a thread waiting for work or for ring
    // space wakes up either way.
    std::condition_variable workReady_, ringFreed_;
    std::deque<std::shared_ptr<Job>> workQueue_, doneQueue_;
    std::uint32_t inProgress_ = 0;
    bool stop_ = false, starved_ = false;
    std::uint64_t tailAtStarve_ = 0;
    std::thread worker_;
    std::vector<std::shared_ptr<Job>> jobOfUnit_;

    // Frame and budget state.
    FrameControls controls_;
    // Frames count from 1, which makes a unit's initial lastRequestedFrame of 0 older than any
    // frame.
    std::uint64_t frameNumber_ = 1, windowStart_ = 1;
    std::uint32_t maxMipsGained_ = 0;
    std::int32_t jobsQueued_ = 0;
    std::uint64_t bytesQueued_ = 0;
    std::uint32_t maxBias_ = 0;
    bool frozen_ = false, adopted_ = false;
    std::vector<double> unusedSince_;
    double idleAgeMs_ = 10000;
    std::uint64_t idleEvictLimit_ = 64ull << 20, idleEvictedBytes_ = 0;
    double idleReleaseMaxMs_ = 0;

    // Compaction.
    sgpu::Ref<sgpu::CommandAllocator> compactAllocator_;
    sgpu::Ref<sgpu::CommandList> compactList_;
    sgpu::Ref<sgpu::Fence> compactFence_;
    sgpu::Ref<sgpu::Event> compactEvent_;
    std::uint64_t compactValue_ = 0, compactions_ = 0, compactionSkips_ = 0;
    double compactionMaxMs_ = 0;

    // Statistics.
    std::uint32_t pinnedCount_ = 0;
    std::uint64_t requestedBytes_ = 0, loadedBytes_ = 0, evictedBytes_ = 0, loads_ = 0, evictions_ = 0,
                  feedbackReads_ = 0;
    std::atomic<std::uint64_t> loadNs_{0}, starvedNs_{0}, waitNs_{0};
    double startMs_ = 0, setupMs_ = 0;
    bool settled_ = false;
};

}  // namespace texture_streaming
