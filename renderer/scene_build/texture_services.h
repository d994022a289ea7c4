#pragma once
// What the renderer asks of the tiled texture streamer and of the bitmap texture service.
// Both live in textures/, above the renderer: the renderer holds them through these
// interfaces and creates them through factories that the program installs at start-up
// (tests install doubles). Without an installed factory, creation fails with the
// subsystem's own sentence and the renderer takes its fallback path.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/texture_formats.h"
#include "image/texture_source.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/scene_build/texture_array_upload.h"
#include "renderer/scene_build/texture_settings.h"

class Asset;
namespace texture_bc { struct CacheFile; }

namespace texture_streaming {

class Streamer;

// What loadBcTextureCache hands the streamer.
struct StreamerOptions {
    std::shared_ptr<const texture_bc::CacheFile> cache;
    std::uint32_t headerRecords = 0;      // records of the texture header table
    int albedoArray = -1;
    std::uint32_t albedoFormat = 77;      // 71 or 77
    int surfaceArray = -1;                // kind 3, or -1 when the surfaces are not compacted
    int roughnessArray = -1;              // kind 4, likewise
    std::vector<std::uint32_t> compactedLayers;
    std::vector<std::uint8_t> layerBytes;  // one per albedo layer
    std::uint32_t albedoMipSkip = 0;
    std::shared_ptr<Streamer> donor;
};

// A snapshot of a streamer's counters; the statistics text prints most of them.
struct StreamingStats {
    std::uint8_t valid = 0;
    std::uint32_t size = 0, units = 0;
    std::int32_t unitsAtFinest = 0;
    std::uint32_t pinned = 0;
    std::uint64_t budgetBytes = 0, residentBytes = 0, peakBytes = 0, baseBytes = 0, requestedBytes = 0, fullBytes = 0,
                  heapBytes = 0, loadedBytes = 0, evictedBytes = 0, loads = 0, evictions = 0;
    std::uint32_t pending = 0, maxBias = 0;
    std::uint64_t feedbackReads = 0;
    double setupMs = 0, waitMs = 0, loadMs = 0, starvedMs = 0;
};

// Byte figures of the video-memory census, its status line and the idle maintenance.
struct TileTotals {
    std::uint64_t albedoBytes = 0, surfaceBytes = 0;  // every tile the units hold, packed tails too
    std::uint32_t albedoUnits = 0;
};
struct IdleFigures {
    std::uint64_t releasedBytes = 0;   // released by idle eviction, in total
    std::uint64_t compactedHeaps = 0;  // heaps emptied by compaction
    double releaseMaxMs = 0, compactMaxMs = 0;
};
struct ResidentSizes {
    std::uint32_t largest = 0, average = 0;  // pixels; 0 when no texture was used lately
};

// The four controls the frame sets before each residency upload.
struct FrameControls {
    std::uint32_t sharpen = 0;        // mips taken off every request
    bool unlimited = false;           // no budget
    std::uint32_t resolutionCap = 0;  // widest texture kept resident, 0: none
    bool hold = false;                // no idle eviction, no heap compaction
};

class Streamer {
public:
    virtual ~Streamer() = default;
    virtual TextureArrayUpload albedoArrayView() const = 0;
    virtual TextureArrayUpload surfaceArrayViewA() const = 0;  // empty without compacted surfaces
    virtual TextureArrayUpload surfaceArrayViewB() const = 0;  // likewise
    virtual bool hasQueuedJobs() const = 0;
    virtual std::uint64_t heapBytes() const = 0;  // tile heaps, heap count x 64 MiB
    virtual std::string logStats() const = 0;     // "size=" ... " starved_ms="
    virtual std::uint64_t byteCap() const = 0;    // all bits set: none
    virtual std::uint32_t largestMipRefinement() const = 0;
    virtual sgpu::Resource* residencyBuffer() const = 0;  // one 4-byte element per header record
    virtual sgpu::Resource* feedbackBuffer() const = 0;
    virtual std::uint32_t feedbackEntryCount() const = 0;
    // Stops accepting work and cancels queued jobs (first call only), before a hand-over.
    virtual void freeze() = 0;
    // Idle release of the textures of unused material layers (one byte per layer, 1 unused);
    // an empty list turns idle release off. A streamer without idle release ignores both.
    virtual void setUnusedTextures(const std::vector<std::uint8_t>& unused) { (void)unused; }
    virtual void setIdleRelease(double idleAgeMs, std::uint64_t evictionLimitBytes) {
        (void)idleAgeMs;
        (void)evictionLimitBytes;
    }

    // The frame's cycle: controls and the residency upload before the trace, the feedback
    // copy after it, the feedback read once the frame has finished.
    virtual void setFrameControls(const FrameControls& controls) { (void)controls; }
    // True when a finished load sharpened a texture asked for in the last two frames.
    virtual bool uploadResidency(sgpu::CommandList* list, std::uint64_t byteLimit) {
        (void)list;
        (void)byteLimit;
        return false;
    }
    virtual void recordFeedbackCopy(sgpu::CommandList* list) { (void)list; }
    virtual void processFeedback(bool readBackValid) { (void)readBackValid; }
    virtual void finishFrame() {}
    // Once, the first time the streamer is idle after a load: milliseconds since it opened.
    virtual bool takeSettled(double& ms) {
        (void)ms;
        return false;
    }
    // Nothing queued, copying or waiting to be installed.
    virtual bool isIdle() const { return !hasQueuedJobs(); }
    virtual std::uint64_t bytesQueued() const { return 0; }
    virtual std::uint32_t jobsQueued() const { return 0; }  // loads the last feedback started
    // Makes the albedo texture of material layer `layer` fully mapped for good, so that a
    // live edit can write every mip of it; false when its tiles could not all be mapped.
    virtual bool pinTexture(std::uint32_t layer) {
        (void)layer;
        return true;
    }
    virtual StreamingStats snapshotStats() const { return {}; }
    // Packed tails and pinned textures: what eviction can never release.
    virtual std::uint64_t fixedBytes() const { return 0; }
    // The video-memory policy's cap in bytes, -1 for none.
    virtual void setExternalCap(std::int64_t bytes) { (void)bytes; }
    virtual std::uint64_t evictStaleMips() { return 0; }
    virtual std::uint64_t compactHeaps() { return 0; }
    virtual void releaseEmptyHeaps() {}
    // Video-memory figures: resident tiles x 64 KiB, the tiles by kind, the allocation bytes
    // of the streamer's own buffers in a default heap (true) or not, the resident bytes of
    // textures no visible mesh uses, the idle work so far, and the widths of the albedo
    // textures used in the last 60 frames.
    virtual std::uint64_t residentBytes() const { return 0; }
    virtual TileTotals tileTotals() const { return {}; }
    virtual std::uint64_t bufferBytes(bool inDefaultHeap) const {
        (void)inDefaultHeap;
        return 0;
    }
    virtual std::uint64_t unusedResidentBytes() const { return 0; }
    virtual IdleFigures idleFigures() const { return {}; }
    virtual ResidentSizes resolutionStats() const { return {}; }
};

using StreamerFactory = std::function<std::shared_ptr<Streamer>(sgpu::Device*, sgpu::CommandQueue*,
                                                                const StreamerOptions&, std::uint64_t dedicatedBytes)>;
// Installs the factory (empty: none). Process-wide.
void setStreamerFactory(StreamerFactory factory);
// Creates a streamer, or throws a sentence starting "texture streaming: ".
std::shared_ptr<Streamer> open(sgpu::Device* device, sgpu::CommandQueue* queue, const StreamerOptions& options,
                               std::uint64_t dedicatedBytes);

// The budget set with setTextureBudgetBytes when non-zero, else 512 MiB under 1 GiB of video
// memory, else half of it.
std::uint64_t defaultBudget(std::uint64_t dedicatedBytes);

}  // namespace texture_streaming

namespace texsvc {

inline constexpr std::uint32_t kMaxBitmaps = 16384;  // handles 1 to 16383; 0 is none

// Decodes a source file's bytes into an image; false with a reason.
using SourceDecoder = std::function<bool(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                                         SourceImage& image, std::string& reason)>;

struct ServiceOptions {
    std::filesystem::path cacheFolder;                 // written to; damaged files deleted only here
    std::vector<std::filesystem::path> searchFolders;  // read-only, searched first
    bool writeCache = true;
    std::int32_t loaderThreads = 0;                    // 0: automatic
    std::uint64_t videoMemoryBytes = 0;
    std::uint64_t budgetBytes = 0;                     // 0: automatic
    std::uint64_t uploadRingBytes = 256ull << 20;      // at least 16 MiB is made
    std::uint64_t frameUploadBytes = 256ull << 20;     // staged bytes recorded into one frame
    std::uint32_t maxDimension = 0;                    // 0: no limit
    SourceDecoder decoder;                             // empty: the built-in decoders
    bool allowSourceDecode = true;
    std::function<double()> nowMs;                     // steady milliseconds; empty: the steady clock
};

struct BitmapRequest {
    EncodeRequest key;
    std::filesystem::path sourcePath;
    std::uint32_t priority = 0;  // larger loads first
};

struct Issue {
    std::uint32_t handle = 0;  // 0 when no slot was assigned
    std::filesystem::path path;
    std::string reason;
};

// The three fields of a handle's residency word.
struct Residency {
    std::uint8_t finestMip = 15, mipCount = 0;
    bool meanValid = false;
};

struct ServiceStats {
    std::uint32_t bitmaps = 0, live = 0, failed = 0, pending = 0;
    std::uint64_t residentBytes = 0, heapBytes = 0, budgetBytes = 0, requestedBytes = 0;
    std::uint64_t loads = 0, evictions = 0, cacheHits = 0, misses = 0, decodes = 0, encodes = 0, writes = 0,
                  tailLoads = 0, takeovers = 0;
    std::uint32_t bias = 0;
    double decodeMs = 0, encodeMs = 0;
};

// The bitmap texture service: bitmaps registered one by one get handles the kernels index
// the service's descriptor, residency, mean and feedback tables with; loader threads fill
// them from the texture cache or their sources, and the frame maps and uploads their mips
// as the kernels ask for them.
class Service {
public:
    virtual ~Service() = default;
    // Registration (the scene build's order: beginSceneChange when kept, adoptRfb1,
    // bindDescriptors, registerBitmap per bitmap, endSceneChange when kept).
    virtual std::uint32_t registerBitmap(const BitmapRequest& request) = 0;  // 0 on failure
    virtual void adoptRfb1(const std::filesystem::path& file) = 0;
    virtual void bindDescriptors(sgpu::CpuDescriptorHandle tableBase, sgpu::CpuDescriptorHandle residency,
                                 sgpu::CpuDescriptorHandle feedback, sgpu::CpuDescriptorHandle mean) = 0;
    virtual void beginSceneChange() = 0;
    virtual void endSceneChange() = 0;
    virtual std::vector<Issue> takeIssues() = 0;
    // The frame: uploads before the trace, the feedback copy after it, beginFrame once the
    // frame has finished; pump waits for everything pending.
    virtual void recordUploads(sgpu::CommandList* list) = 0;
    virtual std::uint32_t largestMipRefinement() const = 0;
    virtual void recordFeedbackCopy(sgpu::CommandList* list) = 0;
    virtual void beginFrame() = 0;
    virtual std::uint32_t jobsScheduled() const = 0;
    virtual bool pump(double budgetMs) = 0;
    virtual bool isIdle() const = 0;
    virtual void setSharpen(int levels) = 0;
    virtual void setUnlimited(bool on) = 0;
    virtual void setResolutionCap(int texels) = 0;
    virtual void setBudgetBytes(std::uint64_t bytes) = 0;
    virtual void setBudgetCap(std::uint64_t bytes) = 0;  // all ones: none
    virtual Residency residencyOf(std::uint32_t handle) const = 0;
    virtual ServiceStats stats() const = 0;
    virtual std::string statsText() const = 0;  // "TEXSVC bitmaps=" ... " takeovers="
    virtual std::array<std::uint64_t, 9> vramBreakdown() const = 0;
};

using ServiceFactory =
    std::function<std::shared_ptr<Service>(sgpu::Device*, sgpu::CommandQueue*, const ServiceOptions&)>;
void setServiceFactory(ServiceFactory factory);
// Creates a service, or throws one sentence.
std::shared_ptr<Service> create(sgpu::Device* device, sgpu::CommandQueue* queue, const ServiceOptions& options);

// The texture-service switch of the feature switches.
bool enabled();

}  // namespace texsvc
