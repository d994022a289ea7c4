// What an Environment tab edit costs up to the first frame that shows it, and what a repaint of
// the tab costs, against a steady 960 x 540 frame of the sample room lit by the physical sun and
// sky, traced in the same run.
//
// Prints:
//   ENVIRONMENT EDIT kind=sun_elevation|daylight_balance|preset_noon edit_ms=… frame_ms=… ratio=…
//     edit_ms: the edit as the user makes it on the headless shell (a Right-arrow step on the
//     "Sun elevation" or "Daylight balance" row, or the "Noon" tile's command), the shell's chain
//     behind it (undo bracket, the tab's row rule, the label refresh) and the messages it leaves,
//     then one Renderer::draw with the new words to its end. The studio's session loop needs a
//     real window and scene readiness, so it is not driven here: the draw stands for the loop's
//     first frame. frame_ms: a steady frame (same words, accumulating). Target: ratio <= 1.5.
//   ENVIRONMENT REFRESH refresh_us=… frame_us=… ratio=…
//     refresh_us: refreshEnvironmentLabels and a full repaint of the tab's panel with the preset
//     grid. Target: ratio <= 0.02.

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
#include "ui/lighting/environment_panel.h"
#include "ui/lighting/lighting_preset_grid.h"
#include "ui/numeric_row.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
namespace lw = lighting::word;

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

// The numeric row of the shell with this label (0 when none).
wl::WindowHandle rowLabelled(const std::string& label) {
    for (wl::WindowHandle w : wl::descendantWindows(studio::shellMainWindow()))
        if (const auto facts = numericRowFacts(w); facts && facts->label == label) return w;
    return 0;
}

struct Room {
    Renderer renderer;
    CameraState camera;
    explicit Room(const Asset& asset)
        : renderer(0, asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 960, 540) {
        camera.azimuth = 0.35f;
        camera.elevation = 0.12f;
        camera.distance = 3.0f;
        camera.focus = {3.0f, -1.8f, 1.1f};
    }
    void frame() {
        renderer.draw(camera, Vec3f{0, 0, 0}, studio::shellState().lighting);
        renderer.waitIdle();
    }
};

// Microseconds of the steady frame: the median of a few after a warm-up.
double steadyFrame(Room& room) {
    std::vector<double> times;
    for (int k = 0; k < 10; ++k) {
        const auto start = Clock::now();
        room.frame();
        if (k >= 3) times.push_back(us(start, Clock::now()));
    }
    return median(times);
}

// Microseconds of one edit through the shell and the frame that shows it (the median of several).
// `prepare` (untimed) puts back what the edit changes, so every edit changes the words.
template <typename Prepare, typename Edit>
double editToFrame(Room& room, Prepare prepare, Edit edit) {
    std::vector<double> times;
    for (int k = 0; k < 9; ++k) {
        prepare(k);
        pump();
        room.frame();
        room.frame();
        const auto start = Clock::now();
        edit(k);
        pump();
        room.frame();
        times.push_back(us(start, Clock::now()));
    }
    return median(times);
}

void stepRow(wl::WindowHandle row, int k) {
    wl::sendMessage(row, wl::WM_KEYDOWN, k % 2 ? wl::VK_LEFT : wl::VK_RIGHT, 0);
}

void writeEdit(const char* kind, double editUs, double frameUs) {
    log_stream::Line("ENVIRONMENT EDIT")
        .field("kind", kind)
        .field("edit_ms", log_stream::formatDefault(editUs / 1000))
        .field("frame_ms", log_stream::formatDefault(frameUs / 1000))
        .field("ratio", log_stream::formatDefault(editUs / frameUs))
        .write();
}

}  // namespace

int main() {
    log_stream::useStandardError(true);  // the shell's and the renderer's own lines stay out
    const fs::path sample = fs::path(HALCYTE_SAMPLES_DIR) / "interior";
    StudioProject project = storage::loadStudioProject(sample / "interior.pstudio");
    project.lighting[lw::skyMode] = 1;
    project.lighting[lw::physicalSunSky] = 1;
    project.lighting[lw::sunIntensity] = 1;
    project.lighting[lw::sunElevation] = 20;

    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    CameraState shellCamera;
    studio::ShellWindows windows = studio::buildStudioShell(nullptr, shellCamera, project, 64, 0);
    pump();
    studio::shellState().lighting = project.lighting;
    environment_tab::refreshEnvironmentLabels();
    pump();

    const wl::WindowHandle sunRow = rowLabelled("Sun elevation");
    const wl::WindowHandle balanceRow = rowLabelled("Daylight balance");
    if (!sunRow || !balanceRow) {
        std::fprintf(stderr, "environment_bench: the shell has no \"Sun elevation\" or \"Daylight balance\" row\n");
        return 1;
    }

    const Asset asset(sample / "scene.pgr");
    Room room(asset);
    const double frame = steadyFrame(room);
    const auto nothing = [](int) {};
    const double sun = editToFrame(room, nothing, [&](int k) { stepRow(sunRow, k); });
    const double balance = editToFrame(room, nothing, [&](int k) { stepRow(balanceRow, k); });
    const auto tile = [&](int index) {
        wl::sendMessage(windows.main, wl::WM_COMMAND, static_cast<std::uintptr_t>(lighting_presets::kFirstTileCommand + index), 0);
    };
    // "Morning" (untimed) before each "Noon".
    const double noon = editToFrame(room, [&](int) { tile(1); }, [&](int) { tile(2); });

    const wl::WindowHandle panel = environment_tab::environmentPanelWindow();
    std::vector<double> refreshes;
    for (int k = 0; k < 30; ++k) {
        const auto start = Clock::now();
        environment_tab::refreshEnvironmentLabels();
        wl::redrawWindow(panel, nullptr, wl::RDW_INVALIDATE | wl::RDW_ERASE | wl::RDW_ALLCHILDREN);
        wl::updateAllWindows();
        refreshes.push_back(us(start, Clock::now()));
    }
    const double refresh = median(refreshes);
    studio::destroyShellWindow(windows.main);
    pump();

    log_stream::useStandardError(false);
    writeEdit("sun_elevation", sun, frame);
    writeEdit("daylight_balance", balance, frame);
    writeEdit("preset_noon", noon, frame);
    log_stream::Line("ENVIRONMENT REFRESH")
        .field("refresh_us", log_stream::formatDefault(refresh))
        .field("frame_us", log_stream::formatDefault(frame))
        .field("ratio", log_stream::formatDefault(refresh / frame))
        .write();
    return 0;
}
