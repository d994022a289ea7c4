// The tiled texture streamer's part of a frame: its controls and the residency upload before
// the trace, the feedback copy after it, and the feedback read once the frame has finished.

#include <chrono>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/streamer_prepass.h"
#include "renderer/scene_build/texture_services.h"

void Renderer::beginTextureStreamingFrame(bool highQuality, std::uint64_t byteLimit) {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return;
    const bool adaptive = core_.interactive && core_.adaptive.enabled;
    texture_streaming::FrameControls controls;
    controls.sharpen = highQuality ? 1 : 0;
    controls.unlimited = highQuality || (adaptive && !core_.adaptive.vram);
    controls.resolutionCap = adaptive ? core_.adaptive.textureLimit : 0;
    controls.hold = highQuality;
    streamer->setFrameControls(controls);
    streamer->uploadResidency(core_.list.get(), highQuality ? ~0ull : byteLimit);
}

void Renderer::recordTextureStreamingFeedback() {
    if (scene_.textureStreamer) scene_.textureStreamer->recordFeedbackCopy(core_.list.get());
}

void Renderer::endTextureStreamingFrame(bool highQuality) {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return;
    streamer->processFeedback(true);
    if (highQuality) streamer->finishFrame();
    double ms = 0;
    if (streamer->takeSettled(ms))
        log_stream::writeLine("TEXTURE SETTLED ms=" + std::to_string(static_cast<long long>(ms)) + " " + streamer->logStats());
}

PrepassStreamer* Renderer::streamerPrepass() {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return nullptr;
    auto* adapter = static_cast<StreamerPrepass*>(scene_.streamerPrepass.get());
    if (!adapter || adapter->streamer() != streamer) {
        scene_.streamerPrepass = std::make_unique<StreamerPrepass>(streamer, [this] { return core_.list.get(); });
        adapter = static_cast<StreamerPrepass*>(scene_.streamerPrepass.get());
    }
    return adapter;
}
