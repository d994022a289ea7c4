// The texture streamer's part of the video-memory policy: its figures for the census, the
// status line and the budget, the texture budget handed to it, the "TEXTURE IDLE" line, and
// the idle maintenance that releases stale mips, compacts its tile heaps and releases the
// empty ones.

#include <chrono>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"

StreamerVramFigures Renderer::streamerVramFigures() const {
    StreamerVramFigures f;
    const texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return f;
    f.streaming = true;
    f.heapBytes = streamer->heapBytes();
    f.residentBytes = streamer->residentBytes();
    const std::uint64_t cap = streamer->byteCap();
    f.textureBudget = cap == ~0ull ? -1 : static_cast<std::int64_t>(cap);
    const texture_streaming::TileTotals totals = streamer->tileTotals();
    f.albedoBytes = totals.albedoBytes;
    f.surfaceBytes = totals.surfaceBytes;
    f.layers = totals.albedoUnits;
    f.localBufferBytes = streamer->bufferBytes(true);
    f.otherBufferBytes = streamer->bufferBytes(false);
    const texture_streaming::StreamingStats stats = streamer->snapshotStats();
    f.fullBytes = stats.fullBytes;
    f.bias = stats.maxBias;
    const texture_streaming::ResidentSizes sizes = streamer->resolutionStats();
    f.largestPx = sizes.largest;
    f.typicalPx = sizes.average;
    return f;
}

void Renderer::setStreamerTextureBudget(std::int64_t bytes) {
    if (scene_.textureStreamer) scene_.textureStreamer->setExternalCap(bytes);
}

void Renderer::applyStreamingControls(bool highQuality) {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return;
    const bool adaptive = core_.interactive && core_.adaptive.enabled;
    texture_streaming::FrameControls controls;
    controls.sharpen = highQuality ? 1 : 0;
    controls.unlimited = highQuality || (adaptive && !core_.adaptive.vram);
    controls.resolutionCap = adaptive ? core_.adaptive.textureLimit : 0;
    controls.hold = highQuality;
    streamer->setFrameControls(controls);
}

void Renderer::logTextureIdle(std::uint64_t usage) {
    const texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return;
    const texture_streaming::IdleFigures idle = streamer->idleFigures();
    if (idle.releasedBytes == 0 && idle.compactedHeaps == 0) return;
    const std::uint64_t heaps = streamer->heapBytes();
    if (idle.releasedBytes == core_.lastIdleReleased && idle.compactedHeaps == core_.lastIdleCompacted &&
        heaps == core_.lastIdleHeapBytes)
        return;
    log_stream::Line("TEXTURE IDLE")
        .field("released_mb", (idle.releasedBytes - core_.lastIdleReleased) >> 20)
        .field("released_total_mb", idle.releasedBytes >> 20)
        .field("unused_resident_mb", streamer->unusedResidentBytes() >> 20)
        .field("heaps_mb", heaps >> 20)
        .field("resident_mb", streamer->residentBytes() >> 20)
        .field("compacted_heaps", idle.compactedHeaps)
        .field("release_max_ms", idle.releaseMaxMs)
        .field("compact_max_ms", idle.compactMaxMs)
        .field("usage_mb", usage >> 20)
        .write();
    core_.lastIdleReleased = idle.releasedBytes;
    core_.lastIdleCompacted = idle.compactedHeaps;
    core_.lastIdleHeapBytes = heaps;
}

void Renderer::maintainVram() {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer || !core_.interactive || frame_.accumulation.highQuality) return;
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
    if (core_.lastMaintenanceNs != 0 && ns - core_.lastMaintenanceNs < 500'000'000LL) return;
    core_.lastMaintenanceNs = ns;
    checkVramBreakdown();
    if (core_.textureCensusRequested) censusUnusedTextures();
    applyStreamingControls(false);  // the view rests: nothing holds eviction or compaction back
    if (streamer->evictStaleMips() == 0 && streamer->compactHeaps() == 0) return;
    // The unmapped tiles and the compaction's copies are done before the heaps go.
    resetCommandList();
    submitAndWait();
    streamer->releaseEmptyHeaps();
    streamer->releaseEmptyHeaps();
    core_.idleTexturesRequested = true;
    releaseIdleTextures();
}

void Renderer::releaseIdleTextures() {
    const std::int64_t before = core_.lastUpdateNs;
    updateVramBudget();
    // Inside the update's 500 ms window nothing ran: the request stays for the next idle pass.
    if (core_.lastUpdateNs != before) core_.idleTexturesRequested = false;
}
