/*
 * Builds a renderer on its own thread and later attaches it to the viewport. Both ways of starting
 * go through launch, which differs only in how the scene is obtained and whether a texture donor
 * comes along. The future holds the renderer or the build's exception until take collects it or
 * the destructor discards it.
 */
#include "studio/session/early_renderer.h"

#include <chrono>
#include <cstdlib>
#include <functional>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/context.h"
#include "scene/asset.h"
#include "studio/session/renderer_build.h"
#include "studio/session/steps.h"

// The variable is read on the first call only; unset or empty means on.
bool earlyRendererEnabled() {
    static const bool on = [] {
        const char* text = std::getenv("HALCYTE_EARLY_RENDERER");
        return !(text && text[0] == '0');
    }();
    return on;
}

EarlyRenderer::~EarlyRenderer() {
    // A session that failed before it took the renderer lets the build finish and drops it.
    if (build_.valid()) {
        // get rethrows what the build threw, and an exception leaving a destructor would end the
        // process. After take or a move build_ is no longer valid, so there is nothing to wait
        // for.
        try {
            build_.get();
        } catch (...) {
        }
    }
}

void EarlyRenderer::start(const Asset& scene, const std::filesystem::path& kernels, int width, int height,
                          std::shared_ptr<texture_streaming::Streamer> textureDonor) {
    launch([s = &scene] { return s; }, kernels, width, height, std::move(textureDonor), "");
}

void EarlyRenderer::startAfterRead(std::shared_future<const Asset*> scene, const std::filesystem::path& kernels,
                                   int width, int height) {
    // The lambda owns a copy of the shared future, so the result stays reachable even if the
    // starter lets go of its own.
    launch([scene] { return scene.get(); }, kernels, width, height, nullptr, " after=read");
}

void EarlyRenderer::launch(std::function<const Asset*()> scene, const std::filesystem::path& kernels, int width,
                           int height, std::shared_ptr<texture_streaming::Streamer> textureDonor, const char* note) {
    // Kept so that take can tell whether the viewport has changed since.
    width_ = width;
    height_ = height;
    build_ = std::async(std::launch::async, [scene = std::move(scene), kernels, width, height,
                                             donor = std::move(textureDonor)]() mutable -> std::unique_ptr<Renderer> {
        const Asset* s = scene();
        if (!s) return nullptr;
        // Must precede the constructor, during which the donor's textures are adopted.
        setBuildContextSlot(std::move(donor));
        return std::make_unique<Renderer>(0, *s, kernels, width, height);
    });
    log_stream::writeLine("EARLY RENDERER started size=" + std::to_string(width) + "x" + std::to_string(height) + note);
}

std::unique_ptr<Renderer> EarlyRenderer::take(StudioShell& shell, wl::WindowHandle root, wl::WindowHandle viewport,
                                              int width, int height) {
    // A zero wait only asks whether the build is done, for the log. A build must have been
    // started, since an empty future has no state to ask.
    const bool ready = build_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    log_stream::writeLine(std::string("EARLY RENDERER waiting ready=") + (ready ? "1" : "0"));
    // get empties the future, so started() is false afterwards and each start can be taken once.
    std::unique_ptr<Renderer> renderer = buildRendererWithProgress(shell, root, [this] { return build_.get(); });
    const auto t0 = std::chrono::steady_clock::now();
    renderer->attachPresentation(viewport);
    bool resized = false;
    // A build begun at 1280x720 for a viewport now 1600x900 is resized here. If the guarded step
    // fails, resized stays false and the log shows the size the renderer really has.
    if (width != width_ || height != height_) {
        runGuardedStep(SessionStep::EarlyResize, shell, [&] { resized = renderer->resizeOutput(width, height); });
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    log_stream::writeLine("EARLY RENDERER attached attach_ms=" + std::to_string(ms) + " size=" +
                          std::to_string(renderer->width()) + "x" + std::to_string(renderer->height()) +
                          " resized=" + (resized ? "1" : "0"));
    return renderer;
}
