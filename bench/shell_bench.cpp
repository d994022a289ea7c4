// shell_bench: the studio shell against one 60 Hz frame.
//   SHELL LAYOUT scale=<s> backend=<headless|x11> layout_ms=<ms> paint_ms=<ms> paints=<n> frame_ms=16.7 ratio=<(layout+paint)/frame>
//     a resize of the whole shell (one layout pass) and one paint of every window
//   SHELL FRAME overhead_us=<us> frame_ms=16.7 ratio=<overhead/frame>
//     what the session calls on the shell every frame (status line, requests, the empty
//     state), presentation excluded
//   OVERLAY layer=<render-frame|guides> size=1920x1080 paint_ms=<ms> composite_ms=<ms> frame_ms=16.7 ratio=<(paint+composite)/frame>
//     a full repaint of the viewport's overlay (the render frame with its mask, frame and
//     label; or every composition guide) and its compositing over a viewport picture
// X11 is measured when a display can be opened.

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/render_frame.h"
#include "ui/ui_scale.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr double kFrameMs = 16.7;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void pump() {
    wl::Message m;
    while (wl::peekMessage(m, true)) {
        if (m.message == wl::WM_QUIT) continue;
        wl::dispatchMessage(m);
    }
}

int visibleWindows(wl::WindowHandle main) {
    int n = 1;
    for (wl::WindowHandle w : wl::descendantWindows(main)) n += wl::isWindowVisible(w) ? 1 : 0;
    return n;
}

void measureLayout(const char* backend) {
    for (float scale : {1.0f, 2.0f}) {
        setPendingDpiScale(scale);
        CameraState camera;
        StudioProject project;
        studio::ShellWindows w = studio::buildStudioShell(nullptr, camera, project, 1, 0);
        pump();
        wl::updateAllWindows();
        const int rounds = 20;
        double layout = 0, paint = 0;
        for (int i = 0; i < rounds; ++i) {
            int width = scaled(i % 2 ? 1580 : 1600, scale), height = scaled(i % 2 ? 880 : 900, scale);
            auto start = std::chrono::steady_clock::now();
            wl::setWindowPos(w.main, 0, 0, width, height, wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
            layout += msSince(start);
            start = std::chrono::steady_clock::now();
            wl::redrawWindow(w.main, nullptr, wl::RDW_INVALIDATE | wl::RDW_ERASE | wl::RDW_ALLCHILDREN);
            wl::updateAllWindows();
            if (wl::usingX11()) wl::syncX11();
            paint += msSince(start);
        }
        layout /= rounds;
        paint /= rounds;
        log_stream::Line("SHELL LAYOUT").field("scale", static_cast<double>(scale)).field("backend", backend)
            .field("layout_ms", layout).field("paint_ms", paint).field("paints", visibleWindows(w.main))
            .field("frame_ms", kFrameMs).field("ratio", (layout + paint) / kFrameMs).write();
        studio::destroyShellWindow(w.main);
        pump();
    }
    setPendingDpiScale(0);
    setGlobalUiScale(1);
}

void measureFrame() {
    CameraState camera;
    StudioProject project;
    project.scenePath = "/nonexistent/scene.vrscene";
    studio::ShellWindows w = studio::buildStudioShell(nullptr, camera, project, 1, 0);
    pump();
    const int frames = 20000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        studio::refreshStatusLine(60.0f, static_cast<unsigned>(i), 60.0f);
        (void)studio::takeProjectSwitchRequest();
        (void)studio::isEmptyStudio();
    }
    double us = msSince(start) * 1000.0 / frames;
    log_stream::Line("SHELL FRAME").field("overhead_us", us).field("frame_ms", kFrameMs)
        .field("ratio", us / 1000.0 / kFrameMs).write();
    studio::destroyShellWindow(w.main);
    pump();
}

void measureOverlay() {
    const int width = 1920, height = 1080, rounds = 20;
    for (const char* layer : {"render-frame", "guides"}) {
        studio::RenderFrameOverlay overlay;
        overlay.width = width;
        overlay.height = height;
        overlay.outputWidth = 1000;
        overlay.outputHeight = 1000;
        bool frame = std::string(layer) == "render-frame";
        overlay.visible = frame;
        overlay.guides = frame ? 0 : 31;
        std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) * height, 0x00406080);
        double paint = 0, composite = 0;
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::vector<std::uint32_t> pixels = studio::paintRenderFrameOverlay(overlay);
            paint += msSince(start);
            start = std::chrono::steady_clock::now();
            studio::compositeOverlay(picture, pixels);
            composite += msSince(start);
        }
        paint /= rounds;
        composite /= rounds;
        log_stream::Line("OVERLAY").field("layer", layer).field("size", "1920x1080").field("paint_ms", paint)
            .field("composite_ms", composite).field("frame_ms", kFrameMs).field("ratio", (paint + composite) / kFrameMs).write();
    }
}

}  // namespace

int main() {
    // Settings go to a folder of the benchmark's own.
    std::string home = "/tmp/halcyte-shell-bench-" + std::to_string(::getpid());
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("HALCYTE_NO_CLOSE_PROMPT", "1", 1);
    wl::useHeadlessBackend({0, 0, 3840, 2160});
    measureLayout("headless");
    measureFrame();
    measureOverlay();
    const char* display = std::getenv("DISPLAY");
    if (display && *display && wl::useX11Backend()) measureLayout("x11");
    return 0;
}
