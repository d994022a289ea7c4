#pragma once
// The studio state the UI thread shares between the session loop, the viewport and the
// panels: the live camera and settings, the current renderer, and the demo orbit.
// Every reader and writer runs on the UI thread.

#include <chrono>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "platform/wl/wl_types.h"

class FadeSource;
class Renderer;

namespace session_state {

CameraState& liveCamera();
LightingSettings& liveLightingSettings();
// The session's renderer and its viewport while a session runs; null and 0 otherwise.
Renderer*& currentRenderer();
wl::WindowHandle& currentViewport();
// The session renderer's picture as the switch fade reads it; null while no session runs.
FadeSource*& currentFadeSource();
// True while the session shows the scene of the direct ingest stream.
bool& directStreamSession();
// The user's pause (the viewport keeps its picture and traces nothing).
bool& renderingPaused();

// The demo orbit: a 12-second swing of the live camera's azimuth.
struct DemoOrbit {
    bool running = false;
    std::chrono::steady_clock::time_point start{};
    float azimuth = 0;
};
DemoOrbit& demoOrbit();
// Starts (or restarts) the swing from the azimuth shown now, at `now`.
void startDemoOrbit(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void stopDemoOrbit();
// Moves the live camera's azimuth for the orbit at `now`; ends it after 12 s.
void advanceDemoOrbit(std::chrono::steady_clock::time_point now);

}  // namespace session_state
