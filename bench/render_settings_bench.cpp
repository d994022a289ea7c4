// What the interactive resolution saves per frame, and what a refresh of the Render settings
// tab costs, on the sample room in a headless studio.
//
// Prints:
//   INTERACTIVE RESOLUTION choice=viewport-50|viewport-25 trace=WxH frame_ms=… full_frame_ms=… ratio=…
//     The size the choice asks for in a 1600 x 900 viewport, and a steady frame of the sample
//     room traced at that size against one traced at the whole viewport ("viewport"), one run.
//     Targets: ratio <= 0.4 for viewport-50 and <= 0.2 for viewport-25.
//   RENDER SETTINGS refresh_us=… frame_ms=16.7 ratio=…
//     One refreshRenderSettingsLabels of the built tab (the median of many) against a 60 Hz
//     frame. Target: ratio <= 0.05.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "storage/project_file.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/render/interactive_resolution.h"
#include "ui/render/render_settings_panel.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

// Microseconds of a steady frame at the renderer's size: the median of a few after a warm-up.
double steadyFrame(Renderer& renderer, const CameraState& camera) {
    std::vector<double> times;
    for (int k = 0; k < 10; ++k) {
        const auto start = Clock::now();
        renderer.draw(camera, Vec3f{0, 0, 0}, studio::shellState().lighting);
        renderer.waitIdle();
        if (k >= 3) times.push_back(us(start, Clock::now()));
    }
    return median(times);
}

}  // namespace

int main() {
    log_stream::useStandardError(true);  // the shell's and the renderer's own lines stay out
    const fs::path sample = fs::path(HALCYTE_SAMPLES_DIR) / "interior";
    const StudioProject project = storage::loadStudioProject(sample / "interior.pstudio");
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    CameraState shellCamera = project.camera;
    studio::ShellWindows windows = studio::buildStudioShell(nullptr, shellCamera, project, 64, 0);
    pump();

    // A 1600 x 900 viewport asks each choice for its size.
    auto proc = [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); };
    const wl::WindowHandle top = wl::createWindow(proc);
    wl::setWindowPos(top, 0, 0, 1920, 1040, wl::SWP_NOZORDER);
    const wl::WindowHandle viewport = wl::createWindow(proc, top);
    wl::setWindowPos(viewport, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    interactive_resolution::Sources sources;
    sources.viewport = [viewport] { return viewport; };
    interactive_resolution::setSources(sources);
    const auto sizeOf = [](const char* id) {
        StudioProject p;
        p.interactiveResolution = id;
        interactive_resolution::applyInteractiveResolution(p);
        return interactive_resolution::interactiveRenderSize().value_or(interactive_resolution::Size{1600, 900});
    };

    const Asset asset(sample / "scene.pgr");
    const interactive_resolution::Size full = sizeOf("viewport");
    Renderer renderer(0, asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", static_cast<int>(full.width), static_cast<int>(full.height));
    const double fullFrame = steadyFrame(renderer, project.camera);
    struct Result {
        const char* id;
        interactive_resolution::Size size;
        double frame;
    };
    std::vector<Result> results;
    for (const char* id : {"viewport-50", "viewport-25"}) {
        const interactive_resolution::Size size = sizeOf(id);
        renderer.resizeOutput(static_cast<int>(size.width), static_cast<int>(size.height));
        results.push_back({id, size, steadyFrame(renderer, project.camera)});
    }

    std::vector<double> refreshes;
    for (int k = 0; k < 200; ++k) {
        const auto start = Clock::now();
        render_settings::refreshRenderSettingsLabels();
        refreshes.push_back(us(start, Clock::now()));
    }
    const double refresh = median(refreshes);
    interactive_resolution::setSources({});
    wl::destroyWindow(top);
    studio::destroyShellWindow(windows.main);
    pump();

    log_stream::useStandardError(false);
    for (const Result& r : results)
        log_stream::Line("INTERACTIVE RESOLUTION")
            .field("choice", r.id)
            .raw(" trace=" + std::to_string(r.size.width) + "x" + std::to_string(r.size.height))
            .field("frame_ms", log_stream::formatDefault(r.frame / 1000))
            .field("full_frame_ms", log_stream::formatDefault(fullFrame / 1000))
            .field("ratio", log_stream::formatDefault(r.frame / fullFrame))
            .write();
    const double frameMs = 1000.0 / 60.0;
    log_stream::Line("RENDER SETTINGS")
        .field("refresh_us", log_stream::formatDefault(refresh))
        .field("frame_ms", "16.7")
        .field("ratio", log_stream::formatDefault(refresh / (frameMs * 1000)))
        .write();
    return 0;
}
