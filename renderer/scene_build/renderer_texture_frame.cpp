// The texture streamer's and the bitmap texture service's part of a frame: controls and
// uploads before the trace, the feedback copies after it, and the feedback reads once the
// frame has finished.

#include <chrono>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/service_prepass.h"
#include "renderer/scene_build/streamer_prepass.h"
#include "renderer/scene_build/texture_services.h"

// The streamer part runs first and does its own null check, so the early return here skips just
// the service. Both record their uploads on the renderer's current command list, which is why this
// comes before the trace is recorded.
void Renderer::beginTextureStreamingFrame(bool highQuality, std::uint64_t byteLimit) {
    beginTextureStreamerFrame(highQuality, byteLimit);
    if (!scene_.textureService) return;
    updateTextureServiceBudget(highQuality);
    scene_.textureService->recordUploads(core_.list.get());
}

void Renderer::beginTextureStreamerFrame(bool highQuality, std::uint64_t byteLimit) {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return;
    applyStreamingControls(highQuality);
    // A high-quality frame passes the largest 64-bit value, which lifts the upload limit;
    // byteLimit counts in ordinary frames alone.
    streamer->uploadResidency(core_.list.get(), highQuality ? ~0ull : byteLimit);
}

void Renderer::recordTextureStreamingFeedback() {
    if (scene_.textureStreamer) scene_.textureStreamer->recordFeedbackCopy(core_.list.get());
    if (scene_.textureService) scene_.textureService->recordFeedbackCopy(core_.list.get());
}

void Renderer::endTextureStreamingFrame(bool highQuality) {
    endTextureStreamerFrame(highQuality);
    texsvc::Service* service = scene_.textureService.get();
    if (!service) return;
    service->beginFrame();
    // An ordinary frame short-circuits past the pump and does not wait. A high-quality frame gives
    // it a budget of 600000 ms, ten minutes; if it returns false, the timeout is logged and the
    // frame still ends normally.
    if (highQuality && !service->pump(600000))
        log_stream::writeLine("TEXSVC prepass wait timed out " + service->statsText());
    // Once per scene, when nothing is left to load.
    if (!scene_.textureServiceSettled && service->isIdle() && service->jobsScheduled() == 0 &&
        service->stats().pending == 0) {
        // Setting the flag closes this branch for later frames, so the settle time is logged once.
        scene_.textureServiceSettled = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              scene_.textureServiceStart);
        log_stream::writeLine("TEXSVC SETTLED ms=" + std::to_string(ms.count()) + " " + service->statsText());
    }
}

void Renderer::endTextureStreamerFrame(bool highQuality) {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return;
    streamer->processFeedback(true);
    // Feedback is processed first, so that finishFrame works with the requests of the frame just
    // traced.
    if (highQuality) streamer->finishFrame();
    double ms = 0;
    if (streamer->takeSettled(ms))
        log_stream::writeLine("TEXTURE SETTLED ms=" + std::to_string(static_cast<long long>(ms)) + " " + streamer->logStats());
}

PrepassStreamer* Renderer::streamerPrepass() {
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    if (!streamer) return nullptr;
    auto* adapter = static_cast<StreamerPrepass*>(scene_.streamerPrepass.get());
    // The adapter holds a raw streamer pointer, so a replaced streamer needs a new adapter. The
    // returned pointer belongs to scene_ and dies with that replacement.
    if (!adapter || adapter->streamer() != streamer) {
        // The lambda reads the list at each call instead of storing it, so a later change of
        // core_.list is picked up.
        scene_.streamerPrepass = std::make_unique<StreamerPrepass>(streamer, [this] { return core_.list.get(); });
        adapter = static_cast<StreamerPrepass*>(scene_.streamerPrepass.get());
    }
    return adapter;
}

PrepassService* Renderer::servicePrepass() {
    texsvc::Service* service = scene_.textureService.get();
    // A scene without bitmaps has nothing to load before a final frame.
    if (!service || service->stats().bitmaps == 0) return nullptr;
    auto* adapter = static_cast<ServicePrepass*>(scene_.servicePrepass.get());
    // The same caching rule as in streamerPrepass: one adapter per service object, rebuilt when
    // the service differs.
    if (!adapter || adapter->service() != service) {
        scene_.servicePrepass = std::make_unique<ServicePrepass>(service, [this] { return core_.list.get(); });
        adapter = static_cast<ServicePrepass*>(scene_.servicePrepass.get());
    }
    return adapter;
}
