/*
 * Answers the plug-in's final-render calls from one process-wide state, which tests set and read
 * through the plain functions in max_test_host. Bitmap and progress pointers are cast straight to
 * the FrameBuffer and Progress a test made, while camera nodes are looked up by address. The clock
 * moves only when host_sleep is called, so timing is repeatable. The state outlives a test, so
 * resetRenderHost has to run before the next one relies on it.
 */
#include "max_render_host.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>
#include <map>
#include <mutex>

namespace max_test_host {

namespace {

// The counters and flags are atomic, but the camera map has no lock, so cameras must be set while
// no other thread is calling the host.
struct RenderHost {
    std::map<void*, CameraNode*> cameras;
    std::atomic<uint64_t> clock{0};
    std::atomic<int32_t> sleeps{0};
    std::atomic<bool> escape{false};
    std::atomic<int32_t> managerUpdates{0};
    std::atomic<bool> realTime{false};
};

RenderHost& state() {
    static RenderHost host;
    return host;
}

}  // namespace

void resetRenderHost() {
    state().cameras.clear();
    state().clock = 0;
    state().sleeps = 0;
    state().escape = false;
    state().managerUpdates = 0;
    state().realTime = false;
}

void setRealTime(bool on) {
    state().realTime = on;
}

// Keeps the pointer, so the camera must be non-null and outlive its use; later changes to it are
// seen by the next query.
void setCamera(void* node, CameraNode* camera) {
    state().cameras[node] = camera;
}
uint64_t clock() {
    return state().clock;
}
int32_t sleeps() {
    return state().sleeps;
}
void setEscapeDown(bool down) {
    state().escape = down;
}
int32_t managerUpdates() {
    return state().managerUpdates;
}

// Searches for the last head and requires the tail at the very end. A script ending in
// "(K4Pentrax_FinalPy.poll()) as string\n)" gives "poll()".
std::string finalRenderCall(const std::string& script) {
    const std::string head = "(K4Pentrax_FinalPy.", tail = ") as string\n)";
    const size_t start = script.rfind(head);
    if (start == std::string::npos || script.size() < tail.size() ||
        script.compare(script.size() - tail.size(), tail.size(), tail) != 0)
        return {};
    return script.substr(start + head.size(), script.size() - tail.size() - start - head.size());
}

}  // namespace max_test_host

using max_test_host::state;

extern "C" {

uint32_t host_node_world_super_class(void* node, int32_t) {
    return state().cameras.count(node) ? 0x20 : 0x10;
}

// Returns 0 and leaves the output untouched for a node that has no camera.
int32_t host_camera_state_at(void* node, int32_t, host_camera_state* out) {
    auto found = state().cameras.find(node);
    if (found == state().cameras.end()) return 0;
    out->fov = found->second->fov;
    out->orthographic = found->second->orthographic ? 1 : 0;
    return 1;
}

int32_t host_bitmap_width(void* bitmap) {
    return static_cast<max_test_host::FrameBuffer*>(bitmap)->width;
}
int32_t host_bitmap_height(void* bitmap) {
    return static_cast<max_test_host::FrameBuffer*>(bitmap)->height;
}
int32_t host_bitmap_has_storage(void* bitmap) {
    return static_cast<max_test_host::FrameBuffer*>(bitmap)->storage;
}

void host_bitmap_put_row(void* bitmap, int32_t y, int32_t x, int32_t count, const float* rgba) {
    auto* fb = static_cast<max_test_host::FrameBuffer*>(bitmap);
    // A row that does not fit is dropped whole, not clipped, so its pixels keep the values they
    // had.
    if (y < 0 || y >= fb->height || x < 0 || x + count > fb->width) return;
    std::copy_n(rgba, static_cast<size_t>(count) * 4, fb->rgba.begin() + (static_cast<size_t>(y) * fb->width + x) * 4);
}

void host_bitmap_refresh(void* bitmap) {
    ++static_cast<max_test_host::FrameBuffer*>(bitmap)->refreshes;
}

void host_progress_title(void* progress, const char* title) {
    static_cast<max_test_host::Progress*>(progress)->titles.emplace_back(title);
}

int32_t host_progress_report(void* progress, int32_t done, int32_t total) {
    auto* p = static_cast<max_test_host::Progress*>(progress);
    p->reports.emplace_back(done, total);
    // The current report is already counted here: with abortAfter 2 the first two reports answer 1
    // and the third, index 2, answers 0.
    return p->abortAfter >= 0 && static_cast<int32_t>(p->reports.size()) > p->abortAfter ? 0 : 1;
}

int32_t host_ticks_per_frame(void) {
    return 160;
}
uint64_t host_tick_count(void) {
    return state().clock;
}

void host_sleep(uint32_t milliseconds) {
    // The real wait comes first, so the clock does not show the time as passed before it has.
    if (state().realTime) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    state().clock += milliseconds;
    ++state().sleeps;
}

int32_t host_escape_down(void) {
    return state().escape ? 1 : 0;
}
void host_render_manager_update(void*) {
    ++state().managerUpdates;
}

}  // extern "C"
