// What switching scene states costs on the headless shell with the sample room open, against
// one 960 x 540 frame of the room traced in the same run.
//
// Prints:
//   STATE SWITCH states=256 light_values=4096 apply_ms=… tab_ms=… frame_ms=… ratio=…
//     apply_ms: one whole state applied (every part, 4096 light values) through the shell's
//     command chain; tab_ms: the States tab refreshed with 256 states; frame_ms: a steady frame.
//     ratio = (apply_ms + tab_ms) / frame_ms. Target: ratio <= 0.25.
//   STATE SETTLE spp64_ms=… restart_spp64_ms=… ratio=…
//     a switch to 64 samples against a camera move to 64 samples, taken in turn over a few pairs:
//     the medians of each, and ratio = the median of the pairs' switch / move. Target: ratio <= 1.3.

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
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"
#include "ui/states/states_tab.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
namespace lw = lighting::word;

// Switch and move runs taken in turn for the settle line; its ratio is the median pair's.
constexpr int kSettlePairs = 3;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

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

struct Room {
    Renderer renderer;
    CameraState camera;
    explicit Room(const Asset& asset) : renderer(0, asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 960, 540) {
        camera.azimuth = 0.35f;
        camera.elevation = 0.12f;
        camera.distance = 3.0f;
        camera.focus = {3.0f, -1.8f, 1.1f};
    }
    void frame() {
        renderer.draw(camera, Vec3f{0, 0, 0}, studio::shellState().lighting);
        renderer.waitIdle();
    }
    // Frames until 64 samples have accumulated.
    double toSpp64() {
        const auto start = Clock::now();
        frame();
        for (int k = 0; k < 4096 && renderer.accumulatedSamples() < 64; ++k) frame();
        return ms(start, Clock::now());
    }
};

// 256 whole states, each with 4096 light values and its own sun. The sample room has one
// light, so the Light Mix panel cannot take 4096 values: the panel and the live project hold
// the states' list already, and each apply compares it without handing it over.
void fillStates() {
    StudioProject& p = studio::shellState().panelProject;
    p.sceneStates.clear();
    p.stateSets = StateSets{};
    std::vector<LightOverride> values(4096);
    for (std::size_t l = 0; l < values.size(); ++l) {
        values[l].id = static_cast<std::int32_t>(l + 1);
        values[l].multiplier = 0.5f;
    }
    if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) panel->model.savedValues = values;
    p.lightOverrides = values;
    for (int i = 0; i < 256; ++i) {
        SceneState s;
        s.name = "State " + std::to_string(i + 1);
        s.lighting = studio::shellState().lighting;
        s.lighting[lw::sunAzimuth] = static_cast<float>(i);
        s.objectsPart = s.materialsPart = true;
        s.lights = values;
        p.sceneStates.push_back(std::move(s));
    }
    p.stateSets.adoptSceneStates(p.sceneStates);
    noteSceneStatesEdited();
}

}  // namespace

int main() {
    log_stream::useStandardError(true);
    const fs::path sample = fs::path(HALCYTE_SAMPLES_DIR) / "interior";
    StudioProject project = storage::loadStudioProject(sample / "interior.pstudio");
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    CameraState shellCamera;
    studio::ShellWindows windows = studio::buildStudioShell(nullptr, shellCamera, project, 64, 0);
    pump();
    studio::shellState().lighting = project.lighting;
    fillStates();

    const Asset asset(sample / "scene.pgr");
    Room room(asset);
    std::vector<double> frames;
    for (int k = 0; k < 10; ++k) {
        const auto start = Clock::now();
        room.frame();
        if (k >= 3) frames.push_back(ms(start, Clock::now()));
    }
    const double frame = median(frames);

    std::vector<double> applies, tabs;
    for (int k = 0; k < 9; ++k) {
        const auto start = Clock::now();
        wl::sendMessage(windows.main, wl::WM_COMMAND, static_cast<std::uintptr_t>(3701 | ((k % 8) << 16)), 0);
        pump();
        applies.push_back(ms(start, Clock::now()));
        const auto tab = Clock::now();
        states_tab::refreshStatesTab();
        pump();
        tabs.push_back(ms(tab, Clock::now()));
    }
    const double apply = median(applies), tab = median(tabs);

    const auto f = [](double v) { return log_stream::formatDefault(v); };
    std::printf("STATE SWITCH states=256 light_values=4096 apply_ms=%s tab_ms=%s frame_ms=%s ratio=%s\n", f(apply).c_str(),
                f(tab).c_str(), f(frame).c_str(), f((apply + tab) / frame).c_str());
    std::fflush(stdout);

    // A switch to 64 samples against a camera move to 64 samples. Each 64-sample run takes many
    // frames on the software GPU, so load on the machine moves a single run a lot: the two are
    // taken in turn (switch, move, move, switch, ...) and each pair compared as it ran, so a
    // change of load between the two halves weighs on both alike.
    std::vector<double> settles, restarts, ratios;
    for (int pair = 0; pair < kSettlePairs; ++pair) {
        double settle = 0, restart = 0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == (pair % 2 == 0)) {
                wl::sendMessage(windows.main, wl::WM_COMMAND, static_cast<std::uintptr_t>(3701 | (((pair + 1) % 2) << 16)), 0);
                pump();
                settle = room.toSpp64();
            } else {
                room.camera.azimuth += 0.01f;
                restart = room.toSpp64();
            }
        }
        settles.push_back(settle);
        restarts.push_back(restart);
        ratios.push_back(settle / restart);
    }
    std::printf("STATE SETTLE spp64_ms=%s restart_spp64_ms=%s ratio=%s pairs=%d ratio_min=%s ratio_max=%s\n",
                f(median(settles)).c_str(), f(median(restarts)).c_str(), f(median(ratios)).c_str(), kSettlePairs,
                f(*std::min_element(ratios.begin(), ratios.end())).c_str(), f(*std::max_element(ratios.begin(), ratios.end())).c_str());
    studio::destroyShellWindow(windows.main);
    return 0;
}
