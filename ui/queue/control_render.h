#pragma once
// A final still of the current view that a script starts through the control channel:
// the checks, the job, and its start in a child process or through the high-quality start
// request the studio loop takes. UI thread only.

#include "app/records/render_job.h"
#include "app/records/studio_project.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace render_queue {

struct ControlRenderRequest {
    std::filesystem::path output;
    std::uint32_t samples = 256;
    std::int32_t width = 0, height = 0;  // 0: the studio's size
    bool overwrite = false;
    double timeLimit = 0;  // seconds, 0 none
};

// What the studio holds now, gathered by the caller.
struct ControlRenderScene {
    bool fileDialogOpen = false;
    bool sceneOpen = false;
    StudioProject live;  // the captured project: camera, lighting, output options
    std::uint32_t outputWidth = 1920, outputHeight = 1080;
};

// Checks and starts the render; empty on success, else the reason (a refusal changes
// nothing; a start failure ends the control render with the reason as its error).
std::u16string startControlRender(const ControlRenderRequest& request, const ControlRenderScene& scene);

}  // namespace render_queue
