/*
 * Declares the state behind the bitmap service: BitmapService implements the Service interface by
 * forwarding to one Impl, which holds everything. A bitmap starts as a slot and a LoadEntry for
 * the loader threads, becomes a MipSet and then a GpuTex, and its mips travel as Jobs through the
 * staging queues. SlotResidency mirrors what the scheduler needs from a slot and is refreshed from
 * the texture. The registry and the staging queues each have their own mutex, while tables, tiles
 * and scheduling belong to the renderer's thread.
 */
#pragma once
// The bitmap texture service's state: the slot array and its registry, the loader queue, the
// GPU tables and tiled textures with their tile pool, the staging ring and its job queues,
// the scheduler's per-handle records, the scene-change stash and the counters. One record
// shared by the files of the service (texsvc_*.cpp, one concern each); tests read it through
// BitmapService::impl.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image/texture_formats.h"
#include "renderer/scene_build/texture_services.h"
#include "textures/tile_pool.h"

namespace texsvc {

using texture_tiles::TileList;
using texture_tiles::TileRef;

inline constexpr std::uint32_t kSlotCount = kMaxBitmaps;
// Stands for "no mip" in the 8-bit level fields, where 0 is a real level and cannot serve.
inline constexpr std::uint8_t kNoLevel = 255;
// writeResidency stores this for a slot without a texture, with a mip count of 0 in the bits above
// it.
inline constexpr std::uint32_t kNothingResident = 15;
// Bit 8, just above the two 4-bit fields of a residency word, so it can be combined with either
// form of the word.
inline constexpr std::uint32_t kMeanValidBit = 256;
inline constexpr std::uint64_t kTileBytes = texture_tiles::kTileBytes;
// 16 MiB. createGpuObjects raises smaller requests to this.
inline constexpr std::uint64_t kMinRingBytes = 16ull << 20;
inline constexpr std::uint32_t kWindowFrames = 30;

enum SlotState : std::uint8_t { kFree = 0, kQueued = 1, kLoaded = 2, kFailed = 3 };

// One bitmap's tiled texture.
struct GpuTex {
    sgpu::Ref<sgpu::Resource> resource;
    // Not a DXGI number: it goes through dxgiFormatOf before it reaches the device.
    std::uint8_t formatCode = 0;
    std::uint32_t width = 0, height = 0, mipCount = 0;
    std::uint32_t standardMips = 0;  // first mip of the tail
    std::uint32_t tailTiles = 0;
    // When false, the last mip acts as the tail and is mapped like an ordinary mip.
    bool hasPackedMips = false;
    // Without packed mips both lists have one more entry, for the last mip, which mapTail needs.
    std::vector<std::uint32_t> tilesPerMip, widthInTilesPerMip;  // per standard mip
    std::vector<sgpu::PlacedSubresourceFootprint> footprints;    // per mip
    std::vector<std::uint32_t> rowCounts;
    std::vector<std::uint64_t> rowSizes;
    std::vector<TileList> mipTiles;  // per standard mip
    // Kept apart from mipTiles, so evicting levels never gives these up. They return to the pool
    // when the retired texture is released.
    TileList tailTileRefs;
    // When it equals standardMips only the tail is in. Each eviction raises it by one, up to that
    // value.
    std::uint32_t residentFrom = 0;  // finest mapped and filled mip; mipCount until the tail is in
    // While false, the slot's descriptor is a null view and its scheduler record is not live, even
    // though the texture object exists.
    bool ready = false;
    // Shares ownership, so the mip data outlives the slot's own reference for as long as the
    // texture needs it.
    std::shared_ptr<const MipSet> source;
};

struct BitmapSlot {
    bool inUse = false;
    EncodeRequest key;
    std::filesystem::path sourcePath;
    std::uint32_t priority = 0;
    std::uint32_t generation = 0;
    std::uint8_t state = kFree;
    std::shared_ptr<const MipSet> loaded;
    std::shared_ptr<GpuTex> texture, replacement;
    // Goes into the residency word even while the slot has no texture, so a mean can be published
    // before any mip is resident.
    bool meanValid = false;
    std::array<float, 4> mean{0.0f, 0.0f, 0.0f, 1.0f};
    bool fullResidency = false;
};

// The scheduler's view of a slot.
struct SlotResidency {
    // The larger of width and height, so a 2048 x 512 bitmap has 2048 here.
    std::uint32_t maxDim = 0;
    std::uint8_t standardMips = 0;
    // Standard mips only. The tail is left out even when the texture's own list includes it.
    std::vector<std::uint32_t> tilesPerMip;
    std::uint8_t finestResident = 0;
    // A single level, so a record can describe no more than one load under way; kNoLevel means
    // none.
    std::uint8_t inFlight = kNoLevel;
    std::uint8_t requestNow = kNoLevel, requestPrev = kNoLevel;
    std::uint64_t lastRequestFrame = 0;
    // To be tested before the sizes above, which keep the values of an earlier texture when this
    // turns false.
    bool live = false, fullResidency = false;
    std::uint8_t bias = 0;
};

struct ScheduleParams {
    std::uint32_t sharpen = 0, maxDimension = 0, resolutionCap = 0;
    bool unlimited = false;
    // Counted in tiles, unlike budgetBytes in Impl.
    std::uint64_t budgetTiles = 0;
};

// The level a record wants with bias `bias`: 255 for none, standardMips for the tail only.
std::uint8_t targetMip(const SlotResidency& r, const ScheduleParams& p, std::uint32_t bias);
// Tiles of the standard mips from `level` on.
std::uint64_t tilesFrom(const SlotResidency& r, std::uint32_t level);

// Carries its own copy of the key and path, so loadJob can work from the entry alone without
// reading the slot.
struct LoadEntry {
    std::uint32_t handle = 0, generation = 0;
    EncodeRequest key;
    std::filesystem::path sourcePath;
};

struct Job {
    std::uint32_t handle = 0;
    // Keeps the texture alive while the job waits, even if the slot has let go of it.
    std::shared_ptr<GpuTex> texture;
    std::uint32_t firstMip = 0, lastMip = 0;
    bool tail = false;
    std::vector<TileList> mipTiles;  // per mip of the range; empty for tail jobs
    struct Piece {
        std::uint32_t mip = 0;
        std::uint64_t offset = 0;
    };
    std::vector<Piece> pieces;
    std::uint64_t ringStart = 0, ringEnd = 0, bytes = 0;
    bool cancelled = false;
};

// Holds shared references, so a texture and its mips survive in the stash after the slot that had
// them is reused.
struct StashEntry {
    std::shared_ptr<GpuTex> texture;
    std::shared_ptr<const MipSet> mipSet;
    bool meanValid = false;
    std::array<float, 4> mean{0.0f, 0.0f, 0.0f, 1.0f};
    bool fullResidency = false;
};

struct Counters {
    // Atomic, so several threads can raise these without a lock. The plain counters below have no
    // such protection and need one writing thread at a time.
    std::atomic<std::uint64_t> cacheHits{0}, misses{0}, decodes{0}, encodes{0}, writes{0}, decodeNs{0}, encodeNs{0};
    std::uint64_t loads = 0, evictions = 0, tailLoads = 0, takeovers = 0;
};

struct Impl {
    Impl(sgpu::Device* device, sgpu::CommandQueue* queue, const ServiceOptions& options);
    // Both the loaders and the stager must have been joined by the time the members go, since
    // destroying a running std::thread ends the process.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    double nowMs() const;

    // --- Registry (texsvc_registry.cpp, texsvc_rfb1.cpp) ---------------------------------
    std::uint32_t registerBitmap(const BitmapRequest& request);
    void adoptRfb1(const std::filesystem::path& file);
    std::uint32_t takeHandle(const std::filesystem::path& path);  // 0 when full (issue reported)
    void reportIssue(std::uint32_t handle, const std::filesystem::path& path, const std::string& reason);

    // --- Loading (texsvc_loading.cpp) ------------------------------------------------------
    void loaderLoop();
    std::shared_ptr<const MipSet> loadJob(const LoadEntry& entry, std::string& reason);

    // --- GPU resources (texsvc_gpu.cpp) ----------------------------------------------------
    void createGpuObjects();
    void bindDescriptors(sgpu::CpuDescriptorHandle tableBase, sgpu::CpuDescriptorHandle residency,
                         sgpu::CpuDescriptorHandle feedback, sgpu::CpuDescriptorHandle mean);
    void writeDescriptor(std::uint32_t handle);
    std::shared_ptr<GpuTex> createBitmapTexture(const std::shared_ptr<const MipSet>& set);
    bool allocateTiles(std::uint32_t count, bool force, TileList& out);
    void freeTiles(TileList& list);
    void releaseEmptyHeaps();
    void updateMipMappings(GpuTex& texture, std::uint32_t mip, const TileList& tiles, bool unmap);
    void mapTail(GpuTex& texture);
    void evictFinestLevel(std::uint32_t handle);
    void writeResidency(std::uint32_t handle);
    void setResidencyWord(std::uint32_t handle, std::uint32_t word);
    void setMean(std::uint32_t handle, const std::array<float, 4>& mean);
    void refreshSlotResidency(std::uint32_t handle);
    void retire(const std::shared_ptr<GpuTex>& texture);
    void releaseRetiredTextures();
    void uploadTables(sgpu::CommandList* list);
    void recordFeedbackCopy(sgpu::CommandList* list);

    // --- Staging and upload (texsvc_staging.cpp) ------------------------------------------
    void prepareLoadedBitmaps();
    void stagingLoop();
    std::uint64_t recordStagedCopies(sgpu::CommandList* list, std::uint64_t byteLimit);
    void recordUploads(sgpu::CommandList* list);
    bool pump(double budgetMs);
    bool isIdle() const;
    void stopStagingThread();
    void queueJob(const std::shared_ptr<Job>& job);

    // --- Feedback and scheduling (texsvc_schedule.cpp) -------------------------------------
    void beginFrame();
    ScheduleParams currentParams() const;
    std::uint64_t budgetTiles(const ScheduleParams& p) const;
    void computeBias(const ScheduleParams& p);
    bool makeRoom(std::uint64_t tiles, std::uint32_t except, const ScheduleParams& p);
    void schedule();

    // --- Scene changes (texsvc_scene_change.cpp) -------------------------------------------
    void beginSceneChange();
    void endSceneChange();
    bool takeOver(std::uint32_t handle, const EncodeRequest& key);

    // --- Statistics (texsvc_stats.cpp) ---------------------------------------------------
    ServiceStats stats() const;
    std::string statsText() const;
    std::array<std::uint64_t, 9> vramBreakdown() const;

    // A plain pointer that takes no reference, unlike queue, so the device has to outlive the
    // service.
    sgpu::Device* device = nullptr;
    sgpu::Ref<sgpu::CommandQueue> queue;
    ServiceOptions options;

    // Registry, under `mutex`.
    mutable std::mutex mutex;
    std::vector<BitmapSlot> slots;  // kSlotCount, never moves
    // Starts at 1 because takeHandle uses 0 to say that no handle was left.
    std::atomic<std::uint32_t> nextHandle{1};
    // A multimap, so one digest can lead to several handles.
    std::multimap<std::string, std::uint32_t> byDigest;
    std::deque<LoadEntry> loadQueue;
    std::vector<std::uint32_t> loadedList;
    std::vector<Issue> issues;
    bool rfb1Adopted = false;
    std::uint32_t activeLoads = 0;
    bool loaderStop = false;
    std::condition_variable loaderWake, loadDone;
    std::vector<std::thread> loaders;
    // Scene change, under `mutex`.
    std::multimap<std::string, StashEntry> stash;  // equal keys keep their insertion order
    bool stashActive = false;
    std::vector<std::pair<std::uint32_t, StashEntry>> pendingTakeovers;

    // GPU tables and buffers (renderer's thread).
    sgpu::Ref<sgpu::Resource> residencyBuffer, residencyUpload, meanBuffer, meanUpload, feedbackBuffer, feedbackReset,
        feedbackReadback, ring;
    std::uint8_t* ringAddress = nullptr;
    std::uint64_t ringSize = 0;
    // These must match the states createGpuObjects creates the buffers in, because the first
    // barriers are chosen from them. Change both places together.
    sgpu::ResourceStates residencyState = sgpu::ResourceStates::CopyDest, meanState = sgpu::ResourceStates::CopyDest,
                         feedbackState = sgpu::ResourceStates::CopyDest;
    bool feedbackNeedsReset = true, readbackPending = false;
    // The processor's copies of the tables. Changes go through setResidencyWord and setMean, which
    // set the dirty flags; a direct write would not reach the GPU until something else set the
    // flag.
    std::vector<std::uint32_t> residencyTable;       // kSlotCount words
    std::vector<std::array<float, 4>> meanTable;     // kSlotCount entries
    // True at the start, so the first uploadTables fills both buffers and takes them out of
    // CopyDest even if no bitmap has been registered.
    bool residencyDirty = true, meanDirty = true;
    bool descriptorsBound = false;
    sgpu::CpuDescriptorHandle tableBase;
    std::uint32_t descriptorIncrement = 0;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    sgpu::Ref<sgpu::Event> event;
    std::uint64_t fenceValue = 0, submissions = 0;

    // Tile pool.
    texture_tiles::HeapSet pool;
    // tailTiles is a part of tilesInUse and not an addition to it: releasing a texture's tail
    // lowers both.
    std::uint64_t tilesInUse = 0, tailTiles = 0;
    std::vector<std::uint32_t> emptyHeapCandidates;
    // Each texture is paired with the first frame in which it may be released.
    std::vector<std::pair<std::shared_ptr<GpuTex>, std::uint64_t>> retired;

    // Staging, under `stagingMutex` (never held together with `mutex`).
    mutable std::mutex stagingMutex;
    std::deque<std::shared_ptr<Job>> stagingQueue, stagedQueue;
    std::uint32_t stagingBusy = 0;
    bool stagingStop = false, waitingForSpace = false;
    std::uint64_t waitPos = 0, ringHead = 0, ringTail = 0, ringCompleted = 0;
    std::condition_variable stagingWork, stagingProgress;
    std::thread stager;
    std::uint32_t largestRefinement = 0;

    // Scheduling (renderer's thread).
    std::vector<SlotResidency> residency;  // kSlotCount
    // frame starts at 1, so a lastRequestFrame of 0 is older than any real frame.
    std::uint64_t frame = 1, windowStart = 1;
    std::uint32_t jobsScheduled = 0, maxBias = 0;
    std::uint32_t sharpen = 0, resolutionCap = 0;
    bool unlimited = false;
    // The cap starts at the largest 64-bit value and so limits nothing until setBudgetCap is
    // called.
    std::uint64_t budgetBytes = 0, budgetCap = ~0ull;
    // allocateTiles takes its budget from this copy, so it has to be kept current for that test to
    // mean anything.
    ScheduleParams lastParams;

    Counters counters;
};

class BitmapService final : public Service {
public:
    BitmapService(sgpu::Device* device, sgpu::CommandQueue* queue, const ServiceOptions& options);
    ~BitmapService() override;

    std::uint32_t registerBitmap(const BitmapRequest& request) override { return impl_->registerBitmap(request); }
    void adoptRfb1(const std::filesystem::path& file) override { impl_->adoptRfb1(file); }
    void bindDescriptors(sgpu::CpuDescriptorHandle tableBase, sgpu::CpuDescriptorHandle residency,
                         sgpu::CpuDescriptorHandle feedback, sgpu::CpuDescriptorHandle mean) override {
        impl_->bindDescriptors(tableBase, residency, feedback, mean);
    }
    void beginSceneChange() override { impl_->beginSceneChange(); }
    void endSceneChange() override { impl_->endSceneChange(); }
    std::vector<Issue> takeIssues() override;
    void recordUploads(sgpu::CommandList* list) override { impl_->recordUploads(list); }
    std::uint32_t largestMipRefinement() const override { return impl_->largestRefinement; }
    void recordFeedbackCopy(sgpu::CommandList* list) override { impl_->recordFeedbackCopy(list); }
    void beginFrame() override { impl_->beginFrame(); }
    std::uint32_t jobsScheduled() const override { return impl_->jobsScheduled; }
    bool pump(double budgetMs) override { return impl_->pump(budgetMs); }
    bool isIdle() const override { return impl_->isIdle(); }
    // Negative values become 0: -2 stores 0 and 3 stores 3. Like the setters below it only writes
    // a field and takes no lock, so it belongs on the renderer's thread.
    void setSharpen(int levels) override { impl_->sharpen = levels > 0 ? static_cast<std::uint32_t>(levels) : 0; }
    void setUnlimited(bool on) override { impl_->unlimited = on; }
    // Zero and negative values both store 0, the value the field starts with.
    void setResolutionCap(int texels) override {
        impl_->resolutionCap = texels > 0 ? static_cast<std::uint32_t>(texels) : 0;
    }
    void setBudgetBytes(std::uint64_t bytes) override { impl_->budgetBytes = bytes; }
    void setBudgetCap(std::uint64_t bytes) override { impl_->budgetCap = bytes; }
    Residency residencyOf(std::uint32_t handle) const override;
    ServiceStats stats() const override { return impl_->stats(); }
    std::string statsText() const override { return impl_->statsText(); }
    std::array<std::uint64_t, 9> vramBreakdown() const override { return impl_->vramBreakdown(); }

    // The reference is good only while the service exists, since impl_ is the sole owner.
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace texsvc
