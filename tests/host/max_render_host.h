#pragma once
// The test host's stand-in for the final-render calls of host/max_host/host_calls.h: camera
// nodes, frame buffers of float RGBA, progress callbacks that record what they are told, a
// clock that only moves when the plug-in sleeps, the Escape key and the render manager.

#include "host/max_host/host_calls.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace max_test_host {

struct FrameBuffer {
    int32_t width = 0, height = 0;
    bool storage = true;
    std::vector<float> rgba;  // rows top first
    int32_t refreshes = 0;
    FrameBuffer(int32_t w, int32_t h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, -1.0f) {}
    const float* pixel(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

struct Progress {
    std::vector<std::string> titles;
    std::vector<std::pair<int32_t, int32_t>> reports;
    int32_t abortAfter = -1;  // answers abort from this report on (0-based); -1 never
};

struct CameraNode {
    float fov = 0;
    bool orthographic = false;
};

// Forgets cameras, the clock (back to 0), Escape and render manager updates.
void resetRenderHost();
// Makes a node of the scene (see max_test_host.h) show a camera.
void setCamera(void* node, CameraNode* camera);
uint64_t clock();
// With real time on, sleeping also waits on the system clock (a real render child runs).
void setRealTime(bool on);
int32_t sleeps();
void setEscapeDown(bool down);
int32_t managerUpdates();

// The call inside a final-render wrapper script ("poll()", "render_frame @\"...\""), or empty.
std::string finalRenderCall(const std::string& script);

}  // namespace max_test_host
