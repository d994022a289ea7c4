#pragma once
// The render workspace's records that the control channel reports: whether the open
// scene is complete enough for a final render, and the record of the current or last
// render a script started. UI thread only.

#include <cstdint>
#include <string>

namespace render_queue {

// The scene's maps and textures are finished, so a final render may start.
bool isSceneComplete();
void setSceneComplete(bool complete);

// The current or last render started through the control channel.
struct ControlRenderState {
    std::uint64_t id = 0;  // raised for each started control render; 0 before the first
    bool active = false, done = false, saved = false, canceled = false;
    std::u16string requested, file, error, note;
    std::uint32_t samples = 0;
    std::uint64_t startTickMs = 0, endTickMs = 0;  // 0 when not set
};
ControlRenderState& controlRenderState();

// How far the running final render is.
struct ControlRenderProgress {
    bool running = false, background = false, heldForScene = false;
    double fraction = 0;
    std::uint64_t completedSamples = 0;
};
ControlRenderProgress controlRenderProgress();

}  // namespace render_queue
