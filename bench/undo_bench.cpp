// What undo costs in a studio filled to its limits (256 cameras, 256 scene states, 4,096
// light values, 256 viewer lights), against one 960 x 540 frame of the sample room traced
// in the same run.
//
// Prints:
//   UNDO STUDIO cameras=… states=… light_values=… viewer_lights=… bracket_us=… undo_us=…
//               frame_us=… ratio=…
// bracket_us: one bracket around one slider step (the exposure word); undo_us: the undo of
// "Enable all" over the 4,096 light values; ratio: the larger of bracket/frame and
// undo/frame, each against its target (0.1 and 0.5 frame), so a ratio up to 1 meets both.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "ui/states/undo_history.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The studio's undoable state as plain lists, with the thumbnails a real studio carries.
struct FilledStudio {
    LightingSettings lighting;
    CameraState camera;
    std::vector<CameraBookmark> cameras;
    std::vector<SceneState> states;
    std::vector<LightOverride> lights;
    std::vector<ViewerLight> viewerLights;

    FilledStudio() {
        for (int i = 0; i < 256; ++i) {
            CameraBookmark c;
            c.name = "Camera " + std::to_string(i);
            c.thumbnailPng.assign(6000, static_cast<std::uint8_t>(i));
            cameras.push_back(c);
            SceneState s;
            s.name = "State " + std::to_string(i);
            states.push_back(s);
            ViewerLight v;
            v.name = "Viewer light " + std::to_string(i);
            viewerLights.push_back(v);
        }
        for (int i = 0; i < 4096; ++i) {
            LightOverride l;
            l.id = i;
            l.source = "light-" + std::to_string(i);
            l.enabled = false;
            lights.push_back(l);
        }
    }

    void install() {
        UndoStudioHooks h;
        h.take = [this](UndoSnapshot& s) {
            s.settings = lighting;
            s.parts.cameraRoll = camera.roll;
            s.parts.cameraView = camera;
            s.parts.cameraCards = shareList(cameras);
            s.parts.sceneStates.states = shareList(states);
            s.parts.lightLister = shareList(lights);
            s.parts.viewerLights = shareList(viewerLights);
        };
        h.setWord = [this](int word, std::uint32_t bits) { lighting[word] = std::bit_cast<float>(bits); };
        h.restoreLightValues = [this](const std::vector<LightOverride>& l) { lights = l; };
        h.mainWindowExists = [] { return true; };
        setUndoStudioHooks(std::move(h));
        clearUndoHistory();
    }
};

// Microseconds of one 960 x 540 frame of the sample room, the median of a few after a warm-up.
double frameMicroseconds() {
    const Asset room(fs::path(HALCYTE_SAMPLES_DIR) / "interior" / "scene.pgr");
    Renderer renderer(0, room, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 960, 540);
    CameraState camera;
    camera.azimuth = 0.35f;
    camera.elevation = 0.12f;
    camera.distance = 3.0f;
    camera.focus = {3.0f, -1.8f, 1.1f};
    LightingSettings lighting;
    std::vector<double> times;
    for (int k = 0; k < 8; ++k) {
        const auto start = Clock::now();
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        renderer.waitIdle();
        if (k >= 2) times.push_back(us(start, Clock::now()));
    }
    return median(times);
}

}  // namespace

int main() {
    log_stream::useStandardError(true);  // the renderer's and the history's own lines stay out
    const double frame = frameMicroseconds();

    FilledStudio studio;
    studio.install();
    std::vector<double> brackets, undos;
    for (int k = 0; k < 20; ++k) {
        const auto start = Clock::now();
        beginUndoStep(nullptr, false, 0);
        studio.lighting[0] = 0.1f * static_cast<float>(k + 1);
        endUndoStep();
        brackets.push_back(us(start, Clock::now()));
    }
    for (int k = 0; k < 10; ++k) {
        beginUndoStep("Enable all", false, 0);
        for (LightOverride& l : studio.lights) l.enabled = true;
        endUndoStep();
        const auto start = Clock::now();
        undoStep();
        undos.push_back(us(start, Clock::now()));
    }
    const double bracket = median(brackets), undo = median(undos);
    log_stream::useStandardError(false);
    log_stream::Line("UNDO STUDIO")
        .field("cameras", studio.cameras.size())
        .field("states", studio.states.size())
        .field("light_values", studio.lights.size())
        .field("viewer_lights", studio.viewerLights.size())
        .field("bracket_us", log_stream::formatDefault(bracket))
        .field("undo_us", log_stream::formatDefault(undo))
        .field("frame_us", log_stream::formatDefault(frame))
        .field("ratio", log_stream::formatDefault(std::max(bracket / (0.1 * frame), undo / (0.5 * frame))))
        .write();
    return 0;
}
