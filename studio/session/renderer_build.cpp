/*
 * Builds a renderer on a worker thread while the calling thread pumps messages and refreshes the
 * status line, then turns on emitter sampling for scenes that need it. The worker writes its
 * result or exception, sets a flag and wakes the message loop; the caller reads them only after
 * joining. Closing the window during the build ends the process instead of waiting.
 */
#include "studio/session/renderer_build.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "app/process/exit_sequence.h"
#include "app/process/log_stream.h"
#include "gpu/device_lost.h"
#include "gpu/shader_warmup.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session/shell.h"

std::string rendererBuildStatusText(long long seconds, int inFlight, std::size_t ready, std::size_t queued) {
    char text[160];
    // With 125 seconds, 4 in flight and 30 of 80 finished this reads "2:05" and "30 of 80 ready".
    // Up to and including second 2, or with nothing queued, the plain text is used.
    if (inFlight > 0 && seconds > 2 && queued != 0)
        std::snprintf(text, sizeof text,
                      "Optimizing shaders for this GPU (first launch only)...  %lld:%02lld  \xC2\xB7  %zu of %zu ready",
                      seconds / 60, seconds % 60, ready, queued);
    else
        std::snprintf(text, sizeof text, "Preparing GPU scene...  %lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::unique_ptr<Renderer> buildRendererWithProgress(StudioShell& shell, wl::WindowHandle root,
                                                    const std::function<std::unique_ptr<Renderer>()>& build) {
    std::unique_ptr<Renderer> result;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    const wl::ThreadId ui = wl::currentThreadId();
    std::thread worker([&] {
        try {
            result = build();
        } catch (...) {
            // An exception leaving a thread function would terminate the process, so it is carried
            // to the caller's thread.
            error = std::current_exception();
        }
        // Set after result and error are written. The empty message then wakes the waiting loop,
        // which would otherwise notice the end only after its timeout.
        done.exchange(true);
        wl::postThreadMessage(ui, wl::WM_NULL, 0, 0);
    });
    const auto t0 = std::chrono::steady_clock::now();
    std::string shown;
    bool closed = false;
    while (!done.load() && !closed) {
        // The timeout lets the elapsed time advance while no input arrives.
        wl::waitForInput(std::chrono::milliseconds(250));
        wl::Message m;
        while (wl::peekMessage(m, true)) {
            if (m.message == wl::WM_QUIT) {
                closed = true;
                break;
            }
            // Shell shortcuts come first, then dialog keys; only a message neither has taken is
            // dispatched.
            if (shell.preTranslate(m)) continue;
            if (root && wl::isWindow(root) && wl::isDialogMessage(root, m)) continue;
            wl::translateMessage(m);
            wl::dispatchMessage(m);
        }
        // Catches a root window destroyed without a quit message having been seen here.
        if (root && !wl::isWindow(root)) closed = true;
        if (closed || done.load()) break;
        const gpu::ShaderWarmupStats stats = gpu::shaderWarmupStats();
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
        const std::string text = rendererBuildStatusText(seconds, stats.inFlight, stats.finished, stats.queued);
        // The loop runs several times a second, so the status line is set only when the text has
        // changed.
        if (text != shown) {
            shell.setStatusMessage(text);
            shown = text;
        }
    }
    if (closed && !done.load()) {
        // The user closed the studio while the GPU scene was building: nothing waits for it.
        log_stream::writeLine("SHADER WARMUP window closed while the GPU scene was building; exiting");
        std::cerr.flush();
        // The worker still uses this function's locals by reference, so control must not pass the
        // next call; joining a detached thread would also throw.
        worker.detach();
        endProcessNow("closed-while-building", 0);
    }
    worker.join();
    // The loop above removed the quit message from the queue, so it is posted again for the
    // caller's loop.
    if (closed) wl::postQuitMessage(0);
    // The build's progress text gives way to the status line once the build has ended.
    if (!shown.empty()) shell.setStatusMessage("");
    if (error) std::rethrow_exception(error);
    return result;
}

void enableSceneEmitters(Renderer& renderer, const Asset& asset) {
    // Here a failure passes to the caller, unlike the optional case below.
    if (asset.materialVersion == 3 || asset.materialVersion == 9) {
        renderer.enableEmitterSampling(asset, false, true, true, false);
        return;
    }
    if (!asset.hasShadowGlass() && !asset.hasEmissiveMaterials()) return;
    try {
        renderer.enableEmitterSampling(asset, false, true, true, false);
    } catch (const gpu::DeviceLost&) {
        throw;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("GLASS SHADOWS off: ") + e.what());
    }
}
