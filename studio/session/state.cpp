#include "studio/session/state.h"

#include <cmath>

#include "studio/shell/shell_state.h"

namespace session_state {

CameraState& liveCamera() {
    static CameraState camera;
    return camera;
}

// One set of settings for the shell's controls and the viewport: what a slider, the control
// channel or the host changes is what the next frame traces and what Save writes.
LightingSettings& liveLightingSettings() { return studio::shellState().lighting; }

Renderer*& currentRenderer() {
    static Renderer* renderer = nullptr;
    return renderer;
}

wl::WindowHandle& currentViewport() {
    static wl::WindowHandle viewport = 0;
    return viewport;
}

FadeSource*& currentFadeSource() {
    static FadeSource* source = nullptr;
    return source;
}

bool& directStreamSession() {
    static bool direct = false;
    return direct;
}

bool& renderingPaused() {
    static bool paused = false;
    return paused;
}

DemoOrbit& demoOrbit() {
    static DemoOrbit orbit;
    return orbit;
}

void startDemoOrbit(std::chrono::steady_clock::time_point now) {
    DemoOrbit& orbit = demoOrbit();
    orbit.azimuth = liveCamera().azimuth;
    orbit.start = now;
    orbit.running = true;
}

void stopDemoOrbit() { demoOrbit().running = false; }

void advanceDemoOrbit(std::chrono::steady_clock::time_point now) {
    DemoOrbit& orbit = demoOrbit();
    if (!orbit.running) return;
    const double t = std::chrono::duration<double>(now - orbit.start).count();
    if (t >= 12.0) {
        liveCamera().azimuth = orbit.azimuth;
        orbit.running = false;
        return;
    }
    liveCamera().azimuth = orbit.azimuth + 0.31415927f * static_cast<float>(std::sin(t * 6.2831855 / 3.0));
}

}  // namespace session_state
