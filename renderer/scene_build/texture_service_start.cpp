// Starting or keeping the bitmap texture service during the scene build, its per-frame
// budget, and the small queries about the service and the texture streamer.

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "storage/texture_cache_folder.h"

namespace {

// Serves as both the ring size and the per-frame upload limit, so a single frame may stage as much
// as the whole ring holds.
constexpr std::uint64_t kServiceRingBytes = 256ull << 20;
// Floor for the budget left once the streamer's heaps are subtracted in
// updateTextureServiceBudget.
constexpr std::uint64_t kMinimumServiceBudget = 256ull << 20;
// Heap slots (from the descriptor base) of the service's buffers.
constexpr std::uint32_t kServiceResidencySlot = 16502, kServiceMeanSlot = 16503, kServiceFeedbackSlot = 16508;

// A regular file that is neither a symbolic link nor a mount point of its own.
bool plainRegularFile(const std::filesystem::path& path) {
    // lstat does not follow a symbolic link, so a link fails the S_ISREG test. The folder must be
    // on the same device as the file; a bare file name has an empty parent path, for which stat
    // fails and the result is false.
    struct stat file {}, folder {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    return ::stat(path.parent_path().c_str(), &folder) == 0 && folder.st_dev == file.st_dev;
}

}  // namespace

// Ends in one of three states: no service because the switch is off, a service ready for this
// asset, or no service because something threw. An existing service is kept across scenes and
// bracketed by beginSceneChange and endSceneChange; the options are passed only when a new one is
// created.
void Renderer::startTextureService(const Asset& asset) {
    // The record tables come back with the service (bindMaterialRecords below).
    bindRecordTables(false);
    scene_.records.boundContainer.reset();
    if (!texsvc::enabled()) {
        scene_.textureService.reset();
        return;
    }
    // Creation throws when no factory is installed or it returns null, so a program without the
    // service takes the catch path and the scene build goes on.
    try {
        const bool existed = static_cast<bool>(scene_.textureService);
        if (existed) {
            scene_.textureService->beginSceneChange();
        } else {
            texsvc::ServiceOptions options;
            options.cacheFolder = textureCacheFolder();
            options.searchFolders = {asset.folder / "texture-cache"};
            options.loaderThreads = 0;
            options.videoMemoryBytes = core_.dedicatedVideoMemory;
            options.budgetBytes = textureBudgetBytes();
            options.uploadRingBytes = kServiceRingBytes;
            options.frameUploadBytes = kServiceRingBytes;
            options.maxDimension = currentMaxTextureSize();
            scene_.textureService = texsvc::create(core_.device.get(), core_.renderQueue.get(), options);
            log_stream::Line("TEXSVC on")
                .text("cache", options.cacheFolder.string())
                .field("max_bitmaps", texsvc::kMaxBitmaps)
                .write();
        }
        // The file is optional: when the check fails, adoption is skipped without an error.
        // Adoption comes before bindDescriptors, the order the service interface lays down.
        const std::filesystem::path bitmaps = asset.folder / "reflection-bitmaps.bin";
        if (plainRegularFile(bitmaps)) scene_.textureService->adoptRfb1(bitmaps);
        const std::uint32_t base = descriptorBase();
        // The bitmap table starts at slot 118 from the base and spans kMaxBitmaps slots, so it
        // ends at 118 + 16383 = 16501 and the residency slot 16502 follows directly.
        scene_.textureService->bindDescriptors(uavDescriptor(base + kBitmapTableFromBase),
                                               uavDescriptor(base + kServiceResidencySlot),
                                               uavDescriptor(base + kServiceFeedbackSlot),
                                               uavDescriptor(base + kServiceMeanSlot));
        bindMaterialRecords(asset);
        // The settling clock restarts for a kept service too, so it measures from this scene's
        // start.
        scene_.textureServiceStart = std::chrono::steady_clock::now();
        scene_.textureServiceSettled = false;
        if (existed) {
            scene_.textureService->endSceneChange();
            log_stream::writeLine("TEXSVC scene change " + scene_.textureService->statsText());
        }
    } catch (const std::exception& e) {
        // A failure drops even a kept service. The record tables are unbound again because
        // bindMaterialRecords may already have run when the exception came.
        log_stream::writeLine(std::string("TEXSVC off: ") + log_stream::escapeValue(e.what()));
        scene_.textureService.reset();
        bindRecordTables(false);
    }
}

// Splits video memory between the service and the streamer by taking the streamer's heap bytes off
// both the budget and the cap. Does nothing without a service.
void Renderer::updateTextureServiceBudget(bool highQuality) {
    if (!scene_.textureService) return;
    // Adaptive settings count only in interactive use; otherwise the resolution cap is 0, meaning
    // none.
    const bool adaptive = core_.interactive && core_.adaptive.enabled;
    scene_.textureService->setSharpen(highQuality ? 1 : 0);
    scene_.textureService->setUnlimited((adaptive && !core_.adaptive.vram) || highQuality);
    scene_.textureService->setResolutionCap(adaptive ? static_cast<int>(core_.adaptive.textureLimit) : 0);
    const std::uint64_t heaps = scene_.textureStreamer ? scene_.textureStreamer->heapBytes() : 0;
    const std::uint64_t budget = texture_streaming::defaultBudget(core_.dedicatedVideoMemory);
    // With 8 GiB of video memory and no budget set, the default is 4 GiB; 1 GiB of streamer heaps
    // leaves 3 GiB. The comparison keeps the unsigned subtraction from wrapping when the heaps
    // exceed the budget, and the floor then applies.
    scene_.textureService->setBudgetBytes(std::max(budget > heaps ? budget - heaps : 0, kMinimumServiceBudget));
    std::uint64_t cap = ~0ull;
    if (scene_.textureStreamer && scene_.textureStreamer->byteCap() != ~0ull) {
        const std::uint64_t own = scene_.textureStreamer->byteCap();
        // The cap has no floor: once the heaps reach the streamer's own cap, the service's cap is
        // 0.
        cap = own > heaps ? own - heaps : 0;
    }
    scene_.textureService->setBudgetCap(cap);
}

std::vector<texsvc::Issue> Renderer::textureServiceEntries() const {
    return scene_.textureService ? scene_.textureService->takeIssues() : std::vector<texsvc::Issue>{};
}

// The larger refinement of the two systems, 0 when neither exists.
std::uint32_t Renderer::textureRefinementStep() const {
    return std::max(scene_.textureService ? scene_.textureService->largestMipRefinement() : 0u,
                    scene_.textureStreamer ? scene_.textureStreamer->largestMipRefinement() : 0u);
}

// Looks at the streamer alone; work pending in the bitmap service does not count.
bool Renderer::isTextureStreamingBusy() const { return scene_.textureStreamer && scene_.textureStreamer->hasQueuedJobs(); }

std::uint64_t Renderer::streamingHeapBytes() const { return scene_.textureStreamer ? scene_.textureStreamer->heapBytes() : 0; }

std::string Renderer::textureStreamingSummary() const { return scene_.textureStreamer ? scene_.textureStreamer->logStats() : "off"; }
