#pragma once
// What the renderer asks of the tiled texture streamer and of the bitmap texture service.
// Both live in textures/, above the renderer: the renderer holds them through these
// interfaces and creates them through factories that the program installs at start-up
// (tests install doubles). Without an installed factory, creation fails with the
// subsystem's own sentence and the renderer takes its fallback path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class Streamer {
public:
    virtual ~Streamer() = default;
    virtual TextureArrayUpload albedoSet() const = 0;
    virtual TextureArrayUpload surfaceSet() const = 0;    // empty without compacted surfaces
    virtual TextureArrayUpload roughnessSet() const = 0;  // likewise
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

inline constexpr std::uint32_t kMaxBitmaps = 16384;

struct ServiceOptions {
    std::filesystem::path cacheFolder;
    std::vector<std::filesystem::path> searchFolders;
    std::uint32_t loaderThreads = 0;  // 0: the service's default
    std::uint64_t videoMemoryBytes = 0;
    std::uint64_t budgetBytes = 0;  // 0: the service's default budget
    std::uint64_t uploadRingBytes = 64ull << 20;
    std::uint64_t tailBytesPerFrame = 64ull << 20;
    std::uint32_t maxDimension = 0;  // 0: none
    std::function<void(std::string_view)> log;
    // Two switches the renderer passes as 1; their meaning is the service's.
    std::uint8_t rendererSwitches[2] = {0, 0};
};

// One registered bitmap, for the scene statistics.
struct ServiceEntry {
    std::string sourcePath;
    std::string state;
};

class Service {
public:
    virtual ~Service() = default;
    virtual void registerSceneBitmaps(const Asset& scene) = 0;
    virtual void registerBitmapList() = 0;
    // Registers a material-record bitmap (its 41 parameter bytes, the 32-byte content key
    // first, and its absolute path) and returns its handle: the existing one for a key
    // registered before, else the next one.
    virtual std::uint32_t registerBitmap(const std::uint8_t (&parameters)[41], const std::filesystem::path& path) = 0;
    // Adopts a prepared reflection-bitmaps.bin as the first registration.
    virtual void adoptRfb1(const std::filesystem::path& file) = 0;
    // Views of the bitmap table, residency, mean and feedback buffers into four slots.
    virtual void bindDescriptors(sgpu::CpuDescriptorHandle bitmapTable, sgpu::CpuDescriptorHandle residency,
                                 sgpu::CpuDescriptorHandle mean, sgpu::CpuDescriptorHandle feedback) = 0;
    virtual std::string logStats() const = 0;  // "bitmaps=" ... " takeovers="
    virtual std::uint32_t largestMipRefinement() const = 0;
    virtual std::vector<ServiceEntry> entries() const = 0;
    virtual void setHighQuality(bool on) = 0;
    virtual void setBudgetSuspended(bool on) = 0;
    virtual void setTextureLimit(std::uint32_t texels) = 0;
    virtual void setBudgetBytes(std::uint64_t bytes) = 0;
    virtual void setBudgetCapBytes(std::uint64_t bytes) = 0;
};

using ServiceFactory =
    std::function<std::shared_ptr<Service>(sgpu::Device*, sgpu::CommandQueue*, const ServiceOptions&)>;
void setServiceFactory(ServiceFactory factory);
// Creates a service, or throws one sentence.
std::shared_ptr<Service> create(sgpu::Device* device, sgpu::CommandQueue* queue, const ServiceOptions& options);

}  // namespace texsvc
